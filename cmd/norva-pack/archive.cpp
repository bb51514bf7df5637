#include "archive.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <charconv>
#include <cstring>

#include "messages.hpp"

namespace pack {

namespace {

// Error output kept from tar and gzip; only the first line is shown.
constexpr std::size_t keptErrorBytes = 64 * 1024;

Result<void> expectKind(const std::string& appDir, const char* name, bool directory) {
    const std::string path = appDir + "/" + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(path + ": " + std::strerror(errno));
    if (directory && !S_ISDIR(st.st_mode)) return std::unexpected(path + ": not a directory");
    if (!directory && !S_ISREG(st.st_mode)) return std::unexpected(path + ": not a regular file");
    return {};
}

// The names as tar's --null --files-from reads them, in an anonymous file
// read from its start: a pipe could fill while tar waits on its own
// output.
Result<Descriptor> nameList(const std::vector<std::string>& names) {
    Descriptor file(::memfd_create("norva-pack-names", MFD_CLOEXEC));
    if (file.get() < 0) return std::unexpected(std::string("memfd_create: ") + std::strerror(errno));
    std::string list;
    for (const auto& name : names) list.append(name).push_back('\0');
    for (std::size_t done = 0; done < list.size();) {
        const ssize_t n = ::write(file.get(), list.data() + done, list.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(std::string("write name list: ") + std::strerror(errno));
        done += static_cast<std::size_t>(n);
    }
    if (::lseek(file.get(), 0, SEEK_SET) != 0) return std::unexpected(std::string("seek name list: ") + std::strerror(errno));
    return file;
}

}  // namespace

Result<std::int64_t> entryTime(const char* value) {
    if (value == nullptr || *value == '\0') return 0;
    const std::string_view text(value);
    std::int64_t seconds = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (ec != std::errc() || end != text.data() + text.size() || seconds < 0) {
        return std::unexpected(messages::badSourceDateEpoch(text));
    }
    return seconds;
}

Result<void> checkAppDir(const std::string& appDir) {
    struct stat st {};
    if (::stat(appDir.c_str(), &st) != 0) return std::unexpected(appDir + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(appDir + ": not a directory");
    if (auto manifest = expectKind(appDir, "manifest.json", false); !manifest) return manifest;
    return expectKind(appDir, "rootfs", true);
}

std::vector<std::string> tarArguments(const std::string& appDir, std::int64_t time) {
    return {
        "tar", "--create", "--file=-",
        // Long names as GNU long-name entries: never split, never refused.
        "--format=gnu",
        "--owner=0", "--group=0", "--numeric-owner",
        "--mtime=@" + std::to_string(time),
        // Links are stored as the files they lead to: the tool refuses
        // symbolic links and hard links alike. The tree walk has checked
        // where each symbolic link leads.
        "--dereference", "--hard-dereference",
        "--no-xattrs", "--no-acls", "--no-selinux",
        // The walk's names, already in --sort=name's order; tar descends
        // into no directory itself. These options act on the -T after them.
        "--directory=" + appDir, "--no-recursion", "--null", "--verbatim-files-from", "--files-from=-",
    };
}

Result<void> writeArchive(const std::string& appDir, const std::vector<std::string>& names, std::int64_t time,
                          int out) {
    auto errors = makePipe();
    if (!errors) return std::unexpected(errors.error());
    auto archive = makePipe();
    if (!archive) return std::unexpected(archive.error());
    const auto list = nameList(names);
    if (!list) return std::unexpected(list.error());

    // Byte order for --sort=name and untranslated messages; options from
    // the environment would change the archive.
    const auto environment = environmentWith({"TAR_OPTIONS", "GZIP", "POSIXLY_CORRECT"}, {"LC_ALL=C"});
    auto tar = spawn(tarArguments(appDir, time), {list->get(), archive->write.get(), errors->write.get()},
                     environment);
    if (!tar) return std::unexpected(tar.error());
    auto gzip = spawn({"gzip", "-9", "--no-name"}, {archive->read.get(), out, errors->write.get()}, environment);
    archive->read.reset();
    archive->write.reset();
    errors->write.reset();
    if (!gzip) {
        ::kill(*tar, SIGTERM);
        waitFor(*tar);
        return std::unexpected(gzip.error());
    }

    const std::string message = drain(errors->read.get(), keptErrorBytes);
    const std::string tarEnd = describeEnd("tar", waitFor(*tar));
    const std::string gzipEnd = describeEnd("gzip", waitFor(*gzip));
    if (const std::string line = firstLine(message); !line.empty()) return std::unexpected(line);
    if (!tarEnd.empty()) return std::unexpected(tarEnd);
    if (!gzipEnd.empty()) return std::unexpected(gzipEnd);
    return {};
}

}  // namespace pack
