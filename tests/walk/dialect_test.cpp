// Forms that passed the walk and then unpacked otherwise in GNU tar, bsdtar
// or Python's tarfile, each beside its twin in the nearest form that real
// archivers write: the form is refused, the twin passes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "base/limits.hpp"
#include "gzip/member_stream.hpp"
#include "testkit/gzip_builder.hpp"
#include "testkit/tar_builder.hpp"
#include "walk/inspect.hpp"

namespace {

using namespace nvpk::testkit;
using namespace std::string_literals;
using Header = TarHeaderBuilder;
using Layout = Header::Layout;

// Both halves of a pair carry this one manifest, so a difference in outcome comes from the tar or
// gzip bytes around it.
const std::string manifest =
    R"({"format": "norvane.app/v1", "app_id": "a", "name": "n", "version": "1", "arch": "amd64",
  "entrypoint": ["/app/bin/run"], "runtime": {"profile": "r"}, "sandbox": {"profile": "s"}})";

// The archive is left open: callers append entries and then call end(), or leave the end marker
// out, as the row on a cut inside padding does.
TarBuilder app() { return appTar(manifest); }

// Built from the iterator range, so the length comes from the bytes and the NULs that fill tar
// blocks are kept. Going through a C string would stop at the first one.
std::string toString(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// Puts the entries after the app's own. They must come without an end marker, because one is added
// here after them, and a second in front of it would close the archive early.
Bytes package(const TarBuilder& entries) {
    return gzip(TarBuilder(app()).raw(toString(entries.bytes())).end().bytes());
}

// A header first in the archive, then the app.
Bytes packageAfter(const Header& first) {
    // Here the app's archive brings the end marker. The header must declare no data, since the
    // bytes straight after it are the app's first header and would be taken for its content.
    return gzip(TarBuilder().header(first).raw(toString(TarBuilder(app()).end().bytes())).bytes());
}

// Folds success and failure into one string, so a test can compare the whole message and not
// merely that the package was refused.
std::string outcome(const Bytes& bytes) {
    nvpk::MemorySource source(bytes);
    const auto r = nvpk::inspectSource(source);
    return r ? "ok" : r.error().message();
}

// The prefix shared by refusals of a single header. Rows refused for their path, their gzip header
// or an early end spell out the full message instead.
std::string header(std::string_view what) { return "read archive: invalid tar header: " + std::string(what); }

// A file header whose checksum field is written as given around the
// block's sum, in six digits.
Header withChecksum(Header h, std::string_view tail) {
    // Takes the header by value, so the caller's copy keeps its ordinary checksum.
    auto block = h.block();
    // Tar defines the sum with the checksum field itself read as eight blanks. Without this step
    // the digits already in the block would be counted, and the header would fail for a wrong sum
    // instead of for the form of its field.
    std::fill_n(block.begin() + tarfield::checksum, 8, ' ');
    unsigned sum = 0;
    for (const auto b : block) sum += b;
    char digits[8];
    // Six digits are enough: 512 bytes of 255 add up to 130560, which is 377000 in octal.
    std::snprintf(digits, sizeof digits, "%06o", sum);
    // The conversion from digits stops at the NUL snprintf wrote, leaving six characters, and a
    // tail of two fills the field of eight. The tail may hold a NUL of its own, which is why
    // callers pass literals with the s suffix.
    return h.rawChecksum(std::string(digits) + std::string(tail));
}

// Builds a path of exactly the given length from components of at most 200 bytes, so that only the
// total length is unusual. For 1024, the 10 bytes of the start grow by 201 five times to 1015, and
// a last slash with 8 letters completes it. A length below 10 gives the start unchanged.
std::string pathOf(std::size_t length) {
    std::string path = "rootfs/app";
    while (path.size() < length) path += "/" + std::string(std::min<std::size_t>(200, length - path.size() - 1), 'p');
    return path;
}

// One refused form and its accepted neighbour, both as complete compressed packages ready for
// outcome().
struct Family {
    const char* what;
    Bytes refused;
    // The entire expected message, compared for equality, so a package refused by some other rule
    // fails the test.
    std::string message;
    Bytes twin;  // the nearest accepted form
};

// Builds the table of pairs. The rest of a refused package has to be acceptable, or an earlier
// rule would answer in place of the one under test; the twin shows that it is.
std::vector<Family> families() {
    // Above the 2097151 that seven octal digits can hold, and above the signed 32-bit maximum, yet
    // below 2^32. Such an id needs a pax record or base-256, and the twins show that both are
    // accepted.
    const std::int64_t largeId = 3000000000;
    // Each call makes a new header, so a field set for one row does not leak into another.
    const auto file = [](std::string_view name = "rootfs/app/x") { return Header(name); };
    const Bytes whole = package(TarBuilder().file("rootfs/app/x", "data"));
    // Limits are approached from both sides where possible: uid 4294967296 is refused and
    // 4294967294 passes. In the padding row, the 4 bytes of data leave 508 of padding, so cutting
    // 100 ends the input inside it, while its twin stops at the block boundary and passes with no
    // end marker.
    return {
        {"an old-kind directory renamed by a pax path without a slash",
         package(TarBuilder()
                     .pax('x', paxRecord("path", "rootfs/app/x"))
                     .header(Header("rootfs/app/x/", '\0', Layout::old))),
         header("metadata header before an entry of another layout"),
         package(TarBuilder().header(Header("rootfs/app/x/", '\0', Layout::old)))},
        {"an old-kind directory renamed by a long name without a slash",
         package(TarBuilder().longName('L', "rootfs/app/x").header(Header("rootfs/app/x/", '\0', Layout::old))),
         header("metadata header before an entry of another layout"),
         package(TarBuilder().longName('L', "rootfs/app/x/").header(Header("x/", '5', Layout::gnu)))},
        {"a pax keyword led by a blank",
         package(TarBuilder().pax('x', paxRecord(" size", "0")).file("rootfs/app/x", "")),
         header("malformed pax record"),
         package(TarBuilder().pax('x', paxRecord("size", "0")).file("rootfs/app/x", ""))},
        {"a checksum field with a byte after its NUL", package(TarBuilder().header(withChecksum(file(), "\0X"s))),
         header("malformed checksum field"), package(TarBuilder().header(withChecksum(file(), "\0 "s)))},
        {"a pax size on a directory",
         package(TarBuilder().pax('x', paxRecord("size", "512")).header(Header("rootfs/d/", '5'))),
         header("pax record for a regular file on another kind of entry"),
         package(TarBuilder().pax('x', paxRecord("size", "0")).file("rootfs/app/x", ""))},
        {"an old header with bytes at 329-344",
         package(TarBuilder().header(Header("rootfs/app/x", '\0', Layout::old).field(tarfield::devMajor, "\x01"))),
         header("malformed devmajor field"),
         package(TarBuilder().header(Header("rootfs/app/x", '\0', Layout::old).octal(tarfield::devMajor, 8, 0)))},
        {"a pax uname over another header uname",
         package(TarBuilder().pax('x', paxRecord("uname", "root")).header(file().text(265, 32, "app"))),
         header("pax uname record differs from the header"),
         package(TarBuilder().pax('x', paxRecord("uname", "root")).header(file().text(265, 32, "root")))},
        {"a pax uid beside an owner name",
         package(TarBuilder().pax('x', paxRecord("uid", std::to_string(largeId))).header(file().text(265, 32, "root"))),
         header("pax uid record beside a uname in the header"),
         package(TarBuilder().pax('x', paxRecord("uid", std::to_string(largeId))).header(file()))},
        {"a pax uid over another header uid",
         package(TarBuilder().pax('x', paxRecord("uid", "0")).header(file().octal(tarfield::uid, 8, 1000))),
         header("pax uid record differs from the header"),
         package(TarBuilder().pax('x', paxRecord("uid", std::to_string(largeId))).header(file()))},
        {"an id of 2^32", package(TarBuilder().header(file().base256(tarfield::uid, 8, 4294967296))),
         header("uid field out of range"), package(TarBuilder().header(file().base256(tarfield::uid, 8, 4294967294)))},
        {"a negative id in base-256", package(TarBuilder().header(file().base256(tarfield::gid, 8, -2))),
         header("gid field out of range"), package(TarBuilder().header(file().base256(tarfield::gid, 8, largeId)))},
        {"owner names in an old header",
         package(TarBuilder().header(Header("rootfs/app/x", '\0', Layout::old).text(265, 32, "root"))),
         header("bytes in the owner names of an old header"),
         package(TarBuilder().header(Header("rootfs/app/x", '\0', Layout::old)))},
        {"an entry below a file", package(TarBuilder().file("rootfs/app/x", "").file("rootfs/app/x/y", "")),
         R"(archive path "rootfs/app/x/y" lies below the file "rootfs/app/x")",
         package(TarBuilder().header(Header("rootfs/app/x/", '5')).file("rootfs/app/x/y", ""))},
        {"a file where a directory is implied", package(TarBuilder().file("rootfs/m/x", "").file("rootfs/m", "")),
         R"(file "rootfs/m" stands where earlier entries imply a directory)",
         package(TarBuilder().file("rootfs/m/x", "").header(Header("rootfs/m/", '5')))},
        {"a reserved gzip flag bit", GzipMember(TarBuilder(app()).end().bytes()).flags(0x20).encode(),
         "open gzip: invalid gzip header: reserved flag bits 32",
         GzipMember(TarBuilder(app()).end().bytes()).flags(0x01).encode()},
        {"a byte after a number's terminator in the first header",
         packageAfter(Header("rootfs/z/", '5').field(tarfield::mode, "000755 X")), header("malformed mode field"),
         packageAfter(Header("rootfs/z/", '5').field(tarfield::mode, "000755 \0"s))},
        {"a mode in base-256", package(TarBuilder().header(file().base256(tarfield::mode, 8, 0755))),
         header("malformed mode field"), package(TarBuilder().header(file().mode(0755)))},
        {"an end inside the last entry's padding",
         gzip(prefix(TarBuilder(app()).file("rootfs/app/x", "data").bytes(),
                     TarBuilder(app()).file("rootfs/app/x", "data").bytes().size() - 100)),
         "read archive: unexpected end of input", gzip(TarBuilder(app()).file("rootfs/app/x", "data").bytes())},
        {"a pax mtime of 2^63 - 1",
         package(TarBuilder().pax('x', paxRecord("mtime", "9223372036854775807")).file("rootfs/app/x", "")),
         header("malformed pax mtime record"),
         package(TarBuilder().pax('x', paxRecord("mtime", "1700000000.5")).file("rootfs/app/x", ""))},
        {"a pax mtime with a sign", package(TarBuilder().pax('x', paxRecord("mtime", "+5")).file("rootfs/app/x", "")),
         header("malformed pax mtime record"),
         package(TarBuilder().pax('x', paxRecord("mtime", "5")).file("rootfs/app/x", ""))},
        {"an empty pax mtime", package(TarBuilder().pax('x', paxRecord("mtime", "")).file("rootfs/app/x", "")),
         header("empty pax mtime record"),
         package(TarBuilder().pax('x', paxRecord("mtime", "0")).file("rootfs/app/x", ""))},
        {"a path of 4096 bytes", package(TarBuilder().pax('x', paxRecord("path", pathOf(4096))).file("f", "")),
         "entry path longer than 1024 bytes: \"" + pathOf(4096).substr(0, 64) + "\"...",
         package(TarBuilder().pax('x', paxRecord("path", pathOf(nvpk::maxPathLength))).file("f", ""))},
        {"a link name on a file", package(TarBuilder().header(file().text(157, 100, "/etc/passwd"))),
         header("link name on an entry that is not a link"), whole},
        {"a link name on a directory", package(TarBuilder().header(Header("rootfs/d/", '5').text(157, 100, "/etc"))),
         header("link name on an entry that is not a link"), package(TarBuilder().header(Header("rootfs/d/", '5')))},
    };
}

TEST(Dialect, EveryFamilyIsRefusedAndItsTwinPasses) {
    for (const Family& f : families()) {
        // EXPECT lets the loop go on after a mismatch, so one run reports every family that fails,
        // each named by its description.
        EXPECT_EQ(outcome(f.refused), f.message) << f.what;
        // Guards against a rule that is too broad: refusing the neighbouring form as well would
        // satisfy the check above but fail here.
        EXPECT_EQ(outcome(f.twin), "ok") << f.what << " (twin)";
    }
}

}  // namespace
