// Where the repacked package goes: the output path's folder, opened before
// the upload is read, and two unnamed files in it (O_TMPFILE): the spool
// of the entries' data and the package being written. Neither has a name
// until the package is complete; then the package is linked into place,
// replacing a file of that name at once (rename), and the spool vanishes
// with its last descriptor. On any failure the output path is left as it
// was.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace repack {

class Destination {
public:
    // The extension rule, the path resolved as the upload's, its folder
    // opened and both files created there. Failures are output faults.
    static nvpk::Result<Destination> open(std::string_view path);

    Destination(Destination&& other) noexcept;
    Destination& operator=(Destination&&) = delete;
    ~Destination();

    int spool() const noexcept { return spool_; }
    int output() const noexcept { return output_; }
    const std::string& path() const noexcept { return path_; }
    std::string spoolName() const { return "spool in " + folderPath_; }

    // Flushes the package to disk and gives it the output path.
    nvpk::Status commit();

private:
    Destination() = default;
    nvpk::Status link();

    int folder_ = -1;
    int spool_ = -1;
    int output_ = -1;
    std::string path_;        // absolute, cleaned
    std::string folderPath_;  // its folder
    std::string name_;        // its last element
};

}  // namespace repack
