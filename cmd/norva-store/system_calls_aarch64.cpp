// The 64-bit ARM system call table, the kernel's generic one
// (include/uapi/asm-generic/unistd.h). Its 32-bit compatibility tasks report
// AUDIT_ARCH_ARM, so the filter's architecture test refuses their calls.
#include <linux/audit.h>

#include "system_calls.hpp"

namespace cli {

const SystemCalls aarch64SystemCalls = {
    .architecture = "aarch64",
    .auditArch = AUDIT_ARCH_AARCH64,
    .otherAbiNumbers = std::nullopt,
    .read = 63,
    .pread64 = 67,
    .close = 57,
    .write = 64,
    .writev = 66,
    .exitGroup = 94,
    .brk = 214,
    .mmap = 222,
    .munmap = 215,
    .mremap = 216,
    .madvise = 233,
    .rtSigprocmask = 135,
    .rtSigaction = 134,
    .getpid = 172,
    .gettid = 178,
    .tgkill = 131,
};

}  // namespace cli
