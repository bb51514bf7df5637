// Self-confinement: once the package is open, the process gives up every
// system call the rest of a run does not need, so that bytes which took
// over a parser could not open files, sockets or programs, touch any
// descriptor but the package's and the two output streams, or make memory
// that runs code.
#pragma once

#include "seccomp_filter.hpp"

namespace cli {

// Whether this build carries the filter: the NVPK_CONFINE option, on a
// target with a system call table here (x86-64, 64-bit ARM; CMake turns it
// off elsewhere).
inline constexpr bool confinementBuilt = NVPK_CONFINE;

// Sets no-new-privileges and installs the filter; from then on a call
// outside its list ends the process by SIGSYS. `packageDescriptor` is the
// one descriptor the run may still read and close. Returns whether the
// filter is in place. Where the build leaves it out or the kernel refuses
// it, it returns false and changes nothing the run depends on.
bool confineProcess(int packageDescriptor);
// The same, for a run that also writes and reads back files of its own
// (norva-repack).
bool confineProcess(const ConfinedDescriptors& descriptors);

}  // namespace cli
