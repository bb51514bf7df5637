// The packer's command line: two operands, a few options, --help and
// --version.
#pragma once

#include <string>
#include <string_view>

namespace pack {

// What the author lets through that the packer otherwise refuses.
struct PackOptions {
    // Store the target of a symbolic link that leads outside the app
    // directory instead of failing.
    bool followOutsideLinks = false;
    // Pack files without their extended attributes (capabilities, ACLs,
    // user attributes) instead of failing.
    bool dropAttributes = false;
};

struct CommandLine {
    enum class Action { pack, help, version, usage };
    Action action = Action::usage;
    PackOptions options;
    // No progress on a terminal and no closing line.
    bool quiet = false;
    // The first option not known, for the usage failure to name.
    std::string unknownOption;
    std::string appDir;
    std::string destination;
};

// --help or --version anywhere wins; an unknown option or a count of
// operands other than two is wrong usage. "--" ends the options.
CommandLine parseCommandLine(int argc, const char* const* argv);

std::string_view usageLine();
std::string helpText();
std::string versionLine();

}  // namespace pack
