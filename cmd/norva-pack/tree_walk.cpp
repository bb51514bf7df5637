#include "tree_walk.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/limits.hpp"
#include "file_attributes.hpp"
#include "messages.hpp"

namespace pack {

namespace {

bool sameFile(const FileIdentity& a, const struct stat& st) { return a.device == st.st_dev && a.inode == st.st_ino; }

Failure systemFailure(const std::string& what) { return what + ": " + std::strerror(errno); }

struct ResolveFailure {
    int number;
    Failure text;
};

// realpath, as a string; a failure keeps its errno.
std::expected<std::string, ResolveFailure> resolve(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) {
        const int number = errno;
        return std::unexpected(ResolveFailure{number, path + ": " + std::strerror(number)});
    }
    return std::string(resolved.get());
}

bool isWithin(const std::string& path, const std::string& directory) {
    return directory == "/" || path == directory || (path.starts_with(directory) && path[directory.size()] == '/');
}

std::string readLink(const std::string& path) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    target.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return target;
}

// A directory's names, without "." and "..", sorted byte by byte.
Result<std::vector<std::string>> directoryNames(const std::string& path) {
    struct CloseDirectory {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };
    std::unique_ptr<DIR, CloseDirectory> dir(::opendir(path.c_str()));
    if (!dir) return std::unexpected(systemFailure("open directory " + path));
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    if (errno != 0) return std::unexpected(systemFailure("read directory " + path));
    std::sort(names.begin(), names.end());
    return names;
}

class TreeWalk {
public:
    TreeWalk(const std::string& appDir, std::string realAppDir, const PackOptions& options,
             const std::vector<FileIdentity>& excluded)
        : appDir_(appDir), realAppDir_(std::move(realAppDir)), options_(options), excluded_(excluded) {}

    // Visits `name` (relative to the app directory) and what it holds.
    Result<void> visit(const std::string& name) {
        const std::string path = appDir_ + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return std::unexpected(systemFailure(path));
        std::string linkTarget;
        const bool isLink = S_ISLNK(st.st_mode);
        if (isLink) {
            linkTarget = readLink(path);
            if (auto followed = followLink(name, path, linkTarget, st); !followed) return followed;
        }
        if (!S_ISDIR(st.st_mode) && std::ranges::any_of(excluded_, [&](auto& id) { return sameFile(id, st); })) {
            return {};
        }
        if (names_.size() >= static_cast<std::size_t>(nvpk::maxEntries)) return std::unexpected(messages::tooManyEntries());
        if (!options_.dropAttributes) {
            const auto attribute = attributeThatWouldBeLost(path);
            if (!attribute) return std::unexpected(attribute.error());
            if (!attribute->empty()) return std::unexpected(messages::attributeWouldBeLost(name, *attribute));
        }
        names_.push_back(name);
        if (!S_ISDIR(st.st_mode)) return {};

        // A directory met again below itself can only be reached through a
        // link: tar would descend into it without end.
        if (std::ranges::any_of(openDirectories_, [&](auto& id) { return sameFile(id, st); })) {
            return std::unexpected(messages::linkLoops(name, isLink ? linkTarget : name));
        }
        const auto children = directoryNames(path);
        if (!children) return std::unexpected(children.error());
        openDirectories_.push_back({st.st_dev, st.st_ino});
        for (const auto& child : *children) {
            if (auto visited = visit(name + "/" + child); !visited) return visited;
        }
        openDirectories_.pop_back();
        return {};
    }

    // Counts the directory at `path` as one the walk is inside.
    Result<void> enter(const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return std::unexpected(systemFailure(path));
        openDirectories_.push_back({st.st_dev, st.st_ino});
        return {};
    }

    std::vector<std::string> takeNames() { return std::move(names_); }

private:
    // Checks where the link at `path` leads and replaces `st` by what it
    // leads to, as tar --dereference stores it.
    Result<void> followLink(const std::string& name, const std::string& path, const std::string& target,
                            struct stat& st) {
        const auto resolved = resolve(path);
        if (!resolved) {
            if (resolved.error().number == ELOOP) return std::unexpected(messages::linkLoops(name, target));
            if (resolved.error().number == ENOENT || resolved.error().number == ENOTDIR) {
                return std::unexpected(messages::linkTargetMissing(name, target));
            }
            return std::unexpected(resolved.error().text);
        }
        if (!options_.followOutsideLinks && !isWithin(*resolved, realAppDir_)) {
            return std::unexpected(messages::linkLeavesApp(name, target));
        }
        if (::stat(path.c_str(), &st) != 0) return std::unexpected(systemFailure(path));
        return {};
    }

    const std::string& appDir_;
    const std::string realAppDir_;
    const PackOptions& options_;
    const std::vector<FileIdentity>& excluded_;
    std::vector<FileIdentity> openDirectories_;
    std::vector<std::string> names_;
};

}  // namespace

Result<std::vector<std::string>> listAppTree(const std::string& appDir, const PackOptions& options,
                                             const std::vector<FileIdentity>& excluded) {
    const auto realAppDir = resolve(appDir);
    if (!realAppDir) return std::unexpected(realAppDir.error().text);
    TreeWalk walk(appDir, *realAppDir, options, excluded);
    // A link back to the app directory loops as one to any directory
    // above it.
    if (auto entered = walk.enter(appDir); !entered) return std::unexpected(entered.error());
    for (const char* top : {"manifest.json", "rootfs"}) {
        if (auto visited = walk.visit(top); !visited) return std::unexpected(visited.error());
    }
    return walk.takeNames();
}

}  // namespace pack
