// Compressed input: the bytes of the package file, read strictly forward.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/error.hpp"

namespace nvpk {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to out.size() bytes; 0 means the end of the data.
    virtual Result<std::size_t> read(std::span<std::uint8_t> out) = 0;
};

// An open file descriptor, owned: closed on destruction. Read failures carry
// the platform's form "read <path>: <system text>".
class FileSource final : public ByteSource {
public:
    FileSource(int fd, std::string path) noexcept : fd_(fd), path_(std::move(path)) {}
    FileSource(FileSource&& other) noexcept;
    FileSource& operator=(FileSource&&) = delete;
    ~FileSource() override;

    Result<std::size_t> read(std::span<std::uint8_t> out) override;
    int descriptor() const noexcept { return fd_; }

private:
    int fd_;
    std::string path_;
};

// Bytes held in memory (tests, fuzzers). Not owned.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> data) noexcept : data_(data) {}
    Result<std::size_t> read(std::span<std::uint8_t> out) override;

private:
    std::span<const std::uint8_t> data_;
};

}  // namespace nvpk
