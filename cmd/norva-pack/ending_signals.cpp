/*
 * Ends the process by the signal it caught, after passing it to the children's group and removing
 * the pending file. The handler shares `group`, `pendingPath` and `pending` with ordinary code,
 * which rewrites the path only while the flag is clear. Deferred blocks the same signals that
 * install() handles.
 */
#include "ending_signals.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>

namespace pack::ending {

namespace {

constexpr int handled[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

static_assert(sizeof(pid_t) <= sizeof(std::sig_atomic_t));
volatile std::sig_atomic_t group = 0;

// The path the handlers remove, NUL-terminated; set only while `pending`
// is clear, so that a handler never reads it half-written.
std::array<char, 4096> pendingPath{};
volatile std::sig_atomic_t pending = 0;

void endBySignal(int signal) {
    // The negated number makes kill reach the whole process group; 0 means that no group is set.
    if (group > 0) ::kill(-static_cast<pid_t>(group), signal);
    if (pending) ::unlink(pendingPath.data());
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    ::sigaction(signal, &byDefault, nullptr);
    // A signal is blocked while its own handler runs, so without unblocking it the raise would
    // stay pending.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
}

sigset_t handledSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : handled) sigaddset(&set, signal);
    return set;
}

}  // namespace

void install() {
    struct sigaction action {};
    action.sa_handler = endBySignal;
    // One handler at a time: the first signal decides how the packer ends.
    action.sa_mask = handledSet();
    for (const int signal : handled) ::sigaction(signal, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

pid_t childGroup() noexcept { return static_cast<pid_t>(group); }

void setChildGroup(pid_t newGroup) noexcept { group = static_cast<std::sig_atomic_t>(newGroup); }

void setPendingFile(const std::string& path) {
    pending = 0;
    const std::size_t length = std::min(path.size(), pendingPath.size() - 1);
    std::memcpy(pendingPath.data(), path.data(), length);
    pendingPath[length] = '\0';
    // A path of 4096 bytes or more leaves no room for the NUL and stays unset, since the cut path
    // could name another file.
    pending = length == path.size() ? 1 : 0;
}

void clearPendingFile() noexcept { pending = 0; }

Deferred::Deferred() noexcept {
    const sigset_t set = handledSet();
    ::sigprocmask(SIG_BLOCK, &set, &previous_);
}

// Puts back the earlier mask instead of unblocking, so an inner Deferred does not release signals
// an outer one holds.
Deferred::~Deferred() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace pack::ending
