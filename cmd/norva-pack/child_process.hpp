// Starting the programs norva-pack drives (tar, gzip, norva-store) and
// telling how they ended. Every descriptor this program opens is
// close-on-exec, so a child holds only the three streams it is given.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "descriptor.hpp"

namespace pack {

// A failure: one line of text, without the "pack: " prefix.
using Failure = std::string;
template <class T>
using Result = std::expected<T, Failure>;

struct StandardStreams {
    int in;
    int out;
    int err;
};

struct Pipe {
    Descriptor read;
    Descriptor write;
};

Result<Pipe> makePipe();

// Starts argv (the program looked up in PATH when its name has no '/') with
// the given environment, default signal dispositions and an empty signal mask.
Result<pid_t> spawn(const std::vector<std::string>& argv, const StandardStreams& streams,
                    const std::vector<std::string>& environment);

// The child's wait status.
int waitFor(pid_t pid);

// Empty when the child exited with status 0; otherwise how it ended:
// "tar exited with status 2", "gzip ended by signal 13".
std::string describeEnd(std::string_view program, int waitStatus);

// Reads the descriptor to its end and keeps the first `keep` bytes.
std::string drain(int fd, std::size_t keep);

// The first non-empty line of a program's error output, or "".
std::string firstLine(std::string_view text);

// This process's environment with the named variables left out and the
// given "NAME=value" entries added.
std::vector<std::string> environmentWith(const std::vector<std::string_view>& removed,
                                         const std::vector<std::string>& added);

}  // namespace pack
