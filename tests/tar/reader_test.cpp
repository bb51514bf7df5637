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

struct Seen {
    int kind = 0;
    std::string name;
    std::int64_t size = 0;
    bool operator==(const Seen&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Seen& s) {
        return os << "(" << s.kind << ", " << quote(s.name) << ", " << s.size << ")";
    }
};

// The entries up to the end, and how the walk stopped.
struct Walk {
    std::vector<Seen> entries;
    std::string stop;  // "end", or the failure's message
    const ErrorKind* stopKind = nullptr;
    bool operator==(const Walk& o) const { return entries == o.entries && stop == o.stop; }
    friend std::ostream& operator<<(std::ostream& os, const Walk& w) {
        for (const Seen& s : w.entries) os << s << " ";
        return os << "-> " << w.stop;
    }
};

const ErrorKind* kindOf(const Error& e) {
    for (const ErrorKind* k : {&endOfInput, &unexpectedEnd, &invalidTarHeader, &tarTooLong, &tarAfterEnd}) {
        if (e.is(*k)) return k;
    }
    return e.kind();
}

Walk walkReader(TarReader& reader) {
    Walk walk;
    for (;;) {
        auto header = reader.next();
        if (!header) {
            walk.stop = header.error().is(endOfInput) ? "end" : header.error().message();
            walk.stopKind = kindOf(header.error());
            return walk;
        }
        walk.entries.push_back({header->kind, header->name, header->size});
    }
}

Walk walkOnce(std::span<const std::uint8_t> bytes, std::size_t chunk) {
    MemoryChunks in(bytes, chunk);
    TarReader reader(in);
    return walkReader(reader);
}

// The walk at every chunk size, which must agree.
Walk walk(std::span<const std::uint8_t> bytes) {
    const Walk first = walkOnce(bytes, chunkSizes[0]);
    for (const std::size_t chunk : chunkSizes) EXPECT_EQ(walkOnce(bytes, chunk), first) << "chunk " << chunk;
    return first;
}

Walk walk(const TarBuilder& tar) { return walk(tar.bytes()); }

Walk ends(std::vector<Seen> entries) { return {std::move(entries), "end", &endOfInput}; }

std::string headerFailure(std::string_view what) { return "invalid tar header: " + std::string(what); }

std::string toString(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// The whole data of the current entry, read in pieces of `piece` bytes.
Result<std::string> readAll(TarReader& reader, std::size_t piece = 1000) {
    std::string data;
    std::vector<std::uint8_t> buffer(piece);
    for (;;) {
        auto n = reader.read(buffer);
        if (!n) return fail(std::move(n.error()));
        if (*n == 0) return data;
        data.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
    }
}

// Hands out `bytes`, then fails with `failure` instead of ending.
class FailingChunks final : public ChunkStream {
public:
    FailingChunks(std::span<const std::uint8_t> bytes, std::size_t chunk, Error failure)
        : data_(bytes, chunk), failure_(std::move(failure)) {}
    Result<std::span<const std::uint8_t>> next() override {
        auto chunk = data_.next();
        if (!chunk) ++callsAfterData;
        return chunk ? chunk : fail(failure_);
    }
    void consume(std::size_t n) noexcept override { data_.consume(n); }
    int callsAfterData = 0;

private:
    MemoryChunks data_;
    Error failure_;
};

const ErrorKind streamBroken{"stream broken"};

// --- Header blocks -------------------------------------------------------

TEST(TarReader, ReadsEveryLayoutWithItsNamePrefix) {
    const std::string prefix131(131, 'q');
    struct Case {
        const char* what;
        TarHeaderBuilder header;
        std::string name;
    };
    const Case cases[] = {
        {"ustar with prefix", TarHeaderBuilder("c").prefix("a/b"), "a/b/c"},
        {"ustar, empty prefix", TarHeaderBuilder("c"), "c"},
        {"ustar, full 100-byte name", TarHeaderBuilder(std::string(100, 'n')).prefix("p"), "p/" + std::string(100, 'n')},
        {"ustar, 155-byte prefix", TarHeaderBuilder("c").prefix(std::string(155, 'p')), std::string(155, 'p') + "/c"},
        {"trailer variant: prefix stops at byte 475",
         TarHeaderBuilder("c", '0', Layout::ustarTrailer).text(tarfield::prefix, 131, "a/b").octal(tarfield::atime, 12, 0),
         "a/b/c"},
        {"trailer variant: a full short prefix ended by byte 476",
         TarHeaderBuilder("c", '0', Layout::ustarTrailer).text(tarfield::prefix, 131, prefix131), prefix131 + "/c"},
        {"GNU: no prefix", TarHeaderBuilder("c", '0', Layout::gnu), "c"},
        {"old: no prefix", TarHeaderBuilder("c", '0', Layout::old), "c"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(walk(TarBuilder().header(c.header).end()), ends({{'0', c.name, 0}})) << c.what;
    }
}

// Python's tarfile prepends the bytes at 345 to the name whatever the
// layout, and reads 155 of them where the trailer variant keeps 131.
TEST(TarReader, PrefixBytesThatReadersTakeTwoWaysAreRefused) {
    const std::string outside = headerFailure("bytes in the prefix field of a GNU or old header");
    struct Case {
        const char* what;
        TarHeaderBuilder header;
        std::string stop;
    };
    const Case cases[] = {
        {"GNU", TarHeaderBuilder("c", '0', Layout::gnu).text(tarfield::prefix, 12, ".."), outside},
        {"old", TarHeaderBuilder("c", '0', Layout::old).field(tarfield::prefix, "/etc"), outside},
        {"old: magic of another case", TarHeaderBuilder("c", '0', Layout::old).field(tarfield::magic, "USTAR\0"s).prefix("p"),
         outside},
        {"GNU magic with another version is old",
         TarHeaderBuilder("c", '0', Layout::old).field(tarfield::magic, "ustar 00"s).prefix("p"), outside},
        {"GNU, one byte at the end of the area", TarHeaderBuilder("c", '0', Layout::gnu).field(499, "x"), outside},
        {"trailer variant: the 155-byte prefix runs on into byte 476",
         TarHeaderBuilder("c", '0', Layout::ustarTrailer).text(tarfield::prefix, 131, std::string(131, 'q'))
             .octal(tarfield::atime, 12, 0),
         headerFailure("name differs under the 131- and the 155-byte prefix")},
        // An old GNU sparse header keeps its map there; the walk refuses its kind.
        {"old GNU sparse", TarHeaderBuilder("s", 'S', Layout::gnu).field(483, "00000000000").field(386, "00000000000"),
         "end"},
    };
    for (const Case& c : cases) EXPECT_EQ(walk(TarBuilder().header(c.header).end()).stop, c.stop) << c.what;
}

TEST(TarReader, ChecksIncludeSignedSumsAndFailOtherwise) {
    // Bytes above 0x7f make the signed and unsigned sums differ.
    const std::string name = "\xc3\xa9t\xc3\xa9";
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
        std::fill_n(block.begin() + tarfield::checksum, 8, ' ');
        std::uint32_t s = 0;
        for (const auto b : block) s += b;
        return s;
    }();
    char digits[16];
    std::snprintf(digits, sizeof digits, "%o", sum);
    for (const std::string& field : {" " + std::string(digits) + "\0\0"s, "0"s + digits + "\0"s, digits + " \0"s}) {
        EXPECT_EQ(withChecksum(TarHeaderBuilder("x").rawChecksum(field)), ends({{'0', "x", 0}})) << quote(field);
    }
    for (const std::string& field : {"12 34\0\0\0"s, "\0"s + digits + "  "s}) {
        EXPECT_EQ(withChecksum(TarHeaderBuilder("x").rawChecksum(field)).stop, headerFailure("malformed checksum field"))
            << quote(field);
    }
}

// A first block that is a gzip member's start: the package was compressed
// twice. The same bytes later in the archive are only a bad header.
TEST(TarReader, FirstHeaderThatIsGzipSaysCompressedTwice) {
    const std::string member = "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03"s + std::string(502, '\x55');
    const Walk first = walk(TarBuilder().raw(member).end());
    EXPECT_EQ(first.stop, headerFailure("malformed checksum field") + " (the data is gzip-compressed twice)");
    EXPECT_EQ(first.stopKind, &invalidTarHeader);
    const Walk later = walk(TarBuilder().file("a", "").raw(member).end());
    EXPECT_EQ(later.stop, headerFailure("malformed checksum field"));
}

TEST(TarReader, DecodesOctalAndBase256Numbers) {
    // A directory carries no data, so any size can be delivered as read.
    struct Case {
        std::string field;  // the 12 bytes of the size field
        std::optional<std::int64_t> size;
    };
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    const Case cases[] = {
        {"00000000017\0"s, 15},
        {"   17       "s, 15},
        {"  17 \0\0\0\0\0\0\0"s, 15},
        {"17\0 garbage!"s, 15},  // the text ends at the first NUL
        {std::string(12, '\0'), 0},
        {"   \0\0\0\0\0\0\0\0\0"s, 0},
        {"\0\0 \0\0\0\0\0\0\0\0\0"s, 0},
        // Read two ways: a NUL before the digits (GNU tar skips one, bsdtar
        // and tarfile read 0), a blank field (GNU tar reads -1).
        {"\0\0  17 \0\0\0\0\0"s, std::nullopt},
        {"\0" "0000000017\0"s, std::nullopt},
        {std::string(12, ' '), std::nullopt},
        {"\0"s + std::string(11, ' '), std::nullopt},
        {"77777777777\0"s, 077777777777},
        {"1 7\0"s, std::nullopt},
        {"18\0"s, std::nullopt},
        {"+17\0"s, std::nullopt},
        {"-17\0"s, std::nullopt},
        {"0x11\0"s, std::nullopt},
        {"\x80\0\0\0\0\0\0\0\0\0\x01\x00"s, 256},
        {"\x80\0\0\0\x7f\xff\xff\xff\xff\xff\xff\xff"s, max},
        {"\x80\0\0\0\x80\0\0\0\0\0\0\0"s, std::nullopt},  // 2^63
        {"\x81\0\0\0\0\0\0\0\0\0\0\0"s, std::nullopt},    // only 0x80 and 0xff start base-256 for every reader
        {"\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"s, -1},
        {"\xc0\0\0\0\0\0\0\0\0\0\0\0"s, std::nullopt},  // far below int64
        {"\xff\xff\xff\xff\x80\0\0\0\0\0\0\0"s, min},
        {"\xff\xff\xff\xff\x7f\xff\xff\xff\xff\xff\xff\xff"s, std::nullopt},  // min - 1
    };
    for (const Case& c : cases) {
        const Walk got = walk(TarBuilder().header(TarHeaderBuilder("d/", '5').field(tarfield::size, c.field)).end());
        if (c.size) {
            EXPECT_EQ(got, ends({{'5', "d/", *c.size}})) << quote(c.field);
        } else {
            EXPECT_EQ(got.stop, headerFailure("malformed size field")) << quote(c.field);
        }
    }
}

TEST(TarReader, ChecksEveryNumericFieldOfTheLayout) {
    struct Case {
        const char* what;
        TarHeaderBuilder header;
        std::string stop;
    };
    const Case cases[] = {
        {"mode", TarHeaderBuilder("f").field(tarfield::mode, "9"), headerFailure("malformed mode field")},
        {"uid", TarHeaderBuilder("f").field(tarfield::uid, "x"), headerFailure("malformed uid field")},
        {"gid", TarHeaderBuilder("f").field(tarfield::gid, "x"), headerFailure("malformed gid field")},
        {"mtime", TarHeaderBuilder("f").field(tarfield::mtime, "x"), headerFailure("malformed mtime field")},
        {"devmajor", TarHeaderBuilder("f").field(tarfield::devMajor, "x"), headerFailure("malformed devmajor field")},
        {"devminor", TarHeaderBuilder("f", '0', Layout::gnu).field(tarfield::devMinor, "x"),
         headerFailure("malformed devminor field")},
        {"trailer atime", TarHeaderBuilder("f", '0', Layout::ustarTrailer).field(tarfield::atime, "x"),
         headerFailure("malformed atime field")},
        {"trailer ctime", TarHeaderBuilder("f", '0', Layout::ustarTrailer).field(tarfield::ctime, "x"),
         headerFailure("malformed ctime field")},
        // Bytes that are no field of the layout are not read as numbers.
        {"old devmajor", TarHeaderBuilder("f", '0', Layout::old).field(tarfield::devMajor, "x"), "end"},
        {"ustar atime", TarHeaderBuilder("f").field(tarfield::atime, "\x01"), "end"},
        {"base-256 uid", TarHeaderBuilder("f").base256(tarfield::uid, 8, 1 << 30), "end"},
    };
    for (const Case& c : cases) EXPECT_EQ(walk(TarBuilder().header(c.header).end()).stop, c.stop) << c.what;
}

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
    TarBuilder tar;
    tar.header(TarHeaderBuilder("d/", '5').size(100));
    tar.header(TarHeaderBuilder("link", '1').size(321));
    tar.header(TarHeaderBuilder("fifo", '6').base256(tarfield::size, 12, -1));
    tar.entry(TarHeaderBuilder("socket-ish", '7').size(3), "abc");
    tar.file("f", "data");
    tar.end();
    EXPECT_EQ(walk(tar), ends({{'5', "d/", 100}, {'1', "link", 321}, {'6', "fifo", -1}, {'7', "socket-ish", 3}, {'0', "f", 4}}));
}

TEST(TarReader, NegativeSizeOfAKindWithDataFails) {
    const TarBuilder viaField = TarBuilder().header(TarHeaderBuilder("f").base256(tarfield::size, 12, -512)).end();
    EXPECT_EQ(walk(viaField).stop, headerFailure("negative size"));
    const TarBuilder metadata = TarBuilder().header(TarHeaderBuilder("p", 'x').base256(tarfield::size, 12, -1)).end();
    EXPECT_EQ(walk(metadata).stop, headerFailure("negative size"));
    // A directory has no data, so its negative size is delivered as it is.
    const TarBuilder dir = TarBuilder().header(TarHeaderBuilder("d/", '5').base256(tarfield::size, 12, -7)).end();
    EXPECT_EQ(walk(dir), ends({{'5', "d/", -7}}));
}

TEST(TarReader, OldKindZeroIsADirectoryOnlyWithATrailingSlash) {
    TarBuilder tar;
    tar.header(TarHeaderBuilder("d/", '\0', Layout::old).size(100));  // no data follows
    tar.entry(TarHeaderBuilder("f", '\0', Layout::old).size(3), "abc");
    tar.pax('x', paxRecord("path", "long/"));
    tar.header(TarHeaderBuilder("plain", '\0'));
    tar.longName('L', "gnu/");
    tar.header(TarHeaderBuilder("plain", '\0', Layout::gnu));
    tar.end();
    EXPECT_EQ(walk(tar), ends({{'5', "d/", 100}, {'0', "f", 3}, {'5', "long/", 0}, {'5', "gnu/", 0}}));
}

// --- Metadata headers ----------------------------------------------------

TEST(TarReader, LongNamesFromPrefixPaxAndGnu) {
    const std::string longA(150, 'a');
    const std::string longB(250, 'b');
    struct Case {
        const char* what;
        TarBuilder tar;
        std::vector<Seen> entries;
    };
    const Case cases[] = {
        {"pax path", TarBuilder().pax('x', paxRecord("path", longA)).file("short", "xyz"), {{'0', longA, 3}}},
        {"GNU long name", TarBuilder().longName('L', longA).file("short", "xyz"), {{'0', longA, 3}}},
        {"long name cut at its first NUL", TarBuilder().metadata('L', "name\0junk"s, Layout::gnu).file("s", ""),
         {{'0', "name", 0}}},
        {"a long name and pax records without a path", TarBuilder().longName('L', longB).pax('x', paxRecord("mtime", "1"))
                                                           .file("s", ""),
         {{'0', longB, 0}}},
        {"a long link name before a link", TarBuilder().longName('K', longA).header(TarHeaderBuilder("s", '2')),
         {{'2', "s", 0}}},
        {"the last record of a key wins", TarBuilder().pax('x', paxRecords({{"path", "a"}, {"path", "b"}})).file("s", ""),
         {{'0', "b", 0}}},
        {"metadata describes the next header only", TarBuilder().pax('x', paxRecord("path", longA)).file("s", "")
                                                         .longName('L', longB).file("t", "").file("u", ""),
         {{'0', longA, 0}, {'0', longB, 0}, {'0', "u", 0}}},
        {"pax path keeps '=' in the value", TarBuilder().pax('x', paxRecord("path", "a=b")).file("s", ""), {{'0', "a=b", 0}}},
    };
    for (const Case& c : cases) EXPECT_EQ(walk(TarBuilder(c.tar).end()), ends(c.entries)) << c.what;
}

// Two names for one entry, metadata that no entry follows, and empty
// values: each reader takes a different one, or calls the archive damaged.
TEST(TarReader, NameSourcesReadTwoWaysAreRefused) {
    const std::string longA(150, 'a');
    const std::string longB(250, 'b');
    struct Case {
        const char* what;
        TarBuilder tar;
        std::string stop;
    };
    const Case cases[] = {
        {"long name and pax path", TarBuilder().longName('L', longB).pax('x', paxRecord("path", longA)).file("s", ""),
         headerFailure("both a GNU long name and a pax path")},
        {"pax path and long name", TarBuilder().pax('x', paxRecord("path", "manifest.json")).longName('L', longB).file("s", ""),
         headerFailure("both a GNU long name and a pax path")},
        {"two long names", TarBuilder().longName('L', longA).longName('L', longA).file("s", ""),
         headerFailure("two GNU long names before one entry")},
        {"two long link names", TarBuilder().longName('K', longA).longName('K', longA).header(TarHeaderBuilder("s", '2')),
         headerFailure("two GNU long link names before one entry")},
        {"two pax headers", TarBuilder().pax('x', paxRecord("path", longA)).pax('x', paxRecord("mtime", "1")).file("s", ""),
         headerFailure("two pax headers before one entry")},
        {"empty long name", TarBuilder().longName('L', "").file("s", ""), headerFailure("empty GNU long name")},
        {"long name of NULs", TarBuilder().metadata('L', "\0\0\0"s, Layout::gnu).file("s", ""),
         headerFailure("empty GNU long name")},
        {"empty pax path", TarBuilder().pax('x', paxRecord("path", "")).file("s", ""), headerFailure("empty pax path record")},
        {"long link name before a file", TarBuilder().longName('K', longA).file("s", ""),
         headerFailure("link name on an entry that is not a link")},
        {"pax linkpath on a directory", TarBuilder().pax('x', paxRecord("linkpath", "/etc")).header(TarHeaderBuilder("d/", '5')),
         headerFailure("link name on an entry that is not a link")},
        {"pax header, then the end marker", TarBuilder().file("f", "").pax('x', paxRecord("path", "p")),
         headerFailure("metadata header that no entry follows")},
        {"long name, then the end of the data", TarBuilder().file("f", "").longName('L', "n"),
         headerFailure("metadata header that no entry follows")},
    };
    for (const Case& c : cases) EXPECT_EQ(walk(TarBuilder(c.tar).end()).stop, c.stop) << c.what;
    // Also where the stream ends without a marker.
    EXPECT_EQ(walk(TarBuilder().longName('L', "n")).stop, headerFailure("metadata header that no entry follows"));
}

TEST(TarReader, PaxSizeReplacesTheHeaderSizeAndPlacesTheData) {
    // The header says 0; the record says 600, and 600 bytes of data follow.
    TarBuilder tar;
    tar.pax('x', paxRecords({{"size", "0600"}, {"uid", "3"}, {"mtime", "-1.5"}, {"atime", "7."}, {"ctime", "12"}}));
    tar.entry(TarHeaderBuilder("f"), std::string(600, 'z'));
    tar.file("g", "");
    tar.end();
    EXPECT_EQ(walk(tar), ends({{'0', "f", 600}, {'0', "g", 0}}));
}

TEST(TarReader, GlobalHeaderIsAnEntryOfItsOwn) {
    TarBuilder tar;
    tar.pax('x', paxRecord("path", "from-x"));  // replaced by the g records, never applied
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
    EXPECT_EQ(global->size, 0);
    EXPECT_EQ(global->mode, 0);
    EXPECT_EQ(readAll(reader).value(), "");
    EXPECT_EQ(walkReader(reader), ends({{'0', "f", 3}, {'g', "PaxHeader", 0}}));

    // Its records are parsed, but their values are no concern of an entry's.
    const TarBuilder oddValues = TarBuilder().pax('g', paxRecords({{"mtime", "soon"}, {"size", "-9"}})).end();
    EXPECT_EQ(walk(oddValues), ends({{'g', "PaxHeader", 0}}));
    EXPECT_EQ(walk(TarBuilder().pax('g', "4 x=").end()).stop, headerFailure("malformed pax record"));
}

TEST(TarReader, MalformedPaxRecordsFail) {
    const std::string malformed = headerFailure("malformed pax record");
    struct Case {
        std::string records;
        std::string stop;
    };
    const Case cases[] = {
        {"6 x=1\n", "end"},
        {"4 x=", malformed},  // no newline, length too short for one
        {"7 x=1\n", malformed},       // longer than the data
        {"5 x=1\n", malformed},       // record does not end in a newline
        {"6 x 1\n", malformed},       // no '='
        {"6 =11\n", malformed},       // empty key
        {"x 5 a=\n", malformed},      // length is no number
        {" 6 x=1\n", malformed},      // nothing before the first space
        {"6 x=1\nxx", malformed},     // trailing bytes that are no record
        {paxRecord("path", "a\0b"s), malformed},
        {paxRecord("linkpath", "a\0b"s), malformed},
        {paxRecord("ke\0y"s, "v"), malformed},
        {paxRecord("SCHILY.xattr.user.bin", "a\0\xff"s), "end"},  // binary values are allowed (the walk refuses attributes)
        {paxRecord("size", "12a"), headerFailure("malformed pax size record")},
        {paxRecord("size", "99999999999999999999"), headerFailure("malformed pax size record")},
        {paxRecord("uid", "x"), headerFailure("malformed pax uid record")},
        {paxRecord("gid", "1.0"), headerFailure("malformed pax gid record")},
        {paxRecord("mtime", "1.5.3"), headerFailure("malformed pax mtime record")},
        {paxRecord("atime", ".5"), headerFailure("malformed pax atime record")},
        {paxRecord("ctime", "1.x"), headerFailure("malformed pax ctime record")},
        {paxRecords({{"size", "abc"}, {"size", "0"}}), "end"},  // only the last value counts
        // Signs, blanks and empty values are read by some readers and not others.
        {paxRecord("size", ""), headerFailure("empty pax size record")},
        {paxRecord("size", "+0"), headerFailure("malformed pax size record")},
        {paxRecord("size", " 0"), headerFailure("malformed pax size record")},
        {paxRecord("uid", "-3"), headerFailure("malformed pax uid record")},
        {paxRecord("gid", ""), headerFailure("malformed pax gid record")},
        // bsdtar reads these as another size or a sparse map.
        {paxRecord("SCHILY.realsize", "9"), headerFailure("unsupported pax record \"SCHILY.realsize\"")},
        {paxRecord("SUN.holesdata", "0 1"), headerFailure("unsupported pax record \"SUN.holesdata\"")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(walk(TarBuilder().pax('x', c.records).file("f", "").end()).stop, c.stop) << quote(c.records);
    }
}

TEST(TarReader, MetadataOverTheLimitIsTooLong) {
    // One record of exactly the limit is accepted.
    const std::string atLimit = paxRecord("comment", std::string(1048576 - 17, 'c'));
    ASSERT_EQ(atLimit.size(), 1048576u);
    EXPECT_EQ(walk(TarBuilder().pax('x', atLimit).file("f", "").end()).stop, "end");

    const std::string overLimit = atLimit + "\n";
    const Walk pax = walkOnce(TarBuilder().pax('x', overLimit).file("f", "").end().bytes(), 4096);
    EXPECT_EQ(pax.stop, "tar metadata longer than 1048576 bytes");
    EXPECT_EQ(pax.stopKind, &tarTooLong);
    const Walk gnu = walkOnce(TarBuilder().longName('L', std::string(1048576, 'n')).file("f", "").end().bytes(), 4096);
    EXPECT_EQ(gnu.stopKind, &tarTooLong);
    // Declared over the limit but cut short: the truncation is what is seen.
    TarBuilder cut;
    cut.header(TarHeaderBuilder("p", 'x').size(4 << 20)).raw(std::string(5000, 'x'));
    EXPECT_EQ(walk(cut).stopKind, &unexpectedEnd);
}

// --- End of the archive --------------------------------------------------

TEST(TarReader, EndOfArchiveForms) {
    const TarBuilder file = TarBuilder().entry(TarHeaderBuilder("f").size(600), std::string(600, 'd'));  // 1536 bytes
    const auto cut = [&](std::size_t n) { return std::vector(file.bytes().begin(), file.bytes().begin() + static_cast<std::ptrdiff_t>(n)); };
    const auto then = [&](std::string_view more) { return TarBuilder(file).raw(more).bytes(); };
    const std::string zero(512, '\0');
    std::string nonZero = zero;
    nonZero[300] = 1;
    const Walk withFile = ends({{'0', "f", 600}});
    const Walk truncated{{{'0', "f", 600}}, "unexpected end of input", &unexpectedEnd};
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        Walk expected;
    };
    const Case cases[] = {
        {"empty stream", {}, ends({})},
        {"end before a header", file.bytes(), withFile},
        {"end inside a header", then("abc"), truncated},
        {"end inside the data", cut(512 + 599), truncated},
        {"end where the padding begins", cut(512 + 600), withFile},
        {"end inside the padding", cut(512 + 601), withFile},
        {"one zero block, then the end", then(zero), withFile},
        {"one zero block, then part of one", then(zero + "\0\0"s), truncated},
        {"a zero block, then a non-zero one", then(zero + nonZero),
         {{{'0', "f", 600}}, headerFailure("zero block followed by a non-zero block"), &invalidTarHeader}},
        // Only zeros may follow the marker: tar -i and tarfile's
        // ignore_zeros read on past it.
        {"two zero blocks, then zeros", then(zero + zero + std::string(20 * 512 + 7, '\0')), withFile},
        {"two zero blocks, then anything", then(zero + zero + "garbage"),
         {{{'0', "f", 600}}, "data follows the end of the archive", &tarAfterEnd}},
        {"two zero blocks, zeros, then a header",
         then(zero + zero + zero + toString(TarBuilder().file("g", "").bytes())),
         {{{'0', "f", 600}}, "data follows the end of the archive", &tarAfterEnd}},
        {"two zero blocks, then too many zeros", then(zero + zero + std::string(1048577, '\0')),
         {{{'0', "f", 600}}, "zero filler after the end of the archive longer than 1048576 bytes", &tarAfterEnd}},
    };
    for (const Case& c : cases) EXPECT_EQ(walk(c.bytes), c.expected) << c.what;
}

TEST(TarReader, TruncationAnywhereIsAnEndOrAnUnexpectedEnd) {
    TarBuilder tar;
    tar.pax('x', paxRecord("path", "p"));                          // 0..512 header, 512..1024 data (10 bytes)
    tar.entry(TarHeaderBuilder("f").size(600), std::string(600, 'd'));  // 1024..1536 header, data to 2136, pad to 2560
    tar.header(TarHeaderBuilder("d/", '5').size(100));                // 2560..3072
    tar.end();                                                         // 3072..4096
    const std::vector<Seen> all = {{'0', "p", 600}, {'5', "d/", 100}};
    const std::size_t paxDataEnd = 512 + paxRecord("path", "p").size();

    for (std::size_t n = 0; n <= tar.size(); ++n) {
        const std::span<const std::uint8_t> bytes(tar.bytes().data(), n);
        std::vector<Seen> entries;
        if (n >= 1536) entries.push_back(all[0]);
        if (n >= 3072) entries.push_back(all[1]);
        const bool clean = n == 0 || (n >= 2136 && n <= 2560) || n == 3072 || n == 3584 || n == 4096;
        // A pax header whose entry never comes is refused, not an end.
        const bool orphan = n >= paxDataEnd && n <= 1024;
        const Walk expected = clean    ? ends(entries)
                              : orphan ? Walk{entries, headerFailure("metadata header that no entry follows"), &invalidTarHeader}
                                       : Walk{entries, "unexpected end of input", &unexpectedEnd};
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{300}, SIZE_MAX}) {
            ASSERT_EQ(walkOnce(bytes, chunk), expected) << "cut at " << n << ", chunk " << chunk;
        }
    }
}

TEST(TarReader, StreamFailuresPassThroughUnchanged) {
    TarBuilder tar;
    tar.pax('x', paxRecord("path", "p"));
    tar.entry(TarHeaderBuilder("f").size(600), std::string(600, 'd'));
    tar.end();
    const std::size_t cuts[] = {0, 100, 512, 600, 1100, 1536, 1800, 2300, 2560, 3000, 3072, 3500};
    for (const std::size_t n : cuts) {
        for (const std::size_t chunk : chunkSizes) {
            FailingChunks in(std::span(tar.bytes().data(), n), chunk, Error("inflate: bad code at 9", &streamBroken));
            TarReader reader(in);
            const Walk got = walkReader(reader);
            EXPECT_EQ(got.stop, "inflate: bad code at 9") << "cut at " << n;
            EXPECT_EQ(got.stopKind, &streamBroken) << "cut at " << n;
            EXPECT_EQ(got.entries.size(), n >= 1536 ? 1u : 0u) << "cut at " << n;
            // The failure sticks, and the stream is not asked again.
            const int calls = in.callsAfterData;
            EXPECT_EQ(reader.next().error().message(), "inflate: bad code at 9");
            std::vector<std::uint8_t> buffer(8);
            EXPECT_EQ(reader.read(buffer).error().message(), "inflate: bad code at 9");
            EXPECT_EQ(in.callsAfterData, calls);
        }
    }
}

TEST(TarReader, TheStreamIsReadToItsEndAfterTheMarker) {
    // A failure waiting behind the marker (a gzip trailer that does not
    // check out) surfaces, and sticks.
    const TarBuilder tar = TarBuilder().file("f", "abc").end();
    for (const std::size_t chunk : chunkSizes) {
        FailingChunks in(tar.bytes(), chunk, Error("trailer mismatch", &streamBroken));
        TarReader reader(in);
        const Walk got = walkReader(reader);
        EXPECT_EQ(got.entries, std::vector<Seen>({{'0', "f", 3}})) << "chunk " << chunk;
        EXPECT_EQ(got.stop, "trailer mismatch") << "chunk " << chunk;
        EXPECT_EQ(reader.next().error().message(), "trailer mismatch");
    }
    // A block that ends just where the failure waits: it comes with the
    // next request.
    const TarBuilder header = TarBuilder().file("f", "");
    FailingChunks in(header.bytes(), SIZE_MAX, Error("trailer mismatch", &streamBroken));
    TarReader reader(in);
    EXPECT_TRUE(reader.next().has_value());
    EXPECT_EQ(in.callsAfterData, 0);
    EXPECT_EQ(reader.next().error().message(), "trailer mismatch");
}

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
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 256);
    const TarBuilder tar = TarBuilder().file("a", data).header(TarHeaderBuilder("d/", '5').size(50)).file("b", "bee").end();
    for (const std::size_t chunk : chunkSizes) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{511}, std::size_t{4096}}) {
            MemoryChunks in(tar.bytes(), chunk);
            TarReader reader(in);
            ASSERT_TRUE(reader.next());
            EXPECT_EQ(readAll(reader, piece).value(), data) << "chunk " << chunk << ", piece " << piece;
            ASSERT_TRUE(reader.next());
            EXPECT_EQ(readAll(reader).value(), "");  // a directory has no data
            ASSERT_TRUE(reader.next());
            std::vector<std::uint8_t> two(2);
            EXPECT_EQ(reader.read(two).value(), 2u);  // the rest is skipped
            EXPECT_EQ(walkReader(reader), ends({}));
            EXPECT_EQ(reader.read(two).value(), 0u);
        }
    }
}

TEST(TarReader, DataCutShortIsAnUnexpectedEnd) {
    const TarBuilder tar = TarBuilder().header(TarHeaderBuilder("f").size(1000)).raw(std::string(700, 'x'));
    MemoryChunks in(tar.bytes(), 100);
    TarReader reader(in);
    ASSERT_TRUE(reader.next());
    const auto data = readAll(reader);
    ASSERT_FALSE(data);
    EXPECT_TRUE(data.error().is(unexpectedEnd));
    EXPECT_TRUE(reader.next().error().is(unexpectedEnd));
}

// --- Sparse files --------------------------------------------------------

// One sparse file in every stored form: 2000 bytes expanded, with stored
// runs at [100, 300) and [1500, 1600).
constexpr std::int64_t sparseSize = 2000;
const std::string sparseStored = std::string(200, 'a') + std::string(100, 'b');

std::string sparseExpanded() {
    std::string expanded(sparseSize, '\0');
    std::copy_n(sparseStored.begin(), 200, expanded.begin() + 100);
    std::copy_n(sparseStored.begin() + 200, 100, expanded.begin() + 1500);
    return expanded;
}

std::string blockPadded(std::string text) {
    text.resize((text.size() + 511) / 512 * 512, '\0');
    return text;
}

TarBuilder sparsePax(std::string records, std::string stored) {
    return TarBuilder()
        .pax('x', records)
        .entry(TarHeaderBuilder("GNUSparseFile/s").size(static_cast<std::int64_t>(stored.size())), stored);
}

TarBuilder sparseOld(bool extended) {
    TarHeaderBuilder header("s", 'S', Layout::gnu);
    header.size(static_cast<std::int64_t>(sparseStored.size())).octal(483, 12, sparseSize);
    header.octal(386, 12, 100).octal(398, 12, 200);
    TarBuilder tar;
    if (!extended) return tar.entry(header.octal(410, 12, 1500).octal(422, 12, 100), sparseStored);
    // An extension block: entries from byte 0, its own flag at 504.
    std::array<std::uint8_t, 512> block{};
    const auto entry = TarHeaderBuilder().octal(0, 12, 1500).octal(12, 12, 100).block();
    std::copy_n(entry.begin(), 24, block.begin());
    header.field(482, "\x01");
    return tar.header(header).raw(toString(block)).data(sparseStored);
}

TEST(TarReader, ExpandsSparseFilesOfEveryForm) {
    struct Case {
        const char* what;
        TarBuilder tar;
        std::string name;
    };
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
        const TarBuilder tar = TarBuilder(c.tar).file("after", "x").end();
        const int kind = std::string_view(c.what).starts_with("old") ? 'S' : '0';
        EXPECT_EQ(walk(tar), ends({{kind, c.name, sparseSize}, {'0', "after", 1}})) << c.what;
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{333}, SIZE_MAX}) {
            MemoryChunks in(tar.bytes(), chunk);
            TarReader reader(in);
            ASSERT_TRUE(reader.next()) << c.what;
            const auto data = readAll(reader, 77);
            ASSERT_TRUE(data) << c.what << ": " << data.error().message();
            EXPECT_TRUE(*data == sparseExpanded()) << c.what << ", chunk " << chunk;
        }
    }
}

TEST(TarReader, RejectsMalformedSparseMaps) {
    const auto v01 = [](std::string numBlocks, std::string map, std::string size = "2000") {
        return sparsePax(paxRecords({{"GNU.sparse.major", "0"}, {"GNU.sparse.minor", "1"}, {"GNU.sparse.size", size},
                                     {"GNU.sparse.numblocks", numBlocks}, {"GNU.sparse.map", map}}),
                         sparseStored);
    };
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
    const Case cases[] = {
        {"overlapping", v01("2", "0,200,100,100"), malformed},
        {"out of order", v01("2", "1500,100,100,200"), malformed},
        {"beyond the size", v01("1", "1990,20"), malformed},
        {"negative offset", v01("1", "-1,5"), malformed},
        {"negative length", v01("1", "5,-1"), malformed},
        {"offset overflows", v01("1", "9223372036854775807,1", "9223372036854775807"), malformed},
        {"fewer numbers than the count", v01("2", "100,200"), malformed},
        {"count missing", v01("", "100,200"), malformed},
        {"count negative", v01("-1", ""), malformed},
        {"no number", v01("1", "a,1"), malformed},
        {"empty number", v01("1", "100,"), malformed},
        {"negative size", v01("1", "0,1", "-1"), headerFailure("malformed sparse size")},
        {"signed number", v01("1", "+5,1"), malformed},
        {"size no number", v01("0", "", "2k"), headerFailure("malformed sparse size")},
        {"0.0 numbytes first",
         sparsePax(paxRecords({{"GNU.sparse.numblocks", "1"}, {"GNU.sparse.numbytes", "1"}, {"GNU.sparse.offset", "1"}}),
                   ""),
         headerFailure("malformed pax record")},
        {"1.0 count no number", v10(blockPadded("x\n")), malformed},
        {"1.0 map beyond the data", v10("2\n100\n200\n"), headerFailure("sparse map runs past the entry's data")},
        {"1.0 map with a NUL", v10(blockPadded("1\n1\0\n2\n"s)), malformed},
        {"old form outside the GNU layout",
         TarBuilder().entry(TarHeaderBuilder("s", 'S').size(1), "x"), headerFailure("old sparse header outside the GNU layout")},
        // Descriptions that GNU tar, bsdtar and tarfile do not all expand
        // to the same file.
        {"an empty map", v01("0", ""), headerFailure("empty sparse map")},
        {"an unknown version", sparsePax(paxRecords({{"GNU.sparse.major", "2"}, {"GNU.sparse.map", "x"}}), ""),
         headerFailure("sparse records without a complete sparse description")},
        {"a sparse name alone", sparsePax(paxRecord("GNU.sparse.name", "manifest.json"), ""),
         headerFailure("sparse records without a complete sparse description")},
        {"a real size alone", sparsePax(paxRecord("GNU.sparse.realsize", "9000"), ""),
         headerFailure("sparse records without a complete sparse description")},
        {"1.0 with a 0.1 map", sparsePax(paxRecords({{"GNU.sparse.major", "1"}, {"GNU.sparse.minor", "0"},
                                                     {"GNU.sparse.realsize", "2000"}, {"GNU.sparse.map", "0,1"}}),
                                         blockPadded("1\n0\n1\n") + "x"),
         headerFailure("sparse records without a complete sparse description")},
        {"sizes that differ",
         sparsePax(paxRecords({{"GNU.sparse.size", "2000"}, {"GNU.sparse.realsize", "3000"}, {"GNU.sparse.numblocks", "1"},
                               {"GNU.sparse.map", "0,100"}}),
                   sparseStored),
         headerFailure("GNU.sparse.size and GNU.sparse.realsize differ")},
        {"a sparse name beside another path",
         sparsePax(paxRecords({{"path", "a"}, {"GNU.sparse.name", "b"}, {"GNU.sparse.size", "2000"},
                               {"GNU.sparse.numblocks", "1"}, {"GNU.sparse.map", "0,100"}}),
                   sparseStored),
         headerFailure("GNU.sparse.name differs from the pax path")},
        {"0.0 offsets hidden in another value",
         sparsePax(paxRecord("comment", "\n9 GNU.sparse.offset=1\n") +
                       paxRecords({{"GNU.sparse.size", "2000"}, {"GNU.sparse.numblocks", "1"}, {"GNU.sparse.offset", "0"},
                                   {"GNU.sparse.numbytes", "100"}}),
                   sparseStored),
         headerFailure("malformed pax record")},
        {"a map that needs more data than stored",
         sparsePax(paxRecords({{"GNU.sparse.major", "0"}, {"GNU.sparse.minor", "1"}, {"GNU.sparse.size", "2000"},
                               {"GNU.sparse.numblocks", "1"}, {"GNU.sparse.map", "0,300"}}),
                   std::string(100, 'x')),
         headerFailure("sparse file has less data than its map")},
    };
    for (const Case& c : cases) EXPECT_EQ(walk(TarBuilder(c.tar).end()).stop, c.stop) << c.what;
}

TEST(TarReader, SparseMapOverTheLimitIsTooLong) {
    // A 1.0 map that has not ended within 1 MiB of lines.
    std::string lines = "600000\n";
    while (lines.size() < (1u << 20) + 1024) lines += "1\n";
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
    EXPECT_EQ(readSparse("0,100", std::string(300, 'x')).error().message(),
              headerFailure("sparse file has data its map does not use"));
    EXPECT_EQ(readSparse("0,100", std::string(100, 'x')).value().size(), 2000u);
}

// --- Numbers --------------------------------------------------------------

TEST(TarNumbers, OctalBeyond64BitsIsMalformed) {
    const auto octal = [](std::string_view text) {
        return parseOctal(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    };
    EXPECT_EQ(octal("1777777777777777777777"), -1);  // 2^64 - 1, all 64 bits
    EXPECT_EQ(octal("2000000000000000000000"), std::nullopt);
}

TEST(TarNumbers, DecimalAndPaxTimes) {
    EXPECT_EQ(parseDecimal("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(parseDecimal("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(parseDecimal("+0042"), 42);
    for (const char* bad : {"9223372036854775808", "-9223372036854775809", "", "-", "+", "1 ", " 1", "1_0", "0x1"}) {
        EXPECT_EQ(parseDecimal(bad), std::nullopt) << bad;
    }
    for (const char* good : {"0", "-1", "1.", "1.000000000001", "-5.5", "+3.25"}) EXPECT_TRUE(isPaxTime(good)) << good;
    for (const char* bad : {"", ".5", "1.5.", "1.-5", "1e9", "a"}) EXPECT_FALSE(isPaxTime(bad)) << bad;
}

// --- Over the gzip stream ------------------------------------------------

Walk walkGzip(std::span<const std::uint8_t> file) {
    MemorySource source(file);
    auto gzip = GzipStream::open(source);
    EXPECT_TRUE(gzip) << gzip.error().message();
    if (!gzip) return {};
    TarReader reader(**gzip);
    return walkReader(reader);
}

TEST(TarOverGzip, MembersJoinEvenInsideABlock) {
    const TarBuilder tar = TarBuilder().pax('x', paxRecord("path", "p")).file("f", std::string(700, 'f')).end();
    const std::span<const std::uint8_t> bytes = tar.bytes();
    const Walk expected = ends({{'0', "p", 700}});
    for (const std::size_t split : {std::size_t{700}, std::size_t{1024}, std::size_t{1500}, bytes.size() - 1}) {
        const auto file = testkit::concat({testkit::gzip(bytes.first(split)), testkit::gzip(bytes.subspan(split))});
        EXPECT_EQ(walkGzip(file), expected) << "split at " << split;
    }
}

// The stream is read to its end: every member's trailer is checked, and
// only zeros (bsdtar pads its output to 10240 bytes) may follow the last.
TEST(TarOverGzip, EveryTrailerAndWhatFollowsTheLastMember) {
    const TarBuilder tar = TarBuilder().file("f", "abc");
    const std::string marker(1024, '\0');
    const auto badTrailer = [](std::span<const std::uint8_t> content) {
        return testkit::GzipMember(content).trailerFlip(1).encode();
    };
    const auto good = testkit::gzip(TarBuilder(tar).end().bytes());
    const Walk entries = ends({{'0', "f", 3}});
    EXPECT_EQ(walkGzip(good), entries);
    EXPECT_EQ(walkGzip(testkit::concat({good, testkit::bytesOf(std::string(10240 - good.size() % 10240, '\0'))})), entries);

    const Walk afterMarker = walkGzip(testkit::concat({testkit::gzip(tar.bytes()), badTrailer(testkit::bytesOf(marker))}));
    EXPECT_EQ(afterMarker.stopKind, &checksumMismatch) << afterMarker.stop;
    const Walk cut = walkGzip(testkit::concat({testkit::gzip(tar.bytes()), badTrailer(testkit::bytesOf(marker.substr(0, 512)))}));
    EXPECT_EQ(cut.entries, (std::vector<Seen>{{'0', "f", 3}}));
    EXPECT_EQ(cut.stopKind, &checksumMismatch) << cut.stop;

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
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(TarCorpus, EveryArchiveReadsAsExpected) {
    const std::string a26 = "abcdefghijklmnopqrstuvwxyz/";
    std::string macDir;
    for (int i = 0; i < 7; ++i) macDir += a26;
    std::string tens;
    for (int i = 0; i < 20; ++i) tens += "1234567890";
    std::string alphas;
    for (int i = 0; i < 20; ++i) alphas += "abcdefghij";
    const Walk truncated{{}, "unexpected end of input", &unexpectedEnd};
    const auto failing = [](std::vector<Seen> entries, std::string stop) {
        return Walk{std::move(entries), std::move(stop), &invalidTarHeader};
    };
    struct Case {
        const char* file;
        Walk expected;
    };
    const Case cases[] = {
        {"test_compat_gtar_1.tar", ends({{'0', tens, 0}, {'2', alphas, 0}})},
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
        {"test_compat_plexus_archiver_tar.tar",
         failing({{'0', "commons-logging-1.2/NOTICE.txt", 177}}, headerFailure("zero block followed by a non-zero block"))},
        {"test_compat_solaris_tar_acl.tar", ends({{'A', "file-with-posix-acls", 99},
                                                  {'0', "file-with-posix-acls", 0},
                                                  {'A', "dir-with-posix-acls/", 192},
                                                  {'5', "dir-with-posix-acls/", 0},
                                                  {'A', "file-with-nfsv4-acls", 244},
                                                  {'0', "file-with-nfsv4-acls", 0},
                                                  {'A', "dir-with-nfsv4-acls/", 204},
                                                  {'5', "dir-with-nfsv4-acls/", 0}})},
        {"test_compat_star_acl_posix1e.tar",
         ends({{'g', "././@PaxHeader", 0}, {'0', "file1", 0}, {'0', "file2", 0}, {'5', "dir1/", 0}})},
        {"test_compat_tar_directory_1.tar", ends({{'5', "directory1/", 1}, {'5', "directory2/", 0}})},
        {"test_compat_tar_hardlink_1.tar", ends({{'0', "xmcd-3.3.2/docs_d/READMf", 321}, {'1', "xmcd-3.3.2/README", 321}})},
        {"test_pax_filename_encoding.tar", ends({{'0', "abc\xcc\x8cmno\xfcxyz", 5}, {'0', "abc\xcc\x8cmno\xfcxyz", 5}})},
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
        {"test_read_format_gtar_sparse_length.tar", ends({{'0', "dir/GNUSparseFile.0/file1", 1279}, {'5', "dir2/", 0}})},
        {"test_read_format_gtar_sparse_skip_entry.tar", ends({{'0', "a", 10737418244}, {'0', "b", 4}})},
        {"test_read_format_tar_V_negative_size.tar", failing({}, headerFailure("malformed gid field"))},
        // A second archive after the first one's end marker (tar -i reads it).
        {"test_read_format_tar_concatenated.tar",
         Walk{{{'0', "file1", 0}}, "data follows the end of the archive", &tarAfterEnd}},
        {"test_read_format_tar_empty_filename.tar", ends({{'5', "", 0}})},
        {"test_read_format_tar_empty_pax.tar", ends({{'g', "pax_global_header", 0}})},
        {"test_read_format_tar_empty_with_gnulabel.tar", ends({{'V', "label", 0}})},
        {"test_read_format_tar_invalid_pax_size.tar", failing({}, headerFailure("malformed pax record"))},
        {"test_read_format_tar_mac_metadata_1.tar",
         ends({{'0', "._101_" + std::string(95, 'a'), 19}, {'0', "goodname", 20}})},
        {"test_read_format_tar_pax_g_large.tar", Walk{{}, "tar metadata of the package over 20971520 bytes", &tarTooLong}},
        {"test_read_format_tar_pax_negative_time.tar", ends({{'0', "empty", 0}})},
        {"test_read_format_tar_pax_timestamps.tar", failing({}, headerFailure("malformed pax mtime record"))},
        // Its size field starts with NULs: GNU tar, bsdtar and tarfile read 0.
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
    ASSERT_GE(posix00.size(), 2560u);
    std::string sparse(3145728, '\0');
    std::copy_n(posix00.begin() + 1536, 512, sparse.begin() + 999936);
    std::copy_n(posix00.begin() + 2048, 512, sparse.begin() + 1999872);

    std::optional<std::uint64_t> firstSparse2;
    for (const char* file : {"test_read_format_gtar_sparse_1_17.tar", "test_read_format_gtar_sparse_1_17_posix00.tar",
                             "test_read_format_gtar_sparse_1_17_posix01.tar",
                             "test_read_format_gtar_sparse_1_17_posix10.tar"}) {
        const std::vector<std::uint8_t> bytes = corpusFile(file);
        MemoryChunks in(bytes, 4096);
        TarReader reader(in);
        ASSERT_TRUE(reader.next()) << file;
        EXPECT_TRUE(readAll(reader, 65536).value() == sparse) << file;

        ASSERT_TRUE(reader.next()) << file;
        std::uint64_t hash = 0, length = 0;
        std::vector<std::uint8_t> buffer(1 << 16);
        for (;;) {
            const auto n = reader.read(buffer);
            ASSERT_TRUE(n) << file << ": " << n.error().message();
            if (*n == 0) break;
            for (std::size_t i = 0; i < *n; ++i, ++length) {
                if (buffer[i] != 0) hash = hash * 1099511628211u + (length ^ buffer[i]);
            }
        }
        EXPECT_EQ(length, 99000001u) << file;
        EXPECT_NE(hash, 0u) << file;
        if (!firstSparse2) firstSparse2 = hash;
        EXPECT_EQ(hash, *firstSparse2) << file;
    }
}

}  // namespace
}  // namespace nvpk
