// The packer's own refusals of the app tree, one builder each. Names and
// link targets from the tree are quoted as the store quotes a package's
// text, so that every failure stays one line.
#pragma once

#include <string_view>

#include "child_process.hpp"

namespace pack::messages {

Failure linkLeavesApp(std::string_view link, std::string_view target);      // link leaves the app: %q -> %q
Failure linkTargetMissing(std::string_view link, std::string_view target);  // link target missing: %q -> %q
Failure linkLoops(std::string_view link, std::string_view target);          // link loops: %q -> %q
// "<what> would be lost: %q has <attribute>; <way out>, or pack with --drop-attributes"
Failure attributeWouldBeLost(std::string_view path, std::string_view attribute);
Failure tooManyEntries();  // more than <maxEntries> entries under manifest.json and rootfs, ...
Failure badSourceDateEpoch(std::string_view value);  // SOURCE_DATE_EPOCH is not a whole number of seconds: %q

}  // namespace pack::messages
