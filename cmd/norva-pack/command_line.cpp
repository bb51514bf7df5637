/*
 * Turns the argument vector into a CommandLine and supplies the usage, help and version texts. The
 * shared scanner first sorts the words into options and operands; its verdict then decides whether
 * parsing stops early or goes on to fill in the packing options and the two paths. Nothing is
 * printed here: the texts are returned to the caller.
 */
#include "command_line.hpp"

#include "base/command_words.hpp"

namespace pack {

namespace {

constexpr std::string_view usage = "usage: norva-pack [options] <appdir> <package.nvpk>\n";

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
    constexpr std::string_view followOutsideLinks = "--follow-outside-links";
    constexpr std::string_view dropAttributes = "--drop-attributes";
    constexpr std::string_view quiet = "--quiet";
    constexpr std::string_view quietShort = "-q";
    // An option needs both an entry here and a test in the loop below; with the entry alone it
    // would set nothing.
    constexpr std::string_view known[] = {followOutsideLinks, dropAttributes, quiet, quietShort};
    const nvpk::CommandWords words = nvpk::scanCommandLine(argc, argv, known, 2);
    CommandLine line;
    switch (words.action) {
        case nvpk::CommandWords::Action::help: line.action = CommandLine::Action::help; return line;
        case nvpk::CommandWords::Action::version: line.action = CommandLine::Action::version; return line;
        // The action stays as CommandLine initialises it; only the unknown option is handed on.
        case nvpk::CommandWords::Action::usage: line.unknownOption = words.unknownOption; return line;
        case nvpk::CommandWords::Action::run: break;
    }
    line.action = CommandLine::Action::pack;
    // Options only ever switch a flag on, so their order and repetition make no difference.
    for (const std::string_view option : words.options) {
        if (option == followOutsideLinks) line.options.followOutsideLinks = true;
        if (option == dropAttributes) line.options.dropAttributes = true;
        if (option == quiet || option == quietShort) line.quiet = true;
    }
    // Indexed without a size check: this relies on the scanner answering run only when both
    // operands are there.
    line.appDir = words.operands[0];
    line.destination = words.operands[1];
    return line;
}

std::string_view usageLine() { return usage; }

std::string helpText() {
    // The raw string opens with a newline, which leaves a blank line after the usage line.
    return std::string(usage) + R"(
Packs <appdir>/manifest.json and <appdir>/rootfs into a package, the same
bytes for the same tree, and keeps it only when norva-store accepts it.
A symbolic link is stored as what it leads to inside <appdir>; a link that
leaves <appdir>, leads nowhere or loops fails, and so does a file with
extended attributes (a file capability, an ACL), which a package cannot
carry. On failure nothing is written and one line "pack: ..." says why.
On a terminal, progress and a closing line go to standard error.

options:
  --follow-outside-links  store what a link leaving <appdir> leads to
  --drop-attributes       pack files without their extended attributes
  -q, --quiet             no progress and no closing line on a terminal
  -h, --help              show this help and exit
  --version               show the version and exit

environment:
  SOURCE_DATE_EPOCH       every entry's time, in seconds (unset or empty: 0)

example:
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct) norva-pack myapp myapp.nvpk

exit status: 0 packed and accepted, 1 failed, 2 wrong usage.
See norva-pack(1).
)";
}

// NVPK_VERSION has to be a string literal, since it is joined to its neighbours at compile time.
std::string versionLine() { return "norva-pack " NVPK_VERSION "\n"; }

}  // namespace pack
