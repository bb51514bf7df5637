// The app tree walked as tar will walk it, before tar runs: every name it
// is to store, in the order of GNU tar's --sort=name (each directory's
// names byte by byte, a directory before what it holds), with the
// packer's refusals applied on the way. tar is then given exactly these
// names, so it stores nothing the walk has not seen.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "command_line.hpp"

namespace pack {

struct FileIdentity {
    dev_t device;
    ino_t inode;
};

struct AppTree {
    std::vector<std::string> names;
    // The length of tar's archive of them, headers and padding included,
    // for the progress shown while it is written.
    std::uint64_t archiveBytes = 0;
};

// The names under appDir, starting from manifest.json and rootfs. A
// symbolic link is followed as tar --dereference follows it; it fails the
// walk when it dangles, loops, or (unless the options allow it) resolves
// outside appDir. A file with an attribute tar would drop fails it unless
// the options drop attributes. Files whose identity is in `excluded` (the
// package being written, the one it replaces) are left out. A path or a
// name longer than a package may hold fails it, and so do more entries
// than a package may hold, so that links fanning out over a large tree end
// early.
Result<AppTree> listAppTree(const std::string& appDir, const PackOptions& options,
                            const std::vector<FileIdentity>& excluded);

}  // namespace pack
