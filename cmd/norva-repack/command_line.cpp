/*
 * Hands the arguments to the shared word scanner and supplies the usage, help and version texts;
 * nothing here prints or exits.
 */
#include "command_line.hpp"

namespace repack {

namespace {

constexpr std::string_view usage = "usage: norva-repack <upload.nvpk> <out.nvpk>\n";

}  // namespace

nvpk::CommandWords parseCommandLine(int argc, const char* const* argv) {
    // The empty braces stand for no options of its own, the 2 for the upload and the output.
    return nvpk::scanCommandLine(argc, argv, {}, 2);
}

std::string_view usageLine() { return usage; }

std::string helpText() {
    // usage ends its own line, so the newline opening the raw string leaves a blank line after it.
    return std::string(usage) + R"(
Inspects <upload.nvpk> as "norva-store inspect" does, in one forward pass,
and writes the tree it inspected to <out.nvpk> in the canonical form: the
same tree always gives the same bytes, whoever packed the upload. Prints
the report "norva-store inspect" prints. On failure nothing is written to
<out.nvpk> (a file already there stays as it was) and one line says why:
"inspect: ..." for the upload, as "norva-store inspect" says it, or
"output: ..." for the output side.

options:
  -h, --help     show this help and exit
  --version      show the version and exit

exit status: 0 repacked, 1 failed, 2 wrong usage.
See norva-repack(1).
)";
}

// NVPK_VERSION must expand to a string literal, as it is joined to its neighbours at compile time.
std::string versionLine() { return "norva-repack " NVPK_VERSION "\n"; }

}  // namespace repack
