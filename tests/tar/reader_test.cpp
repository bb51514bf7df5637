/*
 * Builds tar archives in memory, reads them through TarReader and compares what came out. Most
 * tests reduce an archive to a Walk, the entries up to the stop and the reason for it: next() is
 * called until it fails, and a clean end arrives as a failure too. The walk is repeated over
 * several chunk sizes, because block and chunk boundaries must not change the result. Tests of an
 * entry's data call next() first and then read() until it gives 0, while a later next() skips what
 * was left. The closing sections try the number parsers directly, tar inside gzip members, and
 * archive files from the test data directory.
 */
#include "tar/reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/quote.hpp"
#include "base/source.hpp"
#include "gzip/member_stream.hpp"
#include "tar/numbers.hpp"
#include "testkit/gzip_builder.hpp"
#include "testkit/tar_builder.hpp"

namespace nvpk {
namespace {

using testkit::paxRecord;
using testkit::paxRecords;
using testkit::TarBuilder;
using testkit::TarHeaderBuilder;
using Layout = TarHeaderBuilder::Layout;
namespace tarfield = testkit::tarfield;
using namespace std::string_literals;

// Every walk runs at each of these chunk sizes, so that blocks straddle
// chunk boundaries everywhere.
constexpr std::size_t chunkSizes[] = {1, 7, 100, 511, 512, 513, 4096, SIZE_MAX};

// The part of a header that walks compare. Other fields, such as the mode, are not in it, so a
// test that depends on them must ask the reader for the header itself.
struct Seen {
    // Holds the type character as a number, so a failure message prints a regular file '0' as 48
    // and a directory '5' as 53.
    int kind = 0;
    std::string name;
    // The size as the reader reports it, which need not be the bytes stored: a sparse file gives
    // its expanded size, and a hard link may give 321 with no data behind it.
    std::int64_t size = 0;
    bool operator==(const Seen&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Seen& s) {
        // Names in these tests may hold control bytes or bytes that are not UTF-8; quoting keeps
        // the failure output readable.
        return os << "(" << s.kind << ", " << quote(s.name) << ", " << s.size << ")";
    }
};

// The entries up to the end, and how the walk stopped.
struct Walk {
    std::vector<Seen> entries;
    std::string stop;  // "end", or the failure's message
    const ErrorKind* stopKind = nullptr;
    // Leaves stopKind out, so two walks are equal when their entries and messages are. A test that
    // depends on the kind has to compare stopKind on its own.
    bool operator==(const Walk& o) const { return entries == o.entries && stop == o.stop; }
    friend std::ostream& operator<<(std::ostream& os, const Walk& w) {
        for (const Seen& s : w.entries) os << s << " ";
        return os << "-> " << w.stop;
    }
};

// Maps an error to the address of the shared kind it matches, so that tests can compare pointers.
// The tar kinds are tried in turn with is(); an error that matches none, such as one from the gzip
// layer below, gives the kind it carries itself.
const ErrorKind* kindOf(const Error& e) {
    for (const ErrorKind* k : {&endOfInput, &unexpectedEnd, &invalidTarHeader, &tarTooLong, &tarAfterEnd}) {
        if (e.is(*k)) return k;
    }
    return e.kind();
}

// Starts from wherever the reader stands, so a test may take a few entries by hand and pass the
// rest to this function. It ends because the reader reports the end of the archive as an error of
// the kind endOfInput.
Walk walkReader(TarReader& reader) {
    Walk walk;
    for (;;) {
        auto header = reader.next();
        if (!header) {
            // The clean end gets a fixed word in place of its message, which keeps it apart from
            // the failures and short in the tables.
            walk.stop = header.error().is(endOfInput) ? "end" : header.error().message();
            walk.stopKind = kindOf(header.error());
            return walk;
        }
        // The entry's data is not read here, so the following next() has to step over data and
        // padding by itself. A wrong data length therefore shows up as a wrong next entry.
        walk.entries.push_back({header->kind, header->name, header->size});
    }
}

// The stream is declared before the reader that draws on it and is thus destroyed after it.
Walk walkOnce(std::span<const std::uint8_t> bytes, std::size_t chunk) {
    MemoryChunks in(bytes, chunk);
    TarReader reader(in);
    return walkReader(reader);
}

// The walk at every chunk size, which must agree.
Walk walk(std::span<const std::uint8_t> bytes) {
    // Serves as the reference for the other sizes. At one byte per chunk, every block has to be
    // put together from 512 pieces.
    const Walk first = walkOnce(bytes, chunkSizes[0]);
    // A disagreement is reported here with its chunk size, and the reference is still returned, so
    // the caller's own comparison runs as well.
    for (const std::size_t chunk : chunkSizes) EXPECT_EQ(walkOnce(bytes, chunk), first) << "chunk " << chunk;
    return first;
}

Walk walk(const TarBuilder& tar) { return walk(tar.bytes()); }

// The expected value for an archive that is read to a clean end, with the same word and kind that
// walkReader gives.
Walk ends(std::vector<Seen> entries) { return {std::move(entries), "end", &endOfInput}; }

// Failures of the kind invalidTarHeader share this opening, so the tables need only the part that
// differs.
std::string headerFailure(std::string_view what) { return "invalid tar header: " + std::string(what); }

std::string toString(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// The whole data of the current entry, read in pieces of `piece` bytes.
Result<std::string> readAll(TarReader& reader, std::size_t piece = 1000) {
    std::string data;
    // Its length is the most that one read() may deliver. Tests vary it to move the edges of the
    // reads against blocks, chunks and sparse runs.
    std::vector<std::uint8_t> buffer(piece);
    for (;;) {
        auto n = reader.read(buffer);
        if (!n) return fail(std::move(n.error()));
        // A read of 0 bytes means that the entry's data is used up, and is not an error. A shorter
        // read than asked for is no sign of the end, so the loop goes on.
        if (*n == 0) return data;
        // Only the first *n bytes are from this read; the rest of the buffer still holds older
        // ones.
        data.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
    }
}

// Hands out `bytes`, then fails with `failure` instead of ending.
class FailingChunks final : public ChunkStream {
public:
    // Stands in for a lower layer that breaks after good data, such as a gzip stream with a bad
    // trailer.
    FailingChunks(std::span<const std::uint8_t> bytes, std::size_t chunk, Error failure)
        : data_(bytes, chunk), failure_(std::move(failure)) {}
    Result<std::span<const std::uint8_t>> next() override {
        auto chunk = data_.next();
        // Requests after the data has run out are counted, so a test can tell whether the reader
        // goes on asking a stream that has already failed.
        if (!chunk) ++callsAfterData;
        // The failure is handed out from the member without being moved, so each later request
        // gets the same one.
        return chunk ? chunk : fail(failure_);
    }
    void consume(std::size_t n) noexcept override { data_.consume(n); }
    int callsAfterData = 0;

private:
    MemoryChunks data_;
    Error failure_;
};

// A kind the tar reader knows nothing of. It can reach a test only if the reader passes the
// stream's error on as it is.
const ErrorKind streamBroken{"stream broken"};

// --- Header blocks -------------------------------------------------------

TEST(TarReader, ReadsEveryLayoutWithItsNamePrefix) {
    const std::string prefix130(130, 'q');
    struct Case {
        const char* what;
        TarHeaderBuilder header;
        std::string name;
    };
    // A prefix is joined to the name with a "/", so "a/b" and "c" give "a/b/c". A name of 100
    // bytes fills its field and leaves no room for a NUL. In the trailer variant the prefix field
    // is 131 bytes from 345, so 130 bytes of text and a NUL end at byte 475, just before atime.
    const Case cases[] = {
        {"ustar with prefix", TarHeaderBuilder("c").prefix("a/b"), "a/b/c"},
        {"ustar, empty prefix", TarHeaderBuilder("c"), "c"},
        {"ustar, full 100-byte name", TarHeaderBuilder(std::string(100, 'n')).prefix("p"),
         "p/" + std::string(100, 'n')},
        {"ustar, 155-byte prefix", TarHeaderBuilder("c").prefix(std::string(155, 'p')), std::string(155, 'p') + "/c"},
        {"trailer variant: prefix stops at byte 475",
         TarHeaderBuilder("c", '0', Layout::ustarTrailer)
             .text(tarfield::prefix, 131, "a/b")
             .octal(tarfield::atime, 12, 0),
         "a/b/c"},
        {"trailer variant: a prefix of 130 bytes",
         TarHeaderBuilder("c", '0', Layout::ustarTrailer).text(tarfield::prefix, 131, prefix130), prefix130 + "/c"},
        {"GNU: no prefix", TarHeaderBuilder("c", '0', Layout::gnu), "c"},
        {"old: no prefix", TarHeaderBuilder("c", '0', Layout::old), "c"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(walk(TarBuilder().header(c.header).end()), ends({{'0', c.name, 0}})) << c.what;
    }
}

// Bytes where the layout has no field, or a field that must stay empty:
// Python's tarfile prepends the bytes at 345 to the name whatever the
// layout and chowns by owner names in an old header; GNU tar reads 155
// prefix bytes where the trailer variant keeps 131.
TEST(TarReader, BytesOutsideTheLayoutsFieldsAreRefused) {
    struct Case {
        const char* what;
        TarHeaderBuilder header;
        std::string stop;
    };
    // Each row plants bytes where its layout allows none, and the rows that expect "end" are
    // neighbours that must stay accepted. For example, the uname field covers bytes 265 to 296;
    // "root" and its NUL end at 269, so the "x" at 280 lies behind the terminator. A prefix of 131
    // bytes fills the trailer variant's field without a NUL, so a reader that takes 155 bytes
    // would run on into atime and find another name.
    const Case cases[] = {
        {"GNU: the prefix area", TarHeaderBuilder("c", '0', Layout::gnu).text(tarfield::prefix, 12, ".."),
         headerFailure("bytes in the GNU extra fields of a GNU header")},
        {"GNU: one byte at the end of the area", TarHeaderBuilder("c", '0', Layout::gnu).field(499, "x"),
         headerFailure("bytes in the GNU extra fields of a GNU header")},
        {"old: the prefix area", TarHeaderBuilder("c", '\0', Layout::old).field(tarfield::prefix, "/etc"),
         headerFailure("bytes in the area after the last field of an old header")},
        {"old: owner names", TarHeaderBuilder("c", '\0', Layout::old).text(265, 32, "root"),
         headerFailure("bytes in the owner names of an old header")},
        {"old: device numbers of 0, as GNU tar writes them",
         TarHeaderBuilder("c", '\0', Layout::old).octal(tarfield::devMajor, 8, 0).octal(tarfield::devMinor, 8, 0),
         "end"},
        {"old: device numbers that are no numbers",
         TarHeaderBuilder("c", '\0', Layout::old).field(tarfield::devMajor, "x"),
         headerFailure("malformed devmajor field")},
        {"any layout: bytes after the last field", TarHeaderBuilder("c").field(511, "\n"),
         headerFailure("bytes in the area after the last field of a ustar header")},
        {"magic of another case", TarHeaderBuilder("c", '\0', Layout::old).field(tarfield::magic, "USTAR\0"s),
         headerFailure("unknown magic and version")},
        {"ustar magic with GNU's version", TarHeaderBuilder("c").field(tarfield::magic, "ustar\0 \0"s),
         headerFailure("unknown magic and version")},
        {"ustar magic with a NUL version", TarHeaderBuilder("c").field(tarfield::magic, "ustar\0\0\0"s),
         headerFailure("unknown magic and version")},
        {"GNU magic with another version", TarHeaderBuilder("c").field(tarfield::magic, "ustar 00"s),
         headerFailure("unknown magic and version")},
        {"bytes after a name's NUL", TarHeaderBuilder("c").field(50, "x"), headerFailure("malformed name field")},
        {"bytes after a uname's NUL", TarHeaderBuilder("c").text(265, 32, "root").field(280, "x"),
         headerFailure("malformed uname field")},
        {"trailer variant: the 155-byte prefix runs on into byte 476",
         TarHeaderBuilder("c", '0', Layout::ustarTrailer).text(tarfield::prefix, 131, std::string(131, 'q')),
         headerFailure("name differs under the 131- and the 155-byte prefix")},
        // An old GNU sparse header keeps its map there; the walk refuses its kind.
        {"old GNU sparse", TarHeaderBuilder("s", 'S', Layout::gnu).field(483, "00000000000").field(386, "00000000000"),
         "end"},
    };
    for (const Case& c : cases) EXPECT_EQ(walk(TarBuilder().header(c.header).end()).stop, c.stop) << c.what;
}

// Some archivers summed the header's bytes as signed chars. The name holds four bytes above 0x7f,
// and each counts 256 less when signed, so the two sums lie 1024 apart and a reader that knows
// just one of them would refuse the other header.
TEST(TarReader, ChecksIncludeSignedSumsAndFailOtherwise) {
    // Bytes above 0x7f make the signed and unsigned sums differ.
    const std::string name = "\xc3\xa9t\xc3\xa9";
    // Takes the header by value and walks it as a complete archive, so that the checksum is the
    // only thing that can go wrong.
    const auto withChecksum = [&](TarHeaderBuilder header) { return walk(TarBuilder().header(header).end()); };
    const Walk good = ends({{'0', name, 0}});
    EXPECT_EQ(withChecksum(TarHeaderBuilder(name).checksum(TarHeaderBuilder::Checksum::unsignedSum)), good);
    EXPECT_EQ(withChecksum(TarHeaderBuilder(name).checksum(TarHeaderBuilder::Checksum::signedSum)), good);

    const Walk wrong = withChecksum(TarHeaderBuilder(name).checksum(TarHeaderBuilder::Checksum::wrong));
    EXPECT_EQ(wrong.stop, headerFailure("checksum mismatch"));
    EXPECT_EQ(wrong.stopKind, &invalidTarHeader);

    // The checksum field's own text: spaces and NULs around the digits.
    const std::uint32_t sum = [] {
        auto block = TarHeaderBuilder("x").block();
        // A tar checksum is computed with its own eight bytes taken as blanks, because the field
        // cannot contain a sum of itself. Leaving the digits in would give a number that no reader
        // accepts.
        std::fill_n(block.begin() + tarfield::checksum, 8, ' ');
        std::uint32_t s = 0;
        for (const auto b : block) s += b;
        return s;
    }();
    // Writes the sum in octal, padded with zeros to at least `width`. A block's sum is at most 512
    // * 255 = 130560, octal 377000, so six digits hold it. Five digits need a sum below 32768, or
    // the fields built from them would outgrow eight bytes.
    const auto digits = [&](int width) {
        char text[16];
        std::snprintf(text, sizeof text, "%0*o", width, sum);
        return std::string(text);
    };
    // As GNU tar, bsdtar and tarfile write it; Solaris tar; star; old GNU tar.
    for (const std::string& field :
         {digits(6) + "\0 "s, digits(7) + "\0"s, digits(7) + " "s, " "s + digits(5) + "\0 "s}) {
        EXPECT_EQ(withChecksum(TarHeaderBuilder("x").rawChecksum(field)), ends({{'0', "x", 0}})) << quote(field);
    }
    // bsdtar calls a header damaged when other bytes stand there, and reads on.
    for (const std::string& field : {"12 34\0\0\0"s, "\0"s + digits(5) + "  "s, digits(6) + "\0X"s, digits(6) + " \0"s,
                                     " "s + digits(5) + "\0\0"s}) {
        // Apart from "12 34", these fields hold the right digits and differ from the accepted ones
        // only in the blanks and NULs around them. The failure must therefore concern the form of
        // the field and not a mismatch of the sums.
        EXPECT_EQ(withChecksum(TarHeaderBuilder("x").rawChecksum(field)).stop, headerFailure("malformed checksum field"))
            << quote(field);
    }
}

// A first block that is a gzip member's start: the package was compressed
// twice. The same bytes later in the archive are only a bad header.
TEST(TarReader, FirstHeaderThatIsGzipSaysCompressedTwice) {
    // Ten bytes of a gzip header and 502 of filler make exactly one block of 512. The filler lies
    // over the checksum field, so the block fails there like any other that is not a header.
    const std::string member = "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03"s + std::string(502, '\x55');
    const Walk first = walk(TarBuilder().raw(member).end());
    // The hint is added to the ordinary message, and the kind stays that of a bad header.
    EXPECT_EQ(first.stop, headerFailure("malformed checksum field") + " (the data is gzip-compressed twice)");
    EXPECT_EQ(first.stopKind, &invalidTarHeader);
    // An empty file takes one block, so the gzip bytes are now the second block and the hint must
    // be gone.
    const Walk later = walk(TarBuilder().file("a", "").raw(member).end());
    EXPECT_EQ(later.stop, headerFailure("malformed checksum field"));
}

// Each field in its form and range: the values readers restore alike.
TEST(TarReader, EveryFieldTakesItsFormAndRange) {
    // 2097152, octal 10000000, is the first value that seven octal digits cannot hold. Base-256
    // ids are accepted from here on and refused just below.
    const std::int64_t past21Bits = std::int64_t{1} << 21;
    struct Case {
        const char* what;
        TarHeaderBuilder header;
        std::string stop;
    };
    // Makes a plain file's header with one field left for the row to spoil.
    const auto file = [](Layout layout = Layout::ustar) { return TarHeaderBuilder("f", '0', layout); };
    // Most limits are tried on both sides. An id in base-256 passes from 2097152 to 4294967294;
    // 2097151 is refused because octal digits hold it, and 4294967295 because it is past the
    // range. Eleven octal digits of mtime end at 8589934591. A form that is not allowed gives
    // "malformed", a readable number that is not allowed gives "out of range". The types in
    // messages are character codes in decimal: 120 is 'x', 76 is 'L' and 83 is 'S'.
    const Case cases[] = {
        {"mode of every permission bit", file().mode(07777), "end"},
        {"mode with a file type bit", file().mode(0100644), headerFailure("mode field out of range")},
        {"mode in base-256", file().base256(tarfield::mode, 8, 0644), headerFailure("malformed mode field")},
        {"mode that is no number", file().field(tarfield::mode, "9"), headerFailure("malformed mode field")},
        {"uid of seven octal digits", file().octal(tarfield::uid, 8, past21Bits - 1), "end"},
        {"uid of eight octal digits", file().field(tarfield::uid, "17777777"), "end"},
        {"uid in base-256, GNU layout (GNU tar, tarfile)", file(Layout::gnu).base256(tarfield::uid, 8, 3000000000),
         "end"},
        {"uid in base-256, ustar layout (bsdtar)", file().base256(tarfield::uid, 8, past21Bits), "end"},
        {"uid in base-256 that octal holds", file().base256(tarfield::uid, 8, past21Bits - 1),
         headerFailure("uid field out of range")},
        {"uid of 2^32 - 2", file().base256(tarfield::uid, 8, 4294967294), "end"},
        {"uid of 2^32 - 1", file().base256(tarfield::uid, 8, 4294967295), headerFailure("uid field out of range")},
        {"uid of 2^32", file().base256(tarfield::uid, 8, 4294967296), headerFailure("uid field out of range")},
        {"negative uid", file().base256(tarfield::uid, 8, -1), headerFailure("uid field out of range")},
        {"gid in base-256, old layout", file(Layout::old).kind('\0').base256(tarfield::gid, 8, 3000000000),
         headerFailure("malformed gid field")},
        {"gid that is no number", file().field(tarfield::gid, "x"), headerFailure("malformed gid field")},
        {"size in base-256", file().base256(tarfield::size, 12, 0), headerFailure("malformed size field")},
        {"mtime of eleven octal digits", file().octal(tarfield::mtime, 12, 077777777777), "end"},
        {"mtime past eleven digits", file().field(tarfield::mtime, "100000000000"),
         headerFailure("mtime field out of range")},
        {"mtime in base-256", file().base256(tarfield::mtime, 12, -1), headerFailure("malformed mtime field")},
        {"device numbers on a device", TarHeaderBuilder("c", '3').octal(tarfield::devMajor, 8, 1), "end"},
        {"device numbers on a file", file().octal(tarfield::devMajor, 8, 1),
         headerFailure("devmajor field out of range")},
        {"device numbers left NUL", file().field(tarfield::devMinor, std::string(8, '\0')), "end"},
        {"devminor that is no number", file(Layout::gnu).field(tarfield::devMinor, "x"),
         headerFailure("malformed devminor field")},
        {"trailer atime", file(Layout::ustarTrailer).field(tarfield::atime, "x"),
         headerFailure("malformed atime field")},
        {"trailer ctime", file(Layout::ustarTrailer).field(tarfield::ctime, "x"),
         headerFailure("malformed ctime field")},
        {"link name on a symbolic link", TarHeaderBuilder("s", '2').text(157, 100, "target"), "end"},
        {"link name on a file", file().text(157, 100, "/etc/passwd"),
         headerFailure("link name on an entry that is not a link")},
        {"link name on a directory", TarHeaderBuilder("d/", '5').text(157, 100, "/etc"),
         headerFailure("link name on an entry that is not a link")},
        {"size on a directory", TarHeaderBuilder("d/", '5').size(100), headerFailure("size on a directory")},
        {"size on an old-kind directory", TarHeaderBuilder("d/", '\0', Layout::old).size(100),
         headerFailure("size on a directory")},
        {"old kind in a ustar header", TarHeaderBuilder("f", '\0'), headerFailure("type 0 in a ustar header")},
        {"old kind in a GNU header", TarHeaderBuilder("f", '\0', Layout::gnu), headerFailure("type 0 in a GNU header")},
        {"pax header in a GNU header", TarHeaderBuilder("p", 'x', Layout::gnu),
         headerFailure("type 120 in a GNU header")},
        {"long name in a ustar header", TarHeaderBuilder("././@LongLink", 'L'),
         headerFailure("type 76 in a ustar header")},
        {"old sparse in a ustar header", TarHeaderBuilder("s", 'S'), headerFailure("type 83 in a ustar header")},
    };
    for (const Case& c : cases) EXPECT_EQ(walk(TarBuilder().header(c.header).end()).stop, c.stop) << c.what;
}

// Seen has no mode, so the header is taken from the reader directly. The upper three of these
// twelve bits are set-user-ID, set-group-ID and sticky; the reader must hand them on and leave it
// to its caller to judge them.
TEST(TarReader, DeliversModeWhole) {
    const TarBuilder tar = TarBuilder().header(TarHeaderBuilder("f").mode(07777)).end();
    MemoryChunks in(tar.bytes());
    TarReader reader(in);
    auto header = reader.next();
    ASSERT_TRUE(header) << header.error().message();
    EXPECT_EQ(header->mode, 07777);
}

// --- Where data lies -----------------------------------------------------

TEST(TarReader, KindsOneToSixHaveNoDataWhateverTheirSize) {
    // A size on kinds 1 to 6 is reported but places no data. If the link's 321 were skipped as
    // data, padded to one block, the fifo's header would be swallowed and the list would come out
    // short. Kind '7' does carry data, and its three bytes must be stepped over.
    TarBuilder tar;
    tar.header(TarHeaderBuilder("link", '1').size(321));
    tar.header(TarHeaderBuilder("fifo", '6').size(7));
    tar.entry(TarHeaderBuilder("socket-ish", '7').size(3), "abc");
    tar.file("f", "data");
    tar.end();
    EXPECT_EQ(walk(tar), ends({{'1', "link", 321}, {'6', "fifo", 7}, {'7', "socket-ish", 3}, {'0', "f", 4}}));
}

// The old kind NUL, which bsdtar and GNU tar --format=v7 write, is typed by
// the header's own name: a directory with a trailing "/". No metadata
// header may rename it (tarfile types it by the header's name, the others
// by the final one).
TEST(TarReader, OldKindZeroIsADirectoryOnlyWithATrailingSlash) {
    TarBuilder tar;
    tar.header(TarHeaderBuilder("d/", '\0', Layout::old));
    tar.entry(TarHeaderBuilder("f", '\0', Layout::old).size(3), "abc");
    tar.end();
    // The reader translates the old NUL kind before it reports it, so callers see '5' or '0' and
    // need no rule of their own for the trailing slash.
    EXPECT_EQ(walk(tar), ends({{'5', "d/", 0}, {'0', "f", 3}}));

    const std::string otherLayout = headerFailure("metadata header before an entry of another layout");
    // Both new names below lack the trailing slash. Applied to this header, they would leave it
    // open whether the entry is a directory or a file.
    const TarHeaderBuilder oldDirectory("x/", '\0', Layout::old);
    EXPECT_EQ(walk(TarBuilder().pax('x', paxRecord("path", "long")).header(oldDirectory).end()).stop, otherLayout);
    EXPECT_EQ(walk(TarBuilder().longName('L', "long").header(oldDirectory).end()).stop, otherLayout);
}

// --- Metadata headers ----------------------------------------------------

TEST(TarReader, LongNamesFromPrefixPaxAndGnu) {
    // 150 and 250 bytes are both more than the 100 of the name field, and the two letters show
    // which source a name came from.
    const std::string longA(150, 'a');
    const std::string longB(250, 'b');
    struct Case {
        const char* what;
        TarBuilder tar;
        std::vector<Seen> entries;
    };
    // Each kind of metadata stands before an entry of its own layout: pax records before ustar
    // headers, long names before GNU ones. A long link name alone must leave the entry's name as
    // it is. In the longest row "u" has no metadata before it, so it would show a name carried
    // over from an earlier entry.
    const Case cases[] = {
        {"pax path", TarBuilder().pax('x', paxRecord("path", longA)).file("short", "xyz"), {{'0', longA, 3}}},
        {"GNU long name", TarBuilder().longName('L', longA).file("short", "xyz", Layout::gnu), {{'0', longA, 3}}},
        {"a long link name before a link",
         TarBuilder().longName('K', longA).header(TarHeaderBuilder("s", '2', Layout::gnu)),
         {{'2', "s", 0}}},
        {"a long name and a long link name before a link",
         TarBuilder().longName('L', longB).longName('K', longA).header(TarHeaderBuilder("s", '2', Layout::gnu)),
         {{'2', longB, 0}}},
        {"metadata describes the next header only",
         TarBuilder()
             .pax('x', paxRecord("path", longA))
             .file("s", "")
             .longName('L', longB)
             .file("t", "", Layout::gnu)
             .file("u", ""),
         {{'0', longA, 0}, {'0', longB, 0}, {'0', "u", 0}}},
        {"pax path keeps '=' in the value",
         TarBuilder().pax('x', paxRecord("path", "a=b")).file("s", ""),
         {{'0', "a=b", 0}}},
    };
    // The row's builder is constant and end() adds to a builder, so the marker goes onto a copy.
    for (const Case& c : cases) EXPECT_EQ(walk(TarBuilder(c.tar).end()), ends(c.entries)) << c.what;
}

// Two names for one entry, metadata that no entry follows, and empty
// values: each reader takes a different one, or calls the archive damaged.
TEST(TarReader, NameSourcesReadTwoWaysAreRefused) {
    const std::string longA(150, 'a');
    const std::string longB(250, 'b');
    const std::string otherLayout = headerFailure("metadata header before an entry of another layout");
    struct Case {
        const char* what;
        TarBuilder tar;
        std::string stop;
    };
    // An entry has one layout, so a row that mixes pax records with a GNU long name fails
    // whichever layout the entry has. longName() ends the text with a NUL; rows that need other
    // bytes there write them through metadata(). The last two rows have a good file first, to show
    // that metadata left over at the end is refused although the archive has entries.
    const Case cases[] = {
        {"long name and pax path, ustar entry",
         TarBuilder().longName('L', longB).pax('x', paxRecord("path", longA)).file("s", ""), otherLayout},
        {"pax path and long name, GNU entry",
         TarBuilder().pax('x', paxRecord("path", "manifest.json")).longName('L', longB).file("s", "", Layout::gnu),
         otherLayout},
        {"long name before a ustar entry", TarBuilder().longName('L', longA).file("s", ""), otherLayout},
        {"pax header before a GNU entry", TarBuilder().pax('x', paxRecord("path", longA)).file("s", "", Layout::gnu),
         otherLayout},
        {"two long names", TarBuilder().longName('L', longA).longName('L', longA).file("s", "", Layout::gnu),
         headerFailure("two GNU long names before one entry")},
        {"two long link names",
         TarBuilder().longName('K', longA).longName('K', longA).header(TarHeaderBuilder("s", '2', Layout::gnu)),
         headerFailure("two GNU long link names before one entry")},
        {"two pax headers",
         TarBuilder().pax('x', paxRecord("path", longA)).pax('x', paxRecord("mtime", "1")).file("s", ""),
         headerFailure("two pax headers before one entry")},
        {"empty long name", TarBuilder().longName('L', "").file("s", "", Layout::gnu),
         headerFailure("empty GNU long name")},
        {"long name without its NUL", TarBuilder().metadata('L', "name", Layout::gnu).file("s", "", Layout::gnu),
         headerFailure("malformed GNU long name")},
        {"long name with bytes after its NUL",
         TarBuilder().metadata('L', "name\0junk\0"s, Layout::gnu).file("s", "", Layout::gnu),
         headerFailure("malformed GNU long name")},
        {"long name of NULs", TarBuilder().metadata('L', "\0\0\0"s, Layout::gnu).file("s", "", Layout::gnu),
         headerFailure("malformed GNU long name")},
        {"empty pax path", TarBuilder().pax('x', paxRecord("path", "")).file("s", ""),
         headerFailure("empty pax path record")},
        {"long link name before a file", TarBuilder().longName('K', longA).file("s", "", Layout::gnu),
         headerFailure("link name on an entry that is not a link")},
        {"pax linkpath on a directory",
         TarBuilder().pax('x', paxRecord("linkpath", "/etc")).header(TarHeaderBuilder("d/", '5')),
         headerFailure("pax record for a link on another kind of entry")},
        {"pax header, then the end marker", TarBuilder().file("f", "").pax('x', paxRecord("path", "p")),
         headerFailure("metadata header that no entry follows")},
        {"long name, then the end of the data", TarBuilder().file("f", "").longName('L', "n"),
         headerFailure("metadata header that no entry follows")},
    };
    for (const Case& c : cases) EXPECT_EQ(walk(TarBuilder(c.tar).end()).stop, c.stop) << c.what;
    // Also where the stream ends without a marker.
    EXPECT_EQ(walk(TarBuilder().longName('L', "n")).stop, headerFailure("metadata header that no entry follows"));
}

// The record's size has to replace the header's before the data is placed. Here 600 bytes take two
// blocks; a reader that kept the header's 0 would look for the next header in the middle of the
// z's.
TEST(TarReader, PaxSizeReplacesTheHeaderSizeAndPlacesTheData) {
    // The header says 0; the record says 600, and 600 bytes of data follow.
    TarBuilder tar;
    // The records beside the size are in accepted forms, among them an mtime with a fraction and a
    // uid equal to the header's, so that only the size affects the result.
    tar.pax('x', paxRecords({{"size", "600"}, {"uid", "0"}, {"mtime", "1.5"}, {"atime", "7"}, {"ctime", "12"}}));
    tar.entry(TarHeaderBuilder("f"), std::string(600, 'z'));
    // An entry after the data shows that the reader found the right place again.
    tar.file("g", "");
    tar.end();
    EXPECT_EQ(walk(tar), ends({{'0', "f", 600}, {'0', "g", 0}}));
}

// A 'g' header comes out of next() as an entry, and its records are not applied to what follows. A
// caller can thus see that the archive has one and decide for itself.
TEST(TarReader, GlobalHeaderIsAnEntryOfItsOwn) {
    TarBuilder tar;
    tar.pax('x', paxRecord("path", "from-x"));  // replaced by the g records, never applied
    // Built by hand instead of by pax() to give it a mode and a name of its own, neither of which
    // may show in the reported entry. The size must equal the length of the records written as
    // data below.
    tar.header(TarHeaderBuilder("PaxGlobal", 'g').mode(0644).size(static_cast<std::int64_t>(
        paxRecords({{"path", "global/name"}, {"size", "5"}, {"comment", "hi"}}).size())));
    tar.data(paxRecords({{"path", "global/name"}, {"size", "5"}, {"comment", "hi"}}));
    tar.file("f", "abc");
    tar.pax('g', paxRecord("comment", "no path"));
    tar.end();

    MemoryChunks in(tar.bytes());
    TarReader reader(in);
    auto global = reader.next();
    ASSERT_TRUE(global) << global.error().message();
    EXPECT_EQ(global->kind, 'g');
    EXPECT_EQ(global->name, "global/name");
    // Neither the length of the records nor the "size" record among them is reported: the records
    // have been consumed, and the entry has no data for its caller.
    EXPECT_EQ(global->size, 0);
    EXPECT_EQ(global->mode, 0);
    EXPECT_EQ(readAll(reader).value(), "");
    // File "f" keeps its own name and its size of 3 in spite of the global path and size. A global
    // header without a path record gets the fixed name "PaxHeader".
    EXPECT_EQ(walkReader(reader), ends({{'0', "f", 3}, {'g', "PaxHeader", 0}}));

    // Its records are read by the same table as an entry's.
    EXPECT_EQ(walk(TarBuilder().pax('g', paxRecord("mtime", "soon")).end()).stop,
              headerFailure("malformed pax mtime record"));
    // The record gives its length rightly as 4 bytes, but its last byte is "=" and not a newline.
    EXPECT_EQ(walk(TarBuilder().pax('g', "4 x=").end()).stop, headerFailure("malformed pax record"));
}

// The accepted records are those that the common readers understand alike; the others fail with a
// message that names the record where its keyword could be read.
TEST(TarReader, PaxRecordsOutsideTheDialectFail) {
    const std::string malformed = headerFailure("malformed pax record");
    struct Case {
        std::string records;
        std::string stop;
    };
    // The length at the front of a record counts the whole of it, its own digits and the newline
    // included: "13 comment=1\n" is 2 + 1 + 7 + 1 + 1 + 1 = 13 bytes. The malformed rows change
    // one part each, so "14" asks for a byte more than there is and "13 comment=12" ends on the
    // "2". The times stop at 8589934591, the most that eleven octal digits hold, with at most nine
    // digits of fraction.
    const Case cases[] = {
        {paxRecord("comment", "1"), "end"},
        {"4 x=", malformed},                            // no newline, length too short for one
        {"14 comment=1\n", malformed},                  // longer than the data
        {"13 comment=12", malformed},                   // does not end in a newline
        {"014 comment=1\n", malformed},                 // a length with a leading zero
        {"14  comment=1\n", malformed},                 // two blanks after the length
        {"13 comment 1\n", malformed},                  // no '='
        {"6 =11\n", malformed},                         // empty keyword
        {"x 5 a=\n", malformed},                        // the length is no number
        {" 6 x=1\n", malformed},                        // nothing before the first blank
        {paxRecord("comment", "1") + "xx", malformed},  // trailing bytes that are no record
        // GNU tar strips blanks around a keyword that the others keep.
        {paxRecord(" size", "0"), malformed},
        {paxRecord("size ", "0"), malformed},
        {paxRecord("ke\0y"s, "v"), malformed},
        {paxRecord("path", "a\0b"s), headerFailure("malformed pax path record")},
        {paxRecord("linkpath", "a\0b"s), headerFailure("malformed pax linkpath record")},
        {paxRecord("SCHILY.xattr.user.bin", "a\0\xff"s),
         "end"},  // binary values are allowed (the walk refuses attributes)
        // Only the keywords archivers write, spelt as they write them.
        {paxRecord("PATH", "x"), headerFailure("unsupported pax record \"PATH\"")},
        {paxRecord("foo", "x"), headerFailure("unsupported pax record \"foo\"")},
        {paxRecord("SCHILY.dev", "1"), headerFailure("unsupported pax record \"SCHILY.dev\"")},
        // bsdtar reads these as another size or a sparse map.
        {paxRecord("SCHILY.realsize", "9"), headerFailure("unsupported pax record \"SCHILY.realsize\"")},
        {paxRecord("SUN.holesdata", "0 1"), headerFailure("unsupported pax record \"SUN.holesdata\"")},
        // Numbers: plain digits; signs, blanks and empty values are read by
        // some readers and not others.
        {paxRecord("size", "12a"), headerFailure("malformed pax size record")},
        {paxRecord("size", "99999999999999999999"), headerFailure("malformed pax size record")},
        {paxRecord("size", "+0"), headerFailure("malformed pax size record")},
        {paxRecord("size", " 0"), headerFailure("malformed pax size record")},
        {paxRecord("size", "00"), "end"},
        {paxRecord("size", ""), headerFailure("empty pax size record")},
        {paxRecord("uid", "x"), headerFailure("malformed pax uid record")},
        {paxRecord("uid", "-3"), headerFailure("malformed pax uid record")},
        {paxRecord("uid", "4294967295"), headerFailure("malformed pax uid record")},
        {paxRecord("gid", "1.0"), headerFailure("malformed pax gid record")},
        {paxRecord("gid", ""), headerFailure("empty pax gid record")},
        // Times as GNU tar, bsdtar and tarfile write them, within eleven octal digits.
        {paxRecord("mtime", "8589934591.999999999"), "end"},
        {paxRecord("mtime", "8589934592"), headerFailure("malformed pax mtime record")},
        {paxRecord("mtime", "9223372036854775807"), headerFailure("malformed pax mtime record")},
        {paxRecord("mtime", "+5"), headerFailure("malformed pax mtime record")},
        {paxRecord("mtime", "-1"), headerFailure("malformed pax mtime record")},
        {paxRecord("mtime", ""), headerFailure("empty pax mtime record")},
        {paxRecord("mtime", "1.5.3"), headerFailure("malformed pax mtime record")},
        {paxRecord("mtime", "1.0123456789"), headerFailure("malformed pax mtime record")},
        {paxRecord("atime", ".5"), headerFailure("malformed pax atime record")},
        {paxRecord("ctime", "1.x"), headerFailure("malformed pax ctime record")},
        // One record of each keyword; the last wins for every reader, but no archiver writes two.
        {paxRecords({{"size", "0"}, {"size", "0"}}), headerFailure("repeated pax record")},
        // Character sets in their standard values; names that are not
        // UTF-8 only under hdrcharset=BINARY, as bsdtar and tarfile write them.
        {paxRecords({{"hdrcharset", "BINARY"}, {"path", "raw\xff"}}), "end"},
        {paxRecord("path", "raw\xff"), headerFailure("malformed pax path record")},
        {paxRecord("hdrcharset", "binary"), headerFailure("malformed pax hdrcharset record")},
        {paxRecord("charset", "ISO-IR 8859 1 1998"), "end"},
        {paxRecord("charset", "latin1"), headerFailure("malformed pax charset record")},
    };
    for (const Case& c : cases) {
        // The records go before an empty regular file, to which size, owner and time records may
        // apply. The rows have no title, so the quoted records identify a failure.
        EXPECT_EQ(walk(TarBuilder().pax('x', c.records).file("f", "").end()).stop, c.stop) << quote(c.records);
    }
}

// Which entries a record describes, and owners that agree with the header.
TEST(TarReader, PaxRecordsDescribeOnlyTheirEntries) {
    // More than seven octal digits can hold, so a header can give this id only in base-256.
    const std::int64_t large = 3000000000;
    struct Case {
        const char* what;
        std::string records;
        TarHeaderBuilder header;
        std::string stop;
    };
    // A pax id must equal the header's, except that a large one may stand beside a 0: 3000000000
    // over 0 passes, while 1000 over 0 is refused because the header had room for it. An id beside
    // an owner name fails even where the ids agree, since the name may lead to another owner.
    // Owner names have no such exception and must be repeated in the header exactly, so a gname
    // beside an empty field is refused.
    const Case cases[] = {
        {"size on a file", paxRecord("size", "0"), TarHeaderBuilder("f"), "end"},
        {"size on a directory", paxRecord("size", "512"), TarHeaderBuilder("d/", '5'),
         headerFailure("pax record for a regular file on another kind of entry")},
        {"size on a symbolic link", paxRecord("size", "0"), TarHeaderBuilder("s", '2'),
         headerFailure("pax record for a regular file on another kind of entry")},
        {"sparse records on a directory", paxRecord("GNU.sparse.major", "1"), TarHeaderBuilder("d/", '5'),
         headerFailure("pax record for a regular file on another kind of entry")},
        {"linkpath on a link", paxRecord("linkpath", "target"), TarHeaderBuilder("s", '2'), "end"},
        {"linkpath on a file", paxRecord("linkpath", "target"), TarHeaderBuilder("f"),
         headerFailure("pax record for a link on another kind of entry")},
        {"size and linkpath together", paxRecords({{"size", "0"}, {"linkpath", "t"}}), TarHeaderBuilder("s", '2'),
         headerFailure("malformed pax record")},
        {"uid that the header repeats", paxRecord("uid", "1000"), TarHeaderBuilder("f").octal(tarfield::uid, 8, 1000),
         "end"},
        // GNU tar restores by the pax id, bsdtar and tarfile by the name.
        {"uid beside a uname", paxRecord("uid", "1000"),
         TarHeaderBuilder("f").octal(tarfield::uid, 8, 1000).text(265, 32, "app"),
         headerFailure("pax uid record beside a uname in the header")},
        {"gid beside a gname", paxRecord("gid", "3000000000"), TarHeaderBuilder("f").text(297, 32, "staff"),
         headerFailure("pax gid record beside a gname in the header")},
        {"uid beside the header's 0 (GNU tar, tarfile)", paxRecord("uid", "3000000000"), TarHeaderBuilder("f"), "end"},
        {"uid beside the header's base-256 (bsdtar)", paxRecord("uid", "3000000000"),
         TarHeaderBuilder("f").base256(tarfield::uid, 8, large), "end"},
        {"uid over another header uid", paxRecord("uid", "0"), TarHeaderBuilder("f").octal(tarfield::uid, 8, 1000),
         headerFailure("pax uid record differs from the header")},
        {"small uid beside the header's 0", paxRecord("uid", "1000"), TarHeaderBuilder("f"),
         headerFailure("pax uid record differs from the header")},
        {"gid over another header gid", paxRecord("gid", "3000000000"),
         TarHeaderBuilder("f").octal(tarfield::gid, 8, 5), headerFailure("pax gid record differs from the header")},
        {"uname that the header repeats", paxRecord("uname", "root"), TarHeaderBuilder("f").text(265, 32, "root"),
         "end"},
        {"uname over another header uname", paxRecord("uname", "root"), TarHeaderBuilder("f").text(265, 32, "nobody"),
         headerFailure("pax uname record differs from the header")},
        {"gname beside an empty header gname", paxRecord("gname", "root"), TarHeaderBuilder("f"),
         headerFailure("pax gname record differs from the header")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(walk(TarBuilder().pax('x', c.records).header(c.header).end()).stop, c.stop) << c.what;
    }
}

// Checks the limit for metadata at the last accepted length and one byte beyond it, for pax
// records and for GNU long names.
TEST(TarReader, MetadataOverTheLimitIsTooLong) {
    // One record of exactly the limit is accepted.
    const std::string atLimit = paxRecord("comment", std::string(1048576 - 17, 'c'));
    // The 17 bytes around the value are seven digits, a blank, "comment", "=" and the newline.
    // This check guards the arithmetic: with a digit more or less, the rows below would no longer
    // test the limit.
    ASSERT_EQ(atLimit.size(), 1048576u);
    EXPECT_EQ(walk(TarBuilder().pax('x', atLimit).file("f", "").end()).stop, "end");

    // The extra newline is no valid record either. The kind expected below shows that the length
    // is judged before the records are parsed.
    const std::string overLimit = atLimit + "\n";
    const Walk pax = walkOnce(TarBuilder().pax('x', overLimit).file("f", "").end().bytes(), 4096);
    EXPECT_EQ(pax.stop, "tar metadata longer than 1048576 bytes");
    EXPECT_EQ(pax.stopKind, &tarTooLong);
    // The name alone is as long as the limit, and its closing NUL takes the data one byte over.
    const Walk gnu = walkOnce(TarBuilder().longName('L', std::string(1048576, 'n')).file("f", "").end().bytes(), 4096);
    EXPECT_EQ(gnu.stopKind, &tarTooLong);
    // Declared over the limit but cut short: the truncation is what is seen.
    TarBuilder cut;
    // Announces 4194304 bytes and supplies 5000, so the data ends long before the limit could be
    // reached.
    cut.header(TarHeaderBuilder("p", 'x').size(4 << 20)).raw(std::string(5000, 'x'));
    EXPECT_EQ(walk(cut).stopKind, &unexpectedEnd);
}

// --- End of the archive --------------------------------------------------

TEST(TarReader, EndOfArchiveForms) {
    const TarBuilder file = TarBuilder().entry(TarHeaderBuilder("f").size(600), std::string(600, 'd'));  // 1536 bytes
    // The first n bytes of the archive, for ends that fall inside the entry. Offsets are written
    // as 512 for the header plus a distance into the data.
    const auto cut = [&](std::size_t n) { return std::vector(file.bytes().begin(), file.bytes().begin() + static_cast<std::ptrdiff_t>(n)); };
    // The whole entry, padding included, followed by the given bytes; the copy keeps `file` as it
    // is for the next row.
    const auto then = [&](std::string_view more) { return TarBuilder(file).raw(more).bytes(); };
    const std::string zero(512, '\0');
    std::string nonZero = zero;
    // One byte is enough to make the block something other than half of a marker.
    nonZero[300] = 1;
    const Walk withFile = ends({{'0', "f", 600}});
    // The file is listed although its data may be cut, because next() delivers a header before any
    // data is looked at. The failure comes from the following next(), when it tries to skip that
    // data.
    const Walk truncated{{{'0', "f", 600}}, "unexpected end of input", &unexpectedEnd};
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        Walk expected;
    };
    // Without a marker the archive may end only on a block boundary with the last padding
    // complete: at 1536 it is clean, at 1112, right after the data, it is not. With a marker, two
    // zero blocks are needed and only zeros may follow. The last row has 1048577 of them, one more
    // than the filler may hold.
    const Case cases[] = {
        {"empty stream", {}, ends({})},
        {"end before a header", file.bytes(), withFile},
        {"end inside a header", then("abc"), truncated},
        {"end inside the data", cut(512 + 599), truncated},
        // GNU tar leaves the file empty when its padding is cut short.
        {"end where the padding begins", cut(512 + 600), truncated},
        {"end inside the padding", cut(512 + 601), truncated},
        // GNU tar warns of a lone zero block.
        {"one zero block, then the end", then(zero),
         {{{'0', "f", 600}}, headerFailure("end-of-archive marker of one zero block"), &invalidTarHeader}},
        {"one zero block, then part of one", then(zero + "\0\0"s), truncated},
        {"a zero block, then a non-zero one",
         then(zero + nonZero),
         {{{'0', "f", 600}}, headerFailure("zero block followed by a non-zero block"), &invalidTarHeader}},
        // Only zeros may follow the marker: tar -i and tarfile's
        // ignore_zeros read on past it.
        {"two zero blocks, then zeros", then(zero + zero + std::string(20 * 512 + 7, '\0')), withFile},
        {"two zero blocks, then anything",
         then(zero + zero + "garbage"),
         {{{'0', "f", 600}}, "data follows the end of the archive", &tarAfterEnd}},
        {"two zero blocks, zeros, then a header",
         then(zero + zero + zero + toString(TarBuilder().file("g", "").bytes())),
         {{{'0', "f", 600}}, "data follows the end of the archive", &tarAfterEnd}},
        {"two zero blocks, then too many zeros",
         then(zero + zero + std::string(1048577, '\0')),
         {{{'0', "f", 600}}, "zero filler after the end of the archive longer than 1048576 bytes", &tarAfterEnd}},
    };
    for (const Case& c : cases) EXPECT_EQ(walk(c.bytes), c.expected) << c.what;
}

// Tries each length from nothing to the whole archive. It guards against a cut that passes for a
// clean end, which would lose entries without a word.
TEST(TarReader, TruncationAnywhereIsAnEndOrAnUnexpectedEnd) {
    TarBuilder tar;
    tar.pax('x', paxRecord("path", "p"));                          // 0..512 header, 512..1024 data (10 bytes)
    tar.entry(TarHeaderBuilder("f").size(600), std::string(600, 'd'));  // 1024..1536 header, data to 2136, pad to 2560
    tar.header(TarHeaderBuilder("d/", '5'));                            // 2560..3072
    tar.end();                                                         // 3072..4096
    const std::vector<Seen> all = {{'0', "p", 600}, {'5', "d/", 0}};

    // The bounds include both the empty input and the uncut archive.
    for (std::size_t n = 0; n <= tar.size(); ++n) {
        const std::span<const std::uint8_t> bytes(tar.bytes().data(), n);
        std::vector<Seen> entries;
        // An entry counts as soon as its own header block is complete, whatever happens to its
        // data: "f" from byte 1536 on and "d/" from 3072 on.
        if (n >= 1536) entries.push_back(all[0]);
        if (n >= 3072) entries.push_back(all[1]);
        // Nothing at all, the end of the padding of "f", the end of "d/", and the full marker.
        // These are the block boundaries where no data, metadata or half marker is left open.
        const bool clean = n == 0 || n == 2560 || n == 3072 || n == 4096;
        // A pax header whose entry never comes is refused, not an end; so
        // is half an end-of-archive marker.
        const bool orphan = n == 1024;
        // 3072 + 512: the first zero block is there and the second has not begun.
        const bool loneZeroBlock = n == 3584;
        const Walk expected =
            clean           ? ends(entries)
            : orphan        ? Walk{entries, headerFailure("metadata header that no entry follows"), &invalidTarHeader}
            : loneZeroBlock ? Walk{entries, headerFailure("end-of-archive marker of one zero block"), &invalidTarHeader}
                            : Walk{entries, "unexpected end of input", &unexpectedEnd};
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{300}, SIZE_MAX}) {
            // An ASSERT stops at the first wrong cut; one fault could otherwise fail at thousands
            // of lengths.
            ASSERT_EQ(walkOnce(bytes, chunk), expected) << "cut at " << n << ", chunk " << chunk;
        }
    }
}

// An error from the stream below must come out with its own text and kind at whatever point it
// strikes. It must not be read as a truncation or, worse, as the end of the archive.
TEST(TarReader, StreamFailuresPassThroughUnchanged) {
    TarBuilder tar;
    tar.pax('x', paxRecord("path", "p"));
    tar.entry(TarHeaderBuilder("f").size(600), std::string(600, 'd'));
    tar.end();
    // Places inside and between the parts of the archive. The telling ones are 2560, where plain
    // data could end cleanly, and 3072, where one zero block has been read: at both the stream's
    // failure has to win over the reader's own verdict.
    const std::size_t cuts[] = {0, 100, 512, 600, 1100, 1536, 1800, 2300, 2560, 3000, 3072, 3500};
    for (const std::size_t n : cuts) {
        for (const std::size_t chunk : chunkSizes) {
            FailingChunks in(std::span(tar.bytes().data(), n), chunk, Error("inflate: bad code at 9", &streamBroken));
            TarReader reader(in);
            const Walk got = walkReader(reader);
            EXPECT_EQ(got.stop, "inflate: bad code at 9") << "cut at " << n;
            EXPECT_EQ(got.stopKind, &streamBroken) << "cut at " << n;
            // The header of "f" fills bytes 1024 to 1535, so later cuts show the entry and earlier
            // ones show none.
            EXPECT_EQ(got.entries.size(), n >= 1536 ? 1u : 0u) << "cut at " << n;
            // The failure sticks, and the stream is not asked again.
            const int calls = in.callsAfterData;
            EXPECT_EQ(reader.next().error().message(), "inflate: bad code at 9");
            std::vector<std::uint8_t> buffer(8);
            // read() repeats the failure too. A count of 0 here would tell the caller that the
            // entry's data was complete.
            EXPECT_EQ(reader.read(buffer).error().message(), "inflate: bad code at 9");
            EXPECT_EQ(in.callsAfterData, calls);
        }
    }
}

// A caller may trust an "end" only if the layer below has finished without complaint as well, so
// the reader must go on past the marker until the stream itself ends or fails.
TEST(TarReader, TheStreamIsReadToItsEndAfterTheMarker) {
    // A failure waiting behind the marker (a gzip trailer that does not
    // check out) surfaces, and sticks.
    const TarBuilder tar = TarBuilder().file("f", "abc").end();
    for (const std::size_t chunk : chunkSizes) {
        FailingChunks in(tar.bytes(), chunk, Error("trailer mismatch", &streamBroken));
        TarReader reader(in);
        const Walk got = walkReader(reader);
        EXPECT_EQ(got.entries, std::vector<Seen>({{'0', "f", 3}})) << "chunk " << chunk;
        // The marker was complete, yet the walk does not say "end".
        EXPECT_EQ(got.stop, "trailer mismatch") << "chunk " << chunk;
        EXPECT_EQ(reader.next().error().message(), "trailer mismatch");
    }
    // A block that ends just where the failure waits: it comes with the
    // next request.
    const TarBuilder header = TarBuilder().file("f", "");
    // The whole header arrives in one chunk, and nothing but the failure comes after it.
    FailingChunks in(header.bytes(), SIZE_MAX, Error("trailer mismatch", &streamBroken));
    TarReader reader(in);
    EXPECT_TRUE(reader.next().has_value());
    // An entry whose header is complete is delivered without a look ahead; asking early would lose
    // the entry to a failure that comes after it.
    EXPECT_EQ(in.callsAfterData, 0);
    EXPECT_EQ(reader.next().error().message(), "trailer mismatch");
}

// A sound file "g" follows the bad header. A second next() must repeat the error and not go on to
// "g", since the position after a bad header cannot be relied on.
TEST(TarReader, FailuresStick) {
    const TarBuilder tar = TarBuilder().header(TarHeaderBuilder("f").checksum(TarHeaderBuilder::Checksum::wrong)).file("g", "");
    MemoryChunks in(tar.bytes());
    TarReader reader(in);
    EXPECT_EQ(reader.next().error().message(), headerFailure("checksum mismatch"));
    EXPECT_EQ(reader.next().error().message(), headerFailure("checksum mismatch"));
}

// --- Reading data --------------------------------------------------------

TEST(TarReader, ReadsAnEntrysDataAndSkipsWhatIsLeft) {
    std::string data(3000, '\0');
    // The product alone repeats every 256 bytes; adding i / 256 shifts each stretch by one. Byte 0
    // is 0 and byte 256 is 1, so a chunk that is skipped, repeated or swapped changes the
    // comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 256);
    const TarBuilder tar = TarBuilder().file("a", data).header(TarHeaderBuilder("d/", '5')).file("b", "bee").end();
    for (const std::size_t chunk : chunkSizes) {
        // One byte at a time, just under a block, and more than the 3000 bytes of the entry, so
        // that one read could take it whole.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{511}, std::size_t{4096}}) {
            MemoryChunks in(tar.bytes(), chunk);
            TarReader reader(in);
            ASSERT_TRUE(reader.next());
            EXPECT_EQ(readAll(reader, piece).value(), data) << "chunk " << chunk << ", piece " << piece;
            ASSERT_TRUE(reader.next());
            EXPECT_EQ(readAll(reader).value(), "");  // a directory has no data
            ASSERT_TRUE(reader.next());
            // Two of the three bytes of "bee" are taken. The third and the padding are left for
            // next() to skip, which it must do from the middle of an entry.
            std::vector<std::uint8_t> two(2);
            EXPECT_EQ(reader.read(two).value(), 2u);  // the rest is skipped
            EXPECT_EQ(walkReader(reader), ends({}));
            // After the end there is no current entry, and read() answers like one without data.
            EXPECT_EQ(reader.read(two).value(), 0u);
        }
    }
}

// The header promises 1000 bytes and 700 follow. The bytes already read must not be taken for the
// whole file, so the read ends in an error and not in a count of 0.
TEST(TarReader, DataCutShortIsAnUnexpectedEnd) {
    const TarBuilder tar = TarBuilder().header(TarHeaderBuilder("f").size(1000)).raw(std::string(700, 'x'));
    MemoryChunks in(tar.bytes(), 100);
    TarReader reader(in);
    ASSERT_TRUE(reader.next());
    const auto data = readAll(reader);
    ASSERT_FALSE(data);
    EXPECT_TRUE(data.error().is(unexpectedEnd));
    // The failure came out of read(), and next() must report it too instead of looking for another
    // header.
    EXPECT_TRUE(reader.next().error().is(unexpectedEnd));
}

// --- Sparse files --------------------------------------------------------

// One sparse file in every stored form: 2000 bytes expanded, with stored
// runs at [100, 300) and [1500, 1600).
constexpr std::int64_t sparseSize = 2000;
// Only the runs, one after the other without the holes: 200 bytes that belong at 100 and 100 bytes
// that belong at 1500.
const std::string sparseStored = std::string(200, 'a') + std::string(100, 'b');

// The content that each stored form must expand to. Holes read as zeros, so the runs are copied
// over a string of 2000 NULs.
std::string sparseExpanded() {
    std::string expanded(sparseSize, '\0');
    std::copy_n(sparseStored.begin(), 200, expanded.begin() + 100);
    std::copy_n(sparseStored.begin() + 200, 100, expanded.begin() + 1500);
    return expanded;
}

// Pads with NULs to whole blocks, as a 1.0 sparse map requires before the runs begin. The 19 bytes
// of "2\n100\n200\n1500\n100\n" become 512; a text that already fills its blocks is left as it is.
std::string blockPadded(std::string text) {
    text.resize((text.size() + 511) / 512 * 512, '\0');
    return text;
}

TarBuilder sparsePax(std::string records, std::string stored) {
    return TarBuilder()
        .pax('x', records)
        .entry(TarHeaderBuilder("GNUSparseFile/s").size(static_cast<std::int64_t>(stored.size())), stored);
}

// The old form keeps its map in the header: pairs of offset and length, 12 bytes each number, from
// byte 386 on, and the expanded size at 483. With `extended` the second pair moves to a block of
// its own behind the header; the content is the same.
TarBuilder sparseOld(bool extended) {
    TarHeaderBuilder header("s", 'S', Layout::gnu);
    // The size counts only the 300 stored bytes. An extension block is not part of it, so the
    // reader has to step over that block on the strength of the flag alone.
    header.size(static_cast<std::int64_t>(sparseStored.size())).octal(483, 12, sparseSize);
    header.octal(386, 12, 100).octal(398, 12, 200);
    TarBuilder tar;
    if (!extended) return tar.entry(header.octal(410, 12, 1500).octal(422, 12, 100), sparseStored);
    // An extension block: entries from byte 0, its own flag at 504.
    std::array<std::uint8_t, 512> block{};
    // Borrows a header block to have the two numbers written as octal fields; only its first 24
    // bytes, the pair, are copied.
    const auto entry = TarHeaderBuilder().octal(0, 12, 1500).octal(12, 12, 100).block();
    std::copy_n(entry.begin(), 24, block.begin());
    // Byte 482 is set when an extension block follows the header. The block has a flag of its own,
    // left at 0 here, so it is the last one.
    header.field(482, "\x01");
    return tar.header(header).raw(toString(block)).data(sparseStored);
}

TEST(TarReader, ExpandsSparseFilesOfEveryForm) {
    struct Case {
        const char* what;
        TarBuilder tar;
        std::string name;
    };
    // The three pax forms differ in where the map lies: 1.0 puts it in front of the data, 0.1 in
    // one record, and 0.0 in repeated offset and numbytes records, which are the exception to the
    // rule against repeated records. The 0.0 row has no sparse name, so the header's own name
    // comes out.
    const Case cases[] = {
        {"pax 1.0",
         sparsePax(paxRecords({{"GNU.sparse.major", "1"}, {"GNU.sparse.minor", "0"}, {"GNU.sparse.name", "s"},
                               {"GNU.sparse.realsize", "2000"}}),
                   blockPadded("2\n100\n200\n1500\n100\n") + sparseStored),
         "s"},
        {"pax 0.1",
         sparsePax(paxRecords({{"GNU.sparse.major", "0"}, {"GNU.sparse.minor", "1"}, {"GNU.sparse.name", "s"},
                               {"GNU.sparse.size", "2000"}, {"GNU.sparse.numblocks", "2"},
                               {"GNU.sparse.map", "100,200,1500,100"}}),
                   sparseStored),
         "s"},
        {"pax 0.0",
         sparsePax(paxRecords({{"GNU.sparse.size", "2000"}, {"GNU.sparse.numblocks", "2"},
                               {"GNU.sparse.offset", "100"}, {"GNU.sparse.numbytes", "200"},
                               {"GNU.sparse.offset", "1500"}, {"GNU.sparse.numbytes", "100"}}),
                   sparseStored),
         "GNUSparseFile/s"},
        {"old GNU", sparseOld(false), "s"},
        {"old GNU with an extension block", sparseOld(true), "s"},
    };
    for (const Case& c : cases) {
        // The file behind it is found only if the reader skips the stored length. The expanded
        // 2000 bytes would carry it past that header.
        const TarBuilder tar = TarBuilder(c.tar).file("after", "x").end();
        // The old form is reported as kind 'S', the pax forms as regular files. The choice rests
        // on the row's title, so the title of a new old-form row has to begin with "old".
        const int kind = std::string_view(c.what).starts_with("old") ? 'S' : '0';
        EXPECT_EQ(walk(tar), ends({{kind, c.name, sparseSize}, {'0', "after", 1}})) << c.what;
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{333}, SIZE_MAX}) {
            MemoryChunks in(tar.bytes(), chunk);
            TarReader reader(in);
            ASSERT_TRUE(reader.next()) << c.what;
            // Pieces of 77 bytes start and stop inside runs and holes, and some cross from one to
            // the other.
            const auto data = readAll(reader, 77);
            ASSERT_TRUE(data) << c.what << ": " << data.error().message();
            // Compared as a truth value, so a failure does not print 2000 bytes of content.
            EXPECT_TRUE(*data == sparseExpanded()) << c.what << ", chunk " << chunk;
        }
    }
}

TEST(TarReader, RejectsMalformedSparseMaps) {
    // Builds a 0.1 description around the same 300 stored bytes, so a row gives just the count,
    // the map and, where it matters, the size.
    const auto v01 = [](std::string numBlocks, std::string map, std::string size = "2000") {
        return sparsePax(paxRecords({{"GNU.sparse.major", "0"}, {"GNU.sparse.minor", "1"}, {"GNU.sparse.size", size},
                                     {"GNU.sparse.numblocks", numBlocks}, {"GNU.sparse.map", map}}),
                         sparseStored);
    };
    // Builds a 1.0 description; as the map is part of the stored data, the row supplies it there.
    const auto v10 = [](std::string stored) {
        return sparsePax(paxRecords({{"GNU.sparse.major", "1"}, {"GNU.sparse.minor", "0"}, {"GNU.sparse.realsize", "2000"}}),
                         stored);
    };
    const std::string malformed = headerFailure("malformed sparse map");
    struct Case {
        const char* what;
        TarBuilder tar;
        std::string stop;
    };
    // Runs must rise without overlap and stay within the size: "0,200,100,100" starts its second
    // run inside the first, "1990,20" ends at 2010 of 2000, and "9223372036854775807,1" ends past
    // the largest 64-bit number. Further down come descriptions that are incomplete or contradict
    // themselves, such as two sizes or two names. In the last row the map asks for 300 bytes and
    // 100 are stored.
    const Case cases[] = {
        {"overlapping", v01("2", "0,200,100,100"), malformed},
        {"out of order", v01("2", "1500,100,100,200"), malformed},
        {"beyond the size", v01("1", "1990,20"), malformed},
        {"negative offset", v01("1", "-1,5"), malformed},
        {"negative length", v01("1", "5,-1"), malformed},
        {"offset overflows", v01("1", "9223372036854775807,1", "9223372036854775807"), malformed},
        {"fewer numbers than the count", v01("2", "100,200"), malformed},
        {"count missing", v01("", "100,200"), headerFailure("empty pax GNU.sparse.numblocks record")},
        {"count negative", v01("-1", "1,1"), malformed},
        {"no number", v01("1", "a,1"), malformed},
        {"empty number", v01("1", "100,"), malformed},
        {"negative size", v01("1", "0,1", "-1"), headerFailure("malformed sparse size")},
        {"signed number", v01("1", "+5,1"), malformed},
        {"size no number", v01("1", "0,1", "2k"), headerFailure("malformed sparse size")},
        {"0.0 numbytes first",
         sparsePax(
             paxRecords({{"GNU.sparse.numblocks", "1"}, {"GNU.sparse.numbytes", "1"}, {"GNU.sparse.offset", "1"}}), ""),
         headerFailure("malformed pax record")},
        {"1.0 count no number", v10(blockPadded("x\n")), malformed},
        {"1.0 map beyond the data", v10("2\n100\n200\n"), headerFailure("sparse map runs past the entry's data")},
        {"1.0 map with a NUL", v10(blockPadded("1\n1\0\n2\n"s)), malformed},
        {"old form outside the GNU layout", TarBuilder().entry(TarHeaderBuilder("s", 'S').size(1), "x"),
         headerFailure("type 83 in a ustar header")},
        // Descriptions that GNU tar, bsdtar and tarfile do not all expand
        // to the same file.
        {"an empty map", v01("0", ""), headerFailure("empty pax GNU.sparse.map record")},
        {"an unknown version", sparsePax(paxRecords({{"GNU.sparse.major", "2"}, {"GNU.sparse.map", "x"}}), ""),
         headerFailure("sparse records without a complete sparse description")},
        {"a sparse name alone", sparsePax(paxRecord("GNU.sparse.name", "manifest.json"), ""),
         headerFailure("sparse records without a complete sparse description")},
        {"a real size alone", sparsePax(paxRecord("GNU.sparse.realsize", "9000"), ""),
         headerFailure("sparse records without a complete sparse description")},
        {"1.0 with a 0.1 map",
         sparsePax(paxRecords({{"GNU.sparse.major", "1"},
                               {"GNU.sparse.minor", "0"},
                               {"GNU.sparse.realsize", "2000"},
                               {"GNU.sparse.map", "0,1"}}),
                   blockPadded("1\n0\n1\n") + "x"),
         headerFailure("sparse records without a complete sparse description")},
        {"sizes that differ",
         sparsePax(paxRecords({{"GNU.sparse.size", "2000"},
                               {"GNU.sparse.realsize", "3000"},
                               {"GNU.sparse.numblocks", "1"},
                               {"GNU.sparse.map", "0,100"}}),
                   sparseStored),
         headerFailure("GNU.sparse.size and GNU.sparse.realsize differ")},
        {"a sparse name beside another path",
         sparsePax(paxRecords({{"path", "a"},
                               {"GNU.sparse.name", "b"},
                               {"GNU.sparse.size", "2000"},
                               {"GNU.sparse.numblocks", "1"},
                               {"GNU.sparse.map", "0,100"}}),
                   sparseStored),
         headerFailure("GNU.sparse.name differs from the pax path")},
        {"0.0 offsets hidden in another value",
         sparsePax(paxRecord("comment", "\n9 GNU.sparse.offset=1\n") + paxRecords({{"GNU.sparse.size", "2000"},
                                                                                   {"GNU.sparse.numblocks", "1"},
                                                                                   {"GNU.sparse.offset", "0"},
                                                                                   {"GNU.sparse.numbytes", "100"}}),
                   sparseStored),
         headerFailure("malformed pax record")},
        {"a map that needs more data than stored",
         sparsePax(paxRecords({{"GNU.sparse.major", "0"},
                               {"GNU.sparse.minor", "1"},
                               {"GNU.sparse.size", "2000"},
                               {"GNU.sparse.numblocks", "1"},
                               {"GNU.sparse.map", "0,300"}}),
                   std::string(100, 'x')),
         headerFailure("sparse file has less data than its map")},
    };
    // A walk reads no data, so these faults have to be found by next() before the entry is handed
    // out.
    for (const Case& c : cases) EXPECT_EQ(walk(TarBuilder(c.tar).end()).stop, c.stop) << c.what;
}

TEST(TarReader, SparseMapOverTheLimitIsTooLong) {
    // A 1.0 map that has not ended within 1 MiB of lines.
    std::string lines = "600000\n";
    while (lines.size() < (1u << 20) + 1024) lines += "1\n";
    // The count of 600000 calls for 1200000 numbers of two bytes each, but the lines stop a little
    // past 1 MiB. The map is thus still open when the limit is reached, and the data has not yet
    // run out.
    const Walk got = walkOnce(sparsePax(paxRecords({{"GNU.sparse.major", "1"}, {"GNU.sparse.minor", "0"},
                                                    {"GNU.sparse.realsize", "1"}}),
                                        blockPadded(lines))
                                  .end()
                                  .bytes(),
                              SIZE_MAX);
    EXPECT_EQ(got.stop, "sparse map longer than 1048576 bytes");
    EXPECT_EQ(got.stopKind, &tarTooLong);
}

TEST(TarReader, SparseDataMustMatchItsMap) {
    // Returns the outcome of reading one sparse file of 2000 bytes with a single run. The header
    // itself must be accepted, so any failure comes from read().
    const auto readSparse = [](std::string map, std::string stored) {
        const TarBuilder tar = sparsePax(paxRecords({{"GNU.sparse.major", "0"}, {"GNU.sparse.minor", "1"},
                                                     {"GNU.sparse.size", "2000"}, {"GNU.sparse.numblocks", "1"},
                                                     {"GNU.sparse.map", map}}),
                                         stored);
        MemoryChunks in(tar.bytes());
        TarReader reader(in);
        EXPECT_TRUE(reader.next());
        return readAll(reader);
    };
    // The run uses 100 of the 300 stored bytes. Too little data is refused by next(), but a
    // surplus passes it and turns up when the data is read to its end.
    EXPECT_EQ(readSparse("0,100", std::string(300, 'x')).error().message(),
              headerFailure("sparse file has data its map does not use"));
    // 100 stored bytes and a hole of 1900 make the full size.
    EXPECT_EQ(readSparse("0,100", std::string(100, 'x')).value().size(), 2000u);
}

// --- Numbers --------------------------------------------------------------

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    // A view and not a copy, so the text has to outlive the call it is passed to.
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Each writer's form of an octal field, and the forms next to them that no
// writer makes.
TEST(TarNumbers, OctalFieldsInTheFormsArchiversWrite) {
    using namespace std::string_view_literals;
    // A field is optional leading blanks, digits, and then at most one blank followed by NULs. A
    // field of NULs counts as 0, but one of blanks has no value. The last two rows mark the range:
    // octal 1777777777777777777777 is 2^64 - 1, and the next number no longer fits and must give
    // no value instead of wrapping round to 0.
    const struct {
        std::string_view field;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"0000644\0"sv, 0644},           // GNU tar, tarfile
        {"000644 \0"sv, 0644},           // bsdtar
        {"00000000003 "sv, 3},           // bsdtar's 12-byte fields
        {"0000644 "sv, 0644},            // star
        {"000644\0\0"sv, 0644},          // Perl's Archive::Tar
        {"   644 \0"sv, 0644},           // old GNU tar
        {"01234567"sv, 01234567},        // every byte a digit
        {"\0\0\0\0\0\0\0\0"sv, 0},       // GNU tar's device numbers
        {"       \0"sv, 0},              // blanks, then a NUL
        {"        "sv, std::nullopt},    // GNU tar reads -1
        {"\0000644\0"sv, std::nullopt},  // GNU tar skips the NUL, the others read 0
        {"0000644\0X"sv, std::nullopt},  // a byte after the terminator
        {"000644 X"sv, std::nullopt},
        {"000644  "sv, std::nullopt},  // two blanks
        {"0006\0 44"sv, std::nullopt},
        {"0000648\0"sv, std::nullopt},
        {"+000644\0"sv, std::nullopt},
        {"1777777777777777777777"sv, UINT64_MAX},  // all 64 bits
        {"2000000000000000000000"sv, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseOctalField(bytesOf(c.field)), c.value) << quote(c.field);
}

TEST(TarNumbers, ChecksumForms) {
    using namespace std::string_view_literals;
    for (const std::string_view good : {"012345\0 "sv, "0012345\0"sv, "0012345 "sv, " 12345\0 "sv}) {
        // Octal 012345 is 5349; the four fields are different spellings of that one number.
        EXPECT_EQ(parseChecksumField(bytesOf(good)), 012345u) << quote(good);
    }
    // bsdtar calls the header damaged and reads on inside the entry's data.
    for (const std::string_view bad :
         {"012345\0X"sv, "012345 \0"sv, "01234\0\0 "sv, "        "sv, "\0\0\0\0\0\0\0\0"sv}) {
        // A field of NULs is refused here, though parseOctalField reads it as 0. A checksum that
        // was never filled in must not pass for a number.
        EXPECT_EQ(parseChecksumField(bytesOf(bad)), std::nullopt) << quote(bad);
    }
}

TEST(TarNumbers, Base256OnlyWithTheMarkersReadersShare) {
    using namespace std::string_view_literals;
    // The first byte marks the form: 0x80 for a positive number, 0xff for a negative one in two's
    // complement. The bytes b2 d0 5e 00 behind the marker are 3000000000.
    EXPECT_EQ(parseBase256(bytesOf("\x80\0\0\0\xb2\xd0\x5e\0"sv)), 3000000000);
    EXPECT_EQ(parseBase256(bytesOf("\xff\xff\xff\xff\xff\xff\xff\xff"sv)), -1);
    EXPECT_EQ(parseBase256(bytesOf("\xc0\0\0\0\0\0\0\1"sv)), std::nullopt);            // bsdtar alone reads it
    EXPECT_EQ(parseBase256(bytesOf("\x80\x80\0\0\0\0\0\0\0\0\0\0"sv)), std::nullopt);  // past int64
}

TEST(TarNumbers, PaxNumbersAndTimes) {
    // The largest accepted value. The first text in the list of bad ones is one higher and must be
    // refused, not wrapped.
    EXPECT_EQ(parseDigits("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(parseDigits("00000004612"), 4612);  // bsdtar 3.1's sparse sizes
    // Besides the overflow, these are forms that common number parsers let through: signs, blanks,
    // an underscore, a hexadecimal prefix and the empty text.
    for (const char* bad : {"9223372036854775808", "", "+1", "-1", "1 ", " 1", "1_0", "0x1"}) {
        EXPECT_EQ(parseDigits(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(parseRecordLength("0"), 0);
    // Record lengths are stricter than other pax numbers: parseDigits takes leading zeros, this
    // one does not, though a single "0" is a number.
    EXPECT_EQ(parseRecordLength("012"), std::nullopt);
    // GNU tar and bsdtar write nine digits of fraction, tarfile a float's.
    for (const char* good : {"0", "1797594355.771861028", "1797594684.4718611", "1700000000.0"}) {
        EXPECT_TRUE(parsePaxTime(good)) << good;
    }
    // Digits are needed on both sides of a point, and a fraction may have nine of them:
    // "1.0000000001" has ten.
    for (const char* bad : {"", ".5", "1.", "1.5.", "1.-5", "1e9", "a", "-5", "+5", "1.0000000001", " 1"}) {
        EXPECT_EQ(parsePaxTime(bad), std::nullopt) << bad;
    }
}

// --- Over the gzip stream ------------------------------------------------

Walk walkGzip(std::span<const std::uint8_t> file) {
    // Puts the tar reader on top of a gzip stream, so that errors of both layers come out through
    // one Walk.
    MemorySource source(file);
    auto gzip = GzipStream::open(source);
    EXPECT_TRUE(gzip) << gzip.error().message();
    // A function that returns a value cannot use ASSERT, so the failure is noted above and an
    // empty Walk is returned. Its stop is the empty text, which is neither "end" nor a failure's
    // message.
    if (!gzip) return {};
    // The first star opens the result, the second follows the pointer inside it to the stream.
    TarReader reader(**gzip);
    return walkReader(reader);
}

// Several gzip members in one file are one stream of bytes, so their border may fall anywhere in
// the archive without changing the walk.
TEST(TarOverGzip, MembersJoinEvenInsideABlock) {
    const TarBuilder tar = TarBuilder().pax('x', paxRecord("path", "p")).file("f", std::string(700, 'f')).end();
    const std::span<const std::uint8_t> bytes = tar.bytes();
    const Walk expected = ends({{'0', "p", 700}});
    // 700 falls within the block of the pax record, 1024 between two blocks and 1500 within the
    // header of the file. The last split leaves a member of a single byte.
    for (const std::size_t split : {std::size_t{700}, std::size_t{1024}, std::size_t{1500}, bytes.size() - 1}) {
        const auto file = testkit::concat({testkit::gzip(bytes.first(split)), testkit::gzip(bytes.subspan(split))});
        EXPECT_EQ(walkGzip(file), expected) << "split at " << split;
    }
}

// The stream is read to its end: every member's trailer is checked, and
// only zeros (bsdtar pads its output to 10240 bytes) may follow the last.
TEST(TarOverGzip, EveryTrailerAndWhatFollowsTheLastMember) {
    // Has no end marker, so the rows can put the marker, or half of it, into a member of its own.
    const TarBuilder tar = TarBuilder().file("f", "abc");
    const std::string marker(1024, '\0');
    // The content still unpacks in full, and only the check at the member's end fails. A reader
    // that stopped as soon as it had its bytes would miss it.
    const auto badTrailer = [](std::span<const std::uint8_t> content) {
        return testkit::GzipMember(content).trailerFlip(1).encode();
    };
    const auto good = testkit::gzip(TarBuilder(tar).end().bytes());
    const Walk entries = ends({{'0', "f", 3}});
    EXPECT_EQ(walkGzip(good), entries);
    // Fills the file with zeros up to the next multiple of 10240; a file of 150 bytes would get
    // 10090.
    EXPECT_EQ(walkGzip(testkit::concat({good, testkit::bytesOf(std::string(10240 - good.size() % 10240, '\0'))})), entries);

    // Both zero blocks can be read from the second member, yet its bad trailer must turn the end
    // into a failure.
    const Walk afterMarker = walkGzip(testkit::concat({testkit::gzip(tar.bytes()), badTrailer(testkit::bytesOf(marker))}));
    EXPECT_EQ(afterMarker.stopKind, &checksumMismatch) << afterMarker.stop;
    // The same with half a marker: the stream's failure is reported, and not the lone zero block
    // that the tar layer would otherwise complain of.
    const Walk cut = walkGzip(testkit::concat({testkit::gzip(tar.bytes()), badTrailer(testkit::bytesOf(marker.substr(0, 512)))}));
    EXPECT_EQ(cut.entries, (std::vector<Seen>{{'0', "f", 3}}));
    EXPECT_EQ(cut.stopKind, &checksumMismatch) << cut.stop;

    // Bytes that are no member, a byte hidden behind 100 zeros, and zeros alone but too many of
    // them. The failure is one of the gzip layer, so it has that layer's kind.
    for (const std::string& junk : {"trailing junk"s, std::string(100, '\0') + "x", std::string(1048577, '\0')}) {
        const Walk got = walkGzip(testkit::concat({good, testkit::bytesOf(junk)}));
        EXPECT_EQ(got.stopKind, &invalidHeader) << got.stop;
    }
    // A member after zeros: Python's gzip reads it, gzip(1) does not.
    const Walk memberAfterZeros = walkGzip(testkit::concat({good, testkit::bytesOf(std::string(512, '\0')), good}));
    EXPECT_EQ(memberAfterZeros.stop, "invalid gzip header: data after the zero padding at the end of the file");
}

// --- Archives from other writers -----------------------------------------

std::vector<std::uint8_t> corpusFile(const std::string& name) {
    std::ifstream in(std::string(NVPK_TEST_DATA) + "/tar/" + name, std::ios::binary);
    // Matters more than it seems: a file that cannot be opened gives no bytes, and an empty
    // archive is a clean end without entries.
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Fixes the reader's verdict on archives made by other programs, each walked at all chunk sizes.
// Many are refused on purpose, and the row then gives the rule that refuses it; a change that
// loosens or tightens a rule shows here on real files.
TEST(TarCorpus, EveryArchiveReadsAsExpected) {
    const std::string a26 = "abcdefghijklmnopqrstuvwxyz/";
    std::string macDir;
    // Seven copies of 27 characters make a path of 189 bytes, too long for the name field.
    for (int i = 0; i < 7; ++i) macDir += a26;
    const Walk truncated{{}, "unexpected end of input", &unexpectedEnd};
    // Gives the entries read before the refusal together with the message, so a row also shows how
    // far the reader got.
    const auto failing = [](std::vector<Seen> entries, std::string stop) {
        return Walk{std::move(entries), std::move(stop), &invalidTarHeader};
    };
    struct Case {
        const char* file;
        Walk expected;
    };
    // Sizes of sparse files are the expanded ones, as with 10737418244 for "a", four bytes more
    // than 10 GiB. In a refused archive the entries before the fault still count, so the row with
    // dir2/ lists two of them and then the lone zero block.
    const Case cases[] = {
        // GNU tar before 1.14 wrote the file type bits in the mode field.
        {"test_compat_gtar_1.tar", failing({}, headerFailure("mode field out of range"))},
        {"test_compat_gtar_2.tar", ends({{'0', "file_with_big_uid_gid", 119}})},
        {"test_compat_mac-1.tar", ends({{'5', macDir, 0},
                                        {'0', macDir + "._dir", 225},
                                        {'5', macDir + "dir/", 0},
                                        {'0', macDir + "._file", 225},
                                        {'0', macDir + "file", 0},
                                        {'0', "./._dir", 225},
                                        {'5', "dir/", 0},
                                        {'0', "./._file", 225},
                                        {'0', "file", 0}})},
        {"test_compat_perl_archive_tar.tar", ends({{'0', "file1", 5}})},
        // The Plexus archiver writes the ustar magic with a version of two NULs.
        {"test_compat_plexus_archiver_tar.tar", failing({}, headerFailure("unknown magic and version"))},
        // Solaris tar writes device numbers on every entry.
        {"test_compat_solaris_tar_acl.tar", failing({}, headerFailure("devmajor field out of range"))},
        {"test_compat_star_acl_posix1e.tar", failing({}, headerFailure("unsupported pax record \"SCHILY.release\""))},
        {"test_compat_tar_directory_1.tar", failing({}, headerFailure("size on a directory"))},
        {"test_compat_tar_hardlink_1.tar",
         ends({{'0', "xmcd-3.3.2/docs_d/READMf", 321}, {'1', "xmcd-3.3.2/README", 321}})},
        // bsdtar 2 wrote device and inode records, which GNU tar says it ignores.
        {"test_pax_filename_encoding.tar", failing({}, headerFailure("unsupported pax record \"SCHILY.dev\""))},
        // An Android writer's two long names before one entry: refused, as
        // readers differ on which to take.
        {"test_read_format_gtar_redundant_L.tar", failing({}, headerFailure("two GNU long names before one entry"))},
        {"test_read_format_gtar_sparse_1_17.tar",
         ends({{'S', "sparse", 3145728}, {'S', "sparse2", 99000001}, {'0', "non-sparse", 0}})},
        {"test_read_format_gtar_sparse_1_17_posix00.tar",
         ends({{'0', "sparse", 3145728}, {'0', "sparse2", 99000001}, {'0', "non-sparse", 0}})},
        {"test_read_format_gtar_sparse_1_17_posix01.tar",
         ends({{'0', "sparse", 3145728}, {'0', "sparse2", 99000001}, {'0', "non-sparse", 0}})},
        {"test_read_format_gtar_sparse_1_17_posix10.tar",
         ends({{'0', "sparse", 3145728}, {'0', "sparse2", 99000001}, {'0', "non-sparse", 0}})},
        {"test_read_format_gtar_sparse_length.tar",
         failing({{'0', "dir/GNUSparseFile.0/file1", 1279}, {'5', "dir2/", 0}},
                 headerFailure("end-of-archive marker of one zero block"))},
        {"test_read_format_gtar_sparse_skip_entry.tar", ends({{'0', "a", 10737418244}, {'0', "b", 4}})},
        {"test_read_format_tar_V_negative_size.tar", failing({}, headerFailure("malformed checksum field"))},
        // A second archive after the first one's end marker (tar -i reads it).
        {"test_read_format_tar_concatenated.tar",
         Walk{{{'0', "file1", 0}}, "data follows the end of the archive", &tarAfterEnd}},
        {"test_read_format_tar_empty_filename.tar", ends({{'5', "", 0}})},
        {"test_read_format_tar_empty_pax.tar", ends({{'g', "pax_global_header", 0}})},
        {"test_read_format_tar_empty_with_gnulabel.tar", ends({{'V', "label", 0}})},
        {"test_read_format_tar_invalid_pax_size.tar", failing({}, headerFailure("malformed checksum field"))},
        {"test_read_format_tar_mac_metadata_1.tar", failing({}, headerFailure("unsupported pax record \"foo\""))},
        {"test_read_format_tar_pax_g_large.tar", failing({}, headerFailure("type 103 in a GNU header"))},
        {"test_read_format_tar_pax_negative_time.tar", failing({}, headerFailure("malformed pax atime record"))},
        {"test_read_format_tar_pax_timestamps.tar", failing({}, headerFailure("malformed link name field"))},
        // Its size field starts with NULs: GNU tar skips one, bsdtar and tarfile read 0.
        {"test_read_format_tar_timestamp_overflow.tar", failing({}, headerFailure("malformed size field"))},
        {"test_read_pax_empty_val_no_nl.tar", failing({}, headerFailure("malformed pax record"))},
        {"test_read_pax_xattr_schily.tar", ends({{'0', "./conffiles", 33}})},
    };
    for (const Case& c : cases) EXPECT_EQ(walk(corpusFile(c.file)), c.expected) << c.file;
}

// The same sparse files stored in the four GNU forms expand alike; the
// first one is checked byte for byte against its stored runs.
TEST(TarCorpus, SparseFormsExpandAlike) {
    const std::vector<std::uint8_t> posix00 = corpusFile("test_read_format_gtar_sparse_1_17_posix00.tar");
    // The copies below reach up to byte 2560; a shorter or missing file has to stop the test
    // before they read past its end.
    ASSERT_GE(posix00.size(), 2560u);
    std::string sparse(3145728, '\0');
    // Builds the expected content from the archive's raw bytes instead of trusting the reader: the
    // two stored runs of 512 bytes lie at 1536 and 2048 in the file and belong at 999936 and
    // 1999872 of the expanded one.
    std::copy_n(posix00.begin() + 1536, 512, sparse.begin() + 999936);
    std::copy_n(posix00.begin() + 2048, 512, sparse.begin() + 1999872);

    // Set by the first archive and compared with the others. It shows that the four forms agree,
    // not what the content should be; the exact check is made on the smaller file.
    std::optional<std::uint64_t> firstSparse2;
    for (const char* file : {"test_read_format_gtar_sparse_1_17.tar", "test_read_format_gtar_sparse_1_17_posix00.tar",
                             "test_read_format_gtar_sparse_1_17_posix01.tar",
                             "test_read_format_gtar_sparse_1_17_posix10.tar"}) {
        const std::vector<std::uint8_t> bytes = corpusFile(file);
        MemoryChunks in(bytes, 4096);
        TarReader reader(in);
        ASSERT_TRUE(reader.next()) << file;
        // Compared as a truth value, which keeps 3 MiB of content out of a failure message.
        EXPECT_TRUE(readAll(reader, 65536).value() == sparse) << file;

        ASSERT_TRUE(reader.next()) << file;
        // The second file expands to 99000001 bytes, so it is hashed piece by piece and not kept.
        // The length doubles as the offset of the byte in hand.
        std::uint64_t hash = 0, length = 0;
        std::vector<std::uint8_t> buffer(1 << 16);
        for (;;) {
            const auto n = reader.read(buffer);
            ASSERT_TRUE(n) << file << ": " << n.error().message();
            if (*n == 0) break;
            for (std::size_t i = 0; i < *n; ++i, ++length) {
                // Zeros are left out, and each other byte goes in together with its offset. A run
                // that lands in the wrong place changes the hash even if its bytes are right. The
                // multiplication wraps, which is defined for unsigned numbers.
                if (buffer[i] != 0) hash = hash * 1099511628211u + (length ^ buffer[i]);
            }
        }
        EXPECT_EQ(length, 99000001u) << file;
        // The hash starts at 0 and stays there when no byte differs from zero, so this excludes
        // four readings that agree only because they lost the data.
        EXPECT_NE(hash, 0u) << file;
        if (!firstSparse2) firstSparse2 = hash;
        EXPECT_EQ(hash, *firstSparse2) << file;
    }
}

}  // namespace
}  // namespace nvpk
