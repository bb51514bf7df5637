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

}  // namespace

void PaxRecords::clear() noexcept {
    values_.fill({});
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
        if (const auto key = knownKey(record->key)) values_[static_cast<std::size_t>(*key)] = record->value;
    }
    if (sparseValues != 0) values_[static_cast<std::size_t>(PaxKey::sparseMap)] = joinedSparseMap_;
    return {};
}

}  // namespace nvpk
