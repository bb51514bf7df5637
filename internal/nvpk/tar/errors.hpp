// The failures of the tar layer, worded in one place.
#pragma once

#include <string_view>

#include "base/error.hpp"

namespace nvpk {

extern const ErrorKind invalidTarHeader;  // checksum, number, record or layout failures
extern const ErrorKind tarTooLong;        // metadata data over its limit

// "invalid tar header: <what>", of kind invalidTarHeader. `what` names the
// field or record at fault ("malformed pax size record", ...).
Error tarHeaderError(std::string_view what);

// "<what> longer than 1048576 bytes", of kind tarTooLong.
Error tarTooLongError(std::string_view what);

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

}  // namespace nvpk
