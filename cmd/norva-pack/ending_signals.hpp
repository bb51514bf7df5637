// How a signal ends the packer. SIGHUP, SIGINT, SIGQUIT and SIGTERM are
// passed on to the children's process group, the package's named
// temporary file (only where the file system has no unnamed ones) is
// removed, and the packer then ends by the same signal, as an unhandled
// one would end it. SIGPIPE is ignored: a child that went away shows as a
// failed write, which names it.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>

namespace pack::ending {

// Installs the handlers. Once, before the first child starts.
void install();

// The group the children run in, which the handled signals are passed on to.
pid_t childGroup() noexcept;
void setChildGroup(pid_t group) noexcept;

// A file the handlers remove, until it is cleared.
void setPendingFile(const std::string& path);
void clearPendingFile() noexcept;

// The handled signals held back while it lives, so that a step that must
// finish or not happen at all (starting a child, naming the package) is
// not cut in the middle; a signal that came meanwhile is handled after it.
class Deferred {
public:
    Deferred() noexcept;
    Deferred(const Deferred&) = delete;
    Deferred& operator=(const Deferred&) = delete;
    ~Deferred();

private:
    sigset_t previous_;
};

}  // namespace pack::ending
