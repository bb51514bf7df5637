/*
 * Builds the output side's errors: a system error is reduced to its message text, then tagged with
 * outputFault's address.
 */
#include "output_errors.hpp"

namespace repack {

const nvpk::ErrorKind outputFault{"output"};

nvpk::Error outputSystemError(std::string_view op, std::string_view path, int errnum) {
    return outputError(nvpk::systemError(op, path, errnum).message());
}

nvpk::Error outputError(std::string message) { return nvpk::Error(std::move(message), &outputFault); }

}  // namespace repack
