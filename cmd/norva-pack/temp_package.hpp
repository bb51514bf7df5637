// The package while it is being written: a hidden file beside the
// destination, so that the final rename stays within one file system and
// the destination only ever holds a complete, accepted package. The file is
// removed when this object goes away uncommitted, and on SIGHUP, SIGINT or
// SIGTERM.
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
    Result<void> create(const std::string& destination);

    int fd() const noexcept { return fd_.get(); }
    const std::string& path() const noexcept { return path_; }

    // Flushes the data to disk and gives the file the mode a new file gets
    // under the umask (mkstemp creates it 0600).
    Result<void> finish();

    // Renames the file to `destination`; afterwards it is no longer removed.
    Result<void> commit(const std::string& destination);

private:
    Descriptor fd_;
    std::string path_;
    bool committed_ = false;
};

}  // namespace pack
