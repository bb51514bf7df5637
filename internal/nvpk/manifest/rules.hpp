// The manifest rules, checked against the entries the walk has seen.
#pragma once

#include "base/error.hpp"
#include "manifest/records.hpp"

namespace nvpk {

// The manifest rules, in order; the first that fails gives the message.
Status validateManifest(const PathSet& seenPaths, const Manifest& manifest);

}  // namespace nvpk
