// The manifest rules' messages, one builder per rule, in the order the
// rules are tested.
#pragma once

#include <string_view>

#include "base/error.hpp"

namespace nvpk::manifest_errors {

Error unsupportedFormat(std::string_view format);   // "unsupported format %q"
Error identityRequired();                            // "manifest app_id, name, version and arch are required"
Error unsupportedArch(std::string_view arch);       // "unsupported arch %q"
Error entrypointNotUnderApp();                       // "entrypoint must begin with an absolute /app/ path"
Error entrypointMissing(std::string_view entrypoint);  // "entrypoint %q is not present in package"
Error profilesRequired();                            // "runtime.profile and sandbox.profile are required"

}  // namespace nvpk::manifest_errors
