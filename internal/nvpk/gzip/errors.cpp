/*
 * Builds the gzip layer's errors, each from a message and a pointer to one of three kinds that
 * exist for the whole run. Header faults, and faults in the zero padding after a member, pass
 * through gzipHeaderError, which adds the common prefix and the kind invalidHeader; trailer and
 * deflate faults build their Error directly. For a bad magic number, the first bytes are also
 * compared with other formats' signatures, and a match is named in the message.
 */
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

namespace {

bool startsWith(std::span<const std::uint8_t> bytes, std::string_view magic, std::size_t at = 0) {
    // Too few bytes means no match: "ustar" at 257 needs a head of at least 262 bytes.
    if (bytes.size() < at + magic.size()) return false;
    for (std::size_t i = 0; i < magic.size(); ++i) {
        // Where char is signed, 0xfd would compare as a negative number without the cast.
        if (bytes[at + i] != static_cast<std::uint8_t>(magic[i])) return false;
    }
    return true;
}

// What a file that is not gzip looks like, by the magic numbers of the
// formats met in uploads; empty when none matches.
std::string_view lookalike(std::span<const std::uint8_t> head) {
    using namespace std::string_view_literals;
    if (startsWith(head, "PK\x03\x04"sv) || startsWith(head, "PK\x05\x06"sv)) return "a zip archive, not gzip";
    // The literal is split so that the 7 is not read as part of the hex escape; sv counts the \0,
    // so six bytes are compared.
    if (startsWith(head, "\xfd" "7zXZ\0"sv)) return "xz-compressed, not gzip";
    if (startsWith(head, "\x28\xb5\x2f\xfd"sv)) return "zstd-compressed, not gzip";
    if (startsWith(head, "BZh"sv)) return "bzip2-compressed, not gzip";
    // ustar, pax and GNU archives carry "ustar" at 257; older ones cannot be
    // told from other data.
    if (startsWith(head, "ustar"sv, 257)) return "an uncompressed tar archive";
    return {};
}

}  // namespace

Error badMagicError(std::span<const std::uint8_t> head) {
    std::string what("bad magic number");
    if (const std::string_view looks = lookalike(head); !looks.empty()) {
        what.append(" (the file is ").append(looks).append(")");
    }
    return gzipHeaderError(what);
}

Error headerCrcError() { return gzipHeaderError("header crc mismatch"); }

// The byte is converted as an integer, so flags print in decimal: 0x20 gives "reserved flag bits
// 32".
Error reservedFlagsError(std::uint8_t flags) { return gzipHeaderError("reserved flag bits " + std::to_string(flags)); }

Error unknownMethodError(std::uint8_t method) {
    return gzipHeaderError("unknown compression method " + std::to_string(method));
}

Error dataAfterPaddingError() { return gzipHeaderError("data after the zero padding at the end of the file"); }

Error paddingTooLongError() {
    return gzipHeaderError("zero padding at the end of the file longer than " + std::to_string(maxTrailingZeros) +
                           " bytes");
}

Error headerTextTooLongError(std::string_view what) {
    return gzipHeaderError(std::string(what) + " longer than " + std::to_string(maxGzipHeaderText) + " bytes");
}

// Both trailer faults have the same kind; only the message tells them apart.
Error trailerCrcError() { return Error("gzip trailer checksum mismatch", &checksumMismatch); }
Error trailerLengthError() { return Error("gzip trailer length mismatch", &checksumMismatch); }

Error corruptDeflateError(std::uint64_t offset) {
    return Error("corrupt deflate data at offset " + std::to_string(offset), &corruptInput);
}

}  // namespace nvpk
