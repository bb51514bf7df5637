// The manifest's bytes into the records.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "manifest/records.hpp"

namespace nvpk {

// Decodes the manifest's bytes into `target` by the strict reader's rules
// (json/reader.hpp). On failure `target` is left as it was and the error is
// the reader's own message, of one of its kinds; the caller adds context.
Status decodeManifest(std::string_view bytes, Manifest& target);

}  // namespace nvpk
