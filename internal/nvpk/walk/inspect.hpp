// The package walk: checks the path, opens the package, walks every entry
// once under the entry rules and limits, then decodes and checks the
// manifest.
#pragma once

#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "base/source.hpp"
#include "gzip/inflate_engine.hpp"
#include "manifest/records.hpp"
#include "walk/entry_sink.hpp"

namespace nvpk {

// Called once the package file is open, before its first byte is decoded,
// with the descriptor it is open on: the command confines the process
// there to reading that descriptor.
using OpenedHook = void (*)(int packageDescriptor);

// With a sink, each entry that passed every entry rule is handed to it
// (walk/entry_sink.hpp); without one the walk only judges.
Result<Inspection> Inspect(std::string_view path, OpenedHook afterOpen = nullptr, EntrySink* sink = nullptr);

// What Inspect does before the walk: the extension rule, the path resolved
// against the working directory, the file opened; each with its message.
Result<FileSource> openPackage(std::string_view path);

// The walk and the finishing steps over an already open package; what
// Inspect does after opening the file. Fuzzers and tests enter here, and
// may hand in the deflate engine to decode with.
Result<Inspection> inspectSource(ByteSource& package, EntrySink* sink = nullptr);
Result<Inspection> inspectSource(ByteSource& package, std::unique_ptr<InflateEngine> engine);

}  // namespace nvpk
