/*
 * Sorts the arguments in one pass; help or version returns at once, while an unknown option is
 * only remembered, so a later --help still wins.
 */
#include "base/command_words.hpp"

#include <algorithm>

namespace nvpk {

CommandWords scanCommandLine(int argc, const char* const* argv, std::span<const std::string_view> known,
                             std::size_t operands) {
    CommandWords words;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // After "--" even "--help" lands here as an operand; the size test also sends an empty
        // argument here.
        if (optionsEnded || arg.size() < 2 || !arg.starts_with('-')) {
            words.operands.emplace_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            words.action = CommandWords::Action::help;
            return words;
        } else if (arg == "--version") {
            words.action = CommandWords::Action::version;
            return words;
        } else if (const auto option = std::ranges::find(known, arg); option != known.end()) {
            words.options.push_back(*option);
        } else if (words.unknownOption.empty()) {
            words.unknownOption = arg;
        }
    }
    // Otherwise the default, usage, stands: with `operands` 1, the words "a b" give two.
    if (words.unknownOption.empty() && words.operands.size() == operands) words.action = CommandWords::Action::run;
    return words;
}

}  // namespace nvpk
