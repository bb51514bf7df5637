/*
 * Composes tar archives in memory from two builders. TarHeaderBuilder edits one 512-byte block,
 * where the setters all end in a write at an offset, and its checksum is worked out only when
 * block() is called, so setters may come in any order. TarBuilder appends such blocks, data and
 * zero blocks to one growing byte vector, in the order of the calls. Sizes and end markers are not
 * checked, so a test can also produce broken archives.
 */
#include "testkit/tar_builder.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace nvpk::testkit {

TarHeaderBuilder::TarHeaderBuilder(std::string_view name, char kind, Layout layout) {
    using namespace std::string_view_literals;
    this->name(name);
    this->kind(kind);
    mode(0644);
    octal(tarfield::uid, 8, 0);
    octal(tarfield::gid, 8, 0);
    size(0);
    octal(tarfield::mtime, 12, 0);
    switch (layout) {
        case Layout::ustarTrailer:
            // The trailer fills the last four bytes of the block, 508 to 511; the rest is as for
            // plain ustar.
            field(tarfield::trailer, "tar\0"sv);
            [[fallthrough]];
        case Layout::ustar:
            // The literal is split because "\000" in one piece would be read as a single octal
            // escape. The sv suffix keeps the embedded NUL.
            field(tarfield::magic, "ustar\0"
                                   "00"sv);
            octal(tarfield::devMajor, 8, 0);
            octal(tarfield::devMinor, 8, 0);
            break;
        case Layout::gnu:
            field(tarfield::magic, "ustar  \0"sv);
            break;
        case Layout::old:
            break;
    }
}

TarHeaderBuilder& TarHeaderBuilder::kind(char kind) {
    block_[tarfield::kind] = static_cast<std::uint8_t>(kind);
    return *this;
}

TarHeaderBuilder& TarHeaderBuilder::octal(std::size_t offset, std::size_t width, std::int64_t value) {
    std::string digits(width - 1, '0');
    // Digits are filled from the right, three bits at a time: 10 in a field of width 12 gives
    // "00000000012". Digits that do not fit are dropped without notice, so width 8 holds at most
    // 2097151.
    for (auto v = static_cast<std::uint64_t>(value), i = width - 1; i-- > 0 && v != 0; v >>= 3) {
        digits[i] = static_cast<char>('0' + (v & 7));
    }
    digits.push_back('\0');
    return field(offset, digits);
}

TarHeaderBuilder& TarHeaderBuilder::base256(std::size_t offset, std::size_t width, std::int64_t value) {
    std::string bytes(width, value < 0 ? '\xff' : '\0');
    auto bits = static_cast<std::uint64_t>(value);
    // Only the last eight bytes come from the value; a wider field keeps the sign fill in front.
    // With width 12, 256 sets byte 10 to 1, and byte 0 becomes 0x80 below. The marker goes in last
    // because at width 8 this loop writes byte 0 as well.
    for (std::size_t i = width; i-- > 0 && i + 8 >= width; bits >>= 8) bytes[i] = static_cast<char>(bits & 0xff);
    bytes[0] = static_cast<char>(bytes[0] | 0x80);
    return field(offset, bytes);
}

TarHeaderBuilder& TarHeaderBuilder::field(std::size_t offset, std::string_view bytes) {
    // A field may end exactly at byte 512; anything longer is a mistake in the test itself and
    // stops it.
    if (offset + bytes.size() > block_.size()) {
        std::fputs("tar_builder: field beyond the header block\n", stderr);
        std::abort();
    }
    std::ranges::copy(bytes, block_.begin() + static_cast<std::ptrdiff_t>(offset));
    return *this;
}

TarHeaderBuilder& TarHeaderBuilder::text(std::size_t offset, std::size_t width, std::string_view text) {
    std::string padded(text);
    // resize also cuts longer text, and text that fills the width exactly gets no closing NUL.
    padded.resize(width, '\0');
    return field(offset, padded);
}

TarHeaderBuilder& TarHeaderBuilder::checksum(Checksum how) {
    checksum_ = how;
    rawChecksum_ = false;
    return *this;
}

TarHeaderBuilder& TarHeaderBuilder::rawChecksum(std::string_view bytes) {
    field(tarfield::checksum, bytes);
    // The given bytes stay in force until checksum() is called again.
    rawChecksum_ = true;
    return *this;
}

std::array<std::uint8_t, 512> TarHeaderBuilder::block() const {
    std::array<std::uint8_t, 512> block = block_;
    if (rawChecksum_) return block;
    // The sum counts the checksum field itself as eight spaces. This works on a copy, so the
    // builder can be changed and used again.
    std::fill_n(block.begin() + tarfield::checksum, 8, ' ');
    std::int64_t sum = 0;
    for (const std::uint8_t b : block) {
        // The two sums differ only for bytes from 0x80 up: 0xff adds 255 unsigned but -1 signed.
        sum += checksum_ == Checksum::signedSum ? static_cast<std::int8_t>(b) : static_cast<std::int64_t>(b);
    }
    if (checksum_ == Checksum::wrong) ++sum;
    char text[9];
    std::snprintf(text, sizeof text, "%06llo", static_cast<unsigned long long>(sum));
    std::copy_n(text, 7, block.begin() + tarfield::checksum);  // six digits and a NUL; the space stays
    return block;
}

std::string paxRecord(std::string_view key, std::string_view value) {
    const std::size_t body = key.size() + value.size() + 3;  // space, '=', newline
    // The length includes its own digits, so it is searched upwards. For "path" and "abc" the body
    // is 10: 11 would need 12 bytes, and 12 fits, giving "12 path=abc\n".
    std::size_t length = body + 1;
    while (std::to_string(length).size() + body != length) ++length;
    return std::to_string(length) + " " + std::string(key) + "=" + std::string(value) + "\n";
}

std::string paxRecords(std::initializer_list<std::pair<std::string_view, std::string_view>> records) {
    std::string text;
    for (const auto& [key, value] : records) text += paxRecord(key, value);
    return text;
}

TarBuilder appTar(std::string_view manifest, std::string_view run) {
    TarBuilder tar;
    tar.file("manifest.json", manifest)
        .header(TarHeaderBuilder("rootfs/", '5'))
        .header(TarHeaderBuilder("rootfs/app/", '5'))
        .header(TarHeaderBuilder("rootfs/app/bin/", '5'))
        .file("rootfs/app/bin/run", run);
    // No end blocks are written yet, so a caller can still append entries before end().
    return tar;
}

TarBuilder& TarBuilder::header(const TarHeaderBuilder& header) {
    const auto block = header.block();
    bytes_.insert(bytes_.end(), block.begin(), block.end());
    return *this;
}

TarBuilder& TarBuilder::entry(const TarHeaderBuilder& header, std::string_view data) {
    return this->header(header).data(data);
}

TarBuilder& TarBuilder::file(std::string_view name, std::string_view data, TarHeaderBuilder::Layout layout) {
    // The old layout marks a regular file with a NUL kind instead of '0'.
    return entry(TarHeaderBuilder(name, layout == TarHeaderBuilder::Layout::old ? '\0' : '0', layout)
                     .size(static_cast<std::int64_t>(data.size())),
                 data);
}

TarBuilder& TarBuilder::declaredFile(std::string_view name, std::int64_t size) {
    // paxRecords takes views, so the digits need a named string that outlives the call.
    const std::string expanded = std::to_string(size);
    pax('x', paxRecords({{"GNU.sparse.major", "0"},
                         {"GNU.sparse.minor", "1"},
                         {"GNU.sparse.name", name},
                         {"GNU.sparse.size", expanded},
                         {"GNU.sparse.numblocks", "1"},
                         {"GNU.sparse.map", "0,0"}}));
    // The size stays 0, so no data blocks follow. The pax records must come directly before this
    // header, as they describe the next entry.
    return header(TarHeaderBuilder("GNUSparseFile/stored"));
}

TarBuilder& TarBuilder::metadata(char kind, std::string_view data, TarHeaderBuilder::Layout layout) {
    TarHeaderBuilder header(kind == 'L' || kind == 'K' ? "././@LongLink" : "PaxHeader", kind, layout);
    return entry(header.size(static_cast<std::int64_t>(data.size())), data);
}

TarBuilder& TarBuilder::longName(char kind, std::string_view name) {
    std::string data(name);
    // The NUL is part of the declared size: a name of 3 bytes is stored as 4.
    data.push_back('\0');
    return metadata(kind, data, TarHeaderBuilder::Layout::gnu);
}

TarBuilder& TarBuilder::data(std::string_view bytes) {
    raw(bytes);
    // Rounds up the whole archive, not just these bytes: 1024 bytes plus 5 become 1536. An archive
    // already at a block boundary gets no padding, so empty data adds nothing.
    bytes_.resize((bytes_.size() + 511) / 512 * 512, 0);
    return *this;
}

TarBuilder& TarBuilder::raw(std::string_view bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

TarBuilder& TarBuilder::zeroBlocks(std::size_t count) {
    bytes_.resize(bytes_.size() + 512 * count, 0);
    return *this;
}

}  // namespace nvpk::testkit
