// Extended attributes that tar would leave out of the package: a file
// capability, an ACL, user attributes. Leaving one out silently changes
// what the app gets (a program that needs a capability breaks at run
// time), so the packer names it instead.
#pragma once

#include <string>

#include "child_process.hpp"

namespace pack {

// The name of an attribute of the file at `path` (links followed) that a
// package cannot carry, security.capability first when it is there; ""
// when there is none.
Result<std::string> attributeThatWouldBeLost(const std::string& path);

}  // namespace pack
