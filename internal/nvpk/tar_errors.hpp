// The failures of the tar layer, worded in one place.
#pragma once

#include <string_view>

#include "error.hpp"
#include "tar_reader.hpp"

namespace nvpk {

// "invalid tar header: <what>", of kind invalidTarHeader.
Error tarHeaderError(std::string_view what);

// "<what> longer than 1048576 bytes", of kind tarTooLong.
Error tarTooLongError(std::string_view what);

}  // namespace nvpk
