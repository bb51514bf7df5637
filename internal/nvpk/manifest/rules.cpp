// The manifest rules, tested in a fixed order; the first that fails is the
// one reported. Every comparison is exact, byte for byte.
#include "manifest/rules.hpp"

#include <string>

#include "base/path.hpp"
#include "manifest/errors.hpp"

namespace nvpk {

namespace {

constexpr std::string_view supportedFormat = "norvane.app/v1";
constexpr std::string_view appPrefix = "/app/";
// The application's files lie under this directory, mirroring the
// absolute paths the application sees.
constexpr std::string_view rootDirectory = "rootfs";

bool supportedArch(std::string_view arch) noexcept { return arch == "amd64" || arch == "arm64"; }

}  // namespace

Status validateManifest(const PathSet& seenPaths, const Manifest& manifest) {
    if (manifest.Format != supportedFormat) return fail(manifest_errors::unsupportedFormat(manifest.Format));
    // Only the length counts: a text of spaces is present.
    if (manifest.AppID.empty() || manifest.Name.empty() || manifest.Version.empty() || manifest.Arch.empty()) {
        return fail(manifest_errors::identityRequired());
    }
    if (!supportedArch(manifest.Arch)) return fail(manifest_errors::unsupportedArch(manifest.Arch));

    // The prefix is tested as written, before cleaning: "/app/../x" passes
    // here and is looked up as "rootfs/x".
    if (!manifest.Entrypoint || manifest.Entrypoint->empty() || !manifest.Entrypoint->front().starts_with(appPrefix)) {
        return fail(manifest_errors::entrypointNotUnderApp());
    }
    const std::string_view entrypoint = manifest.Entrypoint->front();
    if (!seenPaths.contains(std::string(rootDirectory) + cleanPath(entrypoint))) {
        return fail(manifest_errors::entrypointMissing(entrypoint));
    }

    if (manifest.Runtime.Profile.empty() || manifest.Sandbox.Profile.empty()) {
        return fail(manifest_errors::profilesRequired());
    }
    return {};
}

}  // namespace nvpk
