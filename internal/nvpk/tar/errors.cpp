#include "tar/errors.hpp"

#include <string>

#include "base/limits.hpp"

namespace nvpk {

const ErrorKind invalidTarHeader{"invalid tar header"};
const ErrorKind tarTooLong{"tar metadata too long"};

Error tarHeaderError(std::string_view what) {
    std::string message("invalid tar header: ");
    message.append(what);
    return Error(std::move(message), &invalidTarHeader);
}

Error tarTooLongError(std::string_view what) {
    std::string message(what);
    message.append(" longer than ").append(std::to_string(maxMetadataSize)).append(" bytes");
    return Error(std::move(message), &tarTooLong);
}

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

}  // namespace nvpk
