// Starting the programs norva-pack drives (tar, gzip) and telling how they
// ended. Every descriptor this program opens is close-on-exec, so a child
// holds only the three streams it is given.
//
// The children live and die with the packer: they share one process group
// of their own, which the packer's ending signals are forwarded to
// (ending_signals.hpp), and each has SIGKILL as its parent-death signal,
// so that a packer ended by SIGKILL, which no handler sees, leaves none of
// them running either.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "descriptor.hpp"

namespace pack {

using nvpk::Error;
using nvpk::fail;
using nvpk::Result;
using nvpk::Status;

struct StandardStreams {
    int in;
    int out;
    int err;
};

struct Pipe {
    Descriptor read;
    Descriptor write;
};

// "<what>: <the system's text for errno>".
Error systemFailure(const std::string& what);

Result<Pipe> makePipe();

// An anonymous file in memory, for what a child reads or writes whole.
Result<Descriptor> makeMemoryFile(const char* name);

// Starts argv (the program looked up in PATH when its name has no '/') with
// the given environment, default signal dispositions and an empty signal
// mask, in the children's process group. Returns once the program runs:
// a program that cannot be started is this call's failure.
Result<pid_t> spawn(const std::vector<std::string>& argv, const StandardStreams& streams,
                    const std::vector<std::string>& environment);

// The child's wait status.
int waitFor(pid_t pid);

// Empty when the child exited with status 0; otherwise how it ended:
// "tar exited with status 2", "gzip ended by signal 13".
std::string describeEnd(std::string_view program, int waitStatus);

// The first non-empty line of a program's error output, or "".
std::string firstLine(std::string_view text);

// This process's environment with the named variables left out and the
// given "NAME=value" entries added.
std::vector<std::string> environmentWith(const std::vector<std::string_view>& removed,
                                         const std::vector<std::string>& added);

}  // namespace pack
