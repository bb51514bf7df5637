#include "inspection.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "walk/inspect.hpp"

namespace pack {

Result<nvpk::Inspection> inspectPackage(int fd, const std::string& name) {
    // A descriptor of its own, which the source closes; it shares the file
    // offset, which nothing else moves any more.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return fail(std::string("inspect: dup: ") + std::strerror(errno));
    nvpk::FileSource source(own, name);
    if (::lseek(own, 0, SEEK_SET) != 0) return fail("inspect: seek " + name + ": " + std::strerror(errno));
    auto inspection = nvpk::inspectSource(source);
    if (!inspection) return fail(Error::wrap("inspect: ", std::move(inspection.error())));
    return inspection;
}

}  // namespace pack
