#include "destination.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "output_errors.hpp"
#include "walk/package_path.hpp"

namespace repack {

namespace {

void closeIfOpen(int fd) {
    if (fd >= 0) ::close(fd);
}

int retried(auto call) {
    for (;;) {
        const int r = call();
        if (r >= 0 || errno != EINTR) return r;
    }
}

}  // namespace

Destination::Destination(Destination&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)),
      spool_(std::exchange(other.spool_, -1)),
      output_(std::exchange(other.output_, -1)),
      path_(std::move(other.path_)),
      folderPath_(std::move(other.folderPath_)),
      name_(std::move(other.name_)) {}

Destination::~Destination() {
    closeIfOpen(folder_);
    closeIfOpen(spool_);
    closeIfOpen(output_);
}

nvpk::Result<Destination> Destination::open(std::string_view path) {
    if (!nvpk::hasPackageExtension(path)) return nvpk::fail(outputError("package extension must be .nvpk"));
    auto resolved = nvpk::resolvePackagePath(path);
    if (!resolved) return nvpk::fail(outputError(resolved.error().message()));
    Destination d;
    d.path_ = std::move(*resolved);
    const std::size_t slash = d.path_.rfind('/');
    d.folderPath_ = slash == 0 ? "/" : d.path_.substr(0, slash);
    d.name_ = d.path_.substr(slash + 1);
    d.folder_ = retried([&] { return ::open(d.folderPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (d.folder_ < 0) return nvpk::fail(outputSystemError("open", d.folderPath_, errno));
    // The package gets the mode a new file gets under the umask, as
    // norva-pack's does; the spool is the process's own.
    d.spool_ = retried([&] { return ::openat(d.folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); });
    if (d.spool_ < 0) return nvpk::fail(outputSystemError("create an unnamed file in", d.folderPath_, errno));
    d.output_ = retried([&] { return ::openat(d.folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666); });
    if (d.output_ < 0) return nvpk::fail(outputSystemError("create an unnamed file in", d.folderPath_, errno));
    return d;
}

nvpk::Status Destination::commit() {
    if (retried([&] { return ::fsync(output_); }) != 0) return nvpk::fail(outputSystemError("write", path_, errno));
    if (auto linked = link(); !linked) return linked;
    // The name is in place; flushing the folder makes it last through a
    // crash, and its failure would not take the package away again.
    (void)::fsync(folder_);
    return {};
}

// linkat gives an unnamed file a name through /proc (AT_EMPTY_PATH would
// need CAP_DAC_READ_SEARCH), but never over an existing name: a file
// already there is replaced by a hidden name of our own renamed over it.
nvpk::Status Destination::link() {
    const std::string self = "/proc/self/fd/" + std::to_string(output_);
    if (::linkat(AT_FDCWD, self.c_str(), folder_, name_.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
    if (errno != EEXIST) return nvpk::fail(outputSystemError("link", path_, errno));
    for (int attempt = 0;; ++attempt) {
        const std::string hidden =
            ".norva-repack-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".nvpk";
        if (::linkat(AT_FDCWD, self.c_str(), folder_, hidden.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST && attempt < 100) continue;
            return nvpk::fail(outputSystemError("link", path_, errno));
        }
        if (::renameat(folder_, hidden.c_str(), folder_, name_.c_str()) != 0) {
            const int failure = errno;
            ::unlinkat(folder_, hidden.c_str(), 0);
            return nvpk::fail(outputSystemError("link", path_, failure));
        }
        return {};
    }
}

}  // namespace repack
