// The archive compressed into the package: tar's output cut into pieces of
// pieceBytes, each compressed by a `gzip -6 --no-name` of its own into one
// gzip member, as many pieces at once as there are processors, and the
// members written to the package in order.
//
// The bytes depend on the archive alone: the cut points are fixed, not the
// number of processors, and GNU gzip's deflate is its own code, not the
// system's zlib, whose output differs between versions and builds (which
// is why pigz is not used). `split -b 4M --filter='gzip -6n'` writes the
// same bytes. Level 6 packs about twice as fast as level 9 for 0.2% more
// bytes, and each piece's fresh start costs another 0.05%
// (docs/performance.md).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "progress.hpp"

namespace pack {

inline constexpr std::size_t pieceBytes = std::size_t{4} << 20;

// A gzip that failed, as against a failure of the packer's own reading or
// writing; its message is in the messages file.
extern const nvpk::ErrorKind gzipFailed;

// Reads the archive from `archive` to its end and writes the package to
// `out`. The gzips run in `environment` and write their messages to
// `messages`. Fails when a gzip fails or the package cannot be written.
Status compressArchive(int archive, int out, int messages, const std::vector<std::string>& environment,
                       Progress& progress);

}  // namespace pack
