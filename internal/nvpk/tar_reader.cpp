#include "tar_reader.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "pax_records.hpp"
#include "tar_errors.hpp"
#include "tar_header.hpp"
#include "tar_input.hpp"
#include "tar_numbers.hpp"
#include "tar_sparse.hpp"

namespace nvpk {
namespace {

constexpr std::uint8_t kindRegular = '0';
constexpr std::uint8_t kindDirectory = '5';
constexpr std::uint8_t kindOldSparse = 'S';
constexpr std::uint8_t kindPaxHeader = 'x';
constexpr std::uint8_t kindPaxGlobal = 'g';
constexpr std::uint8_t kindLongName = 'L';
constexpr std::uint8_t kindLongLink = 'K';

// Links, devices, directories and FIFOs have no data whatever their size says.
bool hasNoData(std::uint8_t kind) { return kind >= '1' && kind <= '6'; }

constexpr std::uint64_t maxMetadata = static_cast<std::uint64_t>(maxMetadataSize);

enum class SparseFormat { none, text, lines };

// Which pax sparse form the records describe, if any. Unknown versions are
// read as plain files.
SparseFormat paxSparseFormat(const PaxRecords& pax) {
    const std::string_view major = pax[PaxKey::sparseMajor];
    const std::string_view minor = pax[PaxKey::sparseMinor];
    if (major == "0" && (minor == "0" || minor == "1")) return SparseFormat::text;
    if (major == "1" && minor == "0") return SparseFormat::lines;
    if (!major.empty() || !minor.empty()) return SparseFormat::none;
    // Formats 0.0 and 0.1 carry no version records; their map tells them.
    return pax[PaxKey::sparseMap].empty() ? SparseFormat::none : SparseFormat::text;
}

}  // namespace

struct TarReader::State {
    explicit State(ChunkStream& in) : input(in) {}

    Result<TarHeader> nextHeader();
    Status skipEntry();
    Result<TarHeader> endMarker();
    Status placeData(std::uint8_t kind, std::int64_t size);
    Status readMetadata();
    Status readPaxRecords();
    Status applyPax(TarHeader& header) const;
    void applyPaxPath(TarHeader& header) const;
    Result<TarHeader> entry(RawTarHeader raw);
    Status applyPaxSparse(TarHeader& header);
    Status applyOldSparse(TarHeader& header, TarLayout layout);
    Status readSparseMapLines();
    Status startSparse(const TarHeader& header);
    Result<std::size_t> read(std::span<std::uint8_t> out);
    Result<std::size_t> readSparse(std::span<std::uint8_t> out);
    Result<TarBlock> dataBlock();

    TarInput input;
    bool ended = false;          // the end of the archive was reported
    std::optional<Error> failed;  // a failure, reported again on every call

    std::uint64_t dataLeft = 0;     // stored data of the current entry not yet taken
    std::uint64_t paddingLeft = 0;  // filler up to the next block boundary

    // Metadata that describes the header that follows it.
    std::string metadata;
    PaxRecords pax;
    std::string longName;
    std::array<std::uint8_t, tarBlockSize> oldSparseHeader{};

    // The current entry when it is sparse: read() expands it.
    bool sparse = false;
    SparseMap sparseMap;
    SparseCursor sparseCursor;
};

TarReader::TarReader(ChunkStream& in) : state_(std::make_unique<State>(in)) {}
TarReader::~TarReader() = default;

Result<TarHeader> TarReader::next() {
    State& s = *state_;
    if (s.ended) return fail(endOfInputError());
    if (s.failed) return fail(*s.failed);
    auto header = s.nextHeader();
    if (!header) {
        if (header.error().is(endOfInput)) {
            s.ended = true;
        } else {
            s.failed = header.error();
        }
    }
    return header;
}

Result<std::size_t> TarReader::read(std::span<std::uint8_t> out) {
    State& s = *state_;
    if (s.failed) return fail(*s.failed);
    if (s.ended) return 0;
    auto n = s.sparse ? s.readSparse(out) : s.read(out);
    if (!n) s.failed = n.error();
    return n;
}

Result<TarHeader> TarReader::State::nextHeader() {
    pax.clear();
    longName.clear();
    for (;;) {
        if (auto skipped = skipEntry(); !skipped) return fail(std::move(skipped.error()));
        auto block = input.block();
        if (!block) return fail(std::move(block.error()));
        if (isZeroBlock(*block)) return endMarker();
        auto raw = decodeTarHeader(*block);
        if (!raw) return fail(std::move(raw.error()));
        if (raw->kind == kindOldSparse) std::ranges::copy(*block, oldSparseHeader.begin());
        if (auto placed = placeData(raw->kind, raw->size); !placed) return fail(std::move(placed.error()));

        switch (raw->kind) {
            case kindPaxHeader:
                if (auto ok = readPaxRecords(); !ok) return fail(std::move(ok.error()));
                continue;
            case kindPaxGlobal: {
                if (auto ok = readPaxRecords(); !ok) return fail(std::move(ok.error()));
                // Only its own name is taken from its records; size and mode are 0.
                TarHeader global{raw->kind, std::move(raw->name), 0, 0};
                applyPaxPath(global);
                return global;
            }
            case kindLongName:
            case kindLongLink:
                if (auto ok = readMetadata(); !ok) return fail(std::move(ok.error()));
                // The reader reports no link targets: a long link name is read
                // only to be passed over.
                if (raw->kind == kindLongName) longName.assign(metadata, 0, metadata.find('\0'));
                continue;
            default:
                return entry(std::move(*raw));
        }
    }
}

// The rest of the current entry: its unread data, then its padding. A clean
// end inside the data is a truncated archive; one inside the padding is
// taken as the end of the archive.
Status TarReader::State::skipEntry() {
    sparse = false;
    if (dataLeft != 0) {
        auto skipped = input.skip(dataLeft);
        if (!skipped) return fail(std::move(skipped.error()));
        if (*skipped != dataLeft) return fail(unexpectedEndError());
        dataLeft = 0;
    }
    if (paddingLeft != 0) {
        auto skipped = input.skip(paddingLeft);
        if (!skipped) return fail(std::move(skipped.error()));
        if (*skipped != paddingLeft) return fail(endOfInputError());
        paddingLeft = 0;
    }
    return {};
}

// After one zero block: a second one, or a clean end, ends the archive.
// Nothing past the second block is requested from the stream.
Result<TarHeader> TarReader::State::endMarker() {
    auto block = input.block();
    if (!block) return fail(std::move(block.error()));
    if (isZeroBlock(*block)) return fail(endOfInputError());
    return fail(tarHeaderError("zero block followed by a non-zero block"));
}

Status TarReader::State::placeData(std::uint8_t kind, std::int64_t size) {
    if (hasNoData(kind)) {
        dataLeft = 0;
        paddingLeft = 0;
        return {};
    }
    if (size < 0) return fail(tarHeaderError("negative size"));
    dataLeft = static_cast<std::uint64_t>(size);
    paddingLeft = (tarBlockSize - dataLeft % tarBlockSize) % tarBlockSize;
    return {};
}

// The data of a metadata header, whole, into `metadata`. Data over the
// limit is read up to one byte past it, so that a stream that ends sooner
// is reported as the truncation it is.
Status TarReader::State::readMetadata() {
    if (dataLeft > maxMetadata) {
        auto skipped = input.skip(maxMetadata + 1);
        if (!skipped) return fail(std::move(skipped.error()));
        if (*skipped != maxMetadata + 1) return fail(unexpectedEndError());
        return fail(tarTooLongError("tar metadata"));
    }
    metadata.resize(static_cast<std::size_t>(dataLeft));
    auto* bytes = reinterpret_cast<std::uint8_t*>(metadata.data());
    if (auto ok = input.copy(std::span(bytes, metadata.size())); !ok) return ok;
    dataLeft = 0;
    return {};
}

// A pax header's records replace those kept so far.
Status TarReader::State::readPaxRecords() {
    if (auto ok = readMetadata(); !ok) return ok;
    return pax.parse(metadata);
}

// The kept pax records whose value is not empty: the numbers are checked
// whether used or not; "path" and "size" replace the header's own.
Status TarReader::State::applyPax(TarHeader& header) const {
    struct Check {
        PaxKey key;
        std::string_view what;
        bool time;
    };
    static constexpr Check checks[] = {
        {PaxKey::size, "malformed pax size record", false},   {PaxKey::uid, "malformed pax uid record", false},
        {PaxKey::gid, "malformed pax gid record", false},     {PaxKey::atime, "malformed pax atime record", true},
        {PaxKey::mtime, "malformed pax mtime record", true},  {PaxKey::ctime, "malformed pax ctime record", true},
    };
    for (const Check& check : checks) {
        const std::string_view value = pax[check.key];
        if (value.empty()) continue;
        const bool wellFormed = check.time ? isPaxTime(value) : parseDecimal(value).has_value();
        if (!wellFormed) return fail(tarHeaderError(check.what));
    }
    applyPaxPath(header);
    if (const std::string_view size = pax[PaxKey::size]; !size.empty()) header.size = *parseDecimal(size);
    return {};
}

void TarReader::State::applyPaxPath(TarHeader& header) const {
    if (const std::string_view path = pax[PaxKey::path]; !path.empty()) header.name.assign(path);
}

Result<TarHeader> TarReader::State::entry(RawTarHeader raw) {
    TarHeader header{raw.kind, std::move(raw.name), raw.size, raw.mode};
    if (auto ok = applyPax(header); !ok) return fail(std::move(ok.error()));
    if (!longName.empty()) header.name = longName;
    if (header.kind == 0) header.kind = header.name.ends_with('/') ? kindDirectory : kindRegular;
    if (auto placed = placeData(header.kind, header.size); !placed) return fail(std::move(placed.error()));
    auto sparseRead = header.kind == kindOldSparse ? applyOldSparse(header, raw.layout) : applyPaxSparse(header);
    if (!sparseRead) return fail(std::move(sparseRead.error()));
    return header;
}

// A file in a pax sparse form is delivered under its real name and
// expanded size; the header's own size is the length of the stored data.
Status TarReader::State::applyPaxSparse(TarHeader& header) {
    const SparseFormat format = paxSparseFormat(pax);
    if (format == SparseFormat::none) return {};
    if (const std::string_view name = pax[PaxKey::sparseName]; !name.empty()) header.name.assign(name);
    std::string_view size = pax[PaxKey::sparseSize];
    if (size.empty()) size = pax[PaxKey::sparseRealSize];
    if (!size.empty()) {
        const auto expanded = parseDecimal(size);
        if (!expanded) return fail(tarHeaderError("malformed sparse size"));
        header.size = *expanded;
    }
    auto map = format == SparseFormat::lines
                   ? readSparseMapLines()
                   : parseSparseMapText(pax[PaxKey::sparseNumBlocks], pax[PaxKey::sparseMap], sparseMap);
    if (!map) return map;
    return startSparse(header);
}

// An old GNU sparse header: the expanded size and the first entries are in
// the header, further entries in extension blocks before the data.
Status TarReader::State::applyOldSparse(TarHeader& header, TarLayout layout) {
    if (layout != TarLayout::gnu) return fail(tarHeaderError("old sparse header outside the GNU layout"));
    const auto expanded = oldSparseRealSize(oldSparseHeader);
    if (!expanded) return fail(std::move(expanded.error()));
    header.size = *expanded;
    sparseMap.clear();
    OldSparseBlock entries = oldSparseHeaderEntries(oldSparseHeader);
    std::uint64_t extensionBytes = 0;
    for (;;) {
        if (auto ok = appendOldSparseEntries(entries, sparseMap); !ok) return ok;
        if (!entries.extended) break;
        extensionBytes += tarBlockSize;
        if (extensionBytes > maxMetadata) return fail(tarTooLongError("sparse map"));
        auto block = input.requiredBlock();
        if (!block) return fail(std::move(block.error()));
        entries = oldSparseExtensionEntries(*block);
    }
    return startSparse(header);
}

// Format 1.0: the map fills whole blocks at the start of the stored data.
Status TarReader::State::readSparseMapLines() {
    sparseMap.clear();
    SparseMapLines lines(sparseMap);
    for (std::uint64_t mapBytes = tarBlockSize;; mapBytes += tarBlockSize) {
        if (mapBytes > maxMetadata) return fail(tarTooLongError("sparse map"));
        auto block = dataBlock();
        if (!block) return fail(std::move(block.error()));
        auto complete = lines.feed(*block);
        if (!complete) return fail(std::move(complete.error()));
        if (*complete) return {};
    }
}

Status TarReader::State::startSparse(const TarHeader& header) {
    if (hasNoData(header.kind) || !isValidSparseMap(sparseMap, header.size)) {
        return fail(tarHeaderError("malformed sparse map"));
    }
    sparse = true;
    sparseCursor.reset(sparseMap, header.size);
    return {};
}

// A whole block of the entry's stored data.
Result<TarBlock> TarReader::State::dataBlock() {
    if (dataLeft < tarBlockSize) return fail(tarHeaderError("sparse map runs past the entry's data"));
    auto block = input.requiredBlock();
    if (!block) return fail(std::move(block.error()));
    dataLeft -= tarBlockSize;
    return block;
}

Result<std::size_t> TarReader::State::read(std::span<std::uint8_t> out) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), dataLeft));
    if (n == 0) return 0;
    if (auto ok = input.copy(out.first(n)); !ok) return fail(std::move(ok.error()));
    dataLeft -= n;
    return n;
}

// The expanded file: holes read as zeros, the stored data fills the runs
// that the map names, and the stored data must be used up exactly.
Result<std::size_t> TarReader::State::readSparse(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const SparseCursor::Run run = sparseCursor.run();
        if (run.length == 0) {
            if (done == 0 && dataLeft != 0) return fail(tarHeaderError("sparse file has data its map does not use"));
            break;
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - done, run.length));
        const auto part = out.subspan(done, n);
        if (!run.stored) {
            std::ranges::fill(part, std::uint8_t{0});
        } else {
            if (n > dataLeft) return fail(tarHeaderError("sparse file has less data than its map"));
            if (auto ok = input.copy(part); !ok) return fail(std::move(ok.error()));
            dataLeft -= n;
        }
        sparseCursor.advance(n);
        done += n;
    }
    return done;
}

}  // namespace nvpk
