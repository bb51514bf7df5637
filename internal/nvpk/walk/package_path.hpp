// The path phase: the package path's extension (base/package_extension.hpp),
// its resolution against the working directory, and opening the file.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/package_extension.hpp"
#include "base/source.hpp"

namespace nvpk {

// The absolute, cleaned path of the package: an absolute path cleaned, a
// relative one joined to the working directory first. The working directory
// is $PWD when that is absolute and names the same directory as ".", else
// the system's answer, whose failure comes back unchanged.
Result<std::string> resolvePackagePath(std::string_view path);

// Opens the file read-only, close-on-exec, following links; no limit of
// its own. The error is the platform's "open <path>: <reason>".
Result<FileSource> openLimited(const std::string& path);

}  // namespace nvpk
