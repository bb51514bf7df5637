/*
 * Builds the error texts of the package walk. Names and paths from the archive are quoted, and
 * limits are printed from their constants, so a changed limit shows in its message. The builders
 * that take a cause put a prefix before its message and keep it as the cause, so a caller can
 * still test its kind.
 */
#include "walk/messages.hpp"

#include <cstring>
#include <string>

#include "base/limits.hpp"
#include "base/quote.hpp"

namespace nvpk::walk_errors {

Error badExtension() { return Error("package extension must be .nvpk"); }

// Takes the error number as an argument, because building the string could change errno.
Error workingDirectory(int errnum) { return Error(std::string("getcwd: ") + std::strerror(errnum)); }

Error openGzip(Error cause) { return Error::wrap("open gzip: ", std::move(cause)); }

Error readArchive(Error cause) { return Error::wrap("read archive: ", std::move(cause)); }

Error pathTooLong(std::string_view path) {
    // Uses quoteStart, not quote, because the path is known to be over the limit here.
    return Error("entry path longer than " + std::to_string(maxPathLength) + " bytes: " + quoteStart(path));
}

Error nameElementTooLong(std::string_view element) {
    return Error("entry name element longer than " + std::to_string(maxNameElement) + " bytes: " + quoteStart(element));
}

Error unsafePath(std::string_view name) { return Error("unsafe path " + quote(name)); }

Error duplicatePath(std::string_view path) { return Error("duplicate archive path " + quote(path)); }

Error unsupportedEntry(std::string_view path, std::uint8_t kind) {
    // The kind is printed as a number, not a character: a kind of 50 gives "type 50", not "type
    // 2".
    return Error("unsupported archive entry " + quote(path) + " type " + std::to_string(kind));
}

// The walk passes the name from the header, since the cleaned path has lost the trailing slash
// that this message is about.
Error fileNamedAsDirectory(std::string_view name) { return Error("file named as a directory: " + quote(name)); }

Error entryBelowFile(std::string_view path, std::string_view file) {
    return Error("archive path " + quote(path) + " lies below the file " + quote(file));
}

Error fileAboveEntries(std::string_view path) {
    return Error("file " + quote(path) + " stands where earlier entries imply a directory");
}

Error setIdForbidden(std::string_view path) { return Error("setuid/setgid entry forbidden: " + quote(path)); }

Error fileCapability(std::string_view path) { return Error("file capabilities forbidden: " + quote(path)); }

Error extendedAttributes(std::string_view path) {
    return Error("extended attributes forbidden: " + quote(path));
}

Error fileTooLarge(std::string_view path) { return Error("file too large: " + quote(path)); }

Error tooManyEntries() { return Error("too many archive entries: limit " + std::to_string(maxEntries)); }

Error expandsBeyondLimit() { return Error("package expands beyond limit " + std::to_string(maxExpandedSize)); }

Error manifestTooLarge() { return Error("manifest.json larger than limit " + std::to_string(maxManifestSize)); }

// The walk tests whether the captured bytes are empty, so a manifest.json of zero length gets this
// message too.
Error manifestRequired() { return Error("manifest.json is required"); }

Error decodeManifest(Error cause) { return Error::wrap("decode manifest: ", std::move(cause)); }

}  // namespace nvpk::walk_errors
