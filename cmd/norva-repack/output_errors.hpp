// The repacker's own failures: its scratch and output files, never the
// package. They are of kind outputFault, so that the command writes them
// as "output: <message>", a fault of the host, where the package's own
// failures keep inspect's "inspect: <message>".
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace repack {

extern const nvpk::ErrorKind outputFault;

// "<op> <path>: <system text>", of kind outputFault.
nvpk::Error outputSystemError(std::string_view op, std::string_view path, int errnum);
// Any other text, of kind outputFault.
nvpk::Error outputError(std::string message);

}  // namespace repack
