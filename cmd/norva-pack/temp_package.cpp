#include "temp_package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "ending_signals.hpp"

namespace pack {

namespace {

// Fixed and short, since the destination's own name may be near the length
// limit, and ending in .nvpk as the package does.
constexpr std::string_view hiddenName = ".norva-pack-XXXXXX.nvpk";
constexpr int hiddenSuffixLength = 5;

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A hidden name in `directory` that nothing holds yet, for a moment.
std::string freshHiddenName(const std::string& directory) {
    static std::minstd_rand random{std::random_device{}()};
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name = directory + "/" + std::string(hiddenName);
    const std::size_t x = name.size() - hiddenSuffixLength - 6;
    for (std::size_t i = 0; i < 6; ++i) name[x + i] = letters[random() % (sizeof letters - 1)];
    return name;
}

}  // namespace

TempPackage::~TempPackage() {
    if (!path_.empty() && !committed_) ::unlink(path_.c_str());
    ending::clearPendingFile();
}

Status TempPackage::create(const std::string& destination) {
    const std::string directory = directoryOf(destination);
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) {
        // The file systems without unnamed files say so in one of these ways.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return createNamed(directory);
        return fail(systemFailure("create temporary file in " + directory));
    }
    fd_ = Descriptor(fd);
    // It is named later through /proc; without it, fall back now rather
    // than fail at the end.
    if (::access(descriptorPath(fd).c_str(), F_OK) != 0) {
        fd_.reset();
        return createNamed(directory);
    }
    return {};
}

Status TempPackage::createNamed(const std::string& directory) {
    std::string name = directory + "/" + std::string(hiddenName);
    const int fd = ::mkostemps(name.data(), hiddenSuffixLength, O_CLOEXEC);
    if (fd < 0) return fail(systemFailure("create temporary file in " + directory));
    fd_ = Descriptor(fd);
    path_ = name;
    ending::setPendingFile(name);
    return {};
}

Status TempPackage::finish() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd_.get(), 0666 & ~mask) != 0) return fail(systemFailure("chmod the package"));
    if (::fsync(fd_.get()) != 0) return fail(systemFailure("write the package"));
    return {};
}

int TempPackage::linkAs(const std::string& name) const {
    const int linked = ::linkat(AT_FDCWD, descriptorPath(fd_.get()).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
    return linked == 0 ? 0 : errno;
}

Status TempPackage::commit(const std::string& destination) {
    // Named and renamed as one step that no handled signal cuts: a package
    // left under its hidden name would be a complete one nobody asked for.
    const ending::Deferred deferred;
    if (path_.empty()) {
        int number = linkAs(destination);
        if (number == 0) {
            committed_ = true;
            return {};
        }
        // A package is there already: replace it at once by renaming.
        for (int attempt = 0; number == EEXIST && attempt < 100; ++attempt) {
            const std::string hidden = freshHiddenName(directoryOf(destination));
            number = linkAs(hidden);
            if (number == 0) path_ = hidden;
        }
        if (number != 0) return fail("name the package " + destination + ": " + std::strerror(number));
    }
    if (::rename(path_.c_str(), destination.c_str()) != 0) {
        return fail(systemFailure("rename " + path_ + " to " + destination));
    }
    committed_ = true;
    ending::clearPendingFile();
    return {};
}

}  // namespace pack
