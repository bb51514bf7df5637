/*
 * Turns a package path into an absolute, cleaned one and opens it. The working directory is looked
 * up only for a relative path, so an absolute one cannot fail on it.
 */
#include "walk/package_path.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/path.hpp"
#include "walk/messages.hpp"

namespace nvpk {

namespace {

Result<std::string> workingDirectory() {
    if (const char* pwd = std::getenv("PWD"); pwd != nullptr && pwd[0] == '/') {
        struct stat viaPwd {}, viaDot {};
        // Device and inode together identify a directory, so a stale $PWD is ignored, while one
        // that goes through a symbolic link keeps its spelling.
        if (::stat(pwd, &viaPwd) == 0 && ::stat(".", &viaDot) == 0 && viaPwd.st_dev == viaDot.st_dev &&
            viaPwd.st_ino == viaDot.st_ino) {
            return std::string(pwd);
        }
    }
    std::string buffer(256, '\0');
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            // Cuts the unused zero bytes, which would otherwise stay in the path.
            buffer.resize(std::char_traits<char>::length(buffer.data()));
            return buffer;
        }
        if (errno == ERANGE) {
            // The buffer was too small: try 512 bytes, then 1024, and so on.
            buffer.resize(buffer.size() * 2);
        } else if (errno != EINTR) {
            return fail(walk_errors::workingDirectory(errno));
        }
    }
}

}  // namespace

Result<std::string> resolvePackagePath(std::string_view path) {
    if (path.starts_with('/')) return cleanPath(path);
    auto cwd = workingDirectory();
    if (!cwd) return fail(std::move(cwd.error()));
    cwd->push_back('/');
    cwd->append(path);
    return cleanPath(*cwd);
}

Result<FileSource> openLimited(const std::string& path) {
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) return FileSource(fd, path);
        if (errno != EINTR) return fail(systemError("open", path, errno));
    }
}

}  // namespace nvpk
