// The tree the accepted entries make: every reader must be able to write
// it. No entry may lie below a file (rootfs/app/x, then rootfs/app/x/y),
// and no file may stand where earlier entries imply a directory
// (manifest.json/x, then manifest.json): an extractor cannot create both,
// and each resolves the clash its own way.
#pragma once

#include <cstdint>
#include <set>
#include <string_view>
#include <unordered_map>

#include "base/error.hpp"

namespace nvpk {

class EntryTree {
public:
    // Adds an entry of the archive, a regular file or a directory. The path
    // must stay alive as long as the tree (the walk's set of paths holds
    // it), and must not have been added before.
    Status add(std::string_view path, bool isFile);

private:
    // The file that is an ancestor of path, if any: the hash of each
    // ancestor is taken as the path is read once, so that a deep path
    // costs no more than its length.
    std::string_view fileAbove(std::string_view path) const;
    // Whether an earlier entry lies below path.
    bool hasEntriesBelow(std::string_view path) const;

    std::set<std::string_view> paths_;
    std::unordered_multimap<std::uint64_t, std::string_view> files_;  // by prefixHash
};

}  // namespace nvpk
