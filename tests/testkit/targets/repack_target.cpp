// The repacker over arbitrary package bytes: its sink changes no outcome
// of the inspection; a package that passes (and expands to at most 64 MiB)
// repacks to one that reports the same, and repacking that gives the same
// bytes again.
#include <string>

#include "repacker.hpp"
#include "testkit/fuzz_support.hpp"
#include "testkit/repack_memory.hpp"
#include "walk/inspect.hpp"

namespace nvpk::fuzz {

namespace {

struct Repacked {
    std::string outcome;
    std::vector<std::uint8_t> package;  // when the outcome is "ok"
};

// Data held in memory for the repack; a package that expands further
// (holes of sparse files, mostly) is only held to its outcome.
constexpr std::size_t spoolCap = 64 << 20;

Repacked repack(Input in) {
    MemorySource source(in);
    testkit::MemorySpool spool(spoolCap);
    repack::Repacker repacker(spool);
    const auto inspection = inspectSource(source, &repacker);
    Repacked result{outcomeText(inspection), {}};
    if (!result.outcome.starts_with("ok: ") || !spool.keptAll()) return result;
    testkit::MemorySink out;
    const auto written = repacker.write(out);
    require(written.has_value(), "a package in memory is always written", written ? "" : written.error().message());
    result.package = std::move(out.bytes);
    return result;
}

}  // namespace

void repackTarget(Input in) {
    MemorySource plain(in);
    const Repacked first = repack(in);
    const std::string inspected = outcomeText(inspectSource(plain));
    require(first.outcome == inspected, "the repacker's sink changes no outcome", first.outcome + "\n" + inspected);
    if (first.package.empty()) return;
    const Repacked second = repack(first.package);
    require(second.outcome == inspected, "the repacked package reports as its upload", second.outcome);
    require(second.package == first.package, "repacking the repacked package gives the same bytes");
}

}  // namespace nvpk::fuzz
