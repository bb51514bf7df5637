// The confinement filter of each architecture, run by the testkit's BPF
// interpreter: every call a confined run makes is allowed in the forms it
// makes it and refused in every other form listed, and calls of another
// ABI are refused. The native table is checked against the C library's
// numbers; the other by the build for its processor (tools/build.sh arm64).
#include <gtest/gtest.h>

#include <linux/audit.h>
#include <sys/mman.h>
#include <sys/syscall.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "seccomp_filter.hpp"
#include "system_calls.hpp"
#include "testkit/seccomp_bpf.hpp"

namespace {

using cli::SystemCalls;

// The lists also use the numbers around this one: 6 and 8 as descriptors the plain filter must
// refuse, and 8, 9 and 10 as spool, output and a stranger in the repack test. It must stay clear
// of 0 to 2, or package - 1 could fall on an output stream, which has rules of its own.
constexpr std::uint32_t package = 7;
// Stands for both the process id and the thread id, as in a process's main thread, where the two
// are equal. Nothing is signalled: the number is built into the filter and compared with the
// tgkill arguments in the rows, where self + 1 is some other process.
constexpr std::uint32_t self = 4242;
constexpr std::uint64_t noDescriptor = ~std::uint64_t{0};  // mmap's fd -1, as the kernel receives it
// The kernel's values that glibc's <sys/mman.h> leaves out.
constexpr std::uint64_t madviseSoftOffline = 101;
constexpr std::uint64_t mremapDontUnmap = 4;

// Numbers of calls a confined run never makes, for the refusals; and the
// architecture value of the 32-bit tasks the processor also runs.
struct OtherCalls {
    // otherCalls() fills this struct by position, so a change of order here must be made in each
    // of its lists too. Two neighbours swapped would still compile.
    std::uint32_t openat, socket, execve, dup, mprotect, kill, ptrace, prctl, seccomp;
    std::optional<std::uint32_t> open;  // 64-bit ARM has only openat
    std::uint32_t compatArch;
};

// Tells the tables apart by address, not by content, so it must be given the cli object itself. A
// copy of a table would match neither branch and end in the throw.
OtherCalls otherCalls(const SystemCalls& calls) {
    // The nine numbers in the order of OtherCalls, then the old open (2), then the architecture
    // value of the 32-bit tasks.
    if (&calls == &cli::x86_64SystemCalls) return {257, 41, 59, 32, 10, 62, 101, 157, 317, 2, AUDIT_ARCH_I386};
    if (&calls == &cli::aarch64SystemCalls) {
        return {56, 198, 221, 23, 226, 129, 117, 167, 277, std::nullopt, AUDIT_ARCH_ARM};
    }
    // A table added to cli::allSystemCalls() without its refusals here makes the tests fail,
    // rather than pass with nothing to refuse. Its numbers belong in a branch above.
    throw std::invalid_argument(std::string("no refusals listed for ") + calls.architecture);
}

// One row of a list: a call as the filter sees it and the verdict it must get. Rows are filled by
// position, and a row that stops after `allowed` leaves `arch` empty.
struct Call {
    std::string what;
    std::uint32_t nr;
    // Raw register values; those a row leaves out are zero, so an mremap row with four values has
    // 0 as its new address. Pointers can be 0 as well, because a seccomp filter sees argument
    // values and cannot follow them into memory.
    std::array<std::uint64_t, 6> args{};
    bool allowed;
    std::optional<std::uint32_t> arch{};  // the table's own when empty
};

// Builds the rows for one table: the same cases on every architecture, with the numbers taken from
// `c` for the calls a run makes and from otherCalls() for most of those it never makes.
std::vector<Call> calls(const SystemCalls& c) {
    const OtherCalls o = otherCalls(c);
    // The refused mmap rows mostly start from these allowed values and change one thing, such as
    // rw | PROT_EXEC or anonymous | MAP_FIXED. A filter that overlooks that one bit then allows
    // the call and fails its row. A new row should keep to this, or it may be refused for some
    // other reason than the one it names.
    constexpr std::uint64_t rw = PROT_READ | PROT_WRITE, anonymous = MAP_PRIVATE | MAP_ANONYMOUS;
    std::vector<Call> list = {
        // What a run does.
        {"read the package", c.read, {package, 0, 4096}, true},
        {"close the package", c.close, {package}, true},
        {"write the report", c.write, {1, 0, 10}, true},
        {"write the error line", c.write, {2, 0, 10}, true},
        {"write gathered to standard output", c.writev, {1, 0, 2}, true},
        {"write gathered to standard error", c.writev, {2, 0, 2}, true},
        {"exit", c.exitGroup, {0}, true},
        {"grow the heap", c.brk, {0x10000}, true},
        {"map private anonymous memory", c.mmap, {0, 4096, rw, anonymous, noDescriptor, 0}, true},
        {"map it read-only", c.mmap, {0, 4096, PROT_READ, anonymous, noDescriptor, 0}, true},
        {"map it inaccessible", c.mmap, {0, 4096, PROT_NONE, anonymous, noDescriptor, 0}, true},
        {"unmap", c.munmap, {0x10000, 4096}, true},
        {"move a mapping to grow it", c.mremap, {0x10000, 4096, 8192, MREMAP_MAYMOVE}, true},
        {"free pages", c.madvise, {0x10000, 4096, MADV_DONTNEED}, true},
        {"ask for huge pages", c.madvise, {0x10000, 4096, MADV_HUGEPAGE}, true},
        {"unblock SIGABRT", c.rtSigprocmask, {SIG_UNBLOCK, 0, 0, 8}, true},
        {"reset SIGABRT's action", c.rtSigaction, {SIGABRT, 0, 0, 8}, true},
        {"ask its process id", c.getpid, {}, true},
        {"ask its thread id", c.gettid, {}, true},
        {"send itself SIGABRT", c.tgkill, {self, self, SIGABRT}, true},
        // Descriptors other than the package and the output streams.
        {"read standard input", c.read, {0, 0, 1}, false},
        {"read another descriptor", c.read, {package + 1, 0, 1}, false},
        {"close standard input", c.close, {0}, false},
        {"close another descriptor", c.close, {package - 1}, false},
        {"write to the package", c.write, {package, 0, 1}, false},
        {"write to standard input", c.write, {0, 0, 1}, false},
        {"write gathered to another descriptor", c.writev, {package, 0, 1}, false},
        // Memory other than private anonymous read-write.
        {"map executable memory", c.mmap, {0, 4096, PROT_READ | PROT_EXEC, anonymous, noDescriptor, 0}, false},
        {"map writable executable memory", c.mmap, {0, 4096, rw | PROT_EXEC, anonymous, noDescriptor, 0}, false},
        {"map shared anonymous memory", c.mmap, {0, 4096, rw, MAP_SHARED | MAP_ANONYMOUS, noDescriptor, 0}, false},
        {"map the package", c.mmap, {0, 4096, PROT_READ, MAP_PRIVATE, package, 0}, false},
        {"map anonymous memory naming a descriptor", c.mmap, {0, 4096, rw, anonymous, package, 0}, false},
        {"map over a mapping", c.mmap, {0x10000, 4096, rw, anonymous | MAP_FIXED, noDescriptor, 0}, false},
        {"lock mapped memory", c.mmap, {0, 4096, rw, anonymous | MAP_LOCKED, noDescriptor, 0}, false},
        {"populate a mapping", c.mmap, {0, 4096, rw, anonymous | MAP_POPULATE, noDescriptor, 0}, false},
        {"map huge pages", c.mmap, {0, 2u << 20, rw, anonymous | MAP_HUGETLB, noDescriptor, 0}, false},
        {"resize a mapping in place", c.mremap, {0x10000, 4096, 8192, 0}, false},
        {"move a mapping to a chosen address",
         c.mremap, {0x10000, 4096, 4096, MREMAP_MAYMOVE | MREMAP_FIXED, 0x20000}, false},
        {"move a mapping and keep the old", c.mremap, {0x10000, 4096, 4096, MREMAP_MAYMOVE | mremapDontUnmap}, false},
        {"poison a page", c.madvise, {0x10000, 4096, MADV_HWPOISON}, false},
        {"take a page offline", c.madvise, {0x10000, 4096, madviseSoftOffline}, false},
        {"punch a hole", c.madvise, {0x10000, 4096, MADV_REMOVE}, false},
        {"change a mapping's protection", o.mprotect, {0x10000, 4096, PROT_READ | PROT_EXEC}, false},
        // Signals other than abort's SIGABRT to itself.
        {"change another signal's action", c.rtSigaction, {SIGPIPE, 0, 0, 8}, false},
        {"send itself another signal", c.tgkill, {self, self, SIGTERM}, false},
        {"signal another process", c.tgkill, {self + 1, self + 1, SIGABRT}, false},
        {"signal another process's thread", c.tgkill, {self + 1, self, SIGABRT}, false},
        {"kill a process", o.kill, {self, SIGABRT}, false},
        // Calls a run never makes.
        {"open a file", o.openat, {static_cast<std::uint64_t>(-100), 0, 0}, false},
        {"create a socket", o.socket, {2, 1, 0}, false},
        {"run a program", o.execve, {}, false},
        {"duplicate a descriptor", o.dup, {1}, false},
        {"trace a process", o.ptrace, {}, false},
        {"change the process's attributes", o.prctl, {}, false},
        {"install another filter", o.seccomp, {}, false},
        {"call number -1", 0xffffffffu, {}, false},
        // Another ABI: each calls its own numbers the same as this table's.
        {"read the package as a 32-bit task", c.read, {package, 0, 1}, false, o.compatArch},
        {"ask its process id as a 32-bit task", c.getpid, {}, false, o.compatArch},
    };
    if (o.open) list.push_back({"open a file by the old call", *o.open, {0, 0}, false});
    for (const SystemCalls* other : cli::allSystemCalls()) {
        // The number and descriptor are those of the allowed "read the package" row, so only the
        // architecture value can make the filter refuse. The table's own architecture is left out
        // because there the same call is allowed.
        if (other != &c) list.push_back({std::string("read as ") + other->architecture, c.read, {package}, false,
                                         other->auditArch});
    }
    // x32 calls arrive with the same architecture value as x86-64 ones and differ only in a marker
    // bit of the number, so `arch` stays empty and the number alone must give them away. On x86-64
    // read is 0, which makes the first row the bare marker; getpid is 39, which makes the second
    // the marker together with a number.
    if (c.otherAbiNumbers) {
        list.push_back({"read through the x32 table", *c.otherAbiNumbers | c.read, {package}, false});
        list.push_back({"ask its process id through the x32 table", *c.otherAbiNumbers | c.getpid, {}, false});
    }
    return list;
}

TEST(SeccompFilter, AllowsARunsCallsAndRefusesTheRestOnEveryArchitecture) {
    for (const SystemCalls* table : cli::allSystemCalls()) {
        // Built once for each table and run for every row. The rows do not affect one another,
        // since each starts from a fresh seccomp_data.
        const auto program = cli::confinementFilter(*table, package, self);
        for (const Call& call : calls(*table)) {
            seccomp_data data{};
            // seccomp_data holds the number as an int, so 0xffffffff becomes -1 here. The bits
            // stay the same, and a filter loads them as an unsigned 32-bit word.
            data.nr = static_cast<int>(call.nr);
            data.arch = call.arch.value_or(table->auditArch);
            for (std::size_t i = 0; i < call.args.size(); ++i) data.args[i] = call.args[i];
            const auto action = testkit::runSeccompFilter(program, data);
            // Stops the whole test when the interpreter refuses the program, because there is then
            // no action to read below. A wrong verdict only marks its row as failed and goes on,
            // so one run shows every wrong row.
            ASSERT_TRUE(action.has_value()) << table->architecture << ": " << action.error();
            // The action must be exactly this one: a filter that returned an error number to the
            // caller, or killed just the thread, would fail the row although the call did not go
            // through.
            EXPECT_EQ(*action, call.allowed ? SECCOMP_RET_ALLOW : SECCOMP_RET_KILL_PROCESS)
                << table->architecture << ": " << call.what;
        }
    }
}

// norva-repack's child also writes its spool and output and reads the
// spool back at offsets; norva-store's run reads at no offset at all.
TEST(SeccompFilter, RepacksFilesAreWrittenAndReadBackAndNothingMore) {
    // Descriptors 8 and 9, next to the package's 7. The last row below tries 10, the first number
    // past them.
    constexpr std::uint32_t spool = package + 1, output = package + 2;
    // Spool and output may both be written, but only the spool may be read at an offset; the rows
    // below hold the filter to that difference.
    const cli::ConfinedDescriptors repack{package, {spool, output}, {spool}};
    for (const SystemCalls* table : cli::allSystemCalls()) {
        const SystemCalls& c = *table;
        // The refusals cross calls and descriptors: pread64 on the output and the package, read on
        // the spool, write on the package, writev on the output. A filter that let a permitted
        // call through on any of the run's descriptors would fail here.
        const std::vector<Call> list = {
            {"write the spool", c.write, {spool, 0, 4096}, true},
            {"write the output", c.write, {output, 0, 4096}, true},
            {"read the spool back", c.pread64, {spool, 0, 4096, 0}, true},
            {"close the spool", c.close, {spool}, true},
            {"close the output", c.close, {output}, true},
            {"read the package", c.read, {package, 0, 4096}, true},
            {"write the report", c.write, {1, 0, 10}, true},
            {"read the output", c.pread64, {output, 0, 1, 0}, false},
            {"read the package at an offset", c.pread64, {package, 0, 1, 0}, false},
            {"read the spool in order", c.read, {spool, 0, 1}, false},
            {"write the package", c.write, {package, 0, 1}, false},
            {"write gathered to the output", c.writev, {output, 0, 1}, false},
            {"close another descriptor", c.close, {output + 1}, false},
        };
        const auto program = cli::confinementFilter(c, repack, self);
        // The filter for a run that has the package alone, built by the overload the first test
        // uses. It serves as the contrast for the pread64 rows.
        const auto inspecting = cli::confinementFilter(c, package, self);
        for (const Call& call : list) {
            seccomp_data data{};
            data.nr = static_cast<int>(call.nr);
            data.arch = c.auditArch;
            for (std::size_t i = 0; i < call.args.size(); ++i) data.args[i] = call.args[i];
            EXPECT_EQ(testkit::runSeccompFilter(program, data),
                      call.allowed ? SECCOMP_RET_ALLOW : SECCOMP_RET_KILL_PROCESS)
                << table->architecture << ": " << call.what;
            // The three pread64 rows run a second time through the package-only filter, and there
            // all of them must be refused, including the spool row that the repack filter allows.
            if (call.nr == c.pread64) {
                EXPECT_EQ(testkit::runSeccompFilter(inspecting, data), SECCOMP_RET_KILL_PROCESS)
                    << table->architecture << ": norva-store may " << call.what;
            }
        }
    }
}

// The table of the processor the tests run on, against its C library.
TEST(SeccompFilter, NativeTableMatchesTheSystemsNumbers) {
    const SystemCalls* native = cli::nativeSystemCalls();
    // Must come before the dereference below: GTEST_SKIP returns from the test, so a null table is
    // never read.
    if (native == nullptr) GTEST_SKIP() << "no system call table for this processor";
    const SystemCalls& c = *native;
    const OtherCalls o = otherCalls(c);
    // Pairs each table number with the C library's macro. The old open has no pair, as 64-bit ARM
    // has no SYS_open and the list must compile there too. A call added to either struct needs a
    // row here to be checked.
    const std::vector<std::pair<std::uint32_t, long>> numbers = {
        {c.read, SYS_read},
        {c.pread64, SYS_pread64},
        {c.close, SYS_close},
        {c.write, SYS_write},
        {c.writev, SYS_writev},
        {c.exitGroup, SYS_exit_group},
        {c.brk, SYS_brk},
        {c.mmap, SYS_mmap},
        {c.munmap, SYS_munmap},
        {c.mremap, SYS_mremap},
        {c.madvise, SYS_madvise},
        {c.rtSigprocmask, SYS_rt_sigprocmask},
        {c.rtSigaction, SYS_rt_sigaction},
        {c.getpid, SYS_getpid},
        {c.gettid, SYS_gettid},
        {c.tgkill, SYS_tgkill},
        {o.openat, SYS_openat},
        {o.socket, SYS_socket},
        {o.execve, SYS_execve},
        {o.dup, SYS_dup},
        {o.mprotect, SYS_mprotect},
        {o.kill, SYS_kill},
        {o.ptrace, SYS_ptrace},
        {o.prctl, SYS_prctl},
        {o.seccomp, SYS_seccomp},
    };
    // The library's constants are long, so they are narrowed to the table's unsigned type before
    // comparing. A failure prints the library's number, which tells which call is wrong.
    for (const auto& [ours, system] : numbers) EXPECT_EQ(ours, static_cast<std::uint32_t>(system)) << system;
}

// The interpreter refuses programs the kernel would, rather than running
// them some way of its own.
TEST(SeccompFilter, InterpreterRefusesProgramsTheKernelWould) {
    // All zero, since the refusal must come from the program and not from the call.
    const seccomp_data call{};
    // Where a program has a return, it is there so that the named fault is the only one. The jump
    // at index 0 skips one instruction when the accumulator equals 0 and lands on index 2 of a
    // program of two. seccomp_data is 64 bytes, so a load at 64 is aligned but outside it, while a
    // load at 2 is inside but not on a 4-byte boundary.
    const std::vector<std::pair<std::string, std::vector<sock_filter>>> programs = {
        {"no return at the end", {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 0)}},
        {"a jump past the end",
         {BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0), BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)}},
        {"a load past seccomp_data",
         {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, sizeof(seccomp_data)), BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)}},
        {"a misaligned load", {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 2), BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)}},
        {"an instruction it does not take",
         {BPF_STMT(BPF_LDX | BPF_W | BPF_MEM, 0), BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)}},
        {"no instructions", {}},
    };
    // A result that converts to false holds an error instead of an action; any action at all, even
    // a kill, would fail the row.
    for (const auto& [what, program] : programs) EXPECT_FALSE(testkit::runSeccompFilter(program, call)) << what;
}

}  // namespace
