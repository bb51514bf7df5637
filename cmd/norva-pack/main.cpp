// norva-pack: packs an app directory into a package the store accepts.
//
//   norva-pack [options] <appdir> <package.nvpk>
//
// Status 0: the package was written and the store's inspection accepted it
// (or --help or --version was shown). Status 1: nothing was written to the
// destination; one line "pack: <message>" says why. Status 2: wrong usage.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "archive.hpp"
#include "base/package_extension.hpp"
#include "base/standard_descriptors.hpp"
#include "command_line.hpp"
#include "ending_signals.hpp"
#include "inspection.hpp"
#include "messages.hpp"
#include "progress.hpp"
#include "temp_package.hpp"
#include "tree_walk.hpp"
#include "walk/messages.hpp"

namespace {

// The package being written and the one it replaces may lie inside the
// tree; neither is ever packed.
std::vector<pack::FileIdentity> ownFiles(const pack::TempPackage& temp, const std::string& destination) {
    std::vector<pack::FileIdentity> files;
    struct stat st {};
    if (::fstat(temp.fd(), &st) == 0) files.push_back({st.st_dev, st.st_ino});
    if (::stat(destination.c_str(), &st) == 0) files.push_back({st.st_dev, st.st_ino});
    return files;
}

pack::Status packInto(const pack::CommandLine& line, bool showProgress) {
    const std::string& appDir = line.appDir;
    const std::string& destination = line.destination;
    if (!nvpk::hasPackageExtension(destination)) return nvpk::fail(nvpk::walk_errors::badExtension());
    const auto time = pack::entryTime(std::getenv("SOURCE_DATE_EPOCH"));
    if (!time) return nvpk::fail(time.error());
    if (auto tree = pack::checkAppDir(appDir); !tree) return tree;

    pack::TempPackage temp;
    if (auto created = temp.create(destination); !created) return created;
    const auto tree = pack::listAppTree(appDir, line.options, ownFiles(temp, destination));
    if (!tree) return nvpk::fail(tree.error());
    pack::Progress progress(showProgress, pack::archiveLength(*tree));
    auto written = pack::writeArchive(appDir, tree->names, *time, temp.fd(), progress);
    progress.clear();
    if (!written) return written;
    if (auto finished = temp.finish(); !finished) return finished;
    const auto accepted = pack::inspectPackage(temp.fd(), destination);
    if (!accepted) return nvpk::fail(accepted.error());
    if (auto committed = temp.commit(destination); !committed) return committed;
    struct stat st {};
    const auto size = ::fstat(temp.fd(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    progress.finish(destination, size, *accepted);
    return {};
}

// Writes all of `text`; false when a write fails.
bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void writeErrorLine(std::string_view line) {
    // Nothing is left to do when standard error cannot be written.
    (void)writeAll(STDERR_FILENO, line);
}

}  // namespace

int main(int argc, char** argv) {
    nvpk::openStandardDescriptors();
    const pack::CommandLine line = pack::parseCommandLine(argc, argv);
    switch (line.action) {
        case pack::CommandLine::Action::usage:
            if (!line.unknownOption.empty()) {
                writeErrorLine("pack: " + pack::messages::unknownOption(line.unknownOption).message() + "\n");
            }
            writeErrorLine(pack::usageLine());
            return 2;
        case pack::CommandLine::Action::help:
            return writeAll(STDOUT_FILENO, pack::helpText()) ? 0 : 1;
        case pack::CommandLine::Action::version:
            return writeAll(STDOUT_FILENO, pack::versionLine()) ? 0 : 1;
        case pack::CommandLine::Action::pack:
            break;
    }
    pack::ending::install();
    if (const auto packed = packInto(line, !line.quiet && ::isatty(STDERR_FILENO) == 1); !packed) {
        writeErrorLine("pack: " + packed.error().message() + "\n");
        return 1;
    }
    return 0;
}
