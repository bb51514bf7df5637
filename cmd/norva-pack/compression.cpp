#include "compression.hpp"

#include <sched.h>
#include <sys/sendfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <deque>

namespace pack {

const nvpk::ErrorKind gzipFailed{"gzip failed"};

namespace {

// More would hold more pieces in memory (two of them for each) than the
// rate they add is worth: tar reads the tree at a few hundred MB/s.
constexpr std::size_t maxParallelPieces = 8;

std::size_t processorsToUse() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int count = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return std::clamp<std::size_t>(static_cast<std::size_t>(count), 1, maxParallelPieces);
}

Status writeAll(int fd, const char* data, std::size_t size, const char* what) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(systemFailure(what));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

// Appends the whole of `from`, read from its start, to `to`.
Status append(int from, int to, std::vector<char>& buffer) {
    if (::lseek(from, 0, SEEK_SET) != 0) return fail(systemFailure("seek a compressed piece"));
    for (;;) {
        const ssize_t sent = ::sendfile(to, from, nullptr, std::size_t{1} << 30);
        if (sent > 0) continue;
        if (sent == 0) return {};
        if (errno == EINTR) continue;
        if (errno != EINVAL && errno != ENOSYS) return fail(systemFailure("write the package"));
        break;  // a kernel that cannot send between these files: copy
    }
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(systemFailure("read a compressed piece"));
        if (n == 0) return {};
        if (auto s = writeAll(to, buffer.data(), static_cast<std::size_t>(n), "write the package"); !s) return s;
    }
}

// The gzips at work, oldest first; any still running when it goes away
// (a failure) are ended.
class Pieces {
public:
    struct Running {
        pid_t pid;
        Descriptor member;
    };

    Pieces() = default;
    Pieces(const Pieces&) = delete;
    Pieces& operator=(const Pieces&) = delete;
    ~Pieces() {
        for (const Running& piece : running_) {
            ::kill(piece.pid, SIGKILL);
            waitFor(piece.pid);
        }
    }

    std::size_t size() const noexcept { return running_.size(); }
    void push(pid_t pid, Descriptor member) { running_.push_back({pid, std::move(member)}); }

    // Waits for the oldest piece and appends its member to `out`.
    Status finishOldest(int out, std::vector<char>& buffer) {
        Running piece = std::move(running_.front());
        running_.pop_front();
        if (const std::string end = describeEnd("gzip", waitFor(piece.pid)); !end.empty()) {
            return fail(Error(end, &gzipFailed));
        }
        return append(piece.member.get(), out, buffer);
    }

private:
    std::deque<Running> running_;
};

// Fills `piece` with up to pieceBytes of the archive; the bytes it took.
Result<std::size_t> readPiece(int archive, int piece, std::vector<char>& buffer, Progress& progress) {
    std::size_t filled = 0;
    while (filled < pieceBytes) {
        const ssize_t n = ::read(archive, buffer.data(), std::min(buffer.size(), pieceBytes - filled));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(systemFailure("read tar's output"));
        if (n == 0) break;
        const auto got = static_cast<std::size_t>(n);
        if (auto s = writeAll(piece, buffer.data(), got, "keep a piece of the archive"); !s) return fail(s.error());
        filled += got;
        progress.advance(got);
    }
    return filled;
}

}  // namespace

Status compressArchive(int archive, int out, int messages, const std::vector<std::string>& environment,
                       Progress& progress) {
    const std::size_t parallel = processorsToUse();
    std::vector<char> buffer(std::size_t{1} << 20);
    Pieces pieces;
    for (;;) {
        auto piece = makeMemoryFile("norva-pack-piece");
        if (!piece) return fail(piece.error());
        const auto filled = readPiece(archive, piece->get(), buffer, progress);
        if (!filled) return fail(filled.error());
        if (*filled == 0) break;
        if (pieces.size() == parallel) {
            if (auto s = pieces.finishOldest(out, buffer); !s) return s;
        }
        if (::lseek(piece->get(), 0, SEEK_SET) != 0) return fail(systemFailure("seek a piece of the archive"));
        auto member = makeMemoryFile("norva-pack-member");
        if (!member) return fail(member.error());
        const auto gzip = spawn({"gzip", "-6", "--no-name"}, {piece->get(), member->get(), messages}, environment);
        if (!gzip) return fail(gzip.error());
        pieces.push(*gzip, std::move(*member));
        if (*filled < pieceBytes) break;
    }
    while (pieces.size() > 0) {
        if (auto s = pieces.finishOldest(out, buffer); !s) return s;
    }
    return {};
}

}  // namespace pack
