#include "inspection.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace pack {

namespace {

constexpr std::size_t keptErrorBytes = 4096;

// norva-store in the directory of this executable, or the bare name for a
// search of PATH.
std::string inspector() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const auto beside = self.parent_path() / "norva-store";
        if (::access(beside.c_str(), X_OK) == 0) return beside.string();
    }
    return "norva-store";
}

}  // namespace

Result<void> inspectPackage(const std::string& package) {
    auto errors = makePipe();
    if (!errors) return std::unexpected(errors.error());
    const Descriptor nothing(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (nothing.get() < 0) return std::unexpected(std::string("open /dev/null: ") + std::strerror(errno));

    const std::string program = inspector();
    auto child = spawn({program, "inspect", package}, {nothing.get(), nothing.get(), errors->write.get()},
                       environmentWith({}, {}));
    errors->write.reset();
    if (!child) {
        if (program == "norva-store") return std::unexpected("norva-store not found beside norva-pack or on PATH");
        return std::unexpected(child.error());
    }
    const std::string message = drain(errors->read.get(), keptErrorBytes);
    const int status = waitFor(*child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (const std::string line = firstLine(message); !line.empty()) return std::unexpected(line);
    return std::unexpected(describeEnd("norva-store", status));
}

}  // namespace pack
