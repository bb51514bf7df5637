// norva-repack's command line: two operands, --help and --version.
#pragma once

#include <string>
#include <string_view>

#include "base/command_words.hpp"

namespace repack {

// The upload and the output are its two operands; it has no options of
// its own (base/command_words.hpp).
nvpk::CommandWords parseCommandLine(int argc, const char* const* argv);

std::string_view usageLine();
std::string helpText();
std::string versionLine();

}  // namespace repack
