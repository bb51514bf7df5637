#include "canonical_tar.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/utf8.hpp"

namespace repack {

namespace {

constexpr std::size_t nameLength = 100;
constexpr std::size_t prefixLength = 155;

// The pax header's own name, as Python's tarfile names every one.
constexpr std::string_view paxHeaderName = "././@PaxHeader";

using Block = std::array<char, blockSize>;

void putText(Block& block, std::size_t offset, std::string_view text) {
    std::memcpy(block.data() + offset, text.data(), text.size());
}

// Octal digits filling the field but its last byte, then a NUL: GNU tar's
// form of every number.
void putOctal(Block& block, std::size_t offset, std::size_t width, std::uint64_t value) {
    for (std::size_t i = width - 1; i-- > 0; value >>= 3) block[offset + i] = static_cast<char>('0' + (value & 7));
    block[offset + width - 1] = '\0';
}

Block header(std::string_view name, std::string_view prefix, char kind, std::uint32_t permissions, std::uint64_t size) {
    Block block{};
    putText(block, 0, name);
    putOctal(block, 100, 8, permissions);
    putOctal(block, 108, 8, 0);  // uid
    putOctal(block, 116, 8, 0);  // gid
    putOctal(block, 124, 12, size);
    putOctal(block, 136, 12, static_cast<std::uint64_t>(entryTime));
    block[156] = kind;
    putText(block, 257,
            std::string_view("ustar\0"
                             "00",
                             8));
    putOctal(block, 329, 8, 0);  // devmajor
    putOctal(block, 337, 8, 0);  // devminor
    putText(block, 345, prefix);
    // The checksum: six digits, a NUL and a blank, summed with the field
    // counted as blanks.
    std::memset(block.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (const char c : block) sum += static_cast<unsigned char>(c);
    putOctal(block, 148, 7, sum);
    block[155] = ' ';
    return block;
}

// "LEN keyword=value\n", LEN counting the whole record, its own digits too.
std::string paxRecord(std::string_view keyword, std::string_view value) {
    const std::size_t body = 1 + keyword.size() + 1 + value.size() + 1;
    std::size_t length = body + 1;
    while (std::to_string(length).size() + body != length) ++length;
    return std::to_string(length) + " " + std::string(keyword) + "=" + std::string(value) + "\n";
}

void appendPadded(std::string& out, std::string_view data) {
    out.append(data);
    out.append(paddingAfter(data.size()), '\0');
}

}  // namespace

NamePlacement placeName(std::string_view path) {
    if (path.size() <= nameLength) return {std::string(path), "", false, false};
    // GNU tar's split_long_name: the last "/" at or before byte 155, a
    // directory's own "/" not counted when the whole fits there.
    std::size_t end = std::min(path.size(), prefixLength + 1);
    if (end == path.size() && path.back() == '/') --end;
    const std::size_t slash = path.substr(0, end).rfind('/');
    if (slash != std::string_view::npos && slash != 0) {
        const std::size_t rest = path.size() - slash - 1;
        if (rest != 0 && rest <= nameLength) {
            return {std::string(path.substr(slash + 1)), std::string(path.substr(0, slash)), false, false};
        }
    }
    return {std::string(path.substr(0, nameLength)), "", true, !nvpk::utf8::isValid(path)};
}

std::string entryHeaders(const CanonicalEntry& entry) {
    const std::string path = entry.directory ? std::string(entry.path) + "/" : std::string(entry.path);
    const NamePlacement placed = placeName(path);
    std::string out;
    if (placed.paxPath) {
        const std::string records =
            (placed.binaryPath ? paxRecord("hdrcharset", "BINARY") : std::string()) + paxRecord("path", path);
        const Block pax = header(paxHeaderName, "", 'x', 0, records.size());
        out.append(pax.data(), pax.size());
        appendPadded(out, records);
    }
    const Block own = header(placed.name, placed.prefix, entry.directory ? '5' : '0', entry.permissions, entry.size);
    out.append(own.data(), own.size());
    return out;
}

std::size_t paddingAfter(std::uint64_t size) {
    return static_cast<std::size_t>((blockSize - size % blockSize) % blockSize);
}

std::size_t endLength(std::uint64_t written) {
    const std::uint64_t marked = written + 2 * blockSize;
    return static_cast<std::size_t>(2 * blockSize + (recordSize - marked % recordSize) % recordSize);
}

}  // namespace repack
