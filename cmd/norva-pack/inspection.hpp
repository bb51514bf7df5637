// The packed result checked by the store's own tool, so that norva-pack
// never leaves a package the store would refuse.
#pragma once

#include <string>

#include "child_process.hpp"

namespace pack {

// Runs `norva-store inspect package`: the norva-store beside this program's
// executable when there is one, else the first on PATH. Fails with the
// tool's own line ("inspect: ...") when it refuses the package.
Result<void> inspectPackage(const std::string& package);

}  // namespace pack
