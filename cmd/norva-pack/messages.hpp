// The packer's own refusals, one builder each. Names and link targets from
// the tree, and the author's own values, are quoted as the store quotes a
// package's text, so that every failure stays one line.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "link_chain.hpp"

namespace pack::messages {

using nvpk::Error;

// "<what>: %q -> %q[, %q -> %q...]", every link from the first to the one
// that fails.
Error linkLeavesApp(const std::vector<LinkStep>& links);      // link leaves the app: ...
Error linkTargetMissing(const std::vector<LinkStep>& links);  // link target missing: ...
Error linkLoops(const std::vector<LinkStep>& links);          // link loops: ...
// "<what> would be lost: %q has <attribute>[, reached through <links>];
// <way out>, or pack with --drop-attributes", naming the file that holds it.
Error attributeWouldBeLost(const Reached& file, std::string_view attribute);
Error tooManyEntries();  // more than <maxEntries> entries under manifest.json and rootfs, ...
// "path longer than <maxPathLength> bytes, the most a package may hold: %q..."
// and the same of a name element, quoting the first 64 bytes.
Error pathTooLong(std::string_view path);
Error nameTooLong(std::string_view element);
Error badSourceDateEpoch(std::string_view value);  // SOURCE_DATE_EPOCH is not a whole number of seconds: %q
// "SOURCE_DATE_EPOCH out of range: %q, not within 0 to <most> seconds"
Error sourceDateEpochOutOfRange(std::string_view value, std::int64_t most);
Error unknownOption(std::string_view option);  // unknown option %q

}  // namespace pack::messages
