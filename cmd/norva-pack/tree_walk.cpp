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
#include "link_chain.hpp"
#include "messages.hpp"

namespace pack {

namespace {

bool sameFile(const FileIdentity& a, const struct stat& st) { return a.device == st.st_dev && a.inode == st.st_ino; }

// tar's blocks: a header, and data padded to whole blocks.
constexpr std::uint64_t tarBlock = 512;

std::uint64_t paddedToBlocks(std::uint64_t bytes) { return (bytes + tarBlock - 1) / tarBlock * tarBlock; }

// What tar writes for one entry of the GNU format: a name that does not
// fit the header's 100 bytes comes first as a long-name entry of its own.
std::uint64_t archivedBytes(const std::string& name, const struct stat& st) {
    const std::size_t stored = name.size() + (S_ISDIR(st.st_mode) ? 1 : 0);
    std::uint64_t bytes = tarBlock;
    if (stored >= 100) bytes += tarBlock + paddedToBlocks(stored + 1);
    if (S_ISREG(st.st_mode)) bytes += paddedToBlocks(static_cast<std::uint64_t>(st.st_size));
    return bytes;
}

struct ResolveFailure {
    int number;
    Error error;
};

// realpath, as a string; a failure keeps its errno.
std::expected<std::string, ResolveFailure> resolve(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) {
        const int number = errno;
        return std::unexpected(ResolveFailure{number, Error(path + ": " + std::strerror(number))});
    }
    return std::string(resolved.get());
}

// The store's bounds on an entry's path and on each of its names, tested
// before the path is used: the system refuses paths longer than PATH_MAX
// in its own words.
Status checkNameLength(const std::string& name) {
    if (name.size() > nvpk::asSize(nvpk::maxPathLength)) return fail(messages::pathTooLong(name));
    const std::string_view last = std::string_view(name).substr(name.rfind('/') + 1);
    if (last.size() > nvpk::asSize(nvpk::maxNameElement)) return fail(messages::nameTooLong(last));
    return {};
}

bool isWithin(const std::string& path, const std::string& directory) {
    return directory == "/" || path == directory || (path.starts_with(directory) && path[directory.size()] == '/');
}

// A directory's names, without "." and "..", sorted byte by byte.
Result<std::vector<std::string>> directoryNames(const std::string& path) {
    struct CloseDirectory {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };
    std::unique_ptr<DIR, CloseDirectory> dir(::opendir(path.c_str()));
    if (!dir) return fail(systemFailure("open directory " + path));
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    if (errno != 0) return fail(systemFailure("read directory " + path));
    std::sort(names.begin(), names.end());
    return names;
}

class TreeWalk {
public:
    TreeWalk(const std::string& appDir, std::string realAppDir, const PackOptions& options,
             const std::vector<FileIdentity>& excluded)
        : appDir_(appDir), realAppDir_(std::move(realAppDir)), options_(options), excluded_(excluded) {}

    // Visits `name` (relative to the app directory) and what it holds.
    Status visit(const std::string& name) {
        if (auto length = checkNameLength(name); !length) return length;
        const std::string path = appDir_ + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return fail(systemFailure(path));
        if (S_ISLNK(st.st_mode)) {
            if (auto followed = followLink(name, path, st); !followed) return followed;
        }
        if (!S_ISDIR(st.st_mode) && std::ranges::any_of(excluded_, [&](auto& id) { return sameFile(id, st); })) {
            return {};
        }
        if (tree_.names.size() >= nvpk::asSize(nvpk::maxEntries)) return fail(messages::tooManyEntries());
        if (!options_.dropAttributes) {
            const auto attribute = attributeThatWouldBeLost(path);
            if (!attribute) return fail(attribute.error());
            if (!attribute->empty()) {
                return fail(messages::attributeWouldBeLost(followLinks(realAppDir_, name), *attribute));
            }
        }
        tree_.names.push_back(name);
        tree_.archiveBytes += archivedBytes(name, st);
        if (!S_ISDIR(st.st_mode)) return {};

        // A directory met again below itself can only be reached through a
        // link: tar would descend into it without end.
        if (std::ranges::any_of(openDirectories_, [&](auto& id) { return sameFile(id, st); })) {
            return fail(messages::linkLoops(followLinks(realAppDir_, name).links));
        }
        const auto children = directoryNames(path);
        if (!children) return fail(children.error());
        openDirectories_.push_back({st.st_dev, st.st_ino});
        for (const auto& child : *children) {
            if (auto visited = visit(name + "/" + child); !visited) return visited;
        }
        openDirectories_.pop_back();
        return {};
    }

    // Counts the directory at `path` as one the walk is inside.
    Status enter(const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return fail(systemFailure(path));
        openDirectories_.push_back({st.st_dev, st.st_ino});
        return {};
    }

    AppTree take() { return std::move(tree_); }

private:
    // Checks where the link at `path` leads and replaces `st` by what it
    // leads to, as tar --dereference stores it. A failure names every link
    // on the way.
    Status followLink(const std::string& name, const std::string& path, struct stat& st) {
        const auto resolved = resolve(path);
        if (!resolved) {
            const int number = resolved.error().number;
            if (number == ELOOP) return fail(messages::linkLoops(followLinks(realAppDir_, name).links));
            if (number == ENOENT || number == ENOTDIR) {
                return fail(messages::linkTargetMissing(followLinks(realAppDir_, name).links));
            }
            return fail(resolved.error().error);
        }
        if (!options_.followOutsideLinks && !isWithin(*resolved, realAppDir_)) {
            return fail(messages::linkLeavesApp(followLinks(realAppDir_, name).links));
        }
        if (::stat(path.c_str(), &st) != 0) return fail(systemFailure(path));
        return {};
    }

    const std::string& appDir_;
    const std::string realAppDir_;
    const PackOptions& options_;
    const std::vector<FileIdentity>& excluded_;
    std::vector<FileIdentity> openDirectories_;
    AppTree tree_;
};

}  // namespace

Result<AppTree> listAppTree(const std::string& appDir, const PackOptions& options,
                            const std::vector<FileIdentity>& excluded) {
    const auto realAppDir = resolve(appDir);
    if (!realAppDir) return fail(realAppDir.error().error);
    TreeWalk walk(appDir, *realAppDir, options, excluded);
    // A link back to the app directory loops as one to any directory
    // above it.
    if (auto entered = walk.enter(appDir); !entered) return fail(entered.error());
    for (const char* top : {"manifest.json", "rootfs"}) {
        if (auto visited = walk.visit(top); !visited) return fail(visited.error());
    }
    return walk.take();
}

}  // namespace pack
