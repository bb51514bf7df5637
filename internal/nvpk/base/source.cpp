/*
 * Reads bytes forward from an owned file descriptor or from a borrowed span.
 */
#include "base/source.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace nvpk {

// The source is left with -1, so its destructor does not close the descriptor a second time.
FileSource::FileSource(FileSource&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

FileSource::~FileSource() {
    if (fd_ >= 0) ::close(fd_);  // a failed close changes nothing for a reader
}

Result<std::size_t> FileSource::read(std::span<std::uint8_t> out) {
    for (;;) {
        const ssize_t n = ::read(fd_, out.data(), out.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        // A read interrupted by a signal before any data arrived is simply repeated.
        if (errno != EINTR) return fail(systemError("read", path_, errno));
    }
}

Result<std::size_t> MemorySource::read(std::span<std::uint8_t> out) {
    const std::size_t n = std::min(out.size(), data_.size());
    if (n != 0) std::memcpy(out.data(), data_.data(), n);
    data_ = data_.subspan(n);
    return n;
}

}  // namespace nvpk
