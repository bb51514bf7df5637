// The failures of the tar layer, worded in one place.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.hpp"

namespace nvpk {

extern const ErrorKind invalidTarHeader;  // checksum, number, record or layout failures
extern const ErrorKind tarTooLong;        // metadata data over its limit
extern const ErrorKind tarAfterEnd;       // bytes other than zeros after the end-of-archive marker

// "invalid tar header: <what>", of kind invalidTarHeader. `what` names the
// field or record at fault ("malformed pax size record", ...).
Error tarHeaderError(std::string_view what);

// "tar metadata longer than 1048576 bytes" / "sparse map longer than
// 1048576 bytes", of kind tarTooLong.
Error metadataTooLongError();
Error sparseMapTooLongError();

// "... malformed <field> field": a numeric header field by its name.
Error malformedFieldError(std::string_view field);
// "... malformed pax <key> record": a pax number or time by its key.
Error malformedPaxValueError(std::string_view key);

// The first header's failure, told as the data being gzip-compressed a
// second time: "<failure> (the data is gzip-compressed twice)", of the
// failure's kind.
Error compressedTwiceError(Error failure);

// The header failures that are not about one field.
Error checksumMismatchError();     // "... checksum mismatch"
Error malformedPaxRecordError();   // "... malformed pax record"
Error zeroBlockThenDataError();    // "... zero block followed by a non-zero block"
Error negativeSizeError();         // "... negative size"
Error malformedSparseMapError();   // "... malformed sparse map"
Error malformedSparseSizeError();  // "... malformed sparse size"
Error oldSparseOutsideGnuError();  // "... old sparse header outside the GNU layout"
Error sparseMapPastDataError();    // "... sparse map runs past the entry's data"
Error sparseDataUnusedError();     // "... sparse file has data its map does not use"
Error sparseDataShortError();      // "... sparse file has less data than its map"

// Forms that common readers read two ways: refused rather than read one
// way of several.
Error twoPaxHeadersError();           // "... two pax headers before one entry"
Error twoLongNamesError();            // "... two GNU long names before one entry"
Error twoLongLinksError();            // "... two GNU long link names before one entry"
Error emptyLongNameError();           // "... empty GNU long name"
Error emptyPaxValueError(std::string_view key);  // "... empty pax <key> record"
Error repeatedPaxRecordError();                  // "... repeated pax record"
Error paxRecordScopeError(std::string_view what);  // "... pax record for <what> on another kind of entry"
Error paxOwnerDiffersError(std::string_view key);  // "... pax <key> record differs from the header"
// "... pax <id> record beside a <name> in the header"
Error paxIdBesideNameError(std::string_view id, std::string_view name);
Error loneZeroBlockError();                        // "... end-of-archive marker of one zero block"
Error metadataLayoutError();                       // "... metadata header before an entry of another layout"
Error malformedLongNameError();                    // "... malformed GNU long name"
Error linkNameOnNonLinkError();       // "... link name on an entry that is not a link"
Error metadataWithoutEntryError();    // "... metadata header that no entry follows"
Error unknownMagicError();            // "... unknown magic and version"
Error directorySizeError();           // "... size on a directory"
// "... type <kind> in <a layout header>"
Error kindOutsideLayoutError(std::uint8_t kind, std::string_view aLayoutHeader);
Error trailerPrefixAmbiguousError();  // "... name differs under the 131- and 155-byte prefix"
Error incompleteSparseError();        // "... sparse records without a complete sparse description"
Error sparseNameDiffersError();       // "... GNU.sparse.name differs from the pax path"
Error sparseSizesDifferError();       // "... GNU.sparse.size and GNU.sparse.realsize differ"
Error emptySparseMapError();          // "... empty sparse map"
Error unsupportedPaxRecordError(std::string_view key);  // "... unsupported pax record %q"

// "data follows the end of the archive", of kind tarAfterEnd.
Error dataAfterEndError();
// "tar metadata of the package over <limit> bytes", of kind tarTooLong.
Error packageMetadataError();

// "zero filler after the end of the archive longer than <limit> bytes", of kind tarAfterEnd.
Error fillerTooLongError();

}  // namespace nvpk
