#include "confine.hpp"

#if NVPK_CONFINE && defined(__x86_64__) && !defined(__ILP32__)

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace cli {

namespace {

// Older kernels (before 4.14) read this action as "kill the thread", which
// ends a process of one thread all the same.
constexpr std::uint32_t kill = SECCOMP_RET_KILL_PROCESS;
constexpr std::uint32_t allow = SECCOMP_RET_ALLOW;

// The low 32 bits of argument `index` (little-endian): every argument the
// filter looks at is an int or a flag word whose bits of interest are low.
constexpr std::uint32_t argument(int index) {
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * static_cast<std::size_t>(index));
}

// A classic BPF program built as a list of self-contained blocks: each
// tests one system call number and either returns or falls through to the
// next block, so no jump reaches past its own block.
class Filter {
public:
    Filter() {
        load(offsetof(seccomp_data, arch));
        jump(BPF_JEQ, AUDIT_ARCH_X86_64, 1, 0);
        ret(kill);
        load(offsetof(seccomp_data, nr));
        // The x32 ABI shares the architecture value; its numbers carry this bit.
        jump(BPF_JGE, __X32_SYSCALL_BIT, 0, 1);
        ret(kill);
    }

    void allowCall(int nr) {
        jump(BPF_JEQ, static_cast<std::uint32_t>(nr), 0, 1);
        ret(allow);
    }

    // Allowed when none of `bits` is set in the argument.
    void allowWithout(int nr, int arg, std::uint32_t bits) {
        jump(BPF_JEQ, static_cast<std::uint32_t>(nr), 0, 4);
        load(argument(arg));
        jump(BPF_JSET, bits, 0, 1);
        ret(kill);
        ret(allow);
    }

    // Allowed when the argument is one of `values`.
    void allowFor(int nr, int arg, std::initializer_list<std::uint32_t> values) {
        jump(BPF_JEQ, static_cast<std::uint32_t>(nr), 0, static_cast<std::uint8_t>(values.size() + 3));
        load(argument(arg));
        auto toAllow = static_cast<std::uint8_t>(values.size());
        for (const std::uint32_t value : values) jump(BPF_JEQ, value, toAllow--, 0);
        ret(kill);
        ret(allow);
    }

    // Anything no block allowed.
    bool install() {
        ret(kill);
        const sock_fprog program{static_cast<unsigned short>(code_.size()), code_.data()};
        return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
    }

private:
    void load(std::uint32_t offset) { code_.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
    void jump(std::uint16_t test, std::uint32_t k, std::uint8_t ifTrue, std::uint8_t ifFalse) {
        code_.push_back(BPF_JUMP(static_cast<std::uint16_t>(BPF_JMP | test | BPF_K), k, ifTrue, ifFalse));
    }
    void ret(std::uint32_t action) { code_.push_back(BPF_STMT(BPF_RET | BPF_K, action)); }

    std::vector<sock_filter> code_;
};

}  // namespace

bool confineProcess() {
    // Required to install a filter without privileges, and it keeps any
    // program the process could still run from gaining some.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;

    // A personality inherited with READ_IMPLIES_EXEC would make every
    // readable mapping executable behind the filter's back.
    if (const int persona = ::personality(0xffffffff); persona != -1 && (persona & READ_IMPLIES_EXEC) != 0) {
        ::personality(static_cast<unsigned long>(persona & ~READ_IMPLIES_EXEC));
    }

    Filter filter;
    // The package, the report and the error line. The C library's fatal
    // messages (heap corruption, stack smashing) go out by writev.
    filter.allowCall(SYS_read);
    filter.allowFor(SYS_write, 0, {STDOUT_FILENO, STDERR_FILENO});
    filter.allowFor(SYS_writev, 0, {STDOUT_FILENO, STDERR_FILENO});
    filter.allowCall(SYS_close);
    filter.allowCall(SYS_exit_group);
    filter.allowCall(SYS_exit);
    // The allocator; never a mapping that can run code.
    filter.allowCall(SYS_brk);
    filter.allowWithout(SYS_mmap, 2, PROT_EXEC);
    filter.allowWithout(SYS_mprotect, 2, PROT_EXEC);
    filter.allowCall(SYS_munmap);
    filter.allowCall(SYS_mremap);
    filter.allowCall(SYS_madvise);
    // abort() and raise(): a signal to this process only.
    filter.allowCall(SYS_rt_sigprocmask);
    filter.allowCall(SYS_rt_sigaction);
    filter.allowCall(SYS_rt_sigreturn);
    filter.allowCall(SYS_getpid);
    filter.allowCall(SYS_gettid);
    filter.allowFor(SYS_tgkill, 0, {static_cast<std::uint32_t>(::getpid())});
    return filter.install();
}

}  // namespace cli

#else

namespace cli {

bool confineProcess() { return false; }

}  // namespace cli

#endif
