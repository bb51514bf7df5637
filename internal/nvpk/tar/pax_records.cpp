#include "tar/pax_records.hpp"

#include <algorithm>
#include <optional>

#include "base/utf8.hpp"
#include "tar/errors.hpp"
#include "tar/header.hpp"
#include "tar/numbers.hpp"

namespace nvpk {
namespace {

// The form of a keyword's value.
enum class PaxValue : std::uint8_t {
    path,       // text without NUL; UTF-8 unless hdrcharset says BINARY
    number,     // plain digits (bsdtar 3.1 wrote sizes with leading zeros)
    id,         // plain digits, up to maxOwnerId
    ownerName,  // text without NUL
    time,       // a pax time up to maxTime
    text,       // text without NUL (comment; GNU.sparse.* are read by sparse.cpp)
    hdrcharset,
    charset,
};

struct PaxKeyword {
    std::string_view keyword;
    PaxKey key;
    PaxValue value;
    PaxScope scope;
};

// The keywords GNU tar --format=posix, bsdtar --format=pax and tarfile's
// PAX_FORMAT write, and comment and charset, which every reader passes over.
constexpr PaxKeyword paxKeywords[] = {
    {"path", PaxKey::path, PaxValue::path, PaxScope::anyEntry},
    {"linkpath", PaxKey::linkpath, PaxValue::path, PaxScope::link},
    {"size", PaxKey::size, PaxValue::number, PaxScope::regularFile},
    {"uid", PaxKey::uid, PaxValue::id, PaxScope::anyEntry},
    {"gid", PaxKey::gid, PaxValue::id, PaxScope::anyEntry},
    {"uname", PaxKey::uname, PaxValue::ownerName, PaxScope::anyEntry},
    {"gname", PaxKey::gname, PaxValue::ownerName, PaxScope::anyEntry},
    {"atime", PaxKey::atime, PaxValue::time, PaxScope::anyEntry},
    {"mtime", PaxKey::mtime, PaxValue::time, PaxScope::anyEntry},
    {"ctime", PaxKey::ctime, PaxValue::time, PaxScope::anyEntry},
    {"comment", PaxKey::comment, PaxValue::text, PaxScope::anyEntry},
    {"hdrcharset", PaxKey::hdrcharset, PaxValue::hdrcharset, PaxScope::anyEntry},
    {"charset", PaxKey::charset, PaxValue::charset, PaxScope::anyEntry},
    {"GNU.sparse.major", PaxKey::sparseMajor, PaxValue::text, PaxScope::regularFile},
    {"GNU.sparse.minor", PaxKey::sparseMinor, PaxValue::text, PaxScope::regularFile},
    {"GNU.sparse.name", PaxKey::sparseName, PaxValue::path, PaxScope::regularFile},
    {"GNU.sparse.size", PaxKey::sparseSize, PaxValue::text, PaxScope::regularFile},
    {"GNU.sparse.realsize", PaxKey::sparseRealSize, PaxValue::text, PaxScope::regularFile},
    {"GNU.sparse.numblocks", PaxKey::sparseNumBlocks, PaxValue::text, PaxScope::regularFile},
    {"GNU.sparse.map", PaxKey::sparseMap, PaxValue::text, PaxScope::regularFile},
};

// The values POSIX gives hdrcharset and charset.
constexpr std::string_view utf8Charset = "ISO-IR 10646 2000 UTF-8";
constexpr std::string_view binaryCharset = "BINARY";
constexpr std::string_view charsets[] = {
    "ISO-IR 646 1990",     "ISO-IR 8859 1 1998",  "ISO-IR 8859 2 1999",  "ISO-IR 8859 3 1999",  "ISO-IR 8859 4 1998",
    "ISO-IR 8859 5 1999",  "ISO-IR 8859 6 1999",  "ISO-IR 8859 7 1987",  "ISO-IR 8859 8 1999",  "ISO-IR 8859 9 1999",
    "ISO-IR 8859 10 1998", "ISO-IR 8859 13 1998", "ISO-IR 8859 14 1998", "ISO-IR 8859 15 1999", "ISO-IR 10646 2000",
    utf8Charset,           binaryCharset,
};

// Record families that extractors restore onto the file: extended
// attributes (GNU tar --xattrs, bsdtar, star), ACLs (GNU tar --acls,
// bsdtar), file flags such as immutable (bsdtar, star) and SELinux labels
// (GNU tar --selinux, bsdtar). They are read, any value, so that the walk
// can refuse the entry by name.
constexpr std::string_view attributePrefixes[] = {"SCHILY.xattr.", "LIBARCHIVE.xattr.", "SCHILY.acl."};
constexpr std::string_view attributeKeys[] = {"SCHILY.fflags", "RHT.security.selinux"};
constexpr std::pair<std::string_view, PaxKey> capabilityKeys[] = {
    {"SCHILY.xattr.security.capability", PaxKey::schilyCapability},
    {"LIBARCHIVE.xattr.security.capability", PaxKey::libarchiveCapability},
};

bool isAttributeKey(std::string_view key) {
    for (const std::string_view prefix : attributePrefixes) {
        if (key.starts_with(prefix)) return true;
    }
    return std::ranges::find(attributeKeys, key) != std::end(attributeKeys);
}

// Format 0.0 sparse maps come as alternating records of these two keys,
// the one repetition a writer makes (GNU tar --sparse-version=0.0).
constexpr std::string_view sparseOffsetKey = "GNU.sparse.offset";
constexpr std::string_view sparseNumBytesKey = "GNU.sparse.numbytes";

const PaxKeyword* keywordOf(std::string_view keyword) {
    for (const PaxKeyword& known : paxKeywords) {
        if (known.keyword == keyword) return &known;
    }
    return nullptr;
}

// Visible ASCII but "=": GNU tar strips a blank around a keyword that the
// others take as part of it, and no archiver writes another byte there.
bool isKeyword(std::string_view key) {
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) { return c > ' ' && c < 0x7f && c != '='; });
}

bool hasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool valueFits(PaxValue form, std::string_view value) {
    switch (form) {
        case PaxValue::path:
        case PaxValue::ownerName:
        case PaxValue::text: return !hasNul(value);
        case PaxValue::number: return parseDigits(value).has_value();
        case PaxValue::id: {
            const auto id = parseDigits(value);
            return id && *id <= maxOwnerId;
        }
        case PaxValue::time: {
            const auto seconds = parsePaxTime(value);
            return seconds && *seconds <= maxTime;
        }
        case PaxValue::hdrcharset: return value == utf8Charset || value == binaryCharset;
        case PaxValue::charset: return std::ranges::find(charsets, value) != std::end(charsets);
    }
    return false;
}

struct Record {
    std::string_view key;
    std::string_view value;
};

// Splits the record at the front of text off it: a length of plain digits
// without a leading zero that counts the whole record, one blank, the
// keyword, "=", the value and a newline.
std::optional<Record> takeRecord(std::string_view& text) {
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto length = parseRecordLength(text.substr(0, space));
    if (!length || *length <= static_cast<std::int64_t>(space + 1) ||
        static_cast<std::uint64_t>(*length) > text.size()) {
        return std::nullopt;
    }
    const auto end = static_cast<std::size_t>(*length);
    if (text[end - 1] != '\n') return std::nullopt;
    const std::string_view body = text.substr(space + 1, end - space - 2);
    text.remove_prefix(end);

    const std::size_t equals = body.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    Record record{body.substr(0, equals), body.substr(equals + 1)};
    if (!isKeyword(record.key)) return std::nullopt;
    return record;
}

std::size_t occurrences(std::string_view text, std::string_view what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

}  // namespace

void PaxRecords::clear() noexcept {
    values_.fill({});
    present_ = 0;
    scope_ = PaxScope::anyEntry;
    attributes_ = false;
    sparseRecords_ = false;
    joinedSparseMap_.clear();
}

Status PaxRecords::parse(std::string& text) {
    clear();
    text_.swap(text);
    auto parsed = parseRecords();
    if (!parsed) clear();
    return parsed;
}

Status PaxRecords::keep(PaxKey key, std::string_view value) {
    const auto bit = 1U << static_cast<unsigned>(key);
    // Every reader takes the last of two records, but no archiver writes two.
    if ((present_ & bit) != 0) return fail(repeatedPaxRecordError());
    values_[static_cast<std::size_t>(key)] = value;
    present_ |= bit;
    return {};
}

Status PaxRecords::parseRecords() {
    std::string_view rest = text_;
    std::size_t sparseValues = 0;
    while (!rest.empty()) {
        const auto record = takeRecord(rest);
        if (!record) return fail(malformedPaxRecordError());
        if (record->key == sparseOffsetKey || record->key == sparseNumBytesKey) {
            // Offsets and sizes must alternate, offset first.
            const std::string_view expected = sparseValues % 2 == 0 ? sparseOffsetKey : sparseNumBytesKey;
            if (record->key != expected || record->value.find(',') != std::string_view::npos ||
                !parseDigits(record->value)) {
                return fail(malformedPaxRecordError());
            }
            if (sparseValues++ != 0) joinedSparseMap_.push_back(',');
            joinedSparseMap_.append(record->value);
            sparseRecords_ = true;
            continue;
        }
        if (isAttributeKey(record->key)) {
            attributes_ = true;
            for (const auto& [keyword, key] : capabilityKeys) {
                if (record->key == keyword) {
                    if (auto ok = keep(key, record->value); !ok) return ok;
                }
            }
            continue;
        }
        const PaxKeyword* known = keywordOf(record->key);
        if (known == nullptr) return fail(unsupportedPaxRecordError(record->key));
        // An empty value means "the header's own" to some readers and ""
        // or 0 to others.
        if (record->value.empty()) return fail(emptyPaxValueError(known->keyword));
        if (!valueFits(known->value, record->value)) return fail(malformedPaxValueError(known->keyword));
        if (known->scope != PaxScope::anyEntry) {
            if (scope_ != PaxScope::anyEntry && scope_ != known->scope) return fail(malformedPaxRecordError());
            scope_ = known->scope;
        }
        if (record->key.starts_with("GNU.sparse.")) sparseRecords_ = true;
        if (auto ok = keep(known->key, record->value); !ok) return ok;
    }
    // A name that is not UTF-8 is stored so by bsdtar and tarfile only under
    // hdrcharset=BINARY; bsdtar fails to convert one without it.
    if (operator[](PaxKey::hdrcharset) != binaryCharset) {
        for (const PaxKeyword& known : paxKeywords) {
            if (known.value == PaxValue::path && !utf8::isValid(operator[](known.key))) {
                return fail(malformedPaxValueError(known.keyword));
            }
        }
    }
    if (sparseValues != 0) {
        // Python's tarfile finds format 0.0's records by a pattern over the
        // whole header text, where a value could hold more of them; and it
        // prefers a GNU.sparse.map record to them.
        if (has(PaxKey::sparseMap) || occurrences(text_, "offset=") + occurrences(text_, "numbytes=") != sparseValues) {
            return fail(malformedPaxRecordError());
        }
        if (scope_ == PaxScope::link) return fail(malformedPaxRecordError());
        scope_ = PaxScope::regularFile;
        values_[static_cast<std::size_t>(PaxKey::sparseMap)] = joinedSparseMap_;
        present_ |= 1U << static_cast<unsigned>(PaxKey::sparseMap);
    }
    return {};
}

}  // namespace nvpk
