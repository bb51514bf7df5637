/*
 * Runs GzipStream over gzip files built in memory and checks both the bytes it hands out and the
 * error it ends with. Most tests go through read(), which puts a ChunkedSource under
 * GzipStream::open and then lets drain() call next() and consume() until next() fails. A fault in
 * the first header is therefore the error of read() itself, while later ones land in
 * Drained::outcome next to the bytes that came before them. A good end is an error too, of kind
 * endOfInput. Tests that loop over allEngines expect the same result from both inflate engines.
 */
#include "gzip/member_stream.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>

#include "gzip/inflate.hpp"
#include "testkit/gzip_builder.hpp"
#include "testkit/zlib_inflate.hpp"

namespace nvpk {
namespace {

using testkit::Bytes;
using testkit::bytesOf;
using testkit::concat;
using testkit::gzip;
using testkit::GzipMember;
using testkit::prefix;

// The stream over our inflate, and over zlib's as the reference: both must
// give the stream the same behaviour.
enum class Engine { ours, zlib };
constexpr Engine allEngines[] = {Engine::ours, Engine::zlib};

// Each call builds a new engine, because open takes ownership of the one it is given.
std::unique_ptr<InflateEngine> makeEngine(Engine engine) {
    return engine == Engine::zlib ? makeZlibInflateEngine() : makeFastInflateEngine();
}

// Hands out at most `chunk` bytes per read, and fails once `failAt` bytes
// have been read, to reach the stream's refilling and its read failures.
class ChunkedSource final : public ByteSource {
public:
    // The data is borrowed, so the buffer must outlive the source. With the default failAt no read
    // fails, since done_ cannot get that far.
    ChunkedSource(std::span<const std::uint8_t> data, std::size_t chunk, std::size_t failAt = SIZE_MAX) noexcept
        : data_(data), chunk_(chunk), failAt_(failAt) {}

    // Once the data is used up n is 0, which is how this source reports its end. If failAt equals
    // the data size, the failure comes in place of that end.
    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        // Testing for equality is enough: the minimum below stops a read exactly at failAt_, so
        // done_ cannot jump over it. A failed read leaves done_ alone, so later reads fail as
        // well.
        if (done_ == failAt_) return fail("read test.nvpk: injected failure");
        const std::size_t n = std::min({out.size(), chunk_, data_.size() - done_, failAt_ - done_});
        // memcpy must not be given a null pointer even for zero bytes, and an empty span may hold
        // one.
        if (n != 0) std::memcpy(out.data(), data_.data() + done_, n);
        done_ += n;
        return n;
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t chunk_;
    std::size_t failAt_;
    // Stays at or below both data_.size() and failAt_, so the subtractions in read() cannot wrap.
    std::size_t done_ = 0;
};

// The result of drain(). It owns a copy of the bytes, so it can outlive the stream and the source.
struct Drained {
    Bytes data;
    std::optional<Error> outcome;  // what next() said when no bytes were left

    bool cleanEnd() const { return outcome && outcome->is(endOfInput); }
};

// Takes everything the stream hands out, `bite` bytes at a time at most, and
// checks that the outcome sticks.
Drained drain(ChunkStream& stream, std::size_t bite = SIZE_MAX) {
    // There is no separate end signal: the loop runs until next() returns an error, and a good end
    // arrives that way too. On leaving the loop outcome is therefore set, which is why the tests
    // dereference it without a check.
    Drained result;
    for (;;) {
        auto chunk = stream.next();
        if (!chunk) {
            result.outcome = chunk.error();
            break;
        }
        // Progress depends on this: an empty chunk would make n zero and the loop would consume
        // nothing.
        EXPECT_FALSE(chunk->empty());
        // Whatever is not consumed must come back from the following next(). With a bite of 777
        // and a chunk of 1000 bytes, the 223 left over have to be handed out again, or the
        // collected data would have a gap.
        const std::size_t n = std::min(bite, chunk->size());
        result.data.insert(result.data.end(), chunk->begin(), chunk->begin() + static_cast<std::ptrdiff_t>(n));
        stream.consume(n);
    }
    const auto again = stream.next();
    // EXPECT and not ASSERT, because a fatal assertion returns from the function without a value
    // and drain() has to return one. The check below is guarded for the same reason, as execution
    // goes on after a failure here.
    EXPECT_FALSE(again.has_value());
    if (!again) {
        EXPECT_EQ(again.error().message(), result.outcome->message());
    }
    return result;
}

// Opens and drains a whole file; the open failure when there is one.
Result<Drained> read(std::span<const std::uint8_t> file, Engine engine = Engine::ours,
                     std::size_t readChunk = SIZE_MAX, std::size_t bite = SIZE_MAX) {
    ChunkedSource source(file, readChunk);
    // Source and stream are both local, which works because drain() copies the bytes out before
    // they are destroyed.
    auto stream = GzipStream::open(source, makeEngine(engine));
    if (!stream) return fail(stream.error());
    return drain(**stream, bite);
}

// Text-like and binary-like runs with repeats reaching back up to 32 KiB,
// so that output crosses window slides while matches still point behind.
Bytes mixedContent(std::size_t size, unsigned seed) {
    static constexpr std::string_view words[] = {"manifest ", "rootfs/",     "app ", "\n",     "bin/run ",
                                                 "0000644 ",  "{\"name\": ", "lib",  ".so.1 ", "usr/share/"};
    // The standard fixes the sequence mt19937 gives for a seed, so a size and a seed name the same
    // content on every run and platform.
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(size);
    while (out.size() < size) {
        switch (rng() % 3) {
            case 0:
                for (int i = 0; i < 40; ++i) {
                    const auto w = words[rng() % std::size(words)];
                    out.insert(out.end(), w.begin(), w.end());
                }
                break;
            case 1:
                // Random bytes hardly compress, so the compressed file stays large enough to need
                // many refills when reads are short.
                for (int i = 0; i < 300; ++i) out.push_back(static_cast<std::uint8_t>(rng()));
                break;
            default:
                // While there are 100 bytes or fewer this branch adds nothing and the loop draws
                // again.
                if (out.size() > 100) {
                    // Between 1 and 32768, the longest distance deflate can express, and never
                    // further back than the start of the output.
                    const std::size_t distance = 1 + rng() % std::min<std::size_t>(out.size(), 32768);
                    const std::size_t length = 3 + rng() % 300;
                    // The index is taken from the growing size, so a length above the distance
                    // repeats bytes this loop has just written: distance 3 after "abc" with length
                    // 7 appends "abcabca".
                    for (std::size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
                }
        }
    }
    // A run is added whole even when it passes the wanted size, so the excess is cut off here.
    out.resize(size);
    return out;
}

// Half-open range: slices that share a boundary, such as 0 to 700 and 700 to the end, join up
// without a gap or an overlap. Needs from <= to <= data.size().
Bytes slice(const Bytes& data, std::size_t from, std::size_t to) {
    return Bytes(data.begin() + static_cast<std::ptrdiff_t>(from), data.begin() + static_cast<std::ptrdiff_t>(to));
}

const Bytes hello = bytesOf("hello, gzip");

// --- the first member header, checked by open --------------------------------

struct HeaderCase {
    const char* label;
    Bytes file;
    // For the failing cases this is the kind of error open itself must return.
    const ErrorKind* failure;  // nullptr: opens and reads back `hello`
};

// The kinds follow one rule: no bytes at all is endOfInput, a header that is right as far as it
// goes but cut short is unexpectedEnd, and a header with a wrong value is invalidHeader. The 511
// and 512 byte pairs sit on either side of the longest name and comment accepted.
std::vector<HeaderCase> headerCases() {
    const Bytes plain = gzip(hello);
    Bytes wrongMethod = plain;
    // Byte 2 of a gzip header is the compression method, where 8 means deflate.
    wrongMethod[2] = 7;
    Bytes wrongId2 = plain;
    // Bytes 0 and 1 are the gzip id, 0x1f 0x8b. Only the second is changed, so checking the first
    // alone would not catch it.
    wrongId2[1] = 0x8c;
    // The extra field starts with a two-byte length after the ten fixed bytes. A prefix of 11 cuts
    // that length in half, and one of 10 + 2 + 999 lacks the last of the 1000 bytes.
    const Bytes withExtra = GzipMember(hello).extra(Bytes(1000, 'x')).encode();
    const Bytes withName = GzipMember(hello).name(std::string(300, 'n')).encode();
    const Bytes everything =
        GzipMember(hello).extra(bytesOf("ab")).name("app.tar").comment("built").headerCrc().encode();
    // Ten fixed bytes, the extra length, "ab", "app.tar" and "built" each with a closing zero
    // byte, then the two-byte header crc: 30 in all. A prefix of 29 thus ends between the two crc
    // bytes.
    const std::size_t everythingHeader = 10 + 2 + 2 + 8 + 6 + 2;
    return {
        {"empty file", {}, &endOfInput},
        {"five bytes", prefix(plain, 5), &unexpectedEnd},
        {"nine bytes", prefix(plain, 9), &unexpectedEnd},
        {"ten zero bytes", Bytes(10, 0), &invalidHeader},
        {"wrong second id byte", wrongId2, &invalidHeader},
        {"method other than deflate", wrongMethod, &invalidHeader},
        {"text flag ignored", GzipMember(hello).flags(0x01).encode(), nullptr},
        // gzip -d refuses such a member: GNU tar extracts nothing, bsdtar the members before it.
        {"reserved flag 0x20", GzipMember(hello).flags(0x20).encode(), &invalidHeader},
        {"reserved flag 0x80", GzipMember(hello).flags(0x81).encode(), &invalidHeader},
        {"name of 511 bytes", GzipMember(hello).name(std::string(511, 'n')).encode(), nullptr},
        {"name of 512 bytes", GzipMember(hello).name(std::string(512, 'n')).encode(), &invalidHeader},
        {"comment of 511 bytes", GzipMember(hello).comment(std::string(511, 'c')).encode(), nullptr},
        {"comment of 512 bytes", GzipMember(hello).comment(std::string(512, 'c')).encode(), &invalidHeader},
        {"name cut by the end of file", prefix(withName, 10 + 200), &unexpectedEnd},
        {"extra length cut", prefix(withExtra, 11), &unexpectedEnd},
        {"extra field cut", prefix(withExtra, 10 + 2 + 999), &unexpectedEnd},
        {"extra field of 65535 bytes", GzipMember(hello).extra(Bytes(65535, 'x')).encode(), nullptr},
        {"all optional parts, header crc right", everything, nullptr},
        {"header crc wrong", GzipMember(hello).name("app.tar").headerCrc(0x0100).encode(), &invalidHeader},
        {"header crc cut", prefix(everything, everythingHeader - 1), &unexpectedEnd},
    };
}

TEST(GzipStreamOpen, ChecksTheFirstHeader) {
    for (const auto& c : headerCases()) {
        // One read for everything, and one byte per read: header parts must
        // be gathered across short reads.
        for (const std::size_t readChunk : {SIZE_MAX, std::size_t{1}}) {
            SCOPED_TRACE(testing::Message() << c.label << ", reads of " << readChunk);
            const auto got = read(c.file, Engine::ours, readChunk);
            if (c.failure == nullptr) {
                // The streamed message is evaluated only when the assertion fails, so calling
                // error() here is valid.
                ASSERT_TRUE(got.has_value()) << got.error().message();
                EXPECT_EQ(got->data, hello);
                EXPECT_TRUE(got->cleanEnd()) << got->outcome->message();
            } else {
                ASSERT_FALSE(got.has_value());
                EXPECT_TRUE(got.error().is(*c.failure)) << got.error().message();
            }
        }
    }
}

// Compares whole messages, because the kind is not enough: every case but the last is an
// invalidHeader. The last has three correct bytes, so it counts as cut short and not as wrong.
TEST(GzipStreamOpen, HeaderFailuresSayWhatIsWrong) {
    Bytes wrongMethod = gzip(hello);
    wrongMethod[2] = 7;
    const struct {
        Bytes file;
        const char* message;
    } cases[] = {
        {Bytes(10, 0), "invalid gzip header: bad magic number"},
        {wrongMethod, "invalid gzip header: unknown compression method 7"},
        {GzipMember(hello).name(std::string(600, 'n')).encode(),
         "invalid gzip header: file name longer than 511 bytes"},
        {GzipMember(hello).headerCrc(1).encode(), "invalid gzip header: header crc mismatch"},
        {prefix(gzip(hello), 3), "unexpected end of input"},
    };
    for (const auto& c : cases) {
        const auto got = read(c.file);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message(), c.message);
    }
}

// A first member that is another format's start is named by what it looks
// like; a bad magic number further in is only that.
TEST(GzipStreamOpen, BadMagicSaysWhatTheFileLooksLike) {
    using namespace std::string_view_literals;
    Bytes tar(1024, 0);
    const std::string_view ustar = "ustar\0" "00";
    // The tar mark sits at offset 257, far beyond the ten fixed header bytes, so recognising it
    // takes more input than rejecting the magic number does.
    std::copy(ustar.begin(), ustar.end(), tar.begin() + 257);
    const std::string bad = "invalid gzip header: bad magic number";
    // The xz literal is split after \xfd because a hex escape takes in all hex digits that follow,
    // and the 7 would become part of it.
    const struct {
        Bytes file;
        std::string message;
    } cases[] = {
        {bytesOf("PK\x03\x04\x14\x00\x00\x00\x08\x00rest of a zip"sv), bad + " (the file is a zip archive, not gzip)"},
        {bytesOf("PK\x05\x06\0\0\0\0\0\0\0\0\0\0"sv), bad + " (the file is a zip archive, not gzip)"},
        {bytesOf("\xfd" "7zXZ\0\0\x04\xe6\xd6\xb4"sv), bad + " (the file is xz-compressed, not gzip)"},
        {bytesOf("\x28\xb5\x2f\xfd\x24\x00\x00\x00\x00\x00"sv), bad + " (the file is zstd-compressed, not gzip)"},
        {bytesOf("BZh91AY&SY and more"sv), bad + " (the file is bzip2-compressed, not gzip)"},
        {tar, bad + " (the file is an uncompressed tar archive)"},
        {bytesOf("hello, world"sv), bad},
        {concat({gzip(hello), bytesOf("PK\x03\x04\x14\x00\x00\x00\x08\x00"sv)}), bad},
    };
    for (const auto& c : cases) {
        // The wording must not depend on how much the first read brought: with one byte per read,
        // the stream has to gather the rest of a signature before it can name the format.
        for (const std::size_t readChunk : {std::size_t{1}, std::size_t{7}, SIZE_MAX}) {
            const auto got = read(c.file, Engine::ours, readChunk);
            // Most cases fail in open. The one with a zip start after a good member opens, so its
            // message comes from the outcome of draining.
            const std::string message = !got ? got.error().message()
                                        : got->outcome ? got->outcome->message()
                                                       : "no outcome";
            EXPECT_EQ(message, c.message) << readChunk;
        }
    }
}

TEST(GzipStreamOpen, DecodesNothingYet) {
    // Deflate data that is corrupt from its first byte: open still succeeds.
    const Bytes file = GzipMember(hello).deflate(Bytes{0x07}).encode();
    MemorySource source(file);
    auto stream = GzipStream::open(source);
    ASSERT_TRUE(stream.has_value()) << stream.error().message();
    // 0x07 has its three low bits set: the final-block flag and block type 3, which deflate
    // reserves. The error shows up only when the first bytes are asked for.
    EXPECT_TRUE((*stream)->next().error().is(corruptInput));
}

TEST(GzipStreamOpen, DirectoryGivesTheReadFailure) {
    const std::string dir = testing::TempDir();
    // Opening a directory read-only succeeds on POSIX systems; it is the read that fails, with
    // EISDIR. That makes it a real read failure, with no injection needed.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    FileSource source(fd, dir);
    const auto stream = GzipStream::open(source);
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error().message(), "read " + dir + ": " + std::strerror(EISDIR));
    // A failed read must not pass for an empty or a truncated file.
    EXPECT_FALSE(stream.error().is(endOfInput));
    EXPECT_FALSE(stream.error().is(unexpectedEnd));
}

// --- members read as one stream -------------------------------------------------

TEST(GzipStream, MembersReadAsOneStream) {
    const Bytes content = mixedContent(1 << 20, 1);
    struct Case {
        const char* label;
        Bytes file;
    };
    // The slices of each case must cover the content without gaps, since the result is compared
    // with all of it. The empty member yields no bytes, and drain() rejects empty chunks, so the
    // stream has to pass over it within one next().
    const Case cases[] = {
        {"one member", gzip(content)},
        {"split inside a 512-byte block, an empty member between",
         concat({gzip(slice(content, 0, 700)), gzip({}), gzip(slice(content, 700, content.size()), 9)})},
        {"stored blocks then fixed-level members with header parts",
         concat({GzipMember(slice(content, 0, 100000))
                     .deflate(testkit::storedDeflate(slice(content, 0, 100000), 4000))
                     .encode(),
                 GzipMember(slice(content, 100000, 400000)).level(1).name("x").headerCrc().encode(),
                 gzip(slice(content, 400000, content.size()), 0)})},
    };
    for (const auto engine : allEngines) {
        for (const auto& c : cases) {
            for (const std::size_t bite : {SIZE_MAX, std::size_t{777}}) {
                SCOPED_TRACE(testing::Message() << c.label << ", bites of " << bite);
                const auto got = read(c.file, engine, SIZE_MAX, bite);
                ASSERT_TRUE(got.has_value()) << got.error().message();
                EXPECT_TRUE(got->data == content);
                EXPECT_TRUE(got->cleanEnd()) << got->outcome->message();
            }
        }
    }
}

// The reference engine, given at most `piece` bytes of window space per call,
// checking on every call that the window holds the history it is promised:
// the last 32 KiB of output since the member began, right before `pos`.
class HistoryCheckingEngine final : public InflateEngine {
public:
    explicit HistoryCheckingEngine(std::size_t piece)
        : inner_(makeZlibInflateEngine()), piece_(piece) {}

    // Matches cannot reach back into an earlier member, so the record is cleared together with the
    // inner engine. Otherwise the next call would demand history from the previous member.
    void reset() override {
        inner_->reset();
        sinceReset_.clear();
    }

    // Checks the history first, then runs the real engine, then records its output for the next
    // check. A lost history is reported but decoding goes on.
    InflateStep inflate(std::span<const std::uint8_t> in, bool inputEnded, std::span<std::uint8_t> window,
                        std::size_t pos) override {
        // Early in a member there is less than 32 KiB to look for. After 40000 bytes, the last
        // 32768 must lie in the window from pos - 32768 to pos.
        const std::size_t kept = std::min<std::size_t>(sinceReset_.size(), 32768);
        // pos < kept has to be tested first: pos - kept is unsigned and would wrap, giving an
        // iterator outside the window.
        if (pos < kept || !std::equal(sinceReset_.end() - static_cast<std::ptrdiff_t>(kept), sinceReset_.end(),
                                      window.begin() + static_cast<std::ptrdiff_t>(pos - kept))) {
            ADD_FAILURE() << "history lost after " << sinceReset_.size() << " bytes of the member";
        }
        // Shortens the window at its end and leaves its start, so pos keeps its meaning. With
        // 65536 bytes, pos 40000 and a piece of 1000, the engine sees 41000 bytes and may fill
        // 1000. Taking the minimum before adding pos keeps a piece of SIZE_MAX from overflowing.
        const auto step = inner_->inflate(in, inputEnded, window.first(pos + std::min(window.size() - pos, piece_)), pos);
        sinceReset_.insert(sinceReset_.end(), window.begin() + static_cast<std::ptrdiff_t>(pos),
                           window.begin() + static_cast<std::ptrdiff_t>(pos + step.produced));
        return step;
    }

private:
    std::unique_ptr<InflateEngine> inner_;
    std::size_t piece_;
    // All output of the current member, not just the last 32 KiB, so it grows as long as the
    // member does.
    Bytes sinceReset_;
};

TEST(GzipStream, WindowKeepsTheHistoryTheEngineReads) {
    const Bytes content = mixedContent(1 << 20, 7);
    // The first member is shorter than 32 KiB, so the check runs with partial history; the other
    // two are long enough to need the full 32 KiB again and again.
    const Bytes file = concat({gzip(slice(content, 0, 20000)), gzip(slice(content, 20000, 500000)),
                               gzip(slice(content, 500000, content.size()))});
    for (const std::size_t piece : {SIZE_MAX, std::size_t{1000}}) {
        SCOPED_TRACE(piece);
        MemorySource source(file);
        auto stream = GzipStream::open(source, std::make_unique<HistoryCheckingEngine>(piece));
        ASSERT_TRUE(stream.has_value());
        // Small bites leave decoded bytes waiting in the window, so the stream has to look after
        // those as well as the history.
        const Drained got = drain(**stream, 5000);
        EXPECT_TRUE(got.data == content);
        EXPECT_TRUE(got.cleanEnd());
    }
}

TEST(GzipStream, ShortReadsGiveTheSameStream) {
    const Bytes content = mixedContent(150000, 2);
    const Bytes file = concat({gzip(slice(content, 0, 5000)), gzip(slice(content, 5000, content.size()))});
    // One byte per read makes the stream refill inside the trailer and the second header too. 4093
    // is no divisor of the usual buffer sizes, so the read boundaries keep shifting.
    for (const std::size_t readChunk : {std::size_t{1}, std::size_t{4093}}) {
        const auto got = read(file, Engine::ours, readChunk);
        ASSERT_TRUE(got.has_value()) << got.error().message();
        EXPECT_TRUE(got->data == content);
        EXPECT_TRUE(got->cleanEnd());
    }
}

TEST(GzipStream, EmptyContentEndsAtOnce) {
    // A member without content still has a header and a trailer, so open succeeds and the very
    // first next() gives the end. A file of zero bytes fails in open instead.
    const auto got = read(gzip({}));
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->data.empty());
    EXPECT_TRUE(got->cleanEnd());
}

// --- trailers and what follows the last member ----------------------------------

// Every case: the bytes of the members before the fault come out whole, then
// the failure, which sticks.
struct EndCase {
    const char* label;
    Bytes file;
    // Exactly what must come out before the outcome, no more and no less.
    Bytes delivered;
    const ErrorKind* outcome;
};

// A trailer is eight bytes, the crc and then the length, so removing 1 byte leaves 7 and removing
// 8 leaves none. A lone 0x1f is a correct start of another header and hence a cut, whereas zeros
// followed by a member are a bad header. The padding of 1048577 bytes is 1 MiB plus one.
std::vector<EndCase> endCases() {
    const Bytes first = mixedContent(70000, 3);
    const Bytes good = gzip(first);
    const Bytes second = bytesOf("and more");
    return {
        {"bad crc", GzipMember(first).trailerFlip(1).encode(), first, &checksumMismatch},
        {"bad length", GzipMember(first).trailerFlip(0, 0x10000).encode(), first, &checksumMismatch},
        {"bad crc before a good member", concat({GzipMember(first).trailerFlip(1).encode(), gzip(second)}), first,
         &checksumMismatch},
        {"trailer cut to 7 bytes", prefix(good, good.size() - 1), first, &unexpectedEnd},
        {"trailer cut to nothing", prefix(good, good.size() - 8), first, &unexpectedEnd},
        {"one byte after", concat({good, Bytes{0x1f}}), first, &unexpectedEnd},
        {"nine bytes after", concat({good, prefix(gzip(second), 9)}), first, &unexpectedEnd},
        // bsdtar pads its output with zeros; they must run to the end, and
        // not too far.
        {"zero padding after", concat({good, Bytes(512, 0)}), first, &endOfInput},
        {"one zero byte after", concat({good, Bytes(1, 0)}), first, &endOfInput},
        {"zero padding, then a member", concat({good, Bytes(3, 0), gzip(second)}), first, &invalidHeader},
        {"zero padding over the limit", concat({good, Bytes(1048577, 0)}), first, &invalidHeader},
        {"a header with no data after", concat({good, prefix(gzip(second), 10)}), first, &unexpectedEnd},
        {"a good member after", concat({good, gzip(second)}), concat({first, second}), &endOfInput},
        {"a bad header crc in the second member", concat({good, GzipMember(second).headerCrc(2).encode()}), first,
         &invalidHeader},
    };
}

TEST(GzipStream, TrailersAndWhatFollows) {
    for (const auto engine : allEngines) {
        for (const auto& c : endCases()) {
            SCOPED_TRACE(c.label);
            const auto got = read(c.file, engine);
            // Every fault here lies behind the first header, so open has to succeed.
            ASSERT_TRUE(got.has_value()) << got.error().message();
            EXPECT_TRUE(got->data == c.delivered) << got->data.size() << " of " << c.delivered.size() << " bytes";
            EXPECT_TRUE(got->outcome->is(*c.outcome)) << got->outcome->message();
        }
    }
}

TEST(GzipStream, BytesBeforeAFailureComeFirstAndTheFailureSticks) {
    // A reader that stops once it has what it wants never sees the failure:
    // here the whole content, decoded in the same step as the bad trailer.
    const Bytes file = GzipMember(hello).trailerFlip(0xffffffff).encode();
    MemorySource source(file);
    auto stream = GzipStream::open(source);
    ASSERT_TRUE(stream.has_value());
    // The decoded bytes must arrive as a normal chunk; the checksum failure has to wait until they
    // are consumed.
    auto chunk = (*stream)->next();
    ASSERT_TRUE(chunk.has_value());
    EXPECT_EQ(Bytes(chunk->begin(), chunk->end()), hello);
    (*stream)->consume(chunk->size());
    for (int i = 0; i < 3; ++i) {
        const auto after = (*stream)->next();
        ASSERT_FALSE(after.has_value());
        EXPECT_EQ(after.error().message(), "gzip trailer checksum mismatch");
        EXPECT_TRUE(after.error().is(checksumMismatch));
    }
}

TEST(GzipStream, ReadFailureMidStreamIsPassedOnUnchanged) {
    const Bytes content = mixedContent(400000, 4);
    const Bytes file = gzip(content);
    // Half the file is far more than the header, so open succeeds and the failure strikes while
    // data is being decoded.
    ChunkedSource source(file, SIZE_MAX, file.size() / 2);
    auto stream = GzipStream::open(source);
    ASSERT_TRUE(stream.has_value());
    const Drained got = drain(**stream);
    EXPECT_EQ(got.outcome->message(), "read test.nvpk: injected failure");
    // Without this, the comparison below would also pass for an empty result.
    EXPECT_GT(got.data.size(), 0u);
    EXPECT_TRUE(std::equal(got.data.begin(), got.data.end(), content.begin()));
}

// --- deflate data ---------------------------------------------------------------

TEST(GzipStream, CorruptDeflateDataNamesItsFileOffset) {
    const Bytes leadContent = mixedContent(5000, 5);
    // A good member in front makes the offset in the file differ from the offset in the faulty
    // member, which shows that the message counts from the start of the file.
    const Bytes lead = gzip(leadContent);
    // A stored block with "hello", not final, then the fault.
    const Bytes storedHello = {0x00, 0x05, 0x00, 0xfa, 0xff, 'h', 'e', 'l', 'l', 'o'};
    const struct {
        const char* label;
        Bytes deflate;
        std::size_t consumed;  // by the engine at the fault
        Bytes decoded;         // by the engine before it
    } cases[] = {
        {"block type 3", {0x07}, 1, {}},
        {"stored length and complement disagree", {0x01, 0x05, 0x00, 0x00, 0x00}, 5, {}},
        {"block type 3 after a stored block", concat({storedHello, Bytes{0x07}}), storedHello.size() + 1,
         bytesOf("hello")},
    };
    for (const auto engine : allEngines) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            const Bytes bad = GzipMember(hello).deflate(c.deflate).encode();
            const auto got = read(concat({lead, bad}), engine);
            ASSERT_TRUE(got.has_value());
            // A member without optional parts has a ten-byte header before its deflate data. In
            // the last case the engine has taken the 10 stored bytes and the 0x07, so the offset
            // is lead.size() + 21.
            const std::size_t offset = lead.size() + 10 + c.consumed;
            EXPECT_EQ(got->outcome->message(), "corrupt deflate data at offset " + std::to_string(offset));
            EXPECT_TRUE(got->outcome->is(corruptInput));
            // Bytes decoded before the fault still count: in the last case "hello" from the faulty
            // member must be delivered.
            EXPECT_TRUE(got->data == concat({leadContent, c.decoded}));
        }
    }
}

TEST(GzipStream, EveryTruncationIsAnUnexpectedEnd) {
    const Bytes firstContent = mixedContent(3000, 6);
    const Bytes first = GzipMember(firstContent).extra(bytesOf("xy")).name("n").comment("c").headerCrc().encode();
    const Bytes file = concat({first, GzipMember(hello).name("second").encode()});
    // Stops short of the whole file. The content is decoded again for each prefix, so the cost
    // grows with the square of the file size.
    for (std::size_t n = 0; n < file.size(); ++n) {
        SCOPED_TRACE(n);
        const auto got = read(prefix(file, n));
        if (n == 0) {
            ASSERT_FALSE(got.has_value());
            EXPECT_TRUE(got.error().is(endOfInput));
        } else if (!got.has_value()) {
            // The first header is 10 + 4 + 2 + 2 + 2 = 20 bytes long with its optional parts, so
            // prefixes of 1 to 19 bytes fail in open.
            EXPECT_TRUE(got.error().is(unexpectedEnd)) << got.error().message();
        } else if (n == first.size()) {
            // A cut exactly between the members leaves a complete gzip file, so nothing can tell
            // that a second member was lost.
            EXPECT_TRUE(got->cleanEnd());
            EXPECT_TRUE(got->data == firstContent);
        } else {
            // The cut falls in the deflate data or trailer of either member, or in the second
            // header, so open worked and the stream reports it later.
            EXPECT_TRUE(got->outcome->is(unexpectedEnd)) << got->outcome->message();
        }
    }
}

}  // namespace
}  // namespace nvpk
