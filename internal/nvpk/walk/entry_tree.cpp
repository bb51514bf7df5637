/*
 * Keeps accepted paths in a sorted set, to find entries below a path, and files in a hash index,
 * to find a file above one. Both checks in add come before the inserts, so a refused entry leaves
 * the tree as it was.
 */
#include "walk/entry_tree.hpp"

#include <string>

#include "walk/messages.hpp"

namespace nvpk {
namespace {

// FNV-1a, which extends one byte at a time: the hash of each prefix of a
// path comes on the way to the hash of the whole.
constexpr std::uint64_t fnvOffset = 14695981039346656037ULL;
constexpr std::uint64_t fnvPrime = 1099511628211ULL;

std::uint64_t extend(std::uint64_t hash, char c) { return (hash ^ static_cast<std::uint8_t>(c)) * fnvPrime; }

std::uint64_t prefixHash(std::string_view text) {
    std::uint64_t hash = fnvOffset;
    for (const char c : text) hash = extend(hash, c);
    return hash;
}

}  // namespace

std::string_view EntryTree::fileAbove(std::string_view path) const {
    std::uint64_t hash = fnvOffset;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '/') {
            // Here hash covers path[0, i): for "a/b/c" it is that of "a" at i = 1 and of "a/b" at
            // i = 3. Equal hashes don't prove equal paths, hence the comparison below.
            const std::string_view ancestor = path.substr(0, i);
            const auto [first, last] = files_.equal_range(hash);
            for (auto it = first; it != last; ++it) {
                if (it->second == ancestor) return it->second;
            }
        }
        hash = extend(hash, path[i]);
    }
    return {};
}

bool EntryTree::hasEntriesBelow(std::string_view path) const {
    std::string below(path);
    // The slash matters: "a-b" sorts between "a" and "a/", so a search from "a" could stop at it
    // and miss "a/x".
    below.push_back('/');
    const auto next = paths_.lower_bound(below);
    return next != paths_.end() && next->starts_with(below);
}

Status EntryTree::add(std::string_view path, bool isFile) {
    if (const std::string_view file = fileAbove(path); !file.empty()) {
        return fail(walk_errors::entryBelowFile(path, file));
    }
    if (isFile && hasEntriesBelow(path)) return fail(walk_errors::fileAboveEntries(path));
    paths_.insert(path);
    if (isFile) files_.emplace(prefixHash(path), path);
    return {};
}

}  // namespace nvpk
