/*
 * Interprets a classic BPF program over one seccomp_data record. The whole program goes through
 * check first, including instructions this call would never reach, and only then does the loop run
 * it with a single accumulator until a return gives the action.
 */
#include "testkit/seccomp_bpf.hpp"

#include <cstddef>
#include <cstring>

namespace testkit {

namespace {

std::string at(std::size_t pc, const std::string& what) { return "instruction " + std::to_string(pc) + ": " + what; }

// The subset of classic BPF the kernel's seccomp checker accepts that
// filters here use: loads of the call's words and of constants, the
// conditional and unconditional jumps on constants, and returns.
std::expected<void, std::string> check(std::span<const sock_filter> program) {
    if (program.empty() || program.size() > BPF_MAXINSNS) {
        return std::unexpected("a program of " + std::to_string(program.size()) + " instructions");
    }
    for (std::size_t pc = 0; pc < program.size(); ++pc) {
        const sock_filter& i = program[pc];
        // Jump offsets count from the following instruction and are unsigned, so a jump can only
        // go forward.
        const std::size_t next = pc + 1;
        switch (i.code) {
            case BPF_LD | BPF_W | BPF_ABS:
                if (i.k % 4 != 0 || i.k + 4 > sizeof(seccomp_data)) {
                    return std::unexpected(at(pc, "load outside seccomp_data"));
                }
                break;
            case BPF_LD | BPF_IMM:
            case BPF_RET | BPF_K:
            case BPF_RET | BPF_A: break;
            case BPF_JMP | BPF_JA | BPF_K:
                if (next + i.k >= program.size()) return std::unexpected(at(pc, "jump past the end"));
                break;
            case BPF_JMP | BPF_JEQ | BPF_K:
            case BPF_JMP | BPF_JGT | BPF_K:
            case BPF_JMP | BPF_JGE | BPF_K:
            case BPF_JMP | BPF_JSET | BPF_K:
                if (next + i.jt >= program.size() || next + i.jf >= program.size()) {
                    return std::unexpected(at(pc, "jump past the end"));
                }
                break;
            // The loop in runSeccompFilter has no default case, so a code newly accepted here
            // needs a case there too, or it would be passed over silently.
            default: return std::unexpected(at(pc, "code " + std::to_string(i.code) + " not taken here"));
        }
    }
    // With a return at the end, straight-line execution cannot run off the program.
    if (BPF_CLASS(program.back().code) != BPF_RET) return std::unexpected("the last instruction is not a return");
    return {};
}

}  // namespace

std::expected<std::uint32_t, std::string> runSeccompFilter(std::span<const sock_filter> program,
                                                           const seccomp_data& call) {
    if (auto valid = check(program); !valid) return std::unexpected(valid.error());
    std::uint32_t a = 0;
    // Every jump is forward and lands inside the program, so this ends.
    for (std::size_t pc = 0;; ++pc) {
        const sock_filter& i = program[pc];
        switch (i.code) {
            // The word is read in the host's byte order, and a 64-bit argument takes two loads.
            case BPF_LD | BPF_W | BPF_ABS: std::memcpy(&a, reinterpret_cast<const char*>(&call) + i.k, 4); break;
            case BPF_LD | BPF_IMM: a = i.k; break;
            case BPF_RET | BPF_K: return i.k;
            case BPF_RET | BPF_A: return a;
            case BPF_JMP | BPF_JA | BPF_K: pc += i.k; break;
            // The loop's own ++pc is added to the offset: at pc 4 with jt 1 and jf 0, a match goes
            // on at 6 and a mismatch at 5.
            case BPF_JMP | BPF_JEQ | BPF_K: pc += a == i.k ? i.jt : i.jf; break;
            case BPF_JMP | BPF_JGT | BPF_K: pc += a > i.k ? i.jt : i.jf; break;
            case BPF_JMP | BPF_JGE | BPF_K: pc += a >= i.k ? i.jt : i.jf; break;
            case BPF_JMP | BPF_JSET | BPF_K: pc += (a & i.k) != 0 ? i.jt : i.jf; break;
        }
    }
}

}  // namespace testkit
