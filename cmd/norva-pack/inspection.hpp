// The packed result checked by the store's own inspection, the code of
// `norva-store inspect` built into the packer, so that norva-pack never
// leaves a package the store would refuse. It reads the package through
// its descriptor: the package has no name until it has passed.
#pragma once

#include <string>

#include "child_process.hpp"
#include "manifest/records.hpp"

namespace pack {

// Inspects the package open on `fd`, from its start. Fails with the line
// norva-store would print ("inspect: ..."); `name` stands for the file in
// messages about reading it.
Result<nvpk::Inspection> inspectPackage(int fd, const std::string& name);

}  // namespace pack
