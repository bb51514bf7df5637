#include "gzip/errors.hpp"

#include <string>

#include "base/limits.hpp"

namespace nvpk {

const ErrorKind invalidHeader{"invalid header"};
const ErrorKind checksumMismatch{"checksum mismatch"};
const ErrorKind corruptInput{"corrupt input"};

Error gzipHeaderError(std::string_view what) {
    std::string message("invalid gzip header: ");
    message.append(what);
    return Error(std::move(message), &invalidHeader);
}

Error unknownMethodError(std::uint8_t method) {
    return gzipHeaderError("unknown compression method " + std::to_string(method));
}

Error headerTextTooLongError(std::string_view what) {
    return gzipHeaderError(std::string(what) + " longer than " + std::to_string(maxGzipHeaderText) + " bytes");
}

Error trailerCrcError() { return Error("gzip trailer checksum mismatch", &checksumMismatch); }
Error trailerLengthError() { return Error("gzip trailer length mismatch", &checksumMismatch); }

Error corruptDeflateError(std::uint64_t offset) {
    return Error("corrupt deflate data at offset " + std::to_string(offset), &corruptInput);
}

Error inflateMemoryError() { return Error("out of memory for deflate decoding"); }

}  // namespace nvpk
