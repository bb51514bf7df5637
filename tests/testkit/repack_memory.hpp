// The repacker's spool and output held in memory, for tests and the
// repack target.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "byte_sink.hpp"

namespace nvpk::testkit {

class MemorySink final : public repack::ByteSink {
public:
    Status write(std::span<const std::uint8_t> data) override {
        bytes.insert(bytes.end(), data.begin(), data.end());
        return {};
    }
    std::vector<std::uint8_t> bytes;
};

// Holds at most `cap` bytes; past them it only counts what it is given,
// so that a package expanding to a gigabyte of holes costs no gigabyte of
// memory, and cannot be read back.
class MemorySpool final : public repack::Spool {
public:
    explicit MemorySpool(std::size_t cap = SIZE_MAX) : cap_(cap) {}
    Status append(std::span<const std::uint8_t> data) override {
        given_ += data.size();
        return given_ <= cap_ ? kept_.write(data) : Status{};
    }
    bool keptAll() const { return given_ <= cap_; }
    Status readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (offset > kept_.bytes.size() || out.size() > kept_.bytes.size() - offset) {
            return fail("read past the spool's end");
        }
        std::copy_n(kept_.bytes.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
        return {};
    }

private:
    std::size_t cap_;
    std::size_t given_ = 0;
    MemorySink kept_;
};

}  // namespace nvpk::testkit
