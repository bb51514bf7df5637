#include "tar/header.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "tar/errors.hpp"
#include "tar/numbers.hpp"

namespace nvpk {
namespace {

struct Field {
    std::size_t offset;
    std::size_t length;
    std::string_view what;  // the field's name, for the failure's message
};

constexpr Field nameField{0, 100, "name"};
constexpr Field modeField{100, 8, "mode"};
constexpr Field uidField{108, 8, "uid"};
constexpr Field gidField{116, 8, "gid"};
constexpr Field sizeField{124, 12, "size"};
constexpr Field mtimeField{136, 12, "mtime"};
constexpr Field checksumField{148, 8, "checksum"};
constexpr std::size_t kindOffset = 156;
constexpr Field magicField{257, 6, "magic"};
constexpr Field versionField{263, 2, "version"};
constexpr Field devMajorField{329, 8, "devmajor"};
constexpr Field devMinorField{337, 8, "devminor"};
constexpr Field prefixField{345, 155, "prefix"};
constexpr Field shortPrefixField{345, 131, "prefix"};
constexpr Field atimeField{476, 12, "atime"};
constexpr Field ctimeField{488, 12, "ctime"};
constexpr Field trailerField{508, 4, "trailer"};

std::span<const std::uint8_t> bytesOf(TarBlock block, Field field) {
    return block.subspan(field.offset, field.length);
}

bool fieldIs(TarBlock block, Field field, std::string_view expected) {
    const auto bytes = bytesOf(block, field);
    return std::equal(bytes.begin(), bytes.end(), expected.begin(), expected.end(),
                      [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); });
}

// A text field: its bytes up to the first NUL.
std::string_view textOf(TarBlock block, Field field) {
    const auto bytes = bytesOf(block, field);
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    return {reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(end - bytes.begin())};
}

TarLayout layoutOf(TarBlock block) {
    using namespace std::string_view_literals;
    if (fieldIs(block, magicField, "ustar\0"sv)) {
        return fieldIs(block, trailerField, "tar\0"sv) ? TarLayout::ustarTrailer : TarLayout::ustar;
    }
    if (fieldIs(block, magicField, "ustar "sv) && fieldIs(block, versionField, " \0"sv)) return TarLayout::gnu;
    return TarLayout::old;
}

// The recorded checksum must equal the sum of the block's bytes with the
// checksum field counted as spaces, summed as unsigned or as signed bytes.
// A signed sum is the unsigned one less 256 for every byte above 0x7f, so
// one pass over the block gives both.
Status checkChecksum(TarBlock block) {
    const auto recorded = parseOctal(bytesOf(block, checksumField));
    if (!recorded) return fail(malformedFieldError(checksumField.what));
    std::uint32_t sum = 0;
    std::uint32_t high = 0;
    for (const std::uint8_t byte : block) {
        sum += byte;
        high += byte >> 7;
    }
    for (const std::uint8_t byte : bytesOf(block, checksumField)) {
        sum += std::uint32_t{' '} - byte;
        high -= byte >> 7;
    }
    const std::int64_t unsignedSum = sum;
    const std::int64_t signedSum = unsignedSum - 256 * std::int64_t{high};
    if (*recorded != unsignedSum && *recorded != signedSum) return fail(checksumMismatchError());
    return {};
}

// The numeric fields of each layout, in block order: all of them must be
// well formed, used or not.
constexpr std::array oldNumbers{modeField, uidField, gidField, sizeField, mtimeField};
constexpr std::array ustarNumbers{modeField,  uidField,      gidField,     sizeField,
                                  mtimeField, devMajorField, devMinorField};
constexpr std::array trailerNumbers{modeField,     uidField,      gidField,   sizeField, mtimeField,
                                    devMajorField, devMinorField, atimeField, ctimeField};

std::span<const Field> numericFields(TarLayout layout) {
    switch (layout) {
        case TarLayout::old: return oldNumbers;
        case TarLayout::ustarTrailer: return trailerNumbers;
        case TarLayout::ustar:
        case TarLayout::gnu: break;
    }
    return ustarNumbers;
}

bool isZero(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

bool isZeroBlock(TarBlock block) noexcept {
    static constexpr std::array<std::uint8_t, tarBlockSize> zeros{};
    return std::memcmp(block.data(), zeros.data(), tarBlockSize) == 0;
}

Result<RawTarHeader> decodeTarHeader(TarBlock block) {
    if (auto ok = checkChecksum(block); !ok) return fail(std::move(ok.error()));
    RawTarHeader header;
    header.layout = layoutOf(block);
    header.kind = block[kindOffset];
    for (const Field& field : numericFields(header.layout)) {
        const auto value = parseTarNumber(bytesOf(block, field));
        if (!value) return fail(malformedFieldError(field.what));
        if (field.offset == modeField.offset) header.mode = *value;
        if (field.offset == sizeField.offset) header.size = *value;
    }

    const std::string_view name = textOf(block, nameField);
    std::string_view prefix;
    switch (header.layout) {
        case TarLayout::ustar: prefix = textOf(block, prefixField); break;
        case TarLayout::ustarTrailer:
            // Every extractor reads the 155-byte prefix here, up to the trailer.
            prefix = textOf(block, shortPrefixField);
            if (prefix != textOf(block, prefixField)) return fail(trailerPrefixAmbiguousError());
            break;
        case TarLayout::gnu:
        case TarLayout::old:
            // Python's tarfile puts whatever stands here in front of the name
            // whatever the layout; GNU tar and bsdtar do not. An old GNU sparse
            // header keeps its map here.
            if (header.kind != tarkind::oldSparse && !isZero(bytesOf(block, prefixField))) {
                return fail(prefixBytesOutsideUstarError());
            }
            break;
    }
    if (!prefix.empty()) header.name.append(prefix).append("/");
    header.name.append(name);
    return header;
}

}  // namespace nvpk
