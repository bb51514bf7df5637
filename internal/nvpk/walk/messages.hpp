// The walk's messages: one builder per rule, in the order the rules are
// met, and the fixed prefixes put in front of the container layers'
// failures. Every text from the package goes through quote().
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.hpp"

namespace nvpk::walk_errors {

Error badExtension();                                             // "package extension must be .nvpk"
Error workingDirectory(int errnum);                              // "getcwd: <system text>"
Error openGzip(Error cause);                                     // "open gzip: %w"
Error readArchive(Error cause);                                  // "read archive: %w"
// "entry path longer than 4096 bytes: %q..." / "entry name element longer
// than 255 bytes: %q...", quoting the first 64 bytes.
Error pathTooLong(std::string_view path);
Error nameElementTooLong(std::string_view element);
Error unsafePath(std::string_view name);                         // "unsafe path %q"
Error duplicatePath(std::string_view path);                      // "duplicate archive path %q"
Error unsupportedEntry(std::string_view path, std::uint8_t kind);  // "unsupported archive entry %q type %d"
Error fileNamedAsDirectory(std::string_view name);               // "file named as a directory: %q"
Error entryBelowFile(std::string_view path, std::string_view file);  // "archive path %q lies below the file %q"
Error fileAboveEntries(std::string_view path);  // "file %q stands where earlier entries imply a directory"
Error setIdForbidden(std::string_view path);                     // "setuid/setgid entry forbidden: %q"
Error fileCapability(std::string_view path);                     // "file capabilities forbidden: %q"
Error extendedAttributes(std::string_view path);                 // "extended attributes forbidden: %q"
Error fileTooLarge(std::string_view path);                       // "file too large: %q"
Error tooManyEntries();                                          // "too many archive entries: limit %d"
Error expandsBeyondLimit();                                      // "package expands beyond limit %d"
Error manifestTooLarge();                                        // "manifest.json larger than limit %d"
Error manifestRequired();                                        // "manifest.json is required"
Error decodeManifest(Error cause);                               // "decode manifest: %w"

}  // namespace nvpk::walk_errors
