// The x86-64 system call table (arch/x86/entry/syscalls/syscall_64.tbl).
#include <linux/audit.h>

#include "system_calls.hpp"

namespace cli {

const SystemCalls x86_64SystemCalls = {
    .architecture = "x86_64",
    .auditArch = AUDIT_ARCH_X86_64,
    // The x32 ABI reports the same architecture; its numbers carry this
    // bit (__X32_SYSCALL_BIT), above every x86-64 number.
    .otherAbiNumbers = 0x40000000u,
    .read = 0,
    .pread64 = 17,
    .close = 3,
    .write = 1,
    .writev = 20,
    .exitGroup = 231,
    .brk = 12,
    .mmap = 9,
    .munmap = 11,
    .mremap = 25,
    .madvise = 28,
    .rtSigprocmask = 14,
    .rtSigaction = 13,
    .getpid = 39,
    .gettid = 186,
    .tgkill = 234,
};

}  // namespace cli
