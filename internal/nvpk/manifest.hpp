// The package records, the manifest decoding and the manifest rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "error.hpp"
#include "json_value.hpp"

namespace nvpk {

struct Profile {
    std::string Profile;
};

struct Permission {
    std::string Name;
    std::optional<JsonObject> Constraints;  // absent or a mapping
};

struct Manifest {
    std::string Format;
    std::string AppID;
    std::string Name;
    std::string Version;
    std::string Arch;
    std::optional<std::vector<std::string>> Entrypoint;
    nvpk::Profile Runtime;
    nvpk::Profile Sandbox;
    std::optional<std::vector<Permission>> Permissions;
};

struct Inspection {
    nvpk::Manifest Manifest;
    std::int64_t Files = 0;
    std::int64_t Bytes = 0;
};

using PathSet = std::unordered_set<std::string>;

// Decodes the manifest's bytes into `target` by the strict reader's rules
// (json_reader.hpp). On failure `target` is left as it was and the error is
// the reader's own message, of one of its kinds; the caller adds context.
Status decodeManifest(std::string_view bytes, Manifest& target);

// The manifest rules, in order; the first that fails gives the message.
Status validateManifest(const PathSet& seenPaths, const Manifest& manifest);

}  // namespace nvpk
