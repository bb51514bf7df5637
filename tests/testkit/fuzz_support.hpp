// The fuzz targets' code: the invariant checks that abort on a violation,
// and one entry point per target. fuzz/ wraps each target in libFuzzer's
// entry; the regression replay test runs the very same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "manifest/records.hpp"

namespace nvpk::fuzz {

using Input = std::span<const std::uint8_t>;

inline std::string_view textOf(Input in) noexcept {
    return {reinterpret_cast<const char*>(in.data()), in.size()};
}

// Prints what broke and aborts, so that the fuzzer keeps the input.
[[noreturn]] void violated(std::string_view what, std::string_view detail = {});

inline void require(bool holds, std::string_view what, std::string_view detail = {}) {
    if (!holds) violated(what, detail);
}

// Strict UTF-8, written apart from the code under test: no overlong forms,
// no surrogates, nothing above U+10FFFF.
bool isWellFormedUtf8(std::string_view text) noexcept;

// Every failure message: one non-empty line of well-formed UTF-8 with no
// control byte, starting in lower case and ending without punctuation; a
// wrapping error ends with its cause's message.
void checkMessage(const Error& error);

// Two JSON values alike in kind and content: texts byte for byte, numbers
// bit for bit (so -0 differs from 0).
bool sameValue(JsonRef a, JsonRef b);

// The report as the command writes it, composed in memory, or the
// writer's failure.
Result<std::string> reportText(const Inspection& inspection);

// How an inspection ends, as text: "ok: " and the report, "refused: " and
// the report writer's failure, or "failed: " and the inspection's.
std::string outcomeText(const Result<Inspection>& inspection);

// The report of `inspection`: either refused for its nesting depth (and
// then only when it really nests too deep), or laid out as the report must
// be, parsing back as JSON with the same counts, and its "manifest" object
// decoding back to the same manifest, byte for byte in every text and bit
// for bit in every number.
void checkReport(const Inspection& inspection);

// The targets, one per fuzzer executable.
void inspectTarget(Input in);
void inspectDiffTarget(Input in);
void manifestTarget(Input in);
void tarTarget(Input in);
void pathsTarget(Input in);
// Not a fuzzer of its own: run over the inspection fuzzers' corpora.
void repackTarget(Input in);

}  // namespace nvpk::fuzz
