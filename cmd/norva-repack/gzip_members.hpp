// The canonical gzip layer: the tar stream cut into members of a fixed
// number of input bytes (the last one shorter), each compressed alone by
// libdeflate at a fixed level, under a header of fixed fields. The same
// tar stream gives the same bytes however it is handed in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "byte_sink.hpp"

struct libdeflate_compressor;

namespace repack {

// Input bytes of every member but the last.
inline constexpr std::size_t memberInput = 1 << 20;
// libdeflate's level: its default, faster than gzip -6 and smaller.
inline constexpr int compressionLevel = 6;

class GzipMembers {
public:
    explicit GzipMembers(ByteSink& out);
    ~GzipMembers();
    GzipMembers(const GzipMembers&) = delete;
    GzipMembers& operator=(const GzipMembers&) = delete;

    nvpk::Status append(std::span<const std::uint8_t> bytes);
    // The last member, of what is left (an empty stream makes no member).
    nvpk::Status finish();

private:
    nvpk::Status compressMember();

    ByteSink& out_;
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor_;
    std::vector<std::uint8_t> input_;
    std::vector<std::uint8_t> output_;
};

}  // namespace repack
