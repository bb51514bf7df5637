// The programs' command lines, word by word: operands, known options,
// --help and --version. Each program gives its own options a meaning.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nvpk {

struct CommandWords {
    enum class Action { run, help, version, usage };
    Action action = Action::usage;
    std::vector<std::string> operands;
    std::vector<std::string_view> options;  // those of `known` that were given, in order
    std::string unknownOption;              // the first option not known, for a usage failure to name
};

// --help (-h) or --version anywhere wins; an option not in `known` is
// wrong usage, and so is a count of operands other than `operands`. "--"
// ends the options; "-" alone is an operand.
CommandWords scanCommandLine(int argc, const char* const* argv, std::span<const std::string_view> known,
                             std::size_t operands);

}  // namespace nvpk
