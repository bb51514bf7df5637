// The system call filter of a confined run, as a classic BPF program for
// one architecture's table: built apart from its installation so that
// tests run the program of every architecture on any machine.
#pragma once

#include <linux/filter.h>

#include <cstdint>
#include <span>
#include <vector>

#include "system_calls.hpp"

namespace cli {

// Every architecture's table this build carries.
std::span<const SystemCalls* const> allSystemCalls();

// The filter for a run confined to reading and closing `packageDescriptor`,
// writing the two output streams, its allocator's memory calls and
// abort()'s signal to itself, process `processId`.
std::vector<sock_filter> confinementFilter(const SystemCalls& calls, std::uint32_t packageDescriptor,
                                           std::uint32_t processId);

}  // namespace cli
