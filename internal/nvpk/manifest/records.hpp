// The package records: the manifest and the inspection's result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "json/value.hpp"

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

}  // namespace nvpk
