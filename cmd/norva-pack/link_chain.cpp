/*
 * Resolves a name by hand and records the links it passes. followLinks keeps the path reached so
 * far in `at` and the components still to go in `rest`: a link's target goes to the front of
 * `rest`, an ordinary component onto `at`. It ends when `rest` is empty, a link comes up again or
 * the link limit is reached.
 */
#include "link_chain.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <deque>

namespace pack {

namespace {

// The kernel gives up after 40 links in one resolution.
constexpr std::size_t maxLinks = 40;

std::deque<std::string> components(const std::string& path) {
    std::deque<std::string> parts;
    for (std::size_t begin = 0; begin <= path.size();) {
        const std::size_t end = std::min(path.find('/', begin), path.size());
        // Empty parts are dropped, so "/a//b/" gives "a" and "b".
        if (end > begin) parts.push_back(path.substr(begin, end - begin));
        begin = end + 1;
    }
    return parts;
}

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string joined(const std::string& directory, const std::string& name) {
    return directory == "/" ? "/" + name : directory + "/" + name;
}

std::string shown(const std::string& path, const std::string& realAppDir) {
    if (path == realAppDir) return ".";
    // The slash test keeps siblings apart: with /srv/app as the app directory, /srv/app2/x stays
    // absolute.
    if (path.starts_with(realAppDir) && path[realAppDir.size()] == '/') return path.substr(realAppDir.size() + 1);
    return path;
}

std::string readLink(const std::string& path) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    target.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return target;
}

}  // namespace

Reached followLinks(const std::string& realAppDir, const std::string& name) {
    Reached reached;
    std::string at = realAppDir;
    std::deque<std::string> rest = components(name);
    while (!rest.empty()) {
        const std::string part = std::move(rest.front());
        rest.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            at = parentOf(at);
            continue;
        }
        const std::string next = joined(at, part);
        struct stat st {};
        // A component that lstat cannot find is appended like an ordinary one, so the result still
        // shows where the name leads.
        if (::lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            at = next;
            continue;
        }
        LinkStep step{shown(next, realAppDir), readLink(next)};
        const bool again = std::ranges::any_of(reached.links, [&](const LinkStep& s) { return s.link == step.link; });
        if (again || reached.links.size() == maxLinks) break;
        std::deque<std::string> target = components(step.target);
        // A relative target starts from the directory that holds the link, which `at` still names.
        if (step.target.starts_with('/')) at = "/";
        // With "v2/lib" as the target and "x" still to go, `rest` becomes "v2", "lib", "x".
        rest.insert(rest.begin(), target.begin(), target.end());
        reached.links.push_back(std::move(step));
    }
    reached.file = shown(at, realAppDir);
    return reached;
}

}  // namespace pack
