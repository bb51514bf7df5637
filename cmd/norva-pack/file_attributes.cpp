#include "file_attributes.hpp"

#include <sys/xattr.h>

#include <cerrno>
#include <string_view>

namespace pack {

namespace {

// On an SELinux host every file carries a label; it is the host's policy,
// not part of the app, and means nothing where the package is installed.
bool belongsToTheHost(std::string_view name) { return name == "security.selinux"; }

// The file's attribute names, NUL-separated, as listxattr gives them.
Result<std::string> attributeNames(const std::string& path) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::listxattr(path.c_str(), nullptr, 0);
        if (size < 0) {
            if (errno == ENOTSUP || errno == ENOSYS) return std::string();
            return fail(systemFailure("list attributes of " + path));
        }
        std::string names(static_cast<std::size_t>(size), '\0');
        const ssize_t got = ::listxattr(path.c_str(), names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return names;
        }
        if (errno != ERANGE) return fail(systemFailure("list attributes of " + path));
        // An attribute was added between the two calls: ask again.
    }
    return fail("list attributes of " + path + ": they keep changing");
}

}  // namespace

Result<std::string> attributeThatWouldBeLost(const std::string& path) {
    const auto names = attributeNames(path);
    if (!names) return fail(names.error());
    std::string_view rest = *names;
    std::string found;
    while (!rest.empty()) {
        const std::string_view name = rest.substr(0, rest.find('\0'));
        rest.remove_prefix(std::min(rest.size(), name.size() + 1));
        if (name.empty() || belongsToTheHost(name)) continue;
        if (name == "security.capability") return std::string(name);
        // The least name, so that the message does not depend on the file
        // system's order.
        if (found.empty() || name < found) found = name;
    }
    return found;
}

}  // namespace pack
