// The package's bytes: GNU tar writes the archive of an app directory and
// gzip compresses it. Everything that could make two packings of one tree
// differ is fixed here, and every way either program can fail fails the
// whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace pack {

// The modification time stored for every entry: SOURCE_DATE_EPOCH when it
// is set (given as `value`, null when unset), else 0. An empty value is
// unset, as build tools take it.
Result<std::int64_t> entryTime(const char* value);

// The app directory holds manifest.json and the directory rootfs, found as
// tar will find them (through symbolic links).
Result<void> checkAppDir(const std::string& appDir);

// tar's arguments for the archive of the names under appDir that tar reads
// from its standard input, NUL-separated; the archive goes to standard
// output.
std::vector<std::string> tarArguments(const std::string& appDir, std::int64_t time);

// Runs tar | gzip -9n into `out`, tar storing exactly `names` (relative to
// appDir) in their order. Fails when either program fails or writes
// anything to standard error: tar reports some problems as warnings and
// still exits 0 (a socket it skips, for instance), and a package missing a
// file must not pass for a complete one.
Result<void> writeArchive(const std::string& appDir, const std::vector<std::string>& names, std::int64_t time,
                          int out);

}  // namespace pack
