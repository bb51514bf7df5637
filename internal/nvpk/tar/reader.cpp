#include "tar/reader.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/limits.hpp"
#include "tar/errors.hpp"
#include "tar/header.hpp"
#include "tar/input.hpp"
#include "tar/numbers.hpp"
#include "tar/pax_records.hpp"
#include "tar/sparse.hpp"

namespace nvpk {
namespace {

constexpr std::uint64_t maxMetadata = asUnsigned(maxMetadataSize);
constexpr std::uint64_t maxFiller = asUnsigned(maxTrailingZeros);
constexpr std::uint64_t metadataBudget = asUnsigned(maxPackageMetadata);

// A first block that fails as a header and is itself the start of a gzip
// member: the package was compressed twice (gzip run on a .tar.gz).
Error explainFirstHeader(Error failure, TarBlock block) {
    if (block[0] == 0x1f && block[1] == 0x8b && block[2] == 8) return compressedTwiceError(std::move(failure));
    return failure;
}

// Whether an entry of this kind is what records of the scope describe.
bool scopeAllows(PaxScope scope, std::uint8_t kind) {
    switch (scope) {
        case PaxScope::anyEntry: return true;
        case PaxScope::regularFile: return kind == tarkind::regular || kind == tarkind::contiguous;
        case PaxScope::link: return kind == tarkind::hardLink || kind == tarkind::symbolicLink;
    }
    return false;
}

// A pax owner id stands beside the header's: the same value, or 0 in the
// header when seven octal digits cannot hold it (GNU tar and tarfile write
// that; bsdtar writes the id in base-256 too). GNU tar, bsdtar and tarfile
// restore different owners when the two disagree.
bool ownerIdAgrees(std::string_view record, std::int64_t header) {
    constexpr std::int64_t largestOctalId = (std::int64_t{1} << 21) - 1;
    const std::int64_t id = parseDigits(record).value_or(-1);
    return id == header || (id > largestOctalId && header == 0);
}

}  // namespace

struct TarReader::State {
    explicit State(ChunkStream& in) : input(in) {}

    Result<TarHeader> nextHeader();
    Status skipEntry();
    Result<TarHeader> endMarker();
    Status placeData(std::uint8_t kind, std::int64_t size);
    Status readMetadata();
    Status readLongName();
    Status readPaxRecords();
    Status applyPax(TarHeader& header, const RawTarHeader& raw) const;
    void applyPaxPath(TarHeader& header) const;
    Result<TarHeader> entry(RawTarHeader raw);
    Result<std::size_t> read(std::span<std::uint8_t> out);

    TarInput input;
    bool ended = false;          // the end of the archive was reported
    bool atStart = true;         // no header block has been decoded yet
    std::optional<Error> failed;  // a failure, reported again on every call

    std::uint64_t dataLeft = 0;     // stored data of the current entry not yet taken
    std::uint64_t paddingLeft = 0;  // filler up to the next block boundary

    // Metadata that describes the header that follows it. At most one of
    // each kind may come before one entry: readers differ on which of two
    // counts.
    std::string metadata;
    PaxRecords pax;
    std::string longName;
    std::uint64_t metadataSpent = 0;  // metadata-header data decoded so far
    bool paxPending = false;
    bool longNamePending = false;
    bool longLinkPending = false;

    // The current entry when it is sparse: read() expands it.
    SparseEntry sparse;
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
    auto n = s.sparse.active() ? s.sparse.read(out, s.input, s.dataLeft) : s.read(out);
    if (!n) s.failed = n.error();
    return n;
}

Result<TarHeader> TarReader::State::nextHeader() {
    pax.clear();
    longName.clear();
    paxPending = longNamePending = longLinkPending = false;
    // The archive may end only where no metadata waits for its entry:
    // bsdtar and Python's tarfile call such an archive damaged.
    const auto ending = [this](Error e) -> Result<TarHeader> {
        if (e.is(endOfInput) && (paxPending || longNamePending || longLinkPending)) {
            return fail(metadataWithoutEntryError());
        }
        return fail(std::move(e));
    };
    for (;;) {
        if (auto skipped = skipEntry(); !skipped) return ending(std::move(skipped.error()));
        auto block = input.block();
        if (!block) return ending(std::move(block.error()));
        if (isZeroBlock(*block)) return ending(endMarker().error());
        auto raw = decodeTarHeader(*block);
        if (!raw) return fail(atStart ? explainFirstHeader(std::move(raw.error()), *block) : std::move(raw.error()));
        atStart = false;
        if (raw->kind == tarkind::oldSparse) sparse.keepOldHeader(*block);
        if (auto placed = placeData(raw->kind, raw->size); !placed) return fail(std::move(placed.error()));

        switch (raw->kind) {
            case tarkind::paxHeader:
                if (paxPending) return fail(twoPaxHeadersError());
                paxPending = true;
                if (auto ok = readPaxRecords(); !ok) return fail(std::move(ok.error()));
                continue;
            case tarkind::paxGlobal: {
                if (auto ok = readPaxRecords(); !ok) return fail(std::move(ok.error()));
                // Only its own name is taken from its records; size and mode are 0.
                TarHeader global{raw->kind, std::move(raw->name), 0, 0};
                applyPaxPath(global);
                return global;
            }
            case tarkind::longName:
                if (longNamePending) return fail(twoLongNamesError());
                longNamePending = true;
                if (auto ok = readLongName(); !ok) return fail(std::move(ok.error()));
                longName = metadata;
                continue;
            case tarkind::longLink:
                // The reader reports no link targets: a long link name is read
                // only to be passed over (and refused before a file or directory).
                if (longLinkPending) return fail(twoLongLinksError());
                longLinkPending = true;
                if (auto ok = readLongName(); !ok) return fail(std::move(ok.error()));
                continue;
            default:
                return entry(std::move(*raw));
        }
    }
}

// The rest of the current entry: its unread data, then its padding. A clean
// end inside either is a truncated archive; an archive may end without its
// end-of-archive marker only at a block boundary.
Status TarReader::State::skipEntry() {
    sparse.clear();
    if (dataLeft != 0) {
        auto skipped = input.skip(dataLeft);
        if (!skipped) return fail(std::move(skipped.error()));
        if (*skipped != dataLeft) return fail(unexpectedEndError());
        dataLeft = 0;
    }
    if (paddingLeft != 0) {
        // GNU tar leaves the last file empty when its padding is cut short.
        auto skipped = input.skip(paddingLeft);
        if (!skipped) return fail(std::move(skipped.error()));
        if (*skipped != paddingLeft) return fail(unexpectedEndError());
        paddingLeft = 0;
    }
    return {};
}

// After one zero block: a second one ends the archive.
// After the second block the stream is read to its end, and may hold only
// zeros (the filler GNU tar and bsdtar write to the record size): tar -i
// and Python's tarfile with ignore_zeros read on past the marker, and a
// gzip member's trailer there must check out as well.
Result<TarHeader> TarReader::State::endMarker() {
    auto block = input.block();
    // GNU tar warns of a lone zero block; every archiver writes two.
    if (!block) return fail(block.error().is(endOfInput) ? loneZeroBlockError() : std::move(block.error()));
    if (!isZeroBlock(*block)) return fail(zeroBlockThenDataError());
    auto rest = input.restToEnd(maxFiller);
    if (!rest) return fail(std::move(rest.error()));
    switch (*rest) {
        case TarInput::Rest::zeros: break;
        case TarInput::Rest::data: return fail(dataAfterEndError());
        case TarInput::Rest::tooLong: return fail(fillerTooLongError());
    }
    return fail(endOfInputError());
}

Status TarReader::State::placeData(std::uint8_t kind, std::int64_t size) {
    if (kindHasNoData(kind)) {
        dataLeft = 0;
        paddingLeft = 0;
        return {};
    }
    if (size < 0) return fail(negativeSizeError());
    dataLeft = static_cast<std::uint64_t>(size);
    paddingLeft = (tarBlockSize - dataLeft % tarBlockSize) % tarBlockSize;
    return {};
}

// The data of a metadata header, whole, into `metadata`. Data over the
// limit is read up to one byte past it, so that a stream that ends sooner
// is reported as the truncation it is.
Status TarReader::State::readMetadata() {
    if (dataLeft > metadataBudget - std::min(metadataSpent, metadataBudget)) return fail(packageMetadataError());
    metadataSpent += dataLeft;
    if (dataLeft > maxMetadata) {
        auto skipped = input.skip(maxMetadata + 1);
        if (!skipped) return fail(std::move(skipped.error()));
        if (*skipped != maxMetadata + 1) return fail(unexpectedEndError());
        return fail(metadataTooLongError());
    }
    metadata.resize(static_cast<std::size_t>(dataLeft));
    auto* bytes = reinterpret_cast<std::uint8_t*>(metadata.data());
    if (auto ok = input.copy(std::span(bytes, metadata.size())); !ok) return ok;
    dataLeft = 0;
    return {};
}

// A GNU long name or link name: the name and one NUL, as GNU tar, bsdtar
// and tarfile write it; left in `metadata` without the NUL. Python's
// tarfile names an entry "" where the others keep the header's name, and
// the readers cut a name at different NULs.
Status TarReader::State::readLongName() {
    if (auto ok = readMetadata(); !ok) return ok;
    if (metadata.empty() || metadata.back() != '\0') return fail(malformedLongNameError());
    metadata.pop_back();
    if (metadata.empty()) return fail(emptyLongNameError());
    if (metadata.find('\0') != std::string::npos) return fail(malformedLongNameError());
    return {};
}

// A pax header's records replace those kept so far.
Status TarReader::State::readPaxRecords() {
    if (auto ok = readMetadata(); !ok) return ok;
    return pax.parse(metadata);
}

// The kept pax records applied to the entry they describe: "path" and
// "size" replace the header's own, the owner records must agree with the
// header, and records for regular files or links describe only those.
Status TarReader::State::applyPax(TarHeader& header, const RawTarHeader& raw) const {
    if (!scopeAllows(pax.scope(), header.kind)) {
        return fail(paxRecordScopeError(pax.scope() == PaxScope::link ? "a link" : "a regular file"));
    }
    if (pax.has(PaxKey::uid) && !ownerIdAgrees(pax[PaxKey::uid], raw.uid)) return fail(paxOwnerDiffersError("uid"));
    if (pax.has(PaxKey::gid) && !ownerIdAgrees(pax[PaxKey::gid], raw.gid)) return fail(paxOwnerDiffersError("gid"));
    // GNU tar restores the owner by a pax id, bsdtar and tarfile by the
    // name, which may name another id where the package is extracted.
    if (pax.has(PaxKey::uid) && raw.uname.size != 0) return fail(paxIdBesideNameError("uid", "uname"));
    if (pax.has(PaxKey::gid) && raw.gname.size != 0) return fail(paxIdBesideNameError("gid", "gname"));
    if (pax.has(PaxKey::uname) && pax[PaxKey::uname] != raw.uname.view()) return fail(paxOwnerDiffersError("uname"));
    if (pax.has(PaxKey::gname) && pax[PaxKey::gname] != raw.gname.view()) return fail(paxOwnerDiffersError("gname"));
    applyPaxPath(header);
    if (pax.has(PaxKey::size)) header.size = *parseDigits(pax[PaxKey::size]);
    header.fileCapability = !pax[PaxKey::schilyCapability].empty() || !pax[PaxKey::libarchiveCapability].empty();
    header.extendedAttributes = pax.hasAttributes();
    return {};
}

void TarReader::State::applyPaxPath(TarHeader& header) const {
    if (pax.has(PaxKey::path)) header.name.assign(pax[PaxKey::path]);
}

Result<TarHeader> TarReader::State::entry(RawTarHeader raw) {
    // A pax header comes before a ustar entry and a GNU long name before a
    // GNU one, as every archiver writes them; the old layout, whose kind
    // NUL tarfile types by the header's own name, has neither.
    const bool ustarEntry = raw.layout == TarLayout::ustar || raw.layout == TarLayout::ustarTrailer;
    if ((paxPending && !ustarEntry) || ((longNamePending || longLinkPending) && raw.layout != TarLayout::gnu)) {
        return fail(metadataLayoutError());
    }
    TarHeader header{raw.kind, std::move(raw.name), raw.size, raw.mode};
    if (auto ok = applyPax(header, raw); !ok) return fail(std::move(ok.error()));
    if (longNamePending) header.name = longName;
    if (header.kind == tarkind::oldRegular) {
        header.kind = header.name.ends_with('/') ? tarkind::directory : tarkind::regular;
    }
    // bsdtar may take a link name on a file as a hard link to make.
    const bool fileOrDirectory = header.kind == tarkind::regular || header.kind == tarkind::directory;
    if (fileOrDirectory && longLinkPending) return fail(linkNameOnNonLinkError());
    if (auto placed = placeData(header.kind, header.size); !placed) return fail(std::move(placed.error()));
    const std::uint64_t stored = dataLeft;
    if (auto started = sparse.start(header, raw.layout, pax, input, dataLeft); !started) {
        return fail(std::move(started.error()));
    }
    // A 1.0 sparse map is read from the entry's data: it counts as metadata.
    metadataSpent += stored - dataLeft;
    if (metadataSpent > metadataBudget) return fail(packageMetadataError());
    return header;
}

Result<std::size_t> TarReader::State::read(std::span<std::uint8_t> out) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), dataLeft));
    if (n == 0) return 0;
    if (auto ok = input.copy(out.first(n)); !ok) return fail(std::move(ok.error()));
    dataLeft -= n;
    return n;
}

}  // namespace nvpk
