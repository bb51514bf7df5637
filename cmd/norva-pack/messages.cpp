/*
 * Builds the texts of the packer's refusals and returns them as Error values; reporting them is
 * left to the caller. The link failures share linkFailure, which puts the cause before the chain
 * that linkSteps writes, and attributeWouldBeLost adds the same chain when links led to the file.
 * Limits are read from the nvpk constants, so the texts follow when those change.
 */
#include "messages.hpp"

#include <string>

#include "base/limits.hpp"
#include "base/quote.hpp"

namespace pack::messages {

namespace {

// Two steps read as a -> b, b -> c with each name quoted; an empty list gives an empty text.
std::string linkSteps(const std::vector<LinkStep>& links) {
    std::string text;
    for (const LinkStep& step : links) {
        if (!text.empty()) text += ", ";
        text += nvpk::quote(step.link) + " -> " + nvpk::quote(step.target);
    }
    return text;
}

Error linkFailure(std::string_view what, const std::vector<LinkStep>& links) {
    return Error(std::string(what) + ": " + linkSteps(links));
}

}  // namespace

Error linkLeavesApp(const std::vector<LinkStep>& links) { return linkFailure("link leaves the app", links); }

Error linkTargetMissing(const std::vector<LinkStep>& links) { return linkFailure("link target missing", links); }

Error linkLoops(const std::vector<LinkStep>& links) { return linkFailure("link loops", links); }

Error attributeWouldBeLost(const Reached& file, std::string_view attribute) {
    // The wording starts out for a plain attribute; a capability or an ACL replaces all three
    // parts, as each has its own tool.
    std::string what = "extended attribute";
    std::string wayOut = "remove it with setfattr -x";
    std::string name = nvpk::quote(attribute);
    if (attribute == "security.capability") {
        what = "file capability";
        wayOut = "drop it with setcap -r";
        // The comparison has already fixed this text, so it goes in without quotes.
        name = attribute;
    } else if (attribute.starts_with("system.posix_acl_")) {
        what = "ACL";
        wayOut = "remove it with setfacl -b";
        name = attribute;
    }
    std::string text = what + " would be lost: " + nvpk::quote(file.file) + " has " + name;
    // Without links the name in the message is already the one in the tree, so the chain is left
    // out.
    if (!file.links.empty()) text += ", reached through " + linkSteps(file.links);
    return Error(text + "; " + wayOut + ", or pack with --drop-attributes");
}

Error tooManyEntries() {
    return Error("more than " + std::to_string(nvpk::maxEntries) +
                 " entries under manifest.json and rootfs, the most a package may hold");
}

Error pathTooLong(std::string_view path) {
    return Error("path longer than " + std::to_string(nvpk::maxPathLength) +
                 " bytes, the most a package may hold: " + nvpk::quoteStart(path));
}

Error nameTooLong(std::string_view element) {
    return Error("name longer than " + std::to_string(nvpk::maxNameElement) +
                 " bytes, the most a package may hold: " + nvpk::quoteStart(element));
}

Error badSourceDateEpoch(std::string_view value) {
    return Error("SOURCE_DATE_EPOCH is not a whole number of seconds: " + nvpk::quote(value));
}

// The upper bound is the caller's `most`; the lower one, 0, is fixed in the text.
Error sourceDateEpochOutOfRange(std::string_view value, std::int64_t most) {
    return Error("SOURCE_DATE_EPOCH out of range: " + nvpk::quote(value) + ", not within 0 to " + std::to_string(most) +
                 " seconds");
}

Error unknownOption(std::string_view option) { return Error("unknown option " + nvpk::quote(option)); }

}  // namespace pack::messages
