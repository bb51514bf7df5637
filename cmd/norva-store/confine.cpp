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

#include <csignal>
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

// What one argument of a call must be for the call to pass. The filter
// sees the low 32 bits of an argument (little-endian): every argument it
// looks at is a descriptor, a signal or a flag word, whose high half the
// kernel ignores (descriptors are unsigned int, no mmap flag or protection
// bit lies there) or refuses (mremap's flags).
struct Condition {
    enum class Test { equals, oneOf, without } test;
    int index;
    std::vector<std::uint32_t> values;  // the one value, the set, or the mask
};

Condition equals(int index, std::uint32_t value) { return {Condition::Test::equals, index, {value}}; }
Condition oneOf(int index, std::initializer_list<std::uint32_t> values) {
    return {Condition::Test::oneOf, index, values};
}
Condition without(int index, std::uint32_t bits) { return {Condition::Test::without, index, {bits}}; }

constexpr std::uint32_t argument(int index) {
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * static_cast<std::size_t>(index));
}

// A classic BPF program built as a list of self-contained blocks: each
// tests one system call number, then each condition on its arguments,
// killing at the first that fails and allowing after the last; a call of
// another number skips the whole block. No jump reaches past its block.
class Filter {
public:
    Filter() {
        load(offsetof(seccomp_data, arch));
        jump(code_, BPF_JEQ, AUDIT_ARCH_X86_64, 1, 0);
        ret(code_, kill);
        load(offsetof(seccomp_data, nr));
        // The x32 ABI shares the architecture value; its numbers carry this bit.
        jump(code_, BPF_JGE, __X32_SYSCALL_BIT, 0, 1);
        ret(code_, kill);
    }

    void allow(int nr, std::initializer_list<Condition> conditions = {}) {
        std::vector<sock_filter> block;
        for (const Condition& c : conditions) {
            block.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument(c.index)));
            switch (c.test) {
                case Condition::Test::equals: jump(block, BPF_JEQ, c.values[0], 1, 0); break;
                case Condition::Test::without: jump(block, BPF_JSET, c.values[0], 0, 1); break;
                case Condition::Test::oneOf: {
                    // A match jumps over the values after it and the kill.
                    auto past = static_cast<std::uint8_t>(c.values.size());
                    for (const std::uint32_t value : c.values) jump(block, BPF_JEQ, value, past--, 0);
                    break;
                }
            }
            ret(block, kill);
        }
        ret(block, cli::allow);
        // A call that skips the block still has its number loaded.
        jump(code_, BPF_JEQ, static_cast<std::uint32_t>(nr), 0, static_cast<std::uint8_t>(block.size()));
        code_.insert(code_.end(), block.begin(), block.end());
    }

    // Anything no block allowed.
    bool install() {
        ret(code_, kill);
        const sock_fprog program{static_cast<unsigned short>(code_.size()), code_.data()};
        return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
    }

private:
    void load(std::uint32_t offset) { code_.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
    static void jump(std::vector<sock_filter>& to, std::uint16_t test, std::uint32_t k, std::uint8_t ifTrue,
                     std::uint8_t ifFalse) {
        to.push_back(BPF_JUMP(static_cast<std::uint16_t>(BPF_JMP | test | BPF_K), k, ifTrue, ifFalse));
    }
    static void ret(std::vector<sock_filter>& to, std::uint32_t action) {
        to.push_back(BPF_STMT(BPF_RET | BPF_K, action));
    }

    std::vector<sock_filter> code_;
};

// The first exception of a process sets up the unwinder once, and the end
// of that one-time set-up (a pthread_once in libgcc's unwinder) wakes
// waiters with a futex call the filter does not allow. One exception thrown and caught here leaves nothing to set
// up, so that an allocation failure later unwinds the same way confined or
// not.
void setUpUnwinder() {
    try {
        throw 0;
    } catch (int) {
    }
}

}  // namespace

bool confineProcess(int packageDescriptor) {
    // Required to install a filter without privileges, and it keeps any
    // program the process could still run from gaining some.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;

    // A personality inherited with READ_IMPLIES_EXEC would make every
    // readable mapping executable behind the filter's back.
    if (const int persona = ::personality(0xffffffff); persona != -1 && (persona & READ_IMPLIES_EXEC) != 0) {
        ::personality(static_cast<unsigned long>(persona & ~READ_IMPLIES_EXEC));
    }
    setUpUnwinder();

    const auto package = static_cast<std::uint32_t>(packageDescriptor);
    const auto self = static_cast<std::uint32_t>(::getpid());
    Filter filter;
    // The package, the report and the error line. The C library's fatal
    // messages (heap corruption, stack smashing) go out by writev.
    filter.allow(SYS_read, {equals(0, package)});
    filter.allow(SYS_close, {equals(0, package)});
    filter.allow(SYS_write, {oneOf(0, {STDOUT_FILENO, STDERR_FILENO})});
    filter.allow(SYS_writev, {oneOf(0, {STDOUT_FILENO, STDERR_FILENO})});
    filter.allow(SYS_exit_group);
    // The allocator of one thread: the heap grows and shrinks by brk; large
    // blocks, and every block once brk fails, are private anonymous
    // mappings, readable and writable only; realloc moves a large block by
    // mremap; the allocator's only advice frees pages (malloc_trim) or asks
    // for huge pages (the glibc.malloc.hugetlb=1 tunable).
    filter.allow(SYS_brk);
    filter.allow(SYS_mmap, {without(2, ~std::uint32_t{PROT_READ | PROT_WRITE}),
                            equals(3, MAP_PRIVATE | MAP_ANONYMOUS), equals(4, 0xffffffffu)});
    filter.allow(SYS_munmap);
    filter.allow(SYS_mremap, {equals(3, MREMAP_MAYMOVE)});
    filter.allow(SYS_madvise, {oneOf(2, {MADV_DONTNEED, MADV_HUGEPAGE})});
    // abort(): unblock SIGABRT, reset its action should it be ignored, and
    // send it to this thread, the process's only one.
    filter.allow(SYS_rt_sigprocmask);
    filter.allow(SYS_rt_sigaction, {equals(0, SIGABRT)});
    filter.allow(SYS_getpid);
    filter.allow(SYS_gettid);
    filter.allow(SYS_tgkill, {equals(0, self), equals(1, self), equals(2, SIGABRT)});
    return filter.install();
}

}  // namespace cli

#else

namespace cli {

bool confineProcess(int) { return false; }

}  // namespace cli

#endif
