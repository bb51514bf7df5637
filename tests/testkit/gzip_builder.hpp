// Test-only gzip writer: members with any header parts, deflate data from
// zlib or in stored blocks, right or deliberately wrong checksums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

namespace nvpk::testkit {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text);

// Raw deflate data (no zlib or gzip wrapper) from zlib at the given level
// and strategy.
Bytes rawDeflate(std::span<const std::uint8_t> data, int level = 6, int strategy = Z_DEFAULT_STRATEGY);

// Raw deflate data as stored blocks of at most blockSize (<= 65535) bytes;
// empty data gives one empty final block.
Bytes storedDeflate(std::span<const std::uint8_t> data, std::size_t blockSize = 65535);

// One member, described by chained calls:
//   GzipMember(content).name("app.tar").headerCrc().encode()
class GzipMember {
public:
    explicit GzipMember(std::span<const std::uint8_t> content) : content_(content.begin(), content.end()) {}

    GzipMember& level(int zlibLevel);           // compress content at this level (default 6)
    GzipMember& deflate(Bytes data);            // use this deflate data as is
    GzipMember& flags(std::uint8_t extraBits);  // FLG bits beyond those the parts set (FTEXT, reserved)
    GzipMember& extra(Bytes field);             // FEXTRA, at most 65535 bytes
    GzipMember& name(std::string text);         // FNAME; the zero byte is added
    GzipMember& comment(std::string text);      // FCOMMENT; the zero byte is added
    // FHCRC; the flip is XORed into the stored value, to make it wrong.
    GzipMember& headerCrc(std::uint16_t flip = 0);
    // XORed into the trailer's CRC-32 and length, to make them wrong.
    GzipMember& trailerFlip(std::uint32_t crcFlip, std::uint32_t lengthFlip = 0);

    Bytes encode() const;

private:
    Bytes content_;
    int level_ = 6;
    std::optional<Bytes> deflate_;
    std::uint8_t flags_ = 0;
    std::optional<Bytes> extra_;
    std::optional<std::string> name_;
    std::optional<std::string> comment_;
    std::optional<std::uint16_t> headerCrcFlip_;
    std::uint32_t crcFlip_ = 0;
    std::uint32_t lengthFlip_ = 0;
};

// One member with a plain ten-byte header.
Bytes gzip(std::span<const std::uint8_t> content, int level = 6);

Bytes concat(std::initializer_list<std::span<const std::uint8_t>> parts);

// The first n bytes.
Bytes prefix(std::span<const std::uint8_t> data, std::size_t n);

}  // namespace nvpk::testkit
