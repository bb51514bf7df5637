// The package while it is being written: a file in the destination's
// directory, so that naming it stays within one file system, that has no
// name until it is complete and accepted. No moment shows a partial
// package under any name, and a packer that ends in any way, SIGKILL
// included, leaves nothing: the kernel frees a file without a name once
// its last descriptor closes. Where the file system cannot make such a
// file (O_TMPFILE), it is a hidden file, .norva-pack-XXXXXX.nvpk, removed
// when this object goes away uncommitted and by the ending signals' handler
// (ending_signals.hpp), which SIGKILL does not run.
#pragma once

#include <string>

#include "child_process.hpp"

namespace pack {

class TempPackage {
public:
    TempPackage() = default;
    TempPackage(const TempPackage&) = delete;
    TempPackage& operator=(const TempPackage&) = delete;
    ~TempPackage();

    // Creates the file in the directory of `destination`. One per process.
    Status create(const std::string& destination);

    int fd() const noexcept { return fd_.get(); }

    // Flushes the data to disk and gives the file the mode a new file gets
    // under the umask.
    Status finish();

    // Gives the file the name `destination`, replacing what was there;
    // afterwards it is no longer removed.
    Status commit(const std::string& destination);

private:
    Status createNamed(const std::string& directory);
    // Links the unnamed file as `name`; 0, or the errno of the failure.
    int linkAs(const std::string& name) const;

    Descriptor fd_;
    std::string path_;  // empty while the file has no name
    bool committed_ = false;
};

}  // namespace pack
