#include "tar/header.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "tar/errors.hpp"
#include "tar/numbers.hpp"

// The accepted dialect of header blocks. Each layout is a table of its
// fields in block order, each field with the one form it may take; the
// table is read field by field in one pass, and a field out of its form
// fails the header. docs/reference.md ("The accepted dialect") gives the
// same table with the archivers that write each form.
namespace nvpk {
namespace {

enum class Form : std::uint8_t {
    text,       // bytes up to the first NUL, NULs after it
    prefix,     // text; or, as star writes it, text ended before 476 and two times at 476 and 488
    ownerName,  // text, kept for the pax owner records to agree with
    linkName,   // text, empty but on a link
    mode,       // octal, the permission bits only (at most 07777)
    id,         // octal; base-256 from 2^21 up (GNU tar, bsdtar, tarfile); at most maxOwnerId
    size,       // octal; 0 on a directory
    time,       // octal, at most maxTime
    checksum,   // checked before the table is read
    kind,       // a kind the layout has
    device,     // octal or NULs; 0 but on a device
    mark,       // the layout's magic, version or trailer: checked when the layout is told
    zero,       // NULs only
    gnuExtra,   // NULs only, but for an old sparse header's map (sparse.cpp)
};

struct Field {
    std::size_t offset;
    std::size_t length;
    std::string_view what;  // the field's name, for the failure's message
    Form form;
};

constexpr Field nameField{0, 100, "name", Form::text};
constexpr Field modeField{100, 8, "mode", Form::mode};
constexpr Field uidField{108, 8, "uid", Form::id};
constexpr Field gidField{116, 8, "gid", Form::id};
constexpr Field sizeField{124, 12, "size", Form::size};
constexpr Field mtimeField{136, 12, "mtime", Form::time};
constexpr Field checksumField{148, 8, "checksum", Form::checksum};
constexpr Field kindField{156, 1, "type", Form::kind};
constexpr Field linkField{157, 100, "link name", Form::linkName};
constexpr Field magicField{257, 8, "magic", Form::mark};
constexpr Field unameField{265, 32, "uname", Form::ownerName};
constexpr Field gnameField{297, 32, "gname", Form::ownerName};
constexpr Field devMajorField{329, 8, "devmajor", Form::device};
constexpr Field devMinorField{337, 8, "devminor", Form::device};
constexpr Field prefixField{345, 155, "prefix", Form::prefix};
constexpr Field tailField{500, 12, "area after the last field", Form::zero};

// star's ustar with a trailer, and its exustar without one: a shorter
// prefix, then access and change times.
constexpr Field shortPrefixField{345, 131, "prefix", Form::text};  // ends with a NUL
constexpr Field atimeField{476, 12, "atime", Form::time};
constexpr Field ctimeField{488, 12, "ctime", Form::time};
constexpr Field trailerPadField{500, 8, "area after the last field", Form::zero};
constexpr Field trailerField{508, 4, "trailer", Form::mark};

// GNU's own fields in place of the prefix: times of incremental dumps and
// old sparse maps. Plain GNU tar, bsdtar and tarfile leave them NUL.
constexpr Field gnuExtraField{345, 155, "GNU extra fields", Form::gnuExtra};

// The old layout has no magic, owner names, device numbers or prefix;
// GNU tar --format=v7 writes device numbers of 0, bsdtar NULs.
constexpr Field oldMagicField{257, 8, "magic", Form::mark};
constexpr Field oldOwnerNamesField{265, 64, "owner names", Form::zero};
constexpr Field oldTailField{345, 167, "area after the last field", Form::zero};

constexpr Field ustarFields[] = {nameField,  modeField,     uidField,      gidField,    sizeField,
                                 mtimeField, kindField,     linkField,     magicField,  unameField,
                                 gnameField, devMajorField, devMinorField, prefixField, tailField};
constexpr Field trailerFields[] = {nameField,  modeField,       uidField,      gidField,         sizeField,
                                   mtimeField, kindField,       linkField,     magicField,       unameField,
                                   gnameField, devMajorField,   devMinorField, shortPrefixField, atimeField,
                                   ctimeField, trailerPadField, trailerField};
constexpr Field gnuFields[] = {nameField,  modeField,     uidField,      gidField,      sizeField,
                               mtimeField, kindField,     linkField,     magicField,    unameField,
                               gnameField, devMajorField, devMinorField, gnuExtraField, tailField};
constexpr Field oldFields[] = {nameField,     modeField,     uidField,    gidField,      sizeField,
                               mtimeField,    kindField,     linkField,   oldMagicField, oldOwnerNamesField,
                               devMajorField, devMinorField, oldTailField};

std::span<const Field> fieldsOf(TarLayout layout) {
    switch (layout) {
        case TarLayout::ustar: return ustarFields;
        case TarLayout::ustarTrailer: return trailerFields;
        case TarLayout::gnu: return gnuFields;
        case TarLayout::old: break;
    }
    return oldFields;
}

// "a GNU header", for messages.
std::string_view aLayoutHeader(TarLayout layout) {
    switch (layout) {
        case TarLayout::ustar: return "a ustar header";
        case TarLayout::ustarTrailer: return "a ustar header with a trailer";
        case TarLayout::gnu: return "a GNU header";
        case TarLayout::old: break;
    }
    return "an old header";
}

// The old GNU sparse header's map and its flag and size, which sparse.cpp
// reads: 386-494 of the GNU extra fields.
constexpr std::size_t gnuSparseBegin = 386 - 345;
constexpr std::size_t gnuSparseEnd = 495 - 345;

std::span<const std::uint8_t> bytesOf(TarBlock block, const Field& field) {
    return block.subspan(field.offset, field.length);
}

bool isNul(std::uint8_t b) { return b == 0; }

bool allNul(std::span<const std::uint8_t> bytes) { return std::all_of(bytes.begin(), bytes.end(), isNul); }

bool bytesAre(std::span<const std::uint8_t> bytes, std::string_view expected) {
    return std::equal(bytes.begin(), bytes.end(), expected.begin(), expected.end(),
                      [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); });
}

// A text field: its bytes up to the first NUL, when only NULs follow.
std::optional<std::string_view> textOf(std::span<const std::uint8_t> bytes) {
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    if (!std::all_of(end, bytes.end(), isNul)) return std::nullopt;
    return std::string_view{reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(end - bytes.begin())};
}

std::optional<TarLayout> layoutOf(TarBlock block) {
    using namespace std::string_view_literals;
    const auto magic = bytesOf(block, magicField);
    if (bytesAre(magic,
                 "ustar\0"
                 "00"sv)) {
        return bytesAre(bytesOf(block, trailerField), "tar\0"sv) ? TarLayout::ustarTrailer : TarLayout::ustar;
    }
    if (bytesAre(magic, "ustar  \0"sv)) return TarLayout::gnu;
    if (allNul(magic)) return TarLayout::old;
    return std::nullopt;
}

// The recorded checksum must equal the sum of the block's bytes with the
// checksum field counted as spaces, summed as unsigned or as signed bytes
// (old Sun tar sums signed; every reader takes both). A signed sum is the
// unsigned one less 256 for every byte above 0x7f, so one pass over the
// block gives both.
Status checkChecksum(TarBlock block) {
    const auto recorded = parseChecksumField(bytesOf(block, checksumField));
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
    const auto value = static_cast<std::int64_t>(*recorded);
    if (value != unsignedSum && value != signedSum) return fail(checksumMismatchError());
    return {};
}

// Which kinds each layout carries: the old kind only in the old layout
// (bsdtar and GNU tar --format=v7), pax headers only in the ustar ones,
// GNU's long names and old sparse files only in the GNU one.
bool kindFitsLayout(std::uint8_t kind, TarLayout layout) {
    switch (kind) {
        case tarkind::oldRegular: return layout == TarLayout::old;
        case tarkind::paxHeader:
        case tarkind::paxGlobal: return layout == TarLayout::ustar || layout == TarLayout::ustarTrailer;
        case tarkind::longName:
        case tarkind::longLink:
        case tarkind::oldSparse: return layout == TarLayout::gnu;
        default: return true;
    }
}

constexpr std::int64_t smallestBase256Id = std::int64_t{1} << 21;  // past seven octal digits

// The fields' values as the table reads them.
class HeaderFields {
public:
    HeaderFields(TarBlock block, TarLayout layout) : block_(block), header_{} {
        header_.layout = layout;
        header_.kind = block[kindField.offset];
    }

    Status read(const Field& field);
    RawTarHeader take();

private:
    Status fieldFailure(const Field& field, std::string_view why) const {
        return fail(tarHeaderError(std::string(why) + " " + std::string(field.what) + " field"));
    }
    Status malformed(const Field& field) const { return fieldFailure(field, "malformed"); }
    Status outOfRange(const Field& field) const {
        return fail(tarHeaderError(std::string(field.what) + " field out of range"));
    }
    Status notZero(const Field& field) const {
        return fail(tarHeaderError("bytes in the " + std::string(field.what) + " of " +
                                   std::string(aLayoutHeader(header_.layout))));
    }
    Result<std::int64_t> octal(const Field& field, std::int64_t most) const;
    Result<std::int64_t> id(const Field& field) const;
    bool isDirectory() const {
        return header_.kind == tarkind::directory || (header_.kind == tarkind::oldRegular && name_.ends_with('/'));
    }

    TarBlock block_;
    RawTarHeader header_;
    std::string_view name_;
    std::string_view prefix_;
};

Result<std::int64_t> HeaderFields::octal(const Field& field, std::int64_t most) const {
    const auto value = parseOctalField(bytesOf(block_, field));
    if (!value) return fail(malformed(field).error());
    if (*value > static_cast<std::uint64_t>(most)) return fail(outOfRange(field).error());
    return static_cast<std::int64_t>(*value);
}

Result<std::int64_t> HeaderFields::id(const Field& field) const {
    const auto bytes = bytesOf(block_, field);
    if ((bytes[0] & 0x80) == 0) return octal(field, maxOwnerId);
    // Base-256 only where a writer needs it: an id beyond seven digits.
    const auto value = parseBase256(bytes);
    if (!value || header_.layout == TarLayout::old) return fail(malformed(field).error());
    if (*value < smallestBase256Id || *value > maxOwnerId) return fail(outOfRange(field).error());
    return *value;
}

Status HeaderFields::read(const Field& field) {
    const auto bytes = bytesOf(block_, field);
    switch (field.form) {
        case Form::prefix:
            if (const auto text = textOf(bytes)) {
                prefix_ = *text;
                return {};
            }
            // Every reader stops at the NUL before star's times.
            for (const Field& part : {shortPrefixField, atimeField, ctimeField}) {
                if (!read(part)) return malformed(field);
            }
            return {};
        case Form::text:
        case Form::ownerName:
        case Form::linkName: {
            const auto text = textOf(bytes);
            if (!text) return malformed(field);
            // GNU tar reads the 155-byte prefix on into star's times when the
            // 131 bytes leave no NUL.
            if (field.length == shortPrefixField.length && text->size() == field.length)
                return fail(trailerPrefixAmbiguousError());
            if (field.offset == nameField.offset) name_ = *text;
            if (field.offset == shortPrefixField.offset) prefix_ = *text;
            if (field.form == Form::ownerName) {
                OwnerName& owner = field.offset == unameField.offset ? header_.uname : header_.gname;
                std::copy(text->begin(), text->end(), owner.bytes.begin());
                owner.size = static_cast<std::uint8_t>(text->size());
            }
            // bsdtar may take a link name on a file as a hard link to make.
            const bool link = header_.kind == tarkind::hardLink || header_.kind == tarkind::symbolicLink;
            if (field.form == Form::linkName && !text->empty() && !link) return fail(linkNameOnNonLinkError());
            return {};
        }
        case Form::mode: {
            auto value = octal(field, 07777);
            if (!value) return fail(std::move(value.error()));
            header_.mode = *value;
            return {};
        }
        case Form::id: {
            auto value = id(field);
            if (!value) return fail(std::move(value.error()));
            (field.offset == uidField.offset ? header_.uid : header_.gid) = *value;
            return {};
        }
        case Form::size: {
            auto value = octal(field, INT64_MAX);
            if (!value) return fail(std::move(value.error()));
            // GNU tar skips a directory's data when it lists but not when it
            // extracts; no archiver gives a directory a size.
            if (*value != 0 && isDirectory()) return fail(directorySizeError());
            header_.size = *value;
            return {};
        }
        case Form::time: {
            auto value = octal(field, maxTime);
            return value ? Status{} : fail(std::move(value.error()));
        }
        case Form::device: {
            auto value = octal(field, INT64_MAX);
            if (!value) return fail(std::move(value.error()));
            const bool device = header_.kind == tarkind::characterDevice || header_.kind == tarkind::blockDevice;
            return *value == 0 || device ? Status{} : outOfRange(field);
        }
        case Form::kind:
            if (kindFitsLayout(header_.kind, header_.layout)) return {};
            return fail(kindOutsideLayoutError(header_.kind, aLayoutHeader(header_.layout)));
        case Form::zero: return allNul(bytes) ? Status{} : notZero(field);
        case Form::gnuExtra:
            if (header_.kind == tarkind::oldSparse) {
                if (allNul(bytes.first(gnuSparseBegin)) && allNul(bytes.subspan(gnuSparseEnd))) return {};
            } else if (allNul(bytes)) {
                return {};
            }
            return notZero(field);
        case Form::checksum:
        case Form::mark: return {};
    }
    return {};
}

RawTarHeader HeaderFields::take() {
    if (!prefix_.empty()) header_.name.append(prefix_).append("/");
    header_.name.append(name_);
    return std::move(header_);
}

}  // namespace

bool isZeroBlock(TarBlock block) noexcept {
    static constexpr std::array<std::uint8_t, tarBlockSize> zeros{};
    return std::memcmp(block.data(), zeros.data(), tarBlockSize) == 0;
}

Result<RawTarHeader> decodeTarHeader(TarBlock block) {
    if (auto ok = checkChecksum(block); !ok) return fail(std::move(ok.error()));
    const auto layout = layoutOf(block);
    if (!layout) return fail(unknownMagicError());
    HeaderFields fields(block, *layout);
    for (const Field& field : fieldsOf(*layout)) {
        if (auto ok = fields.read(field); !ok) return fail(std::move(ok.error()));
    }
    return fields.take();
}

}  // namespace nvpk
