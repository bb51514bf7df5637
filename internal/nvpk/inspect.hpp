// The package walk: checks the path, opens the package, walks every entry
// once under the entry rules and limits, then decodes and checks the
// manifest.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error.hpp"
#include "inflate_engine.hpp"
#include "manifest.hpp"
#include "source.hpp"

namespace nvpk {

inline constexpr std::int64_t maxEntries = 4096;
inline constexpr std::uint64_t maxFileSize = 268435456;
inline constexpr std::int64_t maxExpandedSize = 1073741824;
inline constexpr std::size_t maxManifestSize = 1048576;

// Called once the package file is open, before its first byte is decoded.
using OpenedHook = void (*)();

Result<Inspection> Inspect(std::string_view path, OpenedHook afterOpen = nullptr);

// The walk and the finishing steps over an already open package; what
// Inspect does after opening the file. Fuzzers and tests enter here.
Result<Inspection> inspectSource(ByteSource& package, InflateEngineKind engine = InflateEngineKind::fast);

// Opens the file read-only, close-on-exec, following links; no limit of
// its own. The error is the platform's "open <path>: <reason>".
Result<FileSource> openLimited(const std::string& path);

// The extension rule: the path's extension, lower-cased, is ".nvpk".
bool hasPackageExtension(std::string_view path);

}  // namespace nvpk
