// A classic BPF interpreter for seccomp filters: runs a filter program over
// one system call as the kernel would, so that tests check every decision
// of a filter for any architecture on any machine, without installing it.
#pragma once

#include <linux/filter.h>
#include <linux/seccomp.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace testkit {

// The action the program returns for `call` (SECCOMP_RET_*), or why the
// kernel would refuse the program: an instruction seccomp does not take
// here, a load outside seccomp_data or not of an aligned word, a jump
// outside the program, a last instruction that is not a return, or more
// instructions than BPF_MAXINSNS.
std::expected<std::uint32_t, std::string> runSeccompFilter(std::span<const sock_filter> program,
                                                           const seccomp_data& call);

}  // namespace testkit
