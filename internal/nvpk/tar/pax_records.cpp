#include "tar/pax_records.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "tar/errors.hpp"
#include "tar/numbers.hpp"

namespace nvpk {
namespace {

constexpr std::pair<std::string_view, PaxKey> knownKeys[] = {
    {"path", PaxKey::path},
    {"linkpath", PaxKey::linkpath},
    {"size", PaxKey::size},
    {"uid", PaxKey::uid},
    {"gid", PaxKey::gid},
    {"atime", PaxKey::atime},
    {"mtime", PaxKey::mtime},
    {"ctime", PaxKey::ctime},
    {"GNU.sparse.major", PaxKey::sparseMajor},
    {"GNU.sparse.minor", PaxKey::sparseMinor},
    {"GNU.sparse.name", PaxKey::sparseName},
    {"GNU.sparse.size", PaxKey::sparseSize},
    {"GNU.sparse.realsize", PaxKey::sparseRealSize},
    {"GNU.sparse.numblocks", PaxKey::sparseNumBlocks},
    {"GNU.sparse.map", PaxKey::sparseMap},
    {"SCHILY.xattr.security.capability", PaxKey::schilyCapability},
    {"LIBARCHIVE.xattr.security.capability", PaxKey::libarchiveCapability},
};

// Record families that extractors restore onto the file: extended
// attributes (GNU tar --xattrs, bsdtar, star), ACLs (GNU tar --acls,
// bsdtar), file flags such as immutable (bsdtar, star) and SELinux labels
// (GNU tar --selinux, bsdtar).
constexpr std::string_view attributePrefixes[] = {"SCHILY.xattr.", "LIBARCHIVE.xattr.", "SCHILY.acl."};
constexpr std::string_view attributeKeys[] = {"SCHILY.fflags", "RHT.security.selinux"};

bool isAttributeKey(std::string_view key) {
    for (const std::string_view prefix : attributePrefixes) {
        if (key.starts_with(prefix)) return true;
    }
    return std::ranges::find(attributeKeys, key) != std::end(attributeKeys);
}

// Records that bsdtar reads as another size or as a sparse map, which GNU
// tar and Python's tarfile ignore: the data would split differently.
constexpr std::string_view unsupportedKeys[] = {"SCHILY.realsize", "SUN.holesdata"};

constexpr std::string_view sparsePrefix = "GNU.sparse.";

// Format 0.0 sparse maps come as alternating records of these two keys.
constexpr std::string_view sparseOffsetKey = "GNU.sparse.offset";
constexpr std::string_view sparseNumBytesKey = "GNU.sparse.numbytes";

std::optional<PaxKey> knownKey(std::string_view key) {
    for (const auto& [name, id] : knownKeys) {
        if (name == key) return id;
    }
    return std::nullopt;
}

// Text values that must not hold a NUL; any other value may (extended
// attributes are binary), but no key may.
bool isTextKey(std::string_view key) {
    return key == "path" || key == "linkpath" || key == "uname" || key == "gname";
}


struct Record {
    std::string_view key;
    std::string_view value;
};

// Splits the record at the front of text off it.
std::optional<Record> takeRecord(std::string_view& text) {
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto length = parseDecimal(text.substr(0, space));
    if (!length || *length <= static_cast<std::int64_t>(space + 1) ||
        static_cast<std::uint64_t>(*length) > text.size()) {
        return std::nullopt;
    }
    const auto end = static_cast<std::size_t>(*length);
    if (text[end - 1] != '\n') return std::nullopt;
    const std::string_view body = text.substr(space + 1, end - space - 2);
    text.remove_prefix(end);

    const std::size_t equals = body.find('=');
    if (equals == 0 || equals == std::string_view::npos) return std::nullopt;
    Record record{body.substr(0, equals), body.substr(equals + 1)};
    const bool hasNul = isTextKey(record.key) ? record.value.find('\0') != std::string_view::npos
                                              : record.key.find('\0') != std::string_view::npos;
    if (hasNul) return std::nullopt;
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

Status PaxRecords::parseRecords() {
    std::string_view rest = text_;
    std::size_t sparseValues = 0;
    while (!rest.empty()) {
        const auto record = takeRecord(rest);
        if (!record) return fail(malformedPaxRecordError());
        if (std::ranges::find(unsupportedKeys, record->key) != std::end(unsupportedKeys)) {
            return fail(unsupportedPaxRecordError(record->key));
        }
        if (isAttributeKey(record->key)) attributes_ = true;
        if (record->key.starts_with(sparsePrefix)) sparseRecords_ = true;
        if (record->key == sparseOffsetKey || record->key == sparseNumBytesKey) {
            // Offsets and sizes must alternate, offset first.
            const std::string_view expected = sparseValues % 2 == 0 ? sparseOffsetKey : sparseNumBytesKey;
            if (record->key != expected || record->value.find(',') != std::string_view::npos) {
                return fail(malformedPaxRecordError());
            }
            if (sparseValues++ != 0) joinedSparseMap_.push_back(',');
            joinedSparseMap_.append(record->value);
            continue;
        }
        if (const auto key = knownKey(record->key)) {
            values_[static_cast<std::size_t>(*key)] = record->value;
            present_ |= 1U << static_cast<unsigned>(*key);
        }
    }
    if (sparseValues != 0) {
        // Python's tarfile finds format 0.0's records by a pattern over the
        // whole header text, where a value could hold more of them; and it
        // prefers a GNU.sparse.map record to them.
        if (has(PaxKey::sparseMap) || occurrences(text_, "offset=") + occurrences(text_, "numbytes=") != sparseValues) {
            return fail(malformedPaxRecordError());
        }
        values_[static_cast<std::size_t>(PaxKey::sparseMap)] = joinedSparseMap_;
        present_ |= 1U << static_cast<unsigned>(PaxKey::sparseMap);
    }
    return {};
}

}  // namespace nvpk
