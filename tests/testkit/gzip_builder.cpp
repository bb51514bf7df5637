/*
 * Assembles gzip members byte by byte in memory. The chained setters of GzipMember only record
 * choices, so their order does not matter; encode() then writes header, deflate data and trailer
 * in one pass. The deflate data is made by zlib from the content unless the caller supplied its
 * own, while both trailer values come from the content and are then XORed with the flips. A zlib
 * error aborts the process instead of being returned.
 */
#include "testkit/gzip_builder.hpp"

#include <algorithm>
#include <cstdlib>
#include <zlib.h>

namespace nvpk::testkit {
namespace {

// Low byte first: 0x1234 with size 2 gives 34 12. The size may be at most 4, as shifting a 32-bit
// value further is undefined.
void putLittleEndian(Bytes& out, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t crcOf(std::span<const std::uint8_t> data) {
    return static_cast<std::uint32_t>(::crc32_z(::crc32_z(0, nullptr, 0), data.data(), data.size()));
}

void append(Bytes& out, std::span<const std::uint8_t> data) { out.insert(out.end(), data.begin(), data.end()); }

}  // namespace

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes rawDeflate(std::span<const std::uint8_t> data, int level, int strategy) {
    z_stream z{};
    // Negative window bits ask zlib for raw deflate data without a header or trailer, since
    // encode() writes its own.
    if (::deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, strategy) != Z_OK) std::abort();
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    // deflateBound's figure normally holds the whole stream; should it not,
    // the buffer grows rather than the stream being cut.
    Bytes out(::deflateBound(&z, static_cast<uLong>(data.size())));
    for (;;) {
        // The position is worked out anew in each round because resize may have moved the buffer;
        // total_out tells how much is already written.
        z.next_out = out.data() + z.total_out;
        z.avail_out = static_cast<uInt>(out.size() - z.total_out);
        const int rc = ::deflate(&z, Z_FINISH);
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) std::abort();
        out.resize(out.size() * 2 + 64);
    }
    out.resize(z.total_out);
    ::deflateEnd(&z);
    return out;
}

// Each block costs five header bytes: 5 bytes of data at blockSize 2 become blocks of 2, 2 and 1,
// so 20 bytes in all. A block size of 0 is raised to 1, without which the loop would never
// advance.
Bytes storedDeflate(std::span<const std::uint8_t> data, std::size_t blockSize) {
    blockSize = std::clamp<std::size_t>(blockSize, 1, 65535);
    Bytes out;
    for (;;) {
        const std::size_t n = std::min(blockSize, data.size());
        const bool final = n == data.size();
        out.push_back(final ? 1 : 0);  // BFINAL, BTYPE 00, then padding to the byte boundary
        putLittleEndian(out, static_cast<std::uint32_t>(n), 2);
        // A stored block repeats its length as the one's complement: n = 2 is written as 02 00 fd
        // ff.
        putLittleEndian(out, static_cast<std::uint32_t>(~n & 0xffff), 2);
        append(out, data.first(n));
        data = data.subspan(n);
        if (final) break;
    }
    return out;
}

GzipMember& GzipMember::level(int zlibLevel) {
    level_ = zlibLevel;
    return *this;
}

GzipMember& GzipMember::deflate(Bytes data) {
    deflate_ = std::move(data);
    return *this;
}

GzipMember& GzipMember::flags(std::uint8_t extraBits) {
    flags_ = extraBits;
    return *this;
}

GzipMember& GzipMember::extra(Bytes field) {
    extra_ = std::move(field);
    return *this;
}

GzipMember& GzipMember::name(std::string text) {
    name_ = std::move(text);
    return *this;
}

GzipMember& GzipMember::comment(std::string text) {
    comment_ = std::move(text);
    return *this;
}

// Even a flip of 0 fills the optional, so the header checksum is written, and written correctly;
// without this call it is left out.
GzipMember& GzipMember::headerCrc(std::uint16_t flip) {
    headerCrcFlip_ = flip;
    return *this;
}

GzipMember& GzipMember::trailerFlip(std::uint32_t crcFlip, std::uint32_t lengthFlip) {
    crcFlip_ = crcFlip;
    lengthFlip_ = lengthFlip;
    return *this;
}

Bytes GzipMember::encode() const {
    // Bits from flags() are merged in without adding the part they announce, so a header can claim
    // a field that is not there.
    std::uint8_t flg = flags_;
    if (headerCrcFlip_) flg |= 0x02;
    if (extra_) flg |= 0x04;
    if (name_) flg |= 0x08;
    if (comment_) flg |= 0x10;

    Bytes out{0x1f, 0x8b, 8, flg, 0, 0, 0, 0, 0, 255};  // MTIME 0, XFL 0, OS unknown
    if (extra_) {
        putLittleEndian(out, static_cast<std::uint32_t>(extra_->size()), 2);
        append(out, *extra_);
    }
    // The fields carry no tags: a reader tells name from comment only by the flags and this order.
    for (const auto* text : {&name_, &comment_}) {
        if (!*text) continue;
        append(out, bytesOf(**text));
        out.push_back(0);
    }
    // The checksum covers every header byte before it, so it has to come after the optional
    // fields.
    if (headerCrcFlip_) putLittleEndian(out, (crcOf(out) & 0xffff) ^ *headerCrcFlip_, 2);

    append(out, deflate_ ? *deflate_ : rawDeflate(content_, level_));
    putLittleEndian(out, crcOf(content_) ^ crcFlip_, 4);
    putLittleEndian(out, static_cast<std::uint32_t>(content_.size()) ^ lengthFlip_, 4);
    return out;
}

Bytes gzip(std::span<const std::uint8_t> content, int level) { return GzipMember(content).level(level).encode(); }

Bytes concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
    Bytes out;
    for (const auto part : parts) append(out, part);
    return out;
}

Bytes prefix(std::span<const std::uint8_t> data, std::size_t n) {
    data = data.first(std::min(n, data.size()));
    return Bytes(data.begin(), data.end());
}

}  // namespace nvpk::testkit
