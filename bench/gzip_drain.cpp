// Drains the gzip stream of a file and prints nothing but a failure: the
// decompression speed of the tool alone, for timing against other programs.
//
//   gzip_drain [--engine=fast|zlib] FILE

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/source.hpp"
#include "gzip/member_stream.hpp"
#include "testkit/zlib_inflate.hpp"

namespace {

// Returns 1 so that main can report a failure and exit in one statement, wrong usage included. The
// line goes out as plain bytes, so a % in a file name is not read as a format.
int failWith(const std::string& message) {
    const std::string line = "gzip_drain: " + message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool zlib = false;
    std::string_view path;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--engine=zlib") {
            zlib = true;
        } else if (arg == "--engine=fast") {
            zlib = false;
        } else if (path.empty()) {
            path = arg;
        } else {
            // A second operand empties the path again, so "a.gz b.gz" ends at the usage line with
            // neither file opened. An unknown option counts as an operand too: alone, it is taken
            // for the file name.
            path = {};
            break;
        }
    }
    if (path.empty()) return failWith("usage: gzip_drain [--engine=fast|zlib] FILE");

    const std::string file(path);
    int fd = -1;
    // Only an open interrupted by a signal is tried again; for other errors errno goes into the
    // message.
    do {
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return failWith(nvpk::systemError("open", file, errno).message());
    nvpk::FileSource source(fd, file);

    auto stream = zlib ? nvpk::GzipStream::open(source, nvpk::makeZlibInflateEngine())
                       : nvpk::GzipStream::open(source);
    if (!stream) return failWith("open gzip: " + stream.error().message());
    // The end of the stream arrives as an error from next(), and is the one way to exit with 0.
    for (;;) {
        const auto chunk = (*stream)->next();
        if (!chunk) {
            if (chunk.error().is(nvpk::endOfInput)) return 0;
            return failWith(chunk.error().message());
        }
        (*stream)->consume(chunk->size());
    }
}
