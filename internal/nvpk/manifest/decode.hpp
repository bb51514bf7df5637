// The manifest's bytes into the records.
#pragma once

#include <span>
#include <string_view>

#include "base/error.hpp"
#include "manifest/records.hpp"

namespace nvpk {

// Decodes the manifest's bytes into `target` by the strict reader's rules
// (json/reader.hpp). On failure `target` is left as it was and the error is
// the reader's own message, of one of its kinds; the caller adds context.
Status decodeManifest(std::string_view bytes, Manifest& target);

// The keys the decoder knows, object by object, as the manifest spells them
// in lower case: the manifest's own, a profile's (runtime and sandbox) and
// a permission's. The authors' guide is tested against them.
struct DeclaredKeys {
    std::span<const std::string_view> manifest;
    std::span<const std::string_view> profile;
    std::span<const std::string_view> permission;
};
DeclaredKeys declaredKeys() noexcept;

}  // namespace nvpk
