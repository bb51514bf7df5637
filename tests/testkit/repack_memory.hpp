// The repacker's spool and output held in memory, for tests and the
// repack target.
#pragma once

#include <algorithm>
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

class MemorySpool final : public repack::Spool {
public:
    Status append(std::span<const std::uint8_t> data) override { return kept_.write(data); }
    Status readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (offset > kept_.bytes.size() || out.size() > kept_.bytes.size() - offset) {
            return fail("read past the spool's end");
        }
        std::copy_n(kept_.bytes.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
        return {};
    }

private:
    MemorySink kept_;
};

}  // namespace nvpk::testkit
