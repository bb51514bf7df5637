#include "confine.hpp"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "seccomp_filter.hpp"

namespace cli {

namespace {

// The first exception of a process sets up the unwinder once, and the end
// of that one-time set-up (a pthread_once in libgcc's unwinder) wakes
// waiters with a futex call the filter does not allow. One exception
// thrown and caught here leaves nothing to set up, so that an allocation
// failure later unwinds the same way confined or not.
void setUpUnwinder() {
    try {
        throw 0;
    } catch (int) {
    }
}

}  // namespace

bool confineProcess(int packageDescriptor) {
    return confineProcess(ConfinedDescriptors{static_cast<std::uint32_t>(packageDescriptor)});
}

bool confineProcess(const ConfinedDescriptors& descriptors) {
    const SystemCalls* calls = nativeSystemCalls();
    if (!confinementBuilt || calls == nullptr) return false;
    // Required to install a filter without privileges, and it keeps any
    // program the process could still run from gaining some.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;

    // A personality inherited with READ_IMPLIES_EXEC would make every
    // readable mapping executable behind the filter's back.
    if (const int persona = ::personality(0xffffffff); persona != -1 && (persona & READ_IMPLIES_EXEC) != 0) {
        ::personality(static_cast<unsigned long>(persona & ~READ_IMPLIES_EXEC));
    }
    setUpUnwinder();

    std::vector<sock_filter> code = confinementFilter(*calls, descriptors, static_cast<std::uint32_t>(::getpid()));
    const sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

}  // namespace cli
