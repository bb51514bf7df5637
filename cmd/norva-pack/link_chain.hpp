// The symbolic links a name of the app tree goes through on the way to
// its file, for messages that must name the file and how it was reached:
// the walk meets a file by the name tar will store it under, which may lie
// behind links to files or to directories.
#pragma once

#include <string>
#include <vector>

namespace pack {

struct LinkStep {
    std::string link;    // where the link lies, as shown (see Reached::file)
    std::string target;  // what it holds
};

struct Reached {
    // Where the name leads: relative to the app directory when inside it,
    // else absolute; where it stopped, when it leads nowhere or loops.
    std::string file;
    // Every link met on the way, in the order they are followed; a loop
    // stops at the first link met twice.
    std::vector<LinkStep> links;
};

// Follows `name` (relative to the app directory, whose resolved path is
// realAppDir) component by component, as the kernel resolves it.
Reached followLinks(const std::string& realAppDir, const std::string& name);

}  // namespace pack
