// differential_listing PACKAGE... (or one path a line on standard input):
// for each package, one JSON line saying whether the tool accepts it and,
// when it does, what the walk saw: every entry with its path, kind, mode,
// size and the SHA-256 of its data as the tar reader reads it, and the
// report. The differential test compares this with what real extractors
// write. Many packages go through one process, so a long run does not pay
// a start-up for each.
//
// Paths, of packages and of entries, are written one character per byte
// (U+0000 to U+00FF), so that any bytes survive JSON; a reader gets the
// bytes back by encoding the text as Latin-1.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "base/source.hpp"
#include "gzip/member_stream.hpp"
#include "report.hpp"
#include "tar/reader.hpp"
#include "testkit/fuzz_support.hpp"
#include "testkit/sha256.hpp"
#include "walk/entry_name.hpp"
#include "walk/inspect.hpp"
#include "walk/package_path.hpp"

namespace {

using namespace nvpk;

void appendBytesAsText(std::string& out, std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | byte >> 6);
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    cli::appendJsonString(out, text);
}

// The data of the current entry, through the tar reader, hashed.
Result<std::string> dataHash(TarReader& tar) {
    testkit::Sha256 hash;
    std::uint8_t chunk[65536];
    for (;;) {
        auto n = tar.read(chunk);
        if (!n) return fail(std::move(n.error()));
        if (*n == 0) return hash.finishHex();
        hash.update(std::span(chunk, *n));
    }
}

// The walk again over an accepted package, entry by entry. The tool has
// accepted it, so every name passes the entry-name rule.
Result<std::string> entries(const std::string& path) {
    auto resolved = resolvePackagePath(path);
    if (!resolved) return fail(std::move(resolved.error()));
    auto file = openLimited(*resolved);
    if (!file) return fail(std::move(file.error()));
    auto gzip = GzipStream::open(*file);
    if (!gzip) return fail(std::move(gzip.error()));
    TarReader tar(**gzip);
    std::string out = "[";
    for (;;) {
        auto header = tar.next();
        if (!header) {
            if (header.error().is(endOfInput)) break;
            return fail(std::move(header.error()));
        }
        auto entryPath = safeName(header->name);
        if (!entryPath) return fail(std::move(entryPath.error()));
        auto hash = dataHash(tar);
        if (!hash) return fail(std::move(hash.error()));
        if (out.size() > 1) out += ',';
        out += "{\"path\":";
        appendBytesAsText(out, *entryPath);
        out += ",\"kind\":";
        cli::appendJsonString(out, std::string(1, static_cast<char>(header->kind)));
        out += ",\"mode\":" + std::to_string(header->mode);
        out += ",\"size\":" + std::to_string(header->size);
        out += ",\"sha256\":\"" + *hash + "\"}";
    }
    return out + "]";
}

std::string describe(const std::string& path) {
    std::string line = "{\"package\":";
    appendBytesAsText(line, path);
    auto inspection = Inspect(path);
    if (!inspection) {
        line += ",\"accepted\":false,\"error\":";
        cli::appendJsonString(line, "inspect: " + inspection.error().message());
        return line + "}";
    }
    // The command fails when the report cannot be written.
    auto report = fuzz::reportText(*inspection);
    if (!report) {
        line += ",\"accepted\":false,\"error\":";
        cli::appendJsonString(line, "output: " + report.error().message());
        return line + "}";
    }
    line += ",\"accepted\":true,\"report\":";
    cli::appendJsonString(line, *report);
    if (auto listed = entries(path)) {
        line += ",\"entries\":" + *listed;
    } else {
        line += ",\"listing_error\":";
        cli::appendJsonString(line, listed.error().message());
    }
    return line + "}";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) std::cout << describe(argv[i]) << '\n' << std::flush;
    } else {
        for (std::string path; std::getline(std::cin, path);) std::cout << describe(path) << '\n' << std::flush;
    }
    return 0;
}
