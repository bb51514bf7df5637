// The package's bytes: GNU tar writes the archive of an app directory and
// gzip compresses it (compression.hpp). Everything that could make two
// packings of one tree differ is fixed here, and every way either program
// can fail fails the whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "progress.hpp"
#include "tree_walk.hpp"

namespace pack {

// The latest modification time an entry can carry: the most the header's
// 11 octal digits hold (the year 2242). GNU tar writes a later one in
// base 256, a form not every reader takes.
inline constexpr std::int64_t maxEntryTime = 077777777777;

// The modification time stored for every entry: SOURCE_DATE_EPOCH when it
// is set (given as `value`, null when unset), else 0. An empty value is
// unset, as build tools take it.
Result<std::int64_t> entryTime(const char* value);

// The app directory holds manifest.json and the directory rootfs, found as
// tar will find them (through symbolic links).
Status checkAppDir(const std::string& appDir);

// The length of the archive of `tree`: its entries, the end-of-archive
// blocks, and the padding to tar's 10 KiB record.
std::uint64_t archiveLength(const AppTree& tree);

// tar's arguments for the archive of the names under appDir that tar reads
// from its standard input, NUL-separated; the archive goes to standard
// output.
std::vector<std::string> tarArguments(const std::string& appDir, std::int64_t time);

// Runs tar and the gzips into `out`, tar storing exactly `names`
// (relative to appDir) in their order. Fails when any program fails or
// writes anything to standard error: tar reports some problems as warnings
// and still exits 0 (a socket it skips, for instance), and a package
// missing a file must not pass for a complete one.
Status writeArchive(const std::string& appDir, const std::vector<std::string>& names, std::int64_t time, int out,
                    Progress& progress);

}  // namespace pack
