// The repacker's files, by descriptor: the spool, read back with pread,
// and the package being written. Failures are output faults named after
// the file, as "write <path>: <system text>".
#pragma once

#include <string>

#include "byte_sink.hpp"

namespace repack {

class FileSink final : public ByteSink {
public:
    FileSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    nvpk::Status write(std::span<const std::uint8_t> bytes) override;

private:
    int fd_;
    std::string name_;
};

class FileSpool final : public Spool {
public:
    FileSpool(int fd, std::string name) : sink_(fd, name), fd_(fd), name_(std::move(name)) {}
    nvpk::Status append(std::span<const std::uint8_t> bytes) override { return sink_.write(bytes); }
    nvpk::Status readAt(std::uint64_t offset, std::span<std::uint8_t> out) override;

private:
    FileSink sink_;
    int fd_;
    std::string name_;
};

}  // namespace repack
