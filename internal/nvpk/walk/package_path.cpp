#include "walk/package_path.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/path.hpp"
#include "base/unicode_tables.hpp"
#include "base/utf8.hpp"
#include "walk/messages.hpp"

namespace nvpk {

namespace {

// The text from the last "." of the final path element to the end; empty
// when the final element has none.
std::string_view extension(std::string_view path) {
    for (std::size_t i = path.size(); i > 0; --i) {
        const char c = path[i - 1];
        if (c == '/') break;
        if (c == '.') return path.substr(i - 1);
    }
    return {};
}

// ASCII text changes only in A-Z; any other text character by character by
// the simple lowercase mapping, malformed bytes becoming U+FFFD.
std::string lowerCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        for (char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        return out;
    }
    for (std::size_t i = 0; i < text.size();) {
        const utf8::Rune r = utf8::decode(text, i);
        utf8::append(out, unicode::simpleLower(r.value));
        i += r.length;
    }
    return out;
}

Result<std::string> workingDirectory() {
    if (const char* pwd = std::getenv("PWD"); pwd != nullptr && pwd[0] == '/') {
        struct stat viaPwd {}, viaDot {};
        if (::stat(pwd, &viaPwd) == 0 && ::stat(".", &viaDot) == 0 && viaPwd.st_dev == viaDot.st_dev &&
            viaPwd.st_ino == viaDot.st_ino) {
            return std::string(pwd);
        }
    }
    std::string buffer(256, '\0');
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            buffer.resize(std::char_traits<char>::length(buffer.data()));
            return buffer;
        }
        if (errno == ERANGE) {
            buffer.resize(buffer.size() * 2);
        } else if (errno != EINTR) {
            return fail(walk_errors::workingDirectory(errno));
        }
    }
}

}  // namespace

bool hasPackageExtension(std::string_view path) { return lowerCase(extension(path)) == ".nvpk"; }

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
