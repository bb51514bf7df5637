#include "seccomp_filter.hpp"

#include <linux/seccomp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <initializer_list>
#include <string_view>

#ifndef NVPK_SYSTEM_CALLS
#error "NVPK_SYSTEM_CALLS names the target's system call table, or is empty"
#endif

namespace cli {

namespace {

// Older kernels (before 4.14) read this action as "kill the thread", which
// ends a process of one thread all the same.
constexpr std::uint32_t kill = SECCOMP_RET_KILL_PROCESS;
constexpr std::uint32_t allow = SECCOMP_RET_ALLOW;

// What one argument of a call must be for the call to pass. The filter
// sees the low 32 bits of an argument (both architectures are
// little-endian): every argument it looks at is a descriptor, a signal or
// a flag word, whose high half the kernel ignores (descriptors are unsigned
// int, no mmap flag or protection bit lies there) or refuses (mremap's
// flags).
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
Condition oneOf(int index, std::vector<std::uint32_t> values) {
    if (values.size() == 1) return equals(index, values[0]);
    return {Condition::Test::oneOf, index, std::move(values)};
}

constexpr std::uint32_t argument(int index) {
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * static_cast<std::size_t>(index));
}

// A classic BPF program built as a list of self-contained blocks: each
// tests one system call number, then each condition on its arguments,
// killing at the first that fails and allowing after the last; a call of
// another number skips the whole block. No jump reaches past its block.
class Program {
public:
    explicit Program(const SystemCalls& calls) {
        load(offsetof(seccomp_data, arch));
        jump(code_, BPF_JEQ, calls.auditArch, 1, 0);
        ret(code_, kill);
        load(offsetof(seccomp_data, nr));
        if (calls.otherAbiNumbers) {
            jump(code_, BPF_JGE, *calls.otherAbiNumbers, 0, 1);
            ret(code_, kill);
        }
    }

    void allow(std::uint32_t nr, std::initializer_list<Condition> conditions = {}) {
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
        jump(code_, BPF_JEQ, nr, 0, static_cast<std::uint8_t>(block.size()));
        code_.insert(code_.end(), block.begin(), block.end());
    }

    // Anything no block allowed ends the process.
    std::vector<sock_filter> finish() && {
        ret(code_, kill);
        return std::move(code_);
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

constexpr const SystemCalls* tables[] = {&x86_64SystemCalls, &aarch64SystemCalls};

}  // namespace

std::span<const SystemCalls* const> allSystemCalls() { return tables; }

const SystemCalls* nativeSystemCalls() {
    for (const SystemCalls* table : tables) {
        if (std::string_view(table->architecture) == NVPK_SYSTEM_CALLS) return table;
    }
    return nullptr;
}

// The flag, protection, advice and signal values below are the same on
// every architecture that has a table here (the kernel's generic ones).
std::vector<sock_filter> confinementFilter(const SystemCalls& calls, std::uint32_t packageDescriptor,
                                           std::uint32_t processId) {
    return confinementFilter(calls, ConfinedDescriptors{packageDescriptor}, processId);
}

std::vector<sock_filter> confinementFilter(const SystemCalls& calls, const ConfinedDescriptors& descriptors,
                                           std::uint32_t processId) {
    Program program(calls);
    // The package, the report and the error line. The C library's fatal
    // messages (heap corruption, stack smashing) go out by writev.
    std::vector<std::uint32_t> closed = {descriptors.package};
    closed.insert(closed.end(), descriptors.written.begin(), descriptors.written.end());
    closed.insert(closed.end(), descriptors.readAt.begin(), descriptors.readAt.end());
    std::vector<std::uint32_t> written = {STDOUT_FILENO, STDERR_FILENO};
    written.insert(written.end(), descriptors.written.begin(), descriptors.written.end());
    program.allow(calls.read, {equals(0, descriptors.package)});
    if (!descriptors.readAt.empty()) program.allow(calls.pread64, {oneOf(0, descriptors.readAt)});
    program.allow(calls.close, {oneOf(0, closed)});
    program.allow(calls.write, {oneOf(0, written)});
    program.allow(calls.writev, {oneOf(0, {STDOUT_FILENO, STDERR_FILENO})});
    program.allow(calls.exitGroup);
    // The allocator of one thread: the heap grows and shrinks by brk; large
    // blocks, and every block once brk fails, are private anonymous
    // mappings, readable and writable only; realloc moves a large block by
    // mremap; the allocator's only advice frees pages (malloc_trim) or asks
    // for huge pages (the glibc.malloc.hugetlb=1 tunable).
    program.allow(calls.brk);
    program.allow(calls.mmap, {without(2, ~std::uint32_t{PROT_READ | PROT_WRITE}),
                               equals(3, MAP_PRIVATE | MAP_ANONYMOUS), equals(4, 0xffffffffu)});
    program.allow(calls.munmap);
    program.allow(calls.mremap, {equals(3, MREMAP_MAYMOVE)});
    program.allow(calls.madvise, {oneOf(2, {MADV_DONTNEED, MADV_HUGEPAGE})});
    // abort(): unblock SIGABRT, reset its action should it be ignored, and
    // send it to this thread, the process's only one.
    program.allow(calls.rtSigprocmask);
    program.allow(calls.rtSigaction, {equals(0, SIGABRT)});
    program.allow(calls.getpid);
    program.allow(calls.gettid);
    program.allow(calls.tgkill, {equals(0, processId), equals(1, processId), equals(2, SIGABRT)});
    return std::move(program).finish();
}

}  // namespace cli
