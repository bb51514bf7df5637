// norva-pack: packs an app directory into a package the store accepts.
//
//   norva-pack <appdir> <package.nvpk>
//
// Status 0: the package was written and norva-store accepted it. Status 1:
// nothing was written to the destination; one line "pack: <message>" says
// why. Status 2: wrong usage.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "archive.hpp"
#include "inspection.hpp"
#include "temp_package.hpp"

namespace {

constexpr std::string_view usageLine = "usage: norva-pack <appdir> <package.nvpk>\n";

// Descriptors 0, 1 and 2 that are closed at start are taken by /dev/null
// (open gives the lowest free number), so that neither the package nor a
// pipe takes their place.
void openStandardDescriptors() {
    int fd = -1;
    while ((fd = ::open("/dev/null", O_RDWR)) >= 0 && fd <= STDERR_FILENO) {
    }
    if (fd > STDERR_FILENO) ::close(fd);
}

bool hasPackageExtension(std::string_view path) {
    constexpr std::string_view extension = ".nvpk";
    if (path.size() < extension.size()) return false;
    const std::string_view tail = path.substr(path.size() - extension.size());
    for (std::size_t i = 0; i < extension.size(); ++i) {
        const char c = tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] - 'A' + 'a') : tail[i];
        if (c != extension[i]) return false;
    }
    return true;
}

pack::Result<void> packInto(const std::string& appDir, const std::string& destination) {
    if (!hasPackageExtension(destination)) return std::unexpected("package extension must be .nvpk");
    const auto time = pack::entryTime(std::getenv("SOURCE_DATE_EPOCH"));
    if (!time) return std::unexpected(time.error());
    if (auto tree = pack::checkAppDir(appDir); !tree) return tree;

    pack::TempPackage temp;
    if (auto created = temp.create(destination); !created) return created;
    if (auto written = pack::writeArchive(appDir, *time, temp.fd()); !written) return written;
    if (auto finished = temp.finish(); !finished) return finished;
    if (auto accepted = pack::inspectPackage(temp.path()); !accepted) return accepted;
    return temp.commit(destination);
}

void writeErrorLine(std::string_view line) {
    // Nothing is left to do when standard error cannot be written.
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

int main(int argc, char** argv) {
    openStandardDescriptors();
    if (argc != 3) {
        writeErrorLine(usageLine);
        return 2;
    }
    if (const auto packed = packInto(argv[1], argv[2]); !packed) {
        writeErrorLine("pack: " + packed.error() + "\n");
        return 1;
    }
    return 0;
}
