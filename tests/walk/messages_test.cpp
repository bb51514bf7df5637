// The authors' guide's table of messages against the builders that word them: every
// row is a message the system can print, and every rule's message has a
// row. The rows' example arguments are fed to the builders, so a change of
// wording on either side fails here.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <span>
#include <fstream>
#include <set>
#include <string>

#include "base/error.hpp"
#include "gzip/errors.hpp"
#include "manifest/decode.hpp"
#include "manifest/errors.hpp"
#include "tar/errors.hpp"
#include "walk/messages.hpp"

namespace nvpk {
namespace {

// The first cell of every row of the table headed "| Message | Cause | Fix |",
// without its backquotes and any note after them.
std::set<std::string> documentedMessages() {
    std::ifstream in(NVPK_MESSAGES_GUIDE);
    std::set<std::string> rows;
    bool inTable = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("| Message | Cause | Fix |")) {
            inTable = true;
            continue;
        }
        if (!inTable || line.starts_with("|---")) continue;
        if (!line.starts_with("| `")) break;
        const std::size_t close = line.find('`', 3);
        rows.insert(line.substr(3, close - 3));
    }
    return rows;
}

std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The start of an uncompressed ustar archive: "ustar" at 257.
std::span<const std::uint8_t> tarStart() {
    static std::array<std::uint8_t, 512> block = [] {
        std::array<std::uint8_t, 512> b{};
        const std::string_view magic = "ustar";
        std::copy(magic.begin(), magic.end(), b.begin() + 257);
        return b;
    }();
    return block;
}

std::string decodeFailure(std::string_view json) {
    Manifest manifest;
    const Status decoded = decodeManifest(json, manifest);
    return decoded ? "decoded" : walk_errors::decodeManifest(decoded.error()).message();
}

std::string manifestFile(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Messages, GuideTableMatchesTheBuilders) {
    const std::string file = "/abs/path/app.nvpk";
    const std::set<std::string> built = {
        "usage: norva-store inspect <package.nvpk>",
        walk_errors::badExtension().message(),
        walk_errors::workingDirectory(ENOENT).message(),
        systemError("open", file, ENOENT).message(),
        walk_errors::openGzip(endOfInputError()).message(),
        walk_errors::openGzip(unexpectedEndError()).message(),
        walk_errors::openGzip(badMagicError(bytes("garbage!"))).message(),
        walk_errors::openGzip(badMagicError(bytes("PK\x03\x04 and the rest"))).message(),
        walk_errors::openGzip(badMagicError(tarStart())).message(),
        walk_errors::openGzip(systemError("read", file, EISDIR)).message(),
        walk_errors::readArchive(unexpectedEndError()).message(),
        walk_errors::readArchive(corruptDeflateError(69)).message(),
        walk_errors::readArchive(trailerCrcError()).message(),
        walk_errors::readArchive(checksumMismatchError()).message(),
        walk_errors::readArchive(malformedFieldError("checksum")).message(),
        walk_errors::readArchive(compressedTwiceError(malformedFieldError("checksum"))).message(),
        walk_errors::readArchive(twoPaxHeadersError()).message(),
        walk_errors::readArchive(dataAfterEndError()).message(),
        walk_errors::readArchive(badMagicError({})).message(),
        unexpectedEndError().message(),
        walk_errors::pathTooLong("rootfs/app/share/data/" + std::string(4090, 'a')).message(),
        walk_errors::unsafePath("./").message(),
        walk_errors::unsafePath("<name>").message(),
        walk_errors::duplicatePath("rootfs/app").message(),
        walk_errors::unsupportedEntry("rootfs/app/bin/latest", 50).message(),
        walk_errors::setIdForbidden("rootfs/app/bin/helper").message(),
        walk_errors::fileNamedAsDirectory("rootfs/app/f/").message(),
        walk_errors::fileCapability("rootfs/app/bin/ping").message(),
        walk_errors::extendedAttributes("rootfs/app/bin/run").message(),
        walk_errors::fileTooLarge("rootfs/app/data.bin").message(),
        walk_errors::tooManyEntries().message(),
        walk_errors::expandsBeyondLimit().message(),
        walk_errors::manifestTooLarge().message(),
        walk_errors::manifestRequired().message(),
        decodeFailure("{\n  \"format\": \"x\",\n}"),
        decodeFailure(R"({"format": "norvane.app/v1")"),
        decodeFailure(" \n"),
        decodeFailure("\xff\xfe{\0"),
        decodeFailure("{}\n{}"),
        decodeFailure("{\n  \"name\": \"Caf\xe9\"}"),
        decodeFailure("{\n  \"name\": \"a\",\n  \"NAME\": \"b\"}"),
        decodeFailure(manifestFile(NVPK_EXAMPLES "/invalid/unknown-key/manifest.json")),
        decodeFailure(R"({"format": 1})"),
        decodeFailure(R"({"permissions": [{"constraints": {"bandwidth": 1e400}}]})"),
        manifest_errors::unsupportedFormat("<format>").message(),
        manifest_errors::identityRequired().message(),
        manifest_errors::unsupportedArch("x86_64").message(),
        manifest_errors::entrypointNotUnderApp().message(),
        manifest_errors::entrypointMissing("/app/bin/start").message(),
        manifest_errors::profilesRequired().message(),
        "output: " + systemError("write", "standard output", ENOSPC).message(),
    };
    const std::set<std::string> documented = documentedMessages();
    for (const auto& message : built) EXPECT_TRUE(documented.contains(message)) << "no row in the guide for: " << message;
    for (const auto& row : documented) EXPECT_TRUE(built.contains(row)) << "row in the guide that no builder makes: " << row;
}

}  // namespace
}  // namespace nvpk
