#include "temp_package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace pack {

namespace {

// The path the signal handler removes; set once the file exists.
std::array<char, 4096> pendingPath{};
volatile std::sig_atomic_t pending = 0;

constexpr int cleanupSignals[] = {SIGHUP, SIGINT, SIGTERM};

void removeAndDie(int signal) {
    if (pending) ::unlink(pendingPath.data());
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string systemFailure(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

TempPackage::~TempPackage() {
    if (!path_.empty() && !committed_) ::unlink(path_.c_str());
    pending = 0;
}

Result<void> TempPackage::create(const std::string& destination) {
    const std::string directory = directoryOf(destination);
    // A fixed, short name: the destination's own name may be near the
    // length limit. It ends in .nvpk so that norva-store takes it as it is.
    std::string name = directory + "/.norva-pack-XXXXXX.nvpk";
    if (name.size() >= pendingPath.size()) return std::unexpected(destination + ": path too long");

    for (const int signal : cleanupSignals) std::signal(signal, removeAndDie);
    const int fd = ::mkostemps(name.data(), 5, O_CLOEXEC);
    if (fd < 0) return std::unexpected(systemFailure("create temporary file in " + directory));
    fd_ = Descriptor(fd);
    path_ = name;
    std::memcpy(pendingPath.data(), name.c_str(), name.size() + 1);
    pending = 1;
    return {};
}

Result<void> TempPackage::finish() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd_.get(), 0666 & ~mask) != 0) return std::unexpected(systemFailure("chmod " + path_));
    if (::fsync(fd_.get()) != 0) return std::unexpected(systemFailure("write " + path_));
    return {};
}

Result<void> TempPackage::commit(const std::string& destination) {
    if (::rename(path_.c_str(), destination.c_str()) != 0) {
        return std::unexpected(systemFailure("rename " + path_ + " to " + destination));
    }
    committed_ = true;
    pending = 0;
    return {};
}

}  // namespace pack
