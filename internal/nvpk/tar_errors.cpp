/*
 * Builds the tar layer's errors, joining the caller's words to fixed text and tagging each with
 * the address of one of the two kinds defined here.
 */
#include "tar_errors.hpp"

#include <string>

namespace nvpk {

const ErrorKind invalidTarHeader{"invalid tar header"};
const ErrorKind tarTooLong{"tar metadata too long"};

Error tarHeaderError(std::string_view what) {
    std::string message("invalid tar header: ");
    message.append(what);
    return Error(std::move(message), &invalidTarHeader);
}

Error tarTooLongError(std::string_view what) {
    std::string message(what);
    message.append(" longer than ").append(std::to_string(maxMetadataSize)).append(" bytes");
    return Error(std::move(message), &tarTooLong);
}

}  // namespace nvpk
