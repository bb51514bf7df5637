#include "archive.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <charconv>
#include <cstring>

#include "compression.hpp"
#include "messages.hpp"

namespace pack {

namespace {

// tar's end of archive, two zero blocks, and the record it fills up.
constexpr std::uint64_t endOfArchive = 1024;
constexpr std::uint64_t tarRecord = 10240;

Status expectKind(const std::string& appDir, const char* name, bool directory) {
    const std::string path = appDir + "/" + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(systemFailure(path));
    if (directory && !S_ISDIR(st.st_mode)) return fail(path + ": not a directory");
    if (!directory && !S_ISREG(st.st_mode)) return fail(path + ": not a regular file");
    return {};
}

// The names as tar's --null --files-from reads them, in an anonymous file
// read from its start: a pipe could fill while tar waits on its own
// output.
Result<Descriptor> nameList(const std::vector<std::string>& names) {
    auto file = makeMemoryFile("norva-pack-names");
    if (!file) return fail(file.error());
    std::string list;
    for (const auto& name : names) list.append(name).push_back('\0');
    for (std::size_t done = 0; done < list.size();) {
        const ssize_t n = ::write(file->get(), list.data() + done, list.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(systemFailure("write name list"));
        done += static_cast<std::size_t>(n);
    }
    if (::lseek(file->get(), 0, SEEK_SET) != 0) return fail(systemFailure("seek name list"));
    return file;
}

// The whole of a memory file, read from its start.
std::string contents(int fd) {
    std::string text;
    if (::lseek(fd, 0, SEEK_SET) != 0) return text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

Result<std::int64_t> entryTime(const char* value) {
    if (value == nullptr || *value == '\0') return 0;
    const std::string_view text(value);
    // A sign, then digits only: a number, in range or not.
    const std::string_view digits = text.substr(text.starts_with('-') ? 1 : 0);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return fail(messages::badSourceDateEpoch(text));
    }
    std::int64_t seconds = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (ec != std::errc() || end != text.data() + text.size() || seconds < 0 || seconds > maxEntryTime) {
        return fail(messages::sourceDateEpochOutOfRange(text, maxEntryTime));
    }
    return seconds;
}

Status checkAppDir(const std::string& appDir) {
    struct stat st {};
    if (::stat(appDir.c_str(), &st) != 0) return fail(systemFailure(appDir));
    if (!S_ISDIR(st.st_mode)) return fail(appDir + ": not a directory");
    if (auto manifest = expectKind(appDir, "manifest.json", false); !manifest) return manifest;
    return expectKind(appDir, "rootfs", true);
}

std::uint64_t archiveLength(const AppTree& tree) {
    const std::uint64_t bytes = tree.archiveBytes + endOfArchive;
    return (bytes + tarRecord - 1) / tarRecord * tarRecord;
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

Status writeArchive(const std::string& appDir, const std::vector<std::string>& names, std::int64_t time, int out,
                    Progress& progress) {
    // Every child's standard error, in a file that never fills as a pipe
    // could while the packer waits for another child.
    auto messages = makeMemoryFile("norva-pack-messages");
    if (!messages) return fail(messages.error());
    auto archive = makePipe();
    if (!archive) return fail(archive.error());
    const auto list = nameList(names);
    if (!list) return fail(list.error());

    // Byte order for --sort=name and untranslated messages; options from
    // the environment would change the archive.
    const auto environment = environmentWith({"TAR_OPTIONS", "GZIP", "POSIXLY_CORRECT"}, {"LC_ALL=C"});
    auto tar = spawn(tarArguments(appDir, time), {list->get(), archive->write.get(), messages->get()}, environment);
    archive->write.reset();
    if (!tar) return fail(tar.error());
    const Status compressed = compressArchive(archive->read.get(), out, messages->get(), environment, progress);
    // tar, should it still be writing after a failure, ends on the closed pipe.
    archive->read.reset();
    const std::string tarEnd = describeEnd("tar", waitFor(*tar));

    // A failure of the packer's own writing comes first: tar's complaint
    // about the pipe it closed would hide it.
    if (!compressed && !compressed.error().is(gzipFailed)) return compressed;
    if (const std::string line = firstLine(contents(messages->get())); !line.empty()) return fail(line);
    if (!tarEnd.empty()) return fail(tarEnd);
    return compressed;
}

}  // namespace pack
