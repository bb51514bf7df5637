/*
 * Builds the messages for broken manifest rules. A format, arch or entrypoint taken from the
 * manifest goes through quote before it joins the message; the remaining messages are fixed texts
 * that need no argument.
 */
#include "manifest/errors.hpp"

#include <string>

#include "base/quote.hpp"

namespace nvpk::manifest_errors {

Error unsupportedFormat(std::string_view format) { return Error("unsupported format " + quote(format)); }

Error identityRequired() { return Error("manifest app_id, name, version and arch are required"); }

Error unsupportedArch(std::string_view arch) { return Error("unsupported arch " + quote(arch)); }

Error entrypointNotUnderApp() { return Error("entrypoint must begin with an absolute /app/ path"); }

Error entrypointMissing(std::string_view entrypoint) {
    return Error("entrypoint " + quote(entrypoint) + " is not present in package");
}

Error profilesRequired() { return Error("runtime.profile and sandbox.profile are required"); }

}  // namespace nvpk::manifest_errors
