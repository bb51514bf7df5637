#include "file_io.hpp"

#include <unistd.h>

#include <cerrno>

#include "output_errors.hpp"

namespace repack {

nvpk::Status FileSink::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return nvpk::fail(outputSystemError("write", name_, errno));
        // A write that takes nothing would be asked again forever.
        if (n == 0) return nvpk::fail(outputSystemError("write", name_, EIO));
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

nvpk::Status FileSpool::readAt(std::uint64_t offset, std::span<std::uint8_t> out) {
    while (!out.empty()) {
        const ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return nvpk::fail(outputSystemError("read", name_, errno));
        // The spool holds every byte it was given: a short file is a fault of the host.
        if (n == 0) return nvpk::fail(outputSystemError("read", name_, EIO));
        out = out.subspan(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

}  // namespace repack
