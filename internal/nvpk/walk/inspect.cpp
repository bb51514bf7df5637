#include "walk/inspect.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "base/limits.hpp"
#include "gzip/member_stream.hpp"
#include "manifest/decode.hpp"
#include "manifest/rules.hpp"
#include "tar/reader.hpp"
#include "walk/entry_name.hpp"
#include "walk/entry_tree.hpp"
#include "walk/messages.hpp"
#include "walk/package_path.hpp"

namespace nvpk {

namespace {

constexpr std::int64_t setIdBits = 06000;  // set-user-ID and set-group-ID

// Reads the manifest's data, at most maxManifestSize bytes of it, into
// room for the size its header declares (no larger than the limit).
Result<std::string> captureManifest(TarReader& tar, std::int64_t size) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(size, 0, maxManifestSize)));
    std::uint8_t chunk[16384];
    constexpr std::size_t limit = asSize(maxManifestSize);
    while (bytes.size() < limit) {
        const std::size_t want = std::min(sizeof chunk, limit - bytes.size());
        auto n = tar.read(std::span(chunk, want));
        if (!n) return fail(std::move(n.error()));
        if (*n == 0) break;
        bytes.append(reinterpret_cast<const char*>(chunk), *n);
    }
    return bytes;
}

// Linux creates no longer path or name element, and the set of entry paths
// stays bounded. Tested first, so that no rule quotes a name this long.
Status checkNameLength(std::string_view name) {
    if (name.ends_with('/')) name.remove_suffix(1);
    if (name.size() > asSize(maxPathLength)) return fail(walk_errors::pathTooLong(name));
    for (std::size_t begin = 0; begin <= name.size();) {
        const std::size_t end = std::min(name.find('/', begin), name.size());
        if (end - begin > asSize(maxNameElement)) return fail(walk_errors::nameElementTooLong(name.substr(begin, end - begin)));
        begin = end + 1;
    }
    return {};
}

// An entry's data for the sink: its declared size through the tar reader,
// never a byte more, so that a sparse file's unused stored data is passed
// over as it is without a sink. A failure is what the next header's read
// would report.
class TarEntryData final : public EntryData {
public:
    TarEntryData(TarReader& tar, std::int64_t size) : tar_(tar), left_(static_cast<std::uint64_t>(size)) {}

    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        if (left_ == 0 || out.empty()) return 0;
        auto n = tar_.read(out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left_))));
        if (!n) return fail(walk_errors::readArchive(std::move(n.error())));
        if (*n == 0) return fail(walk_errors::readArchive(unexpectedEndError()));
        left_ -= *n;
        return *n;
    }

private:
    TarReader& tar_;
    std::uint64_t left_;
};

// The manifest's data, captured by the walk before the sink sees it.
class CapturedData final : public EntryData {
public:
    explicit CapturedData(std::string_view bytes) : bytes_(bytes) {}

    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        const std::size_t n = std::min(out.size(), bytes_.size());
        std::copy_n(bytes_.begin(), n, out.begin());
        bytes_.remove_prefix(n);
        return n;
    }

private:
    std::string_view bytes_;
};

// The entry rules, in the order they are tested; the first that fails
// decides the message.
class Walk {
public:
    // At most one path more than the entry limit is ever held.
    explicit Walk(EntrySink* sink) : sink_(sink) { seenPaths_.reserve(asSize(maxEntries) + 1); }

    Status entry(const TarHeader& header, TarReader& tar) {
        if (auto ok = checkNameLength(header.name); !ok) return ok;
        auto path = safeName(header.name);
        if (!path) return fail(std::move(path.error()));
        auto [seen, fresh] = seenPaths_.insert(std::move(*path));
        const std::string& entryPath = *seen;
        if (!fresh) return fail(walk_errors::duplicatePath(entryPath));
        if (header.kind != tarkind::regular && header.kind != tarkind::directory) {
            return fail(walk_errors::unsupportedEntry(entryPath, header.kind));
        }
        // GNU tar and bsdtar make a directory of a file whose name ends in
        // "/" and read its data as headers.
        if (header.kind == tarkind::regular && header.name.ends_with('/')) {
            return fail(walk_errors::fileNamedAsDirectory(header.name));
        }
        if (auto ok = tree_.add(entryPath, header.kind == tarkind::regular); !ok) return ok;
        if ((header.mode & setIdBits) != 0) return fail(walk_errors::setIdForbidden(entryPath));
        // A file capability grants privileges as the set-ID bits do; other
        // attributes, ACLs and file flags are restored by extractors too.
        if (header.fileCapability) return fail(walk_errors::fileCapability(entryPath));
        if (header.extendedAttributes) return fail(walk_errors::extendedAttributes(entryPath));
        if (static_cast<std::uint64_t>(header.size) > asUnsigned(maxFileSize)) {
            return fail(walk_errors::fileTooLarge(entryPath));
        }
        if (++inspection_.Files > maxEntries) return fail(walk_errors::tooManyEntries());
        inspection_.Bytes += header.size;  // both bounded: no overflow
        if (inspection_.Bytes > maxExpandedSize) return fail(walk_errors::expandsBeyondLimit());
        if (entryPath == "manifest.json" && header.kind == tarkind::regular) {
            // What lies past the bytes read would be read by other readers.
            if (header.size > maxManifestSize) return fail(walk_errors::manifestTooLarge());
            auto bytes = captureManifest(tar, header.size);
            if (!bytes) return fail(std::move(bytes.error()));
            manifest_ = std::move(*bytes);
            if (sink_ != nullptr) {
                CapturedData data(manifest_);
                return sink_->entry(passed(entryPath, header), data);
            }
        }
        if (sink_ != nullptr) {
            TarEntryData data(tar, header.kind == tarkind::regular ? header.size : 0);
            return sink_->entry(passed(entryPath, header), data);
        }
        return {};
    }

    Result<Inspection> finish() {
        if (manifest_.empty()) return fail(walk_errors::manifestRequired());
        if (auto decoded = decodeManifest(manifest_, inspection_.Manifest); !decoded) {
            return fail(walk_errors::decodeManifest(std::move(decoded.error())));
        }
        if (auto valid = validateManifest(seenPaths_, inspection_.Manifest); !valid) {
            return fail(std::move(valid.error()));
        }
        return std::move(inspection_);
    }

private:
    static PassedEntry passed(std::string_view path, const TarHeader& header) {
        const bool directory = header.kind == tarkind::directory;
        return {path, directory, static_cast<std::uint32_t>(header.mode & 07777), directory ? 0 : header.size};
    }

    EntrySink* sink_;
    Inspection inspection_;
    PathSet seenPaths_;
    EntryTree tree_;
    std::string manifest_;
};

Result<Inspection> walkPackage(Result<std::unique_ptr<GzipStream>> gzip, EntrySink* sink) {
    if (!gzip) return fail(walk_errors::openGzip(std::move(gzip.error())));
    TarReader tar(**gzip);
    Walk walk(sink);
    for (;;) {
        auto header = tar.next();
        if (!header) {
            if (header.error().is(endOfInput)) break;
            return fail(walk_errors::readArchive(std::move(header.error())));
        }
        if (auto ok = walk.entry(*header, tar); !ok) return fail(std::move(ok.error()));
    }
    return walk.finish();
}

}  // namespace

Result<Inspection> inspectSource(ByteSource& package, EntrySink* sink) {
    return walkPackage(GzipStream::open(package), sink);
}

Result<Inspection> inspectSource(ByteSource& package, std::unique_ptr<InflateEngine> engine) {
    return walkPackage(GzipStream::open(package, std::move(engine)), nullptr);
}

Result<FileSource> openPackage(std::string_view path) {
    if (!hasPackageExtension(path)) return fail(walk_errors::badExtension());
    auto resolved = resolvePackagePath(path);
    if (!resolved) return fail(std::move(resolved.error()));
    return openLimited(*resolved);
}

Result<Inspection> Inspect(std::string_view path, OpenedHook afterOpen, EntrySink* sink) {
    auto file = openPackage(path);
    if (!file) return fail(std::move(file.error()));
    if (afterOpen != nullptr) afterOpen(file->descriptor());
    // The gzip stream inside inspectSource is released before the file.
    return inspectSource(*file, sink);
}

}  // namespace nvpk
