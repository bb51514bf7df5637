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

// The descriptors a confined run may still use besides writing standard
// output and standard error. norva-store reads its package; norva-repack
// also writes its spool and its output and reads the spool back at
// offsets. Each may be closed.
struct ConfinedDescriptors {
    std::uint32_t package;                    // read
    std::vector<std::uint32_t> written = {};  // written
    std::vector<std::uint32_t> readAt = {};   // read at an offset (pread64)
};

// The filter for a run confined to those descriptors, its allocator's
// memory calls and abort()'s signal to itself, process `processId`.
std::vector<sock_filter> confinementFilter(const SystemCalls& calls, const ConfinedDescriptors& descriptors,
                                           std::uint32_t processId);
// norva-store's: reading and closing `packageDescriptor` alone.
std::vector<sock_filter> confinementFilter(const SystemCalls& calls, std::uint32_t packageDescriptor,
                                           std::uint32_t processId);

}  // namespace cli
