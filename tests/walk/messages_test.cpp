// The authors' guide's table of messages and the manual page's list of
// diagnostics against the builders that word them: every row and every
// entry is a message the system can print, and every rule's message has a
// row and an entry. The rows' example arguments are fed to the builders,
// so a change of wording on any side fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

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
    // The build supplies the guide's path. If the file cannot be opened, the set stays empty and
    // the test reports a missing row for every message.
    std::ifstream in(NVPK_MESSAGES_GUIDE);
    std::set<std::string> rows;
    bool inTable = false;
    for (std::string line; std::getline(in, line);) {
        // The exact header line picks out this one table, so other tables in the guide are passed
        // over.
        if (line.starts_with("| Message | Cause | Fix |")) {
            inTable = true;
            continue;
        }
        // Skips all text before the table and the rule of dashes under its header.
        if (!inTable || line.starts_with("|---")) continue;
        // The first line that is not a row ends the table, and nothing after it is read.
        if (!line.starts_with("| `")) break;
        // A row starts with "| `", three characters, so the message begins at index 3. For "|
        // `manifest.json is required` |" the closing backquote is at 28, and 28 - 3 = 25
        // characters are taken. A message can therefore hold no backquote itself.
        const std::size_t close = line.find('`', 3);
        rows.insert(line.substr(3, close - 3));
    }
    return rows;
}

// Only a view of the characters: the text must outlive the span, as the string literals passed
// below do.
std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The start of an uncompressed ustar archive: "ustar" at 257.
std::span<const std::uint8_t> tarStart() {
    // Static, because the function returns a span into it that the caller uses after the return.
    // The bytes around the magic stay 0.
    static std::array<std::uint8_t, 512> block = [] {
        std::array<std::uint8_t, 512> b{};
        const std::string_view magic = "ustar";
        std::copy(magic.begin(), magic.end(), b.begin() + 257);
        return b;
    }();
    return block;
}

// Adds what the command puts before a message, so the result can be compared with a whole printed
// line.
std::string inspect(const Error& error) { return "inspect: " + error.message(); }

// Runs the real decoder on the text and wraps its error as the walk's builder does, so the reasons
// come from the parser and are not copied here. Text that decodes after all gives "decoded", which
// matches no entry of the manual page and so makes its test fail.
std::string decodeFailure(std::string_view json) {
    Manifest manifest;
    const Status decoded = decodeManifest(json, manifest);
    return decoded ? "decoded" : inspect(walk_errors::decodeManifest(decoded.error()));
}

// Reads the file byte for byte, white space included, because messages may depend on where in the
// text the fault lies. A file that cannot be opened gives an empty string.
std::string manifestFile(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An entry of the manual page's DIAGNOSTICS as its heading reads, each
// italic argument shown as <argument>, and the lines the builders make for
// it, as printed.
struct Diagnostic {
    // A view, which holds because the headings in diagnostics() are string literals. It must equal
    // the text that manualHeadings() puts together, down to the spaces and quotes.
    std::string_view heading;
    // Several lines where one heading covers several causes. The guide needs a row for each line,
    // the manual page just one entry for them all.
    std::vector<std::string> lines;
};

// The one list that both tests measure their document against. A new message needs an entry here,
// a row in the guide and a heading in the manual page. The example arguments are part of the
// match, since the guide's rows repeat them literally.
std::vector<Diagnostic> diagnostics() {
    // The example path used in the messages about system errors; the guide's rows must show the
    // same one.
    const std::string file = "/abs/path/app.nvpk";
    return {
        {"usage: norva-store inspect <package.nvpk>", {"usage: norva-store inspect <package.nvpk>"}},
        {"inspect: package extension must be .nvpk", {inspect(walk_errors::badExtension())}},
        {"inspect: getcwd: <reason>", {inspect(walk_errors::workingDirectory(ENOENT))}},
        {"inspect: open <path>: <reason>", {inspect(systemError("open", file, ENOENT))}},
        {"inspect: open gzip: <cause>",
         {
             inspect(walk_errors::openGzip(endOfInputError())),
             inspect(walk_errors::openGzip(unexpectedEndError())),
             inspect(walk_errors::openGzip(badMagicError(bytes("garbage!")))),
             inspect(walk_errors::openGzip(badMagicError(bytes("PK\x03\x04 and the rest")))),
             inspect(walk_errors::openGzip(badMagicError(tarStart()))),
             inspect(walk_errors::openGzip(systemError("read", file, EISDIR))),
             inspect(walk_errors::openGzip(reservedFlagsError(0x20))),
         }},
        {"inspect: read archive: <cause>",
         {
             inspect(walk_errors::readArchive(unexpectedEndError())),
             inspect(walk_errors::readArchive(corruptDeflateError(69))),
             inspect(walk_errors::readArchive(trailerCrcError())),
             inspect(walk_errors::readArchive(checksumMismatchError())),
             inspect(walk_errors::readArchive(malformedFieldError("checksum"))),
             inspect(walk_errors::readArchive(compressedTwiceError(malformedFieldError("checksum")))),
             inspect(walk_errors::readArchive(twoPaxHeadersError())),
             inspect(walk_errors::readArchive(dataAfterEndError())),
             inspect(walk_errors::readArchive(badMagicError({}))),
         }},
        {"inspect: <cause>", {inspect(unexpectedEndError())}},
        {"inspect: entry path longer than 1024 bytes: \"<start>\"...",
         {inspect(walk_errors::pathTooLong("rootfs/app/share/data/" + std::string(1020, 'a')))}},
        {"inspect: unsafe path \"<name>\"",
         {inspect(walk_errors::unsafePath("./")), inspect(walk_errors::unsafePath("<name>"))}},
        {"inspect: duplicate archive path \"<path>\"", {inspect(walk_errors::duplicatePath("rootfs/app"))}},
        {"inspect: unsupported archive entry \"<path>\" type <n>",
         {inspect(walk_errors::unsupportedEntry("rootfs/app/bin/latest", 50))}},
        {"inspect: file named as a directory: \"<name>\"",
         {inspect(walk_errors::fileNamedAsDirectory("rootfs/app/f/"))}},
        {"inspect: archive path \"<path>\" lies below the file \"<file>\"",
         {inspect(walk_errors::entryBelowFile("rootfs/app/x/y", "rootfs/app/x"))}},
        {"inspect: file \"<path>\" stands where earlier entries imply a directory",
         {inspect(walk_errors::fileAboveEntries("manifest.json"))}},
        {"inspect: setuid/setgid entry forbidden: \"<path>\"",
         {inspect(walk_errors::setIdForbidden("rootfs/app/bin/helper"))}},
        {"inspect: file capabilities forbidden: \"<path>\"",
         {inspect(walk_errors::fileCapability("rootfs/app/bin/ping"))}},
        {"inspect: extended attributes forbidden: \"<path>\"",
         {inspect(walk_errors::extendedAttributes("rootfs/app/bin/run"))}},
        {"inspect: file too large: \"<path>\"", {inspect(walk_errors::fileTooLarge("rootfs/app/data.bin"))}},
        {"inspect: too many archive entries: limit 4096", {inspect(walk_errors::tooManyEntries())}},
        {"inspect: package expands beyond limit 1073741824", {inspect(walk_errors::expandsBeyondLimit())}},
        {"inspect: manifest.json larger than limit 1048576", {inspect(walk_errors::manifestTooLarge())}},
        {"inspect: manifest.json is required", {inspect(walk_errors::manifestRequired())}},
        {"inspect: decode manifest: <cause>",
         {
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
         }},
        {"inspect: unsupported format \"<format>\"", {inspect(manifest_errors::unsupportedFormat("<format>"))}},
        {"inspect: manifest app_id, name, version and arch are required",
         {inspect(manifest_errors::identityRequired())}},
        {"inspect: unsupported arch \"<arch>\"", {inspect(manifest_errors::unsupportedArch("x86_64"))}},
        {"inspect: entrypoint must begin with an absolute /app/ path",
         {inspect(manifest_errors::entrypointNotUnderApp())}},
        {"inspect: entrypoint \"<path>\" is not present in package",
         {inspect(manifest_errors::entrypointMissing("/app/bin/start"))}},
        {"inspect: runtime.profile and sandbox.profile are required", {inspect(manifest_errors::profilesRequired())}},
        {"output: <reason>", {"output: " + systemError("write", "standard output", ENOSPC).message()}},
    };
}

TEST(Messages, GuideTableMatchesTheBuilders) {
    // The guide shows the lines without their "inspect: ".
    std::set<std::string> built;
    // A set, so the order of the rows in the guide does not matter and a line built twice needs
    // one row.
    for (const Diagnostic& d : diagnostics()) {
        // "inspect: " is 9 characters long. The lines that start with "usage: " or "output: " are
        // kept whole.
        for (const std::string& line : d.lines) built.insert(line.starts_with("inspect: ") ? line.substr(9) : line);
    }
    const std::set<std::string> documented = documentedMessages();
    // Both directions are tested: this loop finds messages the guide leaves out, the next finds
    // rows that are out of date. Neither stops at the first difference, so one run lists them all.
    for (const auto& message : built) EXPECT_TRUE(documented.contains(message)) << "no row in the guide for: " << message;
    for (const auto& row : documented) EXPECT_TRUE(built.contains(row)) << "row in the guide that no builder makes: " << row;
}

// A piece of a heading: text as it is printed, or an italic argument,
// which stands for one or more bytes.
struct HeadingPiece {
    // For an argument this is just its name on the page, which is not compared with the line.
    std::string text;
    bool argument = false;
};

// A heading of the manual page's DIAGNOSTICS: its text with <argument> for
// each italic argument, and its pieces, which the lines it stands for read as.
struct ManualHeading {
    // Serves as the key by which the entry is found in diagnostics().
    std::string text;
    // Text and arguments in the order they are printed, used to test that the built lines fit the
    // heading.
    std::vector<HeadingPiece> pieces;
};

// Matches the pieces from left to right by recursion: text must stand at the start of the line,
// and an argument tries every length until the rest fits. With the pieces "type ", an argument and
// an empty text, "type 50" first gives the argument "5", which leaves "0" over and fails; then
// "50" leaves nothing and matches.
bool readsAs(std::string_view line, std::span<const HeadingPiece> pieces) {
    // With the pieces used up the line must be used up too, or a heading would match any line that
    // merely starts like it.
    if (pieces.empty()) return line.empty();
    const HeadingPiece& piece = pieces.front();
    if (!piece.argument) return line.starts_with(piece.text) && readsAs(line.substr(piece.text.size()), pieces.subspan(1));
    // Starts at 1, so an argument with nothing in its place does not match.
    for (std::size_t taken = 1; taken <= line.size(); ++taken) {
        if (readsAs(line.substr(taken), pieces.subspan(1))) return true;
    }
    return false;
}

// The roff escapes the page uses in headings.
std::string unescapeRoff(std::string_view roff) {
    // The last two characters of "\\&" and "\\^" print nothing that counts here, so they become
    // empty text. No escape is the start of another, so the order of the table does not matter.
    static const std::pair<std::string_view, std::string_view> escapes[] = {
        {"\\-", "-"}, {"\\(dq", "\""}, {"\\&", ""}, {"\\^", ""}, {"\\e", "\\"}};
    std::string out;
    // No step in the loop's head: an escape moves on by its own length, any other character by
    // one.
    for (std::size_t i = 0; i < roff.size();) {
        bool replaced = false;
        for (const auto& [escape, text] : escapes) {
            if (roff.substr(i).starts_with(escape)) {
                out.append(text);
                i += escape.size();
                replaced = true;
                break;
            }
        }
        // An escape that is not in the table is copied as it stands. The heading then matches no
        // diagnostic, and the test shows it.
        if (!replaced) out.push_back(roff[i++]);
    }
    return out;
}

// A macro's arguments: words, or texts in double quotes.
std::vector<std::string> roffArguments(std::string_view line) {
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        // A quoted argument may hold spaces and ends at the next double quote; a bare word ends at
        // the next space.
        const bool quoted = line[i] == '"';
        const std::size_t begin = quoted ? i + 1 : i;
        // find() gives npos when the argument runs to the end of the line, and min() turns that
        // into the line's length.
        const std::size_t end = std::min(line.find(quoted ? '"' : ' ', begin), line.size());
        // The escapes are replaced only after the split. Done before, the quote from a \(dq would
        // be taken for the end of the argument.
        arguments.push_back(unescapeRoff(line.substr(begin, end - begin)));
        // Steps over the closing quote. An empty pair of quotes still yields an empty argument,
        // which keeps bold and italic in turn for .BI.
        i = quoted ? end + 1 : end;
    }
    return arguments;
}

// The line after each .TP of the DIAGNOSTICS section: `.B text`, or `.BI`
// with bold text and italic arguments in turn. An italic argument's double
// quotes are the message's own.
std::vector<ManualHeading> manualHeadings() {
    std::ifstream in(NVPK_MANUAL_PAGE);
    std::vector<ManualHeading> headings;
    bool inSection = false;
    bool afterTP = false;
    for (std::string line; std::getline(in, line);) {
        // Every section heading sets the flag anew, so the next .SH after DIAGNOSTICS ends the
        // collecting.
        if (line.starts_with(".SH")) {
            inSection = line == ".SH DIAGNOSTICS";
            continue;
        }
        if (!inSection) continue;
        if (line == ".TP") {
            afterTP = true;
            continue;
        }
        if (!afterTP) continue;
        // Cleared after one line, so the description below a heading is passed over until the next
        // .TP.
        afterTP = false;
        std::string text;
        std::vector<HeadingPiece> pieces;
        if (line.starts_with(".B ")) {
            for (const std::string& word : roffArguments(std::string_view(line).substr(3))) {
                // The .B macro prints its arguments with one space between them, however many the
                // source has.
                text += (text.empty() ? "" : " ") + word;
            }
            // No arguments in this form, so the line must equal the text exactly.
            pieces.push_back({text});
        } else if (line.starts_with(".BI ")) {
            // The .BI macro sets its arguments bold and italic in turn and joins them without
            // spaces. The arguments at even places are thus fixed text and those at odd places
            // stand for something.
            const std::vector<std::string> arguments = roffArguments(std::string_view(line).substr(4));
            for (std::size_t i = 0; i < arguments.size(); ++i) {
                std::string_view argument = arguments[i];
                if (i % 2 == 0) {
                    text += argument;
                    pieces.push_back({std::string(argument)});
                    continue;
                }
                // After unescaping, an argument written between two \(dq has real double quotes at
                // both ends. More than 2 characters means that a name stands between them.
                const bool quoted = argument.size() > 2 && argument.front() == '"' && argument.back() == '"';
                if (quoted) argument = argument.substr(1, argument.size() - 2);
                const std::string quote = quoted ? "\"" : "";
                // Italic path between quotes becomes "<path>" with the quotes outside the
                // brackets, the way diagnostics() writes its headings.
                text += quote + "<" + std::string(argument) + ">" + quote;
                // The quotes become fixed text on both sides of the argument, so the printed line
                // must have them. Without quotes these pieces are empty and match anywhere.
                pieces.push_back({quote});
                pieces.push_back({std::string(argument), true});
                pieces.push_back({quote});
            }
        } else {
            // Reports the heading and goes on, so that one line in another form does not hide the
            // other differences.
            ADD_FAILURE() << "a diagnostic heading that is neither .B nor .BI: " << line;
            continue;
        }
        headings.push_back({text, std::move(pieces)});
    }
    return headings;
}

TEST(Messages, ManualPageDiagnosticsMatchTheBuilders) {
    const std::vector<ManualHeading> headings = manualHeadings();
    // Stops here when the page could not be read or has no such section, and names the file, where
    // the loops below would only list every diagnostic as missing.
    ASSERT_FALSE(headings.empty()) << NVPK_MANUAL_PAGE;
    const std::vector<Diagnostic> expected = diagnostics();
    for (const ManualHeading& heading : headings) {
        // Looks for the exact heading first. Matching the lines alone would not do, because
        // "inspect: <cause>" fits nearly every message.
        const auto d = std::find_if(expected.begin(), expected.end(),
                                    [&](const Diagnostic& e) { return e.heading == heading.text; });
        if (d == expected.end()) {
            ADD_FAILURE() << "manual entry that no builder makes: " << heading.text;
            continue;
        }
        for (const std::string& line : d->lines) {
            // The heading's text has been found equal already. This tests that the lines the
            // builders make really have the shape it promises.
            EXPECT_TRUE(readsAs(line, heading.pieces)) << line << " does not read as " << heading.text;
        }
    }
    // The other direction: each diagnostic of the list needs an entry on the page.
    for (const Diagnostic& d : expected) {
        const bool listed = std::any_of(headings.begin(), headings.end(),
                                        [&](const ManualHeading& h) { return h.text == d.heading; });
        EXPECT_TRUE(listed) << "no manual entry for: " << d.heading;
    }
}

}  // namespace
}  // namespace nvpk
