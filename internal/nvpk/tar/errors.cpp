/*
 * Builds the tar layer's errors, pairing a message with the address of an error kind. Header and
 * record failures go through tarHeaderError, which adds the common prefix and the kind
 * invalidTarHeader; failures of size or of what follows the archive's end carry tarTooLong or
 * tarAfterEnd. Nothing is tested here: the caller detects the fault and picks the builder.
 */
#include "tar/errors.hpp"

#include <string>

#include "base/limits.hpp"
#include "base/quote.hpp"

namespace nvpk {

// Errors refer to these by address, so each kind must be one object for the whole program. The
// header's extern declarations give them external linkage, which a const object at namespace scope
// would otherwise lack.
const ErrorKind invalidTarHeader{"invalid tar header"};
const ErrorKind tarTooLong{"tar metadata too long"};
const ErrorKind tarAfterEnd{"data after the end of the archive"};

Error tarHeaderError(std::string_view what) {
    std::string message("invalid tar header: ");
    message.append(what);
    return Error(std::move(message), &invalidTarHeader);
}

namespace {

// The number comes from maxMetadataSize, so the text follows a change of the limit.
Error tooLong(std::string_view what) {
    std::string message(what);
    message.append(" longer than ").append(std::to_string(maxMetadataSize)).append(" bytes");
    return Error(std::move(message), &tarTooLong);
}

}  // namespace

Error metadataTooLongError() { return tooLong("tar metadata"); }
Error sparseMapTooLongError() { return tooLong("sparse map"); }

// The view is copied into a string because + does not join a literal and a string_view.
Error malformedFieldError(std::string_view field) { return tarHeaderError("malformed " + std::string(field) + " field"); }
Error malformedPaxValueError(std::string_view key) {
    return tarHeaderError("malformed pax " + std::string(key) + " record");
}

// Only the text grows. The kind is passed on, so a checksum mismatch is still of kind
// invalidTarHeader once the note is added.
Error compressedTwiceError(Error failure) {
    return Error(failure.message() + " (the data is gzip-compressed twice)", failure.kind());
}

Error checksumMismatchError() { return tarHeaderError("checksum mismatch"); }
Error malformedPaxRecordError() { return tarHeaderError("malformed pax record"); }
Error zeroBlockThenDataError() { return tarHeaderError("zero block followed by a non-zero block"); }
Error negativeSizeError() { return tarHeaderError("negative size"); }
Error malformedSparseMapError() { return tarHeaderError("malformed sparse map"); }
Error malformedSparseSizeError() { return tarHeaderError("malformed sparse size"); }
Error oldSparseOutsideGnuError() { return tarHeaderError("old sparse header outside the GNU layout"); }
Error sparseMapPastDataError() { return tarHeaderError("sparse map runs past the entry's data"); }
Error sparseDataUnusedError() { return tarHeaderError("sparse file has data its map does not use"); }
Error sparseDataShortError() { return tarHeaderError("sparse file has less data than its map"); }

Error twoPaxHeadersError() { return tarHeaderError("two pax headers before one entry"); }
Error twoLongNamesError() { return tarHeaderError("two GNU long names before one entry"); }
Error twoLongLinksError() { return tarHeaderError("two GNU long link names before one entry"); }
Error emptyLongNameError() { return tarHeaderError("empty GNU long name"); }
Error emptyPaxValueError(std::string_view key) {
    return tarHeaderError("empty pax " + std::string(key) + " record");
}
Error linkNameOnNonLinkError() { return tarHeaderError("link name on an entry that is not a link"); }
Error metadataWithoutEntryError() { return tarHeaderError("metadata header that no entry follows"); }
Error repeatedPaxRecordError() { return tarHeaderError("repeated pax record"); }
Error paxRecordScopeError(std::string_view what) {
    return tarHeaderError("pax record for " + std::string(what) + " on another kind of entry");
}
Error paxOwnerDiffersError(std::string_view key) {
    return tarHeaderError("pax " + std::string(key) + " record differs from the header");
}
Error paxIdBesideNameError(std::string_view id, std::string_view name) {
    return tarHeaderError("pax " + std::string(id) + " record beside a " + std::string(name) + " in the header");
}
// A tar archive ends with two zero blocks; this one is for a marker that has a single block.
Error loneZeroBlockError() { return tarHeaderError("end-of-archive marker of one zero block"); }
Error metadataLayoutError() { return tarHeaderError("metadata header before an entry of another layout"); }
Error malformedLongNameError() { return tarHeaderError("malformed GNU long name"); }
Error unknownMagicError() { return tarHeaderError("unknown magic and version"); }
Error directorySizeError() { return tarHeaderError("size on a directory"); }
// The kind is promoted to int and printed as a number, so the type character '5' appears as "type
// 53".
Error kindOutsideLayoutError(std::uint8_t kind, std::string_view aLayoutHeader) {
    return tarHeaderError("type " + std::to_string(kind) + " in " + std::string(aLayoutHeader));
}
// The ustar layout gives the name prefix 155 bytes, while star's gives it 131 and keeps times
// after it, so one header can yield two names.
Error trailerPrefixAmbiguousError() {
    return tarHeaderError("name differs under the 131- and the 155-byte prefix");
}
Error incompleteSparseError() { return tarHeaderError("sparse records without a complete sparse description"); }
Error sparseNameDiffersError() { return tarHeaderError("GNU.sparse.name differs from the pax path"); }
Error sparseSizesDifferError() { return tarHeaderError("GNU.sparse.size and GNU.sparse.realsize differ"); }
Error emptySparseMapError() { return tarHeaderError("empty sparse map"); }
// An unsupported key can be arbitrary text from the archive, so it is quoted; the other pax
// messages insert their key as it is.
Error unsupportedPaxRecordError(std::string_view key) {
    return tarHeaderError("unsupported pax record " + quote(key));
}

// The limit here is maxPackageMetadata, not the maxMetadataSize that tooLong prints. Both share
// the kind tarTooLong, so only the message tells them apart.
Error packageMetadataError() {
    return Error("tar metadata of the package over " + std::to_string(maxPackageMetadata) + " bytes", &tarTooLong);
}

Error dataAfterEndError() { return Error("data follows the end of the archive", &tarAfterEnd); }
// Shares its kind with dataAfterEndError, so code that looks at the kind alone cannot tell too
// many zeros from other trailing data.
Error fillerTooLongError() {
    return Error("zero filler after the end of the archive longer than " + std::to_string(maxTrailingZeros) +
                     " bytes",
                 &tarAfterEnd);
}

}  // namespace nvpk
