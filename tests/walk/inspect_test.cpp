// The walk over whole packages built in memory: entry rules in archive
// order, limits, the manifest's capture, and how the container layers'
// failures surface.
#include "walk/inspect.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/limits.hpp"
#include "gzip/member_stream.hpp"
#include "json/reader.hpp"
#include "testkit/gzip_builder.hpp"
#include "testkit/tar_builder.hpp"

namespace {

using namespace nvpk::testkit;
using Header = TarHeaderBuilder;

// A manifest that passes every rule, so a test that changes nothing else gets "ok". Its entrypoint
// /app/bin/run matches the entry rootfs/app/bin/run of the app's tree. Keep it under 512 bytes: it
// then fills one data block, and the cut at 1100 bytes in ArchiveEndForms still falls inside the
// second header.
const std::string goodManifest = R"({
  "format": "norvane.app/v1", "app_id": "a", "name": "n", "version": "1", "arch": "amd64",
  "entrypoint": ["/app/bin/run"], "runtime": {"profile": "r"}, "sandbox": {"profile": "s"}
})";

// A directory header, type '5'. The size stays 0 except where a test wants to see a directory with
// a size refused.
Header dir(std::string_view name, std::int64_t size = 0) { return Header(name, '5').size(size); }

// manifest.json, then the app's tree.
TarBuilder goodTar(const std::string& manifest = goodManifest) { return appTar(manifest); }

// Runs the walk without a sink, straight from memory. The tests that hand over a sink call
// inspectSource themselves and use this one for comparison.
nvpk::Result<nvpk::Inspection> inspect(const Bytes& package) {
    nvpk::MemorySource source(package);
    return nvpk::inspectSource(source);
}

// Folds success and failure into one string, so that a table can hold "ok" and error texts in the
// same column and a mismatch prints the real message.
std::string outcome(const Bytes& package) {
    auto r = inspect(package);
    return r ? "ok" : r.error().message();
}

// Directories count as files here: the five are manifest.json, rootfs/, rootfs/app/,
// rootfs/app/bin/ and rootfs/app/bin/run.
TEST(Walk, GoodPackageIsCounted) {
    auto r = inspect(gzip(goodTar().end().bytes()));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->Files, 5);
    // Only file data adds to the total: the manifest's text and the 10 bytes of
    // rootfs/app/bin/run. Headers and padding do not.
    EXPECT_EQ(r->Bytes, static_cast<std::int64_t>(goodManifest.size() + 10));
    EXPECT_EQ(r->Manifest.AppID, "a");
}

// Where a case breaks two rules, the expected message tells which is tested first. Together the
// rows fix this order: unsafe path, duplicate, then kind and tree, then setuid/setgid, file
// capability, size. No row sets kind against tree. No archive here holds a usable manifest, so a
// rule that failed to fire would show up as a later complaint and not as "ok".
TEST(Walk, EntryRulesInTheirOrder) {
    const struct {
        const char* what;
        // Held without its end marker, which the loop below adds to a copy.
        TarBuilder tar;
        // The type is printed as the decimal value of the header's type byte: '2' gives 50, '1'
        // gives 49, 'S' gives 83 and 'g' gives 103.
        const char* message;
    } cases[] = {
        {"leading ./", TarBuilder().file("./manifest.json", goodManifest), R"(unsafe path "./manifest.json")"},
        {"raw name quoted", TarBuilder().file("a\n/../b", ""), R"(unsafe path "a\n/../b")"},
        {"x/ then x", TarBuilder().header(dir("x/")).file("x", ""), R"(duplicate archive path "x")"},
        {"unsafe beats duplicate", TarBuilder().file("x", "").file("x//", ""), R"(unsafe path "x//")"},
        {"symlink", TarBuilder().header(Header("l", '2')), R"(unsupported archive entry "l" type 50)"},
        {"hard link", TarBuilder().header(Header("h", '1')), R"(unsupported archive entry "h" type 49)"},
        {"fifo", TarBuilder().header(Header("f", '6')), R"(unsupported archive entry "f" type 54)"},
        {"old sparse", TarBuilder().header(Header("s", 'S', Header::Layout::gnu)),
         R"(unsupported archive entry "s" type 83)"},
        {"global pax header", TarBuilder().header(Header("g", 'g')).file("manifest.json", ""),
         R"(unsupported archive entry "g" type 103)"},
        {"duplicate beats kind", TarBuilder().file("l", "").header(Header("l", '2')), R"(duplicate archive path "l")"},
        {"setuid", TarBuilder().header(Header("f").mode(04755)), R"(setuid/setgid entry forbidden: "f")"},
        {"setgid dir", TarBuilder().header(dir("d").mode(02755)), R"(setuid/setgid entry forbidden: "d")"},
        {"kind beats setuid", TarBuilder().header(Header("l", '2').mode(04755)),
         R"(unsupported archive entry "l" type 50)"},
        // The size is tested before the data, which need not be there.
        {"size over the limit", TarBuilder().header(Header("d").size(268435457)), R"(file too large: "d")"},
        {"setuid beats size", TarBuilder().header(Header("d").size(268435457).mode(06000)),
         R"(setuid/setgid entry forbidden: "d")"},
        {"entry below a file", TarBuilder().file("a", "").header(dir("a/b/")),
         R"(archive path "a/b" lies below the file "a")"},
        {"entry deep below a file", TarBuilder().file("a/b", "").file("a/b/c/d", ""),
         R"(archive path "a/b/c/d" lies below the file "a/b")"},
        {"file where a directory is implied", TarBuilder().file("m/x", "").file("m", ""),
         R"(file "m" stands where earlier entries imply a directory)"},
        {"directory where a directory is implied", TarBuilder().file("m/x", "").header(dir("m/")).file("z/", ""),
         R"(file named as a directory: "z/")"},
        {"names that only share a start", TarBuilder().file("a", "").file("ab/c", "").file("a.b", "").file("z/", ""),
         R"(file named as a directory: "z/")"},
        {"duplicate beats tree", TarBuilder().file("a", "").file("a", ""), R"(duplicate archive path "a")"},
        {"tree beats setuid", TarBuilder().file("a", "").header(Header("a/b").mode(04755)),
         R"(archive path "a/b" lies below the file "a")"},
        {"file capability", TarBuilder().pax('x', paxRecord("SCHILY.xattr.security.capability", "\x01")).file("f", ""),
         R"(file capabilities forbidden: "f")"},
        {"setid beats capability",
         TarBuilder().pax('x', paxRecord("SCHILY.xattr.security.capability", "\x01")).header(Header("f").mode(04755)),
         R"(setuid/setgid entry forbidden: "f")"},
        {"kind beats capability",
         TarBuilder().pax('x', paxRecord("LIBARCHIVE.xattr.security.capability", "AQ==")).header(Header("l", '2')),
         R"(unsupported archive entry "l" type 50)"},
        {"capability beats size",
         TarBuilder()
             .pax('x', paxRecord("LIBARCHIVE.xattr.security.capability", "AQ=="))
             .header(Header("d").size(268435457)),
         R"(file capabilities forbidden: "d")"},
        {"first offender decides", TarBuilder().file("ok", "").header(Header("l", '2')).file("./x", ""),
         R"(unsupported archive entry "l" type 50)"},
        {"entry failure before missing manifest", TarBuilder().file("a", "").file("/b", ""), R"(unsafe path "/b")"},
    };
    for (const auto& c : cases) {
        // The case is const and end() appends to the builder, so the marker goes onto a copy.
        TarBuilder tar = c.tar;
        EXPECT_EQ(outcome(gzip(tar.end().bytes())), c.message) << c.what;
    }
}

// A non-empty security.capability attribute, under either writer's key
// spelled exactly, is a file capability; any other record that extractors
// restore onto the file (attributes of any name or value, ACLs, flags) is
// refused too.
TEST(Walk, FileCapabilityAndAttributeRecords) {
    // cap_net_raw+ep as the kernel stores it (version 2, 20 bytes)
    const std::string cap("\x01\x00\x00\x02\x00\x20\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 20);
    // The message must name the file that the records apply to, which is the one added in the loop
    // below, and not the pax header that carries them.
    const char* attributes = R"(extended attributes forbidden: "rootfs/app/bin/ping")";
    const struct {
        // The raw text of one pax header, which may hold several records in a row; the repeated
        // key is tested that way.
        std::string records;
        const char* message;
    } cases[] = {
        {paxRecord("SCHILY.xattr.security.capability", cap), R"(file capabilities forbidden: "rootfs/app/bin/ping")"},
        {paxRecord("LIBARCHIVE.xattr.security.capability", "AQAAAgAgAAAAAAAAAAAAAAAAAAA="),
         R"(file capabilities forbidden: "rootfs/app/bin/ping")"},
        {paxRecord("SCHILY.xattr.security.capability", ""), attributes},
        // bsdtar and GNU tar --xattrs set the first value, tarfile keeps the last.
        {paxRecord("SCHILY.xattr.security.capability", cap) + paxRecord("SCHILY.xattr.security.capability", ""),
         "read archive: invalid tar header: repeated pax record"},
        // bsdtar decodes the escaped name to security.capability.
        {paxRecord("LIBARCHIVE.xattr.security%2Ecapability", "AQAAAgAgAAAAAAAAAAAAAAAAAAA="), attributes},
        {paxRecord("SCHILY.xattr.security.Capability", cap), attributes},
        {paxRecord("SCHILY.xattr.user.capability", cap), attributes},
        {paxRecord("SCHILY.xattr.trusted.overlay.opaque", "y"), attributes},
        {paxRecord("SCHILY.xattr.security.ima", "\x03\x02"), attributes},
        {paxRecord("SCHILY.xattr.security.selinux", "system_u:object_r:bin_t:s0"), attributes},
        {paxRecord("RHT.security.selinux", "system_u:object_r:bin_t:s0"), attributes},
        {paxRecord("SCHILY.acl.access", "user::rwx,group::r-x,other::r-x"), attributes},
        {paxRecord("SCHILY.acl.default", "user::rwx"), attributes},
        {paxRecord("SCHILY.fflags", "schg,sappnd"), attributes},
        // Other records of the dialect pass.
        {paxRecords({{"comment", "built by hand"}, {"mtime", "1.5"}}), "ok"},
    };
    for (const auto& c : cases) {
        // Starts from a complete package, because the last row expects "ok" and that needs a
        // manifest and its entrypoint.
        TarBuilder tar = goodTar();
        // The order matters: a pax 'x' header applies to the entry that follows it.
        tar.pax('x', c.records).file("rootfs/app/bin/ping", "x").end();
        EXPECT_EQ(outcome(gzip(tar.bytes())), c.message) << c.records;
    }
}

// A global header is refused for its kind in EntryRulesInTheirOrder. Here its own path record is
// unsafe, and the message shows that the name is tested before the kind and is taken from the
// record.
TEST(Walk, GlobalHeaderNamedUnsafelyReportsTheName) {
    TarBuilder tar;
    tar.metadata('g', paxRecord("path", "../x")).end();
    EXPECT_EQ(outcome(gzip(tar.bytes())), R"(unsafe path "../x")");
}

// Mode 01777 has the sticky bit 01000 but neither setuid 04000 nor setgid 02000, so the
// setuid/setgid rule must let it through.
TEST(Walk, StickyDirectoryBitPasses) {
    TarBuilder tar = goodTar();
    tar.header(dir("rootfs/tmp/").mode(01777)).end();
    EXPECT_EQ(outcome(gzip(tar.bytes())), "ok");
}

TEST(Walk, SizeLimitsPassAtTheLimitAndFailOneAbove) {
    // Sparse files that store nothing, so their declared sizes cost nothing.
    TarBuilder atFileLimit = goodTar();
    // 268435456 is 256 MiB, the largest size one file may declare. Together with the good
    // package's few bytes it stays well below the limit on the total.
    atFileLimit.declaredFile("big", 268435456).end();
    EXPECT_EQ(outcome(gzip(atFileLimit.bytes())), "ok");
    // One byte more is refused by the file's own limit, although the package's total would still
    // be allowed.
    TarBuilder overFileLimit = goodTar();
    overFileLimit.declaredFile("big", 268435457).end();
    EXPECT_EQ(outcome(gzip(overFileLimit.bytes())), R"(file too large: "big")");

    // What the good package already adds to the total: the manifest and the 10 bytes of the
    // entrypoint.
    const std::int64_t base = static_cast<std::int64_t>(goodManifest.size() + 10);
    TarBuilder atTotal = goodTar();
    // Three files at the file limit make 805306368 bytes, which leaves 268435456 up to the total
    // of 1073741824.
    for (int i = 0; i < 3; ++i) atTotal.declaredFile("d" + std::to_string(i), 268435456);
    // The last file is smaller by what the good package already holds, so the sum is exactly
    // 1073741824 and no single file is over its own limit.
    atTotal.declaredFile("last", 268435456 - base);
    // The marker goes onto a temporary copy, because atTotal gets one more file below.
    EXPECT_EQ(outcome(gzip(TarBuilder(atTotal).end().bytes())), "ok");
    // A single byte takes the sum to 1073741825. The file itself is tiny, so only the limit on the
    // total can refuse it.
    atTotal.declaredFile("one-more", 1).end();
    EXPECT_EQ(outcome(gzip(atTotal.bytes())), "package expands beyond limit 1073741824");
}

// The good package has 5 entries and the loop adds those numbered 5 to 4095, which makes exactly
// 4096. The numbers keep the names distinct, since a repeated name would fail as a duplicate
// first.
TEST(Walk, EntryCountLimit) {
    TarBuilder tar = goodTar();
    for (int i = 5; i < 4096; ++i) tar.header(dir("d" + std::to_string(i)));
    EXPECT_EQ(outcome(gzip(TarBuilder(tar).end().bytes())), "ok");

    // Entry 4097 is both one too many and badly named. The expected message shows that the name is
    // tested before the count.
    TarBuilder unsafeAfter = tar;
    unsafeAfter.header(dir("./x")).end();
    EXPECT_EQ(outcome(gzip(unsafeAfter.bytes())), R"(unsafe path "./x")");

    // The same position with a good name reaches the count and fails there.
    tar.header(dir("one-more")).end();
    EXPECT_EQ(outcome(gzip(tar.bytes())), "too many archive entries: limit 4096");
}

// Five archives that differ in what is wrong must all give the same message: a manifest of no
// bytes, a directory of that name and a file of that name below rootfs/ count as no manifest at
// all.
TEST(Walk, ManifestMustBeARootFileWithBytes) {
    const struct {
        const char* what;
        TarBuilder tar;
    } cases[] = {
        {"missing", TarBuilder().file("rootfs/app/bin/run", "")},
        {"empty", TarBuilder().file("manifest.json", "")},
        {"a directory", TarBuilder().header(dir("manifest.json/"))},
        {"not at the root", TarBuilder().file("rootfs/manifest.json", goodManifest)},
        {"empty archive", TarBuilder()},
    };
    for (const auto& c : cases) {
        TarBuilder tar = c.tar;
        EXPECT_EQ(outcome(gzip(tar.end().bytes())), "manifest.json is required") << c.what;
    }
    // A gzip stream that holds no tar bytes opens and reads as an empty archive. A package of no
    // bytes at all fails earlier, on opening the gzip, as ContainerFailuresCarryTheirPrefixes
    // shows.
    EXPECT_EQ(outcome(gzip(Bytes{})), "manifest.json is required") << "gzip of nothing";
}

// The manifest's own rules give messages without a prefix, while text that cannot be decoded is
// wrapped in "decode manifest: ". The first manifest also lacks app_id and the other fields, so
// its message shows that the format is tested before them.
TEST(Walk, ManifestFailuresComeAfterTheWalk) {
    TarBuilder tar = goodTar(R"({"format": "norvane.app/v2"})");
    EXPECT_EQ(outcome(gzip(tar.end().bytes())), R"(unsupported format "norvane.app/v2")");

    // Valid JSON, but an array where the manifest's object is expected, so it fails in decoding
    // and not in the rules on its values.
    auto r = inspect(gzip(goodTar("[1]").end().bytes()));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("decode manifest: ")) << r.error().message();
    // The wrapping keeps the decoder's error as its cause, so callers can still reach it.
    ASSERT_NE(r.error().cause(), nullptr);

    // The entrypoint is looked up among all entries, the later ones included.
    TarBuilder late;
    // The entrypoint /app/bin/run is found as rootfs/app/bin/run. The archive has no entries for
    // the directories above it and the file is empty; neither stops the package from passing.
    late.file("manifest.json", goodManifest).file("rootfs/app/bin/run", "").end();
    EXPECT_EQ(outcome(gzip(late.bytes())), "ok");
}

// A manifest entry over the limit is refused whole: other readers would
// read what lies past the bytes read.
TEST(Walk, ManifestOverOneMebibyteIsRefused) {
    // Filled up with spaces to exactly 1048576 bytes. JSON allows white space after the value, so
    // the text still decodes to the same manifest.
    std::string atLimit = goodManifest + std::string(nvpk::maxManifestSize - goodManifest.size(), ' ');
    EXPECT_EQ(outcome(gzip(goodTar(atLimit).end().bytes())), "ok");

    // One more space is enough to be refused, although the JSON before it is complete and valid.
    EXPECT_EQ(outcome(gzip(goodTar(atLimit + " ").end().bytes())), "manifest.json larger than limit 1048576");
    // Only the entry that is the manifest: a directory of that name, or a
    // large file named so elsewhere, is no manifest.
    TarBuilder elsewhere = goodTar();
    // The same text that is too long as the manifest passes here as an ordinary file, for which
    // only the far larger file limit holds.
    elsewhere.file("rootfs/manifest.json", atLimit + " ").end();
    EXPECT_EQ(outcome(gzip(elsewhere.bytes())), "ok");
}

// The prefix tells which layer failed: "open gzip: " for the first gzip header, "read archive: "
// once tar data is being read. The error's kind must still be found under the prefix, because
// callers ask for it with is().
TEST(Walk, ContainerFailuresCarryTheirPrefixes) {
    auto empty = inspect(Bytes{});
    ASSERT_FALSE(empty);
    EXPECT_TRUE(empty.error().message().starts_with("open gzip: "));
    EXPECT_TRUE(empty.error().is(nvpk::endOfInput)) << "recognised through the wrapping";

    // Sixteen bytes of plain text, long enough for a gzip header, so the failure is about what the
    // bytes are and not about their number.
    auto garbage = inspect(bytesOf("0123456789abcdef"));
    ASSERT_FALSE(garbage);
    EXPECT_TRUE(garbage.error().is(nvpk::invalidHeader));
    EXPECT_TRUE(garbage.error().message().starts_with("open gzip: "));

    // The gzip layer is sound here. Only the tar header's checksum is wrong, so the failure
    // belongs to the archive.
    TarBuilder badSum;
    badSum.header(Header("f").checksum(Header::Checksum::wrong)).end();
    auto sum = inspect(gzip(badSum.bytes()));
    ASSERT_FALSE(sum);
    EXPECT_TRUE(sum.error().message().starts_with("read archive: ")) << sum.error().message();
}

TEST(Walk, ManifestDataFailuresAreNotPrefixed) {
    // The manifest's data is cut short inside the first gzip member; the
    // failure is met while reading it.
    TarBuilder tar;
    // The header announces 4000 bytes, well within the manifest's limit, and only 100 follow.
    tar.header(Header("manifest.json").size(4000)).raw(std::string(100, ' '));
    auto r = inspect(gzip(tar.bytes()));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(nvpk::unexpectedEnd));
    // For any other file the same kind of cut does carry the prefix, as the cut in data in
    // ArchiveEndForms shows. The manual page lists this case as "inspect: <cause>".
    EXPECT_FALSE(r.error().message().starts_with("read archive: ")) << r.error().message();
}

// The archive may end with no marker or with a full one that only zeros follow. A single zero
// block, data after the marker, or a cut inside a header, data or padding is a failure.
TEST(Walk, ArchiveEndForms) {
    // goodTar() adds no marker, so the input simply stops after the last padded block.
    EXPECT_EQ(outcome(gzip(goodTar().bytes())), "ok") << "no marker at all";
    EXPECT_EQ(outcome(gzip(TarBuilder(goodTar()).zeroBlocks(1).bytes())),
              "read archive: invalid tar header: end-of-archive marker of one zero block")
        << "one zero block, then the end (GNU tar warns)";
    // Only zeros may follow the marker (GNU tar fills to 10240 bytes).
    EXPECT_EQ(outcome(gzip(TarBuilder(goodTar()).zeroBlocks(20).bytes())), "ok") << "a record's zero filler";
    // The first end() closes the archive. What comes after it is well formed, yet must not be
    // skipped in silence, since another reader could go on and extract it.
    TarBuilder trailing = goodTar();
    trailing.end().file("rootfs/app/bin/sh", "").end();
    EXPECT_EQ(outcome(gzip(trailing.bytes())), "read archive: data follows the end of the archive")
        << "a second archive after the marker";

    // A lone zero block followed by a header is neither a marker nor an entry. Only the prefix is
    // tested, so the rest of the wording is free to change.
    TarBuilder zeroThenHeader = goodTar();
    zeroThenHeader.zeroBlocks(1).file("x", "");
    EXPECT_TRUE(outcome(gzip(zeroThenHeader.bytes())).starts_with("read archive: "));

    // The last entry's 10 bytes of data begin 512 bytes before the end.
    const Bytes whole = goodTar().bytes();
    // GNU tar leaves the last file empty when its padding is cut short.
    EXPECT_EQ(outcome(gzip(prefix(whole, whole.size() - 1))), "read archive: unexpected end of input")
        << "cut in the padding";
    // Of the last 512-byte block, 512 - 502 = 10 bytes remain: the data is complete and all of its
    // padding is missing.
    EXPECT_EQ(outcome(gzip(prefix(whole, whole.size() - 502))), "read archive: unexpected end of input")
        << "cut where the padding begins";
    // Here 512 - 505 = 7 of the 10 data bytes remain.
    EXPECT_TRUE(outcome(gzip(prefix(whole, whole.size() - 505))).starts_with("read archive: ")) << "cut in data";
    // The manifest's header and its one data block take 1024 bytes, so 1100 bytes end 76 bytes
    // into the header of the next entry.
    EXPECT_TRUE(outcome(gzip(prefix(whole, 1100))).starts_with("read archive: ")) << "cut in a header";
}

// Gzip members in a row are read as one stream, and tar blocks may run across the joint. Each
// member's trailer is checked where the walk reads to its end.
TEST(Walk, GzipMembersAndTrailers) {
    const Bytes tar = goodTar().end().bytes();
    // A split inside a 512-byte block, across two members.
    const std::size_t cut = 1000;
    // Two complete gzip files, one after the other. The first ends at tar byte 1000, inside the
    // block from 512 to 1023.
    const Bytes split = concat({gzip(prefix(tar, cut)), gzip(std::span(tar).subspan(cut))});
    EXPECT_EQ(outcome(split), "ok");

    // The last member's trailer is checked even when it holds the whole
    // marker, and only zeros may follow it (bsdtar pads to 10240 bytes).
    const Bytes badLast = GzipMember(std::span(tar).subspan(cut)).trailerFlip(1).encode();
    EXPECT_EQ(outcome(concat({gzip(prefix(tar, cut)), badLast})), "read archive: gzip trailer checksum mismatch");
    const Bytes whole = gzip(tar);
    // Fills the package with zeros up to a multiple of 10240: a package of 400 bytes, say, gets
    // 9840 of them.
    EXPECT_EQ(outcome(concat({whole, Bytes(10240 - whole.size() % 10240, 0)})), "ok");
    // Bytes other than zeros are taken for the header of another member and fail on its magic
    // number. The prefix is "read archive: ", because the first member was opened long before.
    EXPECT_EQ(outcome(concat({whole, bytesOf("trailing junk bytes")})),
              "read archive: invalid gzip header: bad magic number");

    // A member the walk must read past is checked.
    const Bytes badFirst = GzipMember(prefix(tar, cut)).trailerFlip(1).encode();
    // The tar data is complete and correct, but its first 1000 bytes come from the member with the
    // altered trailer.
    auto r = inspect(concat({badFirst, gzip(std::span(tar).subspan(cut))}));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(nvpk::checksumMismatch));

    // Tar data that stops before a complete marker reads to the trailer.
    auto u = inspect(GzipMember(goodTar().bytes()).trailerFlip(0, 1).encode());
    ASSERT_FALSE(u);
    EXPECT_TRUE(u.error().is(nvpk::checksumMismatch));
    EXPECT_TRUE(u.error().message().starts_with("read archive: "));
}

TEST(Walk, LongNamesAreTestedInFull) {
    // 127 bytes, more than the 100 that a tar header's name field holds, so the full name can only
    // come from an extension header.
    const std::string longName = "rootfs/" + std::string(120, 'n');
    TarBuilder pax = goodTar();
    // The pax record replaces "short". The "/../" lies behind byte 127, so a test of a shortened
    // name would miss it.
    pax.pax('x', paxRecord("path", longName + "/../x")).file("short", "").end();
    EXPECT_EQ(outcome(gzip(pax.bytes())), "unsafe path \"" + longName + "/../x\"");

    TarBuilder gnu = goodTar();
    // The GNU form of a long name: an 'L' entry holds it and the next header takes it over. The
    // message must quote that name and not "short".
    gnu.longName('L', longName).header(Header("short", '2', Header::Layout::gnu)).end();
    EXPECT_EQ(outcome(gzip(gnu.bytes())), "unsupported archive entry \"" + longName + "\" type 50");
}

// Paths of at most 1024 bytes, which every extractor can write below its
// destination, and names of at most 255; the rule is tested before any
// other, and quotes only the start of the name.
TEST(Walk, NameLengthLimits) {
    // The path limit without a trailing "/", 1024 bytes, as the expected message below says.
    const auto limit = static_cast<std::size_t>(nvpk::maxPathLength);
    // Begins with 7 + 255 = 262 bytes. The loop adds "/" and up to 255 bytes at a time: 518, then
    // 774, then a last element of 1024 - 774 - 1 = 249 bytes, which lands on 1024 exactly. The
    // first element after rootfs/ is itself at the limit of 255.
    std::string at = "rootfs/" + std::string(255, 'e');
    while (at.size() < limit) at += "/" + std::string(std::min<std::size_t>(255, limit - at.size() - 1), 'p');
    at += "/";
    ASSERT_EQ(at.size(), limit + 1);  // the trailing "/" is not counted
    const struct {
        const char* what;
        std::string name;
        // The messages quote the first 64 bytes. For the long path that is "xrootfs/" with 8 bytes
        // and 56 of the 'e'. For the long element the quote starts at the element, not at the
        // path.
        std::string message;
    } cases[] = {
        {"both at their limits", at, "ok"},
        {"path one byte over", "x" + at,
         "entry path longer than 1024 bytes: \"xrootfs/" + std::string(56, 'e') + "\"..."},
        {"element one byte over", "rootfs/" + std::string(256, 'e') + "/../x",
         "entry name element longer than 255 bytes: \"" + std::string(64, 'e') + "\"..."},
    };
    for (const auto& c : cases) {
        TarBuilder tar = goodTar();
        // The record replaces the name "d". The entry is a directory, since a regular file whose
        // name ends in "/" would be refused.
        tar.pax('x', paxRecord("path", c.name)).header(dir("d")).end();
        EXPECT_EQ(outcome(gzip(tar.bytes())), c.message) << c.what;
    }
}

// Type '\0' is the regular file of the oldest tar format, which had no type for directories and
// marked them by a trailing "/". Had the first entry been taken for a file, it would be refused as
// a file named as a directory.
TEST(Walk, OldKindFollowsTheTrailingSlash) {
    TarBuilder tar = goodTar();
    tar.header(Header("rootfs/old-dir/", '\0', Header::Layout::old))
        .header(Header("rootfs/old-file", '\0', Header::Layout::old));
    tar.end();
    auto r = inspect(gzip(tar.bytes()));
    ASSERT_TRUE(r) << r.error().message();
    // The five entries of the good package and the two added here.
    EXPECT_EQ(r->Files, 7);
}

// GNU tar and bsdtar make a directory of a regular file named with a
// trailing "/" and read its data as headers; GNU tar alone skips the data
// of an old-kind directory whose size is not 0, and bsdtar a directory's.
TEST(Walk, FileNamedAsADirectoryIsRefused) {
    const char* refused = R"(file named as a directory: "rootfs/app/f/")";
    const struct {
        const char* what;
        // Holds just the one entry under test; the loop puts it behind a complete package.
        TarBuilder tar;
        // Messages with "read archive: " come from the tar layer, which refuses a size on a
        // directory before the walk's own rules see the entry.
        const char* message;
    } cases[] = {
        {"regular file with data", TarBuilder().entry(Header("rootfs/app/f/").size(3), "abc"), refused},
        {"empty regular file", TarBuilder().header(Header("rootfs/app/f/")), refused},
        {"old kind with a size", TarBuilder().header(Header("rootfs/app/f/", '\0', Header::Layout::old).size(50)),
         "read archive: invalid tar header: size on a directory"},
        {"old kind without one", TarBuilder().header(Header("rootfs/app/f/", '\0', Header::Layout::old)), "ok"},
        {"a directory with a size", TarBuilder().header(dir("rootfs/app/f/", 50)),
         "read archive: invalid tar header: size on a directory"},
        {"setuid after it", TarBuilder().header(Header("rootfs/app/f/").mode(04755)), refused},
    };
    for (const auto& c : cases) {
        TarBuilder tar = goodTar();
        // The case's bytes are appended as they are, without a marker between, so the entry reads
        // as the next one of the same archive. The row that expects "ok" needs the manifest and
        // entrypoint in front of it.
        tar.raw(std::string(c.tar.bytes().begin(), c.tar.bytes().end()));
        EXPECT_EQ(outcome(gzip(tar.end().bytes())), c.message) << c.what;
    }
}

}  // namespace

// What a sink is handed, and that it changes no outcome.
class RecordingSink final : public nvpk::EntrySink {
public:
    // Takes the path at which entry() fails, written as the walk hands it over, so a directory is
    // named without its trailing "/".
    explicit RecordingSink(std::string failAt = "") : failAt_(std::move(failAt)) {}

    // Reads the entry's data to its end, notes one line about it, and only then fails if this is
    // the chosen path. The refused entry is therefore part of seen.
    nvpk::Status entry(const nvpk::PassedEntry& entry, nvpk::EntryData& data) override {
        std::string bytes;
        std::uint8_t chunk[7];  // small, so that reads stop inside blocks
        for (;;) {
            auto n = data.read(chunk);
            // Passes the read's own error on unchanged. Wrapping it here would make the outcome
            // with a sink differ from the one without.
            if (!n) return nvpk::fail(std::move(n.error()));
            if (*n == 0) break;
            bytes.append(reinterpret_cast<const char*>(chunk), *n);
        }
        // One line holds the path, with "/" added for a directory, then the permissions in
        // decimal, the declared size and the number of bytes really read. The last two must agree.
        seen.push_back(std::string(entry.path) + (entry.directory ? "/ " : " ") + std::to_string(entry.permissions) +
                       " " + std::to_string(entry.size) + " " + std::to_string(bytes.size()));
        if (entry.path == failAt_) return nvpk::fail("sink refused " + failAt_);
        return {};
    }

    // One line for each entry handed over, in the order of the calls.
    std::vector<std::string> seen;

private:
    std::string failAt_;
};

TEST(Walk, SinkSeesEachPassedEntryWithItsDataInArchiveOrder) {
    TarBuilder tar = goodTar();
    // Mode 01750 is 512 + 488 = 1000 in decimal, which shows that the sticky bit is kept in the
    // permissions. The second file stores nothing, yet must read as 5000 bytes.
    tar.header(Header("rootfs/app/odd", '0').mode(01750).size(3)).data("abc").declaredFile("rootfs/app/holes", 5000);
    const Bytes package = gzip(tar.end().bytes());
    RecordingSink sink;
    nvpk::MemorySource source(package);
    const auto r = nvpk::inspectSource(source, &sink);
    ASSERT_TRUE(r) << r.error().message();
    // 420 is mode 0644 in decimal. The manifest is handed over like any other file, with all its
    // data, although the walk needs that data for itself.
    const std::vector<std::string> expected = {
        "manifest.json 420 " + std::to_string(goodManifest.size()) + " " + std::to_string(goodManifest.size()),
        "rootfs/ 420 0 0",
        "rootfs/app/ 420 0 0",
        "rootfs/app/bin/ 420 0 0",
        "rootfs/app/bin/run 420 10 10",
        "rootfs/app/odd 1000 3 3",
        "rootfs/app/holes 420 5000 5000",
    };
    EXPECT_EQ(sink.seen, expected);
    // The walk with a sink must count the same entries as the walk without one.
    EXPECT_EQ(r->Files, inspect(package)->Files);
}

// Each package fails at another stage: a duplicate entry during the walk, data cut short while the
// sink reads it, and a bad manifest after the sink has seen all entries.
TEST(Walk, SinkChangesNoOutcomeAndItsFailureEndsTheWalk) {
    TarBuilder refusedLater = goodTar();
    refusedLater.file("rootfs/app/a", "a").file("rootfs/app/a", "again").end();
    const Bytes whole = goodTar().end().bytes();
    // For the second package, 1024 bytes take off the end marker and 507 more leave 5 of the last
    // file's 10 data bytes.
    for (const Bytes& package : {gzip(refusedLater.bytes()), gzip(prefix(whole, whole.size() - 1024 - 507)),
                                 gzip(goodTar(R"({"format": "x"})").end().bytes())}) {
        RecordingSink sink;
        nvpk::MemorySource source(package);
        const auto with = nvpk::inspectSource(source, &sink);
        ASSERT_FALSE(with);
        // The same package is walked again without a sink, and both messages must be equal to the
        // letter.
        EXPECT_EQ(with.error().message(), outcome(package));
    }
    // The path of the third entry, after manifest.json and rootfs.
    RecordingSink failing("rootfs/app");
    const Bytes good = gzip(goodTar().end().bytes());
    nvpk::MemorySource source(good);
    const auto r = nvpk::inspectSource(source, &failing);
    ASSERT_FALSE(r);
    // The sink's message comes back as it was given, without a prefix from the walk.
    EXPECT_EQ(r.error().message(), "sink refused rootfs/app");
    // The third entry is noted before it is refused, and nothing is handed over after it.
    EXPECT_EQ(failing.seen.size(), 3u);
}
