/*
 * Takes a package from its path to a checked manifest in one forward pass. Inspect tests the
 * extension, makes the path absolute, opens the file and hands it to inspectSource, which puts a
 * tar reader over a gzip stream. Each header goes to Walk::entry, which applies the rules, records
 * the path and captures the manifest while the reader still stands at its data. Once the archive
 * has ended, Walk::finish decodes the manifest and checks it against the recorded paths. The first
 * failure ends the walk.
 */
#include "inspect.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "gzip_stream.hpp"
#include "path.hpp"
#include "quote.hpp"
#include "tar_reader.hpp"
#include "unicode_tables.hpp"
#include "utf8.hpp"

namespace nvpk {

namespace {

constexpr std::uint8_t kindRegular = '0';
constexpr std::uint8_t kindDirectory = '5';
constexpr std::int64_t setIdBits = 06000;  // set-user-ID and set-group-ID

// The text from the last "." of the final path element to the end; empty
// when the final element has none.
std::string_view extension(std::string_view path) {
    // Searching from the end lets a slash stop it: "a.b/c" has no extension, "x.tar.nvpk" has
    // ".nvpk", and a file named just ".nvpk" counts as having one.
    for (std::size_t i = path.size(); i > 0; --i) {
        const char c = path[i - 1];
        if (c == '/') break;
        if (c == '.') return path.substr(i - 1);
    }
    return {};
}

std::string lowerCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        for (char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        return out;
    }
    // Letters beyond ASCII span several bytes, so the text is decoded and lowered one rune at a
    // time, and the result may differ in length from the input.
    for (std::size_t i = 0; i < text.size();) {
        const utf8::Rune r = utf8::decode(text, i);
        utf8::append(out, unicode::simpleLower(r.value));
        i += r.length;
    }
    return out;
}

// The working directory: PWD when it is absolute and names the same
// directory as ".", else the system's answer.
Result<std::string> workingDirectory() {
    if (const char* pwd = std::getenv("PWD"); pwd != nullptr && pwd[0] == '/') {
        struct stat viaPwd {}, viaDot {};
        // Equal device and inode numbers prove that both names lead to one directory; a stale PWD
        // fails here and getcwd decides.
        if (::stat(pwd, &viaPwd) == 0 && ::stat(".", &viaDot) == 0 && viaPwd.st_dev == viaDot.st_dev &&
            viaPwd.st_ino == viaDot.st_ino) {
            return std::string(pwd);
        }
    }
    std::string buffer(256, '\0');
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            buffer.resize(std::char_traits<char>::length(buffer.data()));
            return buffer;
        }
        // A path too long for the buffer doubles it and tries again (256, 512, 1024 and so on); an
        // interrupted call is repeated with the same size.
        if (errno == ERANGE) {
            buffer.resize(buffer.size() * 2);
        } else if (errno != EINTR) {
            return fail(Error(std::string("getcwd: ") + std::strerror(errno)));
        }
    }
}

Result<std::string> resolve(std::string_view path) {
    if (path.starts_with('/')) return cleanPath(path);
    auto cwd = workingDirectory();
    if (!cwd) return fail(std::move(cwd.error()));
    // A working directory of "/" yields a doubled slash here, which is left to cleanPath.
    cwd->push_back('/');
    cwd->append(path);
    return cleanPath(*cwd);
}

// Reads the manifest's data, at most maxManifestSize bytes of it; memory
// grows with what the entry holds, not with the limit.
Result<std::string> captureManifest(TarReader& tar) {
    std::string bytes;
    std::uint8_t chunk[16384];
    while (bytes.size() < maxManifestSize) {
        // The last read is cut to what remains below the limit, so the text never grows past
        // maxManifestSize.
        const std::size_t want = std::min(sizeof chunk, maxManifestSize - bytes.size());
        auto n = tar.read(std::span(chunk, want));
        if (!n) return fail(std::move(n.error()));
        if (*n == 0) break;
        bytes.append(reinterpret_cast<const char*>(chunk), *n);
    }
    return bytes;
}

// The entry rules, in the order they are tested; the first that fails
// decides the message.
class Walk {
public:
    // At most one path more than the entry limit is ever held.
    Walk() { seenPaths_.reserve(maxEntries + 1); }

    Status entry(const TarHeader& header, TarReader& tar) {
        auto path = safeName(header.name);
        if (!path) return fail(std::move(path.error()));
        // The path is recorded before the later rules run, so a repeated path is reported as a
        // duplicate even if its type or mode is also refused. The name was moved into the set and
        // is read back from there.
        auto [seen, fresh] = seenPaths_.insert(std::move(*path));
        const std::string& entryPath = *seen;
        if (!fresh) return fail("duplicate archive path " + quote(entryPath));
        if (header.kind != kindRegular && header.kind != kindDirectory) {
            return fail("unsupported archive entry " + quote(entryPath) + " type " + std::to_string(header.kind));
        }
        if ((header.mode & setIdBits) != 0) return fail("setuid/setgid entry forbidden: " + quote(entryPath));
        // Were the size negative, the cast would make it huge (-1 becomes 2^64 - 1), so one
        // comparison refuses both ends.
        const auto size = static_cast<std::uint64_t>(header.size);
        if (size > maxFileSize) return fail("file too large: " + quote(entryPath));
        // Counting comes first: entry 4096 passes and entry 4097 fails. Directories count too.
        if (++inspection_.Files > maxEntries) {
            return fail("too many archive entries: limit " + std::to_string(maxEntries));
        }
        // The sum before this line is at most 1073741824 and the size at most 268435456.
        inspection_.Bytes += header.size;  // both bounded: no overflow
        if (inspection_.Bytes > maxExpandedSize) {
            return fail("package expands beyond limit " + std::to_string(maxExpandedSize));
        }
        // The data must be read now, before the walk asks for the next header. The duplicate rule
        // means this happens at most once.
        if (entryPath == "manifest.json") {
            auto bytes = captureManifest(tar);
            if (!bytes) return fail(std::move(bytes.error()));
            manifest_ = std::move(*bytes);
        }
        return {};
    }

    Result<Inspection> finish() {
        // Empty covers both an archive without the entry and an entry without data.
        if (manifest_.empty()) return fail("manifest.json is required");
        if (auto decoded = decodeManifest(manifest_, inspection_.Manifest); !decoded) {
            return fail(Error::wrap("decode manifest: ", std::move(decoded.error())));
        }
        // Needs the complete set of paths, so it can't run before the last entry has been walked.
        if (auto valid = validateManifest(seenPaths_, inspection_.Manifest); !valid) {
            return fail(std::move(valid.error()));
        }
        // Moves the result out, so finish is good for one call.
        return std::move(inspection_);
    }

private:
    Inspection inspection_;
    PathSet seenPaths_;
    std::string manifest_;
};

}  // namespace

bool hasPackageExtension(std::string_view path) { return lowerCase(extension(path)) == ".nvpk"; }

Result<FileSource> openLimited(const std::string& path) {
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) return FileSource(fd, path);
        if (errno != EINTR) return fail(systemError("open", path, errno));
    }
}

Result<Inspection> inspectSource(ByteSource& package, InflateEngineKind engine) {
    auto gzip = GzipStream::open(package, engine);
    if (!gzip) return fail(Error::wrap("open gzip: ", std::move(gzip.error())));
    // The reader works on the gzip stream by reference; being declared later, it is destroyed
    // first.
    TarReader tar(**gzip);
    Walk walk;
    for (;;) {
        auto header = tar.next();
        if (!header) {
            // Just this kind of error means a normal end; another failure to read a header fails
            // the package.
            if (header.error().is(endOfInput)) break;
            return fail(Error::wrap("read archive: ", std::move(header.error())));
        }
        if (auto ok = walk.entry(*header, tar); !ok) return fail(std::move(ok.error()));
    }
    return walk.finish();
}

Result<Inspection> Inspect(std::string_view path, OpenedHook afterOpen) {
    // Tested on the path as given, before the file system is touched.
    if (!hasPackageExtension(path)) return fail("package extension must be .nvpk");
    auto resolved = resolve(path);
    if (!resolved) return fail(std::move(resolved.error()));
    auto file = openLimited(*resolved);
    if (!file) return fail(std::move(file.error()));
    if (afterOpen != nullptr) afterOpen();
    // The gzip stream inside inspectSource is released before the file.
    return inspectSource(*file);
}

}  // namespace nvpk
