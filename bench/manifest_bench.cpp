// Decoding speed of the manifest reader on a manifest at the capture limit,
// heavy with constraints, on one nested to the depth limit, and on the
// costliest shapes of a constraint value.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/limits.hpp"
#include "json/reader.hpp"
#include "manifest/decode.hpp"

namespace {

constexpr std::size_t captureLimit = nvpk::asSize(nvpk::maxManifestSize);

// One permission whose constraints mix what real ones hold: nested
// mappings, lists, numbers, and texts with escapes and non-ASCII.
void appendPermission(std::string& out, int i) {
    const std::string n = std::to_string(i);
    out += R"({"name":"net.access.)" + n + R"(","constraints":{)";
    out += R"("hosts":["api)" + n + R"(.example.com","cdn.ex\u00e4mple.org","m\u00fcnchen.example.de"],)";
    out += R"("ports":[80,443,)" + n + R"(,8080.5,-1e-3,6.02214076e23],)";
    out += R"("paths":{"read":"/data/\"quoted\"/\\share\n","write":"/tmp/ünïcødé/😀/)" + n + R"("},)";
    out += R"("limits":{"cpu":1.5,"memory":2147483648,"nested":{"a":{"b":{"c":[true,false,null,{"d":[]}]}}}},)";
    out += R"("note":"Lets the application reach the listed hosts over TLS; requests are logged.\tKey )" + n + R"("}})";
}

std::string heavyManifest() {
    std::string out =
        R"({"format":"norvane.app/v1","app_id":"org.example.bench","name":"Bench","version":"1.0.0",)"
        R"("arch":"amd64","entrypoint":["/app/bin/run","--serve"],"runtime":{"profile":"base"},)"
        R"("sandbox":{"profile":"strict"},"permissions":[)";
    for (int i = 0; out.size() < captureLimit - 1024; ++i) {
        if (i > 0) out += ',';
        appendPermission(out, i);
    }
    return out + "]}";
}

std::string deepManifest() {
    // The manifest, its permission list, a permission and the constraints
    // are 4 of the open containers.
    const std::size_t arrays = nvpk::asSize(nvpk::maxJsonDepth) - 4;
    return R"({"permissions":[{"constraints":{"v":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}}]}";
}

// A constraint value near the capture limit: the costliest shapes per
// byte, for the decoded values' size (numbers) and for the key order
// (short keys).
std::string constraintManifest(const std::string& value) {
    return R"({"permissions":[{"constraints":{"v":)" + value + "}}]}";
}

std::string wideNumbers() {
    std::string value = "[";
    while (value.size() < captureLimit - 64) value += "0,";
    return constraintManifest(value + "0]");
}

std::string shortKeys() {
    std::string value = "{";
    for (int i = 0; value.size() < captureLimit - 64; ++i) value += "\"" + std::to_string(i * 7919 % 1000003) + "\":0,";
    return constraintManifest(value + "\"\":0}");
}

// With `teardown`, the time to destroy the decoded manifest counts too.
void decodeBench(benchmark::State& state, const std::string& bytes, bool teardown) {
    for (auto _ : state) {
        auto manifest = std::make_unique<nvpk::Manifest>();
        const nvpk::Status decoded = nvpk::decodeManifest(bytes, *manifest);
        if (!decoded) {
            state.SkipWithError(decoded.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(*manifest);
        if (!teardown) state.PauseTiming();
        manifest.reset();
        if (!teardown) state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_DecodeHeavyManifest(benchmark::State& state) { decodeBench(state, heavyManifest(), false); }
void BM_DecodeAndFreeHeavyManifest(benchmark::State& state) { decodeBench(state, heavyManifest(), true); }

// The syntax pass alone, for the share it takes of the decoding.
void BM_ScanHeavyManifest(benchmark::State& state) {
    const std::string bytes = heavyManifest();
    for (auto _ : state) benchmark::DoNotOptimize(nvpk::json::scan(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_DecodeDeepManifest(benchmark::State& state) { decodeBench(state, deepManifest(), true); }
void BM_DecodeWideNumbers(benchmark::State& state) { decodeBench(state, wideNumbers(), true); }
void BM_DecodeShortKeys(benchmark::State& state) { decodeBench(state, shortKeys(), true); }

}  // namespace

BENCHMARK(BM_DecodeHeavyManifest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAndFreeHeavyManifest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanHeavyManifest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeDeepManifest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeWideNumbers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeShortKeys)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
