#include "command_line.hpp"

#include <vector>

namespace pack {

namespace {

constexpr std::string_view usage = "usage: norva-pack [options] <appdir> <package.nvpk>\n";

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
    CommandLine line;
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsEnded || arg.size() < 2 || !arg.starts_with('-')) {
            operands.emplace_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            line.action = CommandLine::Action::help;
            return line;
        } else if (arg == "--version") {
            line.action = CommandLine::Action::version;
            return line;
        } else if (arg == "--follow-outside-links") {
            line.options.followOutsideLinks = true;
        } else if (arg == "--drop-attributes") {
            line.options.dropAttributes = true;
        } else if (arg == "--quiet" || arg == "-q") {
            line.quiet = true;
        } else if (line.unknownOption.empty()) {
            line.unknownOption = arg;
        }
    }
    if (!line.unknownOption.empty() || operands.size() != 2) return line;
    line.action = CommandLine::Action::pack;
    line.appDir = operands[0];
    line.destination = operands[1];
    return line;
}

std::string_view usageLine() { return usage; }

std::string helpText() {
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

std::string versionLine() { return "norva-pack " NVPK_VERSION "\n"; }

}  // namespace pack
