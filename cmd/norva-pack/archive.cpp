#include "archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <charconv>
#include <cstring>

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

}  // namespace

Result<std::int64_t> entryTime(const char* value) {
    if (value == nullptr) return 0;
    const std::string_view text(value);
    std::int64_t seconds = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || seconds < 0) {
        return std::unexpected("SOURCE_DATE_EPOCH is not a whole number of seconds: \"" + std::string(text) + "\"");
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
        "--sort=name", "--owner=0", "--group=0", "--numeric-owner",
        "--mtime=@" + std::to_string(time),
        // Links are stored as the files they lead to: the tool refuses
        // symbolic links and hard links alike.
        "--dereference", "--hard-dereference",
        "--no-xattrs", "--no-acls", "--no-selinux",
        "--directory=" + appDir, "--", "manifest.json", "rootfs",
    };
}

Result<void> writeArchive(const std::string& appDir, std::int64_t time, int out) {
    auto errors = makePipe();
    if (!errors) return std::unexpected(errors.error());
    auto archive = makePipe();
    if (!archive) return std::unexpected(archive.error());
    const Descriptor nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (nothing.get() < 0) return std::unexpected(std::string("open /dev/null: ") + std::strerror(errno));

    // Byte order for --sort=name and untranslated messages; options from
    // the environment would change the archive.
    const auto environment = environmentWith({"TAR_OPTIONS", "GZIP", "POSIXLY_CORRECT"}, {"LC_ALL=C"});
    auto tar = spawn(tarArguments(appDir, time), {nothing.get(), archive->write.get(), errors->write.get()},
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
