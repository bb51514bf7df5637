#include "messages.hpp"

#include <string>

#include "base/limits.hpp"
#include "base/quote.hpp"

namespace pack::messages {

namespace {

Failure linkFailure(std::string_view what, std::string_view link, std::string_view target) {
    return std::string(what) + ": " + nvpk::quote(link) + " -> " + nvpk::quote(target);
}

}  // namespace

Failure linkLeavesApp(std::string_view link, std::string_view target) {
    return linkFailure("link leaves the app", link, target);
}

Failure linkTargetMissing(std::string_view link, std::string_view target) {
    return linkFailure("link target missing", link, target);
}

Failure linkLoops(std::string_view link, std::string_view target) { return linkFailure("link loops", link, target); }

Failure attributeWouldBeLost(std::string_view path, std::string_view attribute) {
    std::string what = "extended attribute";
    std::string wayOut = "remove it with setfattr -x";
    std::string name = nvpk::quote(attribute);
    if (attribute == "security.capability") {
        what = "file capability";
        wayOut = "drop it with setcap -r";
        name = attribute;
    } else if (attribute.starts_with("system.posix_acl_")) {
        what = "ACL";
        wayOut = "remove it with setfacl -b";
        name = attribute;
    }
    return what + " would be lost: " + nvpk::quote(path) + " has " + name + "; " + wayOut +
           ", or pack with --drop-attributes";
}

Failure tooManyEntries() {
    return "more than " + std::to_string(nvpk::maxEntries) +
           " entries under manifest.json and rootfs, the most a package may hold";
}

Failure badSourceDateEpoch(std::string_view value) {
    return "SOURCE_DATE_EPOCH is not a whole number of seconds: " + nvpk::quote(value);
}

}  // namespace pack::messages
