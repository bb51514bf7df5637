// What the confinement filter needs to know of one system call table: the
// architecture value the kernel reports with each call, and the numbers of
// the calls a confined run makes. Each architecture's table sits in a file
// of its own (system_calls_x86_64.cpp, system_calls_aarch64.cpp); every
// build carries all of them, so that tests check every filter anywhere.
#pragma once

#include <cstdint>
#include <optional>

namespace cli {

struct SystemCalls {
    const char* architecture;   // its name, as CMake's NVPK_SYSTEM_CALLS and the tests give it
    std::uint32_t auditArch;    // AUDIT_ARCH_*: seccomp_data.arch for this table's calls
    // Where a second ABI shares auditArch (x86-64's x32), the first of its
    // call numbers, which run from there up.
    std::optional<std::uint32_t> otherAbiNumbers;
    std::uint32_t read, pread64, close, write, writev, exitGroup;
    std::uint32_t brk, mmap, munmap, mremap, madvise;
    std::uint32_t rtSigprocmask, rtSigaction, getpid, gettid, tgkill;
};

extern const SystemCalls x86_64SystemCalls;
extern const SystemCalls aarch64SystemCalls;

// The table of the processor this build targets, or null where there is
// none (the filter is then left out of the build).
const SystemCalls* nativeSystemCalls();

}  // namespace cli
