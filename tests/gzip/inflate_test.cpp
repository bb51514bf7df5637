// Our deflate decoder against zlib: hand-built faults, streams from zlib at
// every level and strategy, every truncation, and the fuzzer's findings,
// each under several ways of splitting the input and the window.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "gzip/inflate.hpp"
#include "testkit/gzip_builder.hpp"
#include "testkit/inflate_harness.hpp"

namespace nvpk {
namespace {

using testkit::Bytes;
using testkit::Feed;
using testkit::InflateOutcome;
using testkit::Verdict;

// Bits of a deflate stream, lowest first.
class BitWriter {
public:
    // The low n bits of value; bits beyond its 32 are zero.
    BitWriter& put(unsigned value, unsigned n) {
        for (unsigned i = 0; i < n; ++i, ++bit_) {
            if (bit_ % 8 == 0) bytes_.push_back(0);
            const unsigned b = i < 32 ? (value >> i) & 1 : 0;
            bytes_.back() |= static_cast<std::uint8_t>(b << (bit_ % 8));
        }
        return *this;
    }
    // A Huffman code goes first bit first, that is highest bit first.
    BitWriter& putCode(unsigned code, unsigned n) {
        for (unsigned i = n; i-- > 0;) put((code >> i) & 1, 1);
        return *this;
    }
    BitWriter& align() {
        bit_ = (bit_ + 7) / 8 * 8;
        return *this;
    }
    BitWriter& putBytes(std::initializer_list<std::uint8_t> bytes) {
        align();
        bytes_.insert(bytes_.end(), bytes);
        bit_ += 8 * bytes.size();
        return *this;
    }
    Bytes bytes() const { return bytes_; }

private:
    Bytes bytes_;
    std::size_t bit_ = 0;
};

// The canonical code of `symbol` under these code lengths (RFC 1951, 3.2.2).
unsigned canonicalCode(std::span<const std::uint8_t> lengths, unsigned symbol) {
    unsigned code = 0;
    for (unsigned len = 1; len <= 15; ++len, code <<= 1)
        for (unsigned s = 0; s < lengths.size(); ++s)
            if (lengths[s] == len) {
                if (s == symbol) return code;
                ++code;
            }
    ADD_FAILURE() << "symbol " << symbol << " has no code";
    return 0;
}

void putSymbol(BitWriter& w, std::span<const std::uint8_t> lengths, unsigned symbol) {
    w.putCode(canonicalCode(lengths, symbol), lengths[symbol]);
}

struct LengthSymbol {
    unsigned symbol;
    unsigned extra = 0;  // the repeat count's extra bits, for 16, 17 and 18
};

// The order of the code-length code's lengths in a dynamic header.
constexpr std::array<unsigned, 19> clOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A dynamic block header with the code-length code `cl`, of which the
// first `clSent` lengths are sent, and the given code-length symbols.
void putDynamicHeader(BitWriter& w, bool final, unsigned nlen, unsigned ndist, std::array<std::uint8_t, 19> cl,
                      std::span<const LengthSymbol> symbols, unsigned clSent = 19) {
    w.put(final, 1).put(2, 2).put(nlen - 257, 5).put(ndist - 1, 5).put(clSent - 4, 4);
    for (unsigned i = 0; i < clSent; ++i) w.put(cl[clOrder[i]], 3);
    for (const LengthSymbol& ls : symbols) {
        putSymbol(w, cl, ls.symbol);
        if (ls.symbol >= 16) w.put(ls.extra, ls.symbol == 16 ? 2 : ls.symbol == 17 ? 3 : 7);
    }
}
void putDynamicHeader(BitWriter& w, bool final, unsigned nlen, unsigned ndist, std::array<std::uint8_t, 19> cl,
                      std::initializer_list<LengthSymbol> symbols, unsigned clSent = 19) {
    putDynamicHeader(w, final, nlen, ndist, cl, std::span(symbols.begin(), symbols.size()), clSent);
}

// A code-length code of 4-bit codes for the lengths 0-12 and the three
// repeat symbols: complete, and enough for every test code.
constexpr std::array<std::uint8_t, 19> plainCl = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 0, 0, 0, 4, 4, 4};

// A dynamic block header that sends every length as it is.
void putDynamicCodes(BitWriter& w, bool final, std::span<const std::uint8_t> lit, std::span<const std::uint8_t> dist) {
    std::vector<LengthSymbol> symbols;
    for (std::uint8_t len : lit) symbols.push_back({len});
    for (std::uint8_t len : dist) symbols.push_back({len});
    putDynamicHeader(w, final, static_cast<unsigned>(lit.size()), static_cast<unsigned>(dist.size()), plainCl, symbols);
}

// Code lengths: `lens` at the given symbols, zero elsewhere.
Bytes lengthsOf(std::size_t n, std::initializer_list<std::pair<unsigned, std::uint8_t>> lens) {
    Bytes v(n, 0);
    for (auto [symbol, len] : lens) v[symbol] = len;
    return v;
}

// The fixed code's lengths (RFC 1951, 3.2.6).
Bytes fixedLiteralLengths() {
    Bytes v(288, 8);
    std::fill(v.begin() + 144, v.begin() + 256, 9);
    std::fill(v.begin() + 256, v.begin() + 280, 7);
    return v;
}
const Bytes fixedDistanceLengths(32, 5);

// Feeds that stress every boundary: a byte at a time each way, and random
// splits of both.
std::vector<std::pair<std::string, Feed>> feedsFor(std::uint64_t seed) {
    auto rng = std::make_shared<std::mt19937_64>(seed);
    const auto random = [rng](std::size_t max) {
        return [rng, max] { return std::uniform_int_distribution<std::size_t>(1, max)(*rng); };
    };
    const auto one = [] { return std::size_t{1}; };
    return {
        {"whole", testkit::wholeFeed()},
        {"byte by byte", Feed{one, one}},
        {"input bytes", Feed{one, [] { return SIZE_MAX; }}},
        {"random small", Feed{random(40), random(300)}},
        {"random large", Feed{random(70000), random(100000), 1000}},
    };
}

// Every way the hot loop is compiled that this processor runs (the
// portable one always), each with a block's lengths joined with their
// distance codes as in use, after its first input bytes, and at once, so
// that small inputs reach the joined lookups too.
struct EngineVariant {
    std::string name;
    FastLoopPath path;
    std::size_t joinAfterInput;
};
std::vector<EngineVariant> engineVariants() {
    std::vector<FastLoopPath> paths = {FastLoopPath::portable};
    if (fastLoopFor(FastLoopPath::bmi2) != nullptr) paths.push_back(FastLoopPath::bmi2);
    std::vector<EngineVariant> variants;
    for (const FastLoopPath path : paths) {
        const std::string name = path == FastLoopPath::portable ? "portable" : "bmi2";
        variants.push_back({name, path, defaultJoinAfterInput});
        variants.push_back({name + ", joined at once", path, 0});
    }
    return variants;
}

// Decodes `data` with our engine, in each of its variants, under every
// feed and with zlib; all must agree on output, verdict and consumed bytes.
InflateOutcome expectSameAsZlib(std::span<const std::uint8_t> data, std::uint64_t seed = 1) {
    const InflateOutcome expected = testkit::zlibInflate(data);
    for (const auto& variant : engineVariants()) {
        auto engine = makeFastInflateEngine(variant.path, variant.joinAfterInput);
        for (const auto& [name, feed] : feedsFor(seed)) {
            const auto d = testkit::difference(testkit::engineInflate(*engine, data, feed), expected);
            EXPECT_FALSE(d.has_value()) << variant.name << ", " << name << ": " << d.value_or("");
        }
    }
    return expected;
}

struct Fixture {
    std::string name;
    Bytes data;
    Verdict verdict;  // zlib's, which the fixture is built to show
};

std::vector<Fixture> faultFixtures() {
    std::vector<Fixture> f;
    const Bytes fixedLit = fixedLiteralLengths();
    const auto fixedBlock = [&](auto body) {
        BitWriter w;
        w.put(1, 1).put(1, 2);
        body(w);
        return w;
    };
    const auto literal = [&](BitWriter& w, unsigned byte) { putSymbol(w, fixedLit, byte); };
    const auto endOfBlock = [&](BitWriter& w) { putSymbol(w, fixedLit, 256); };
    // Length 3 (symbol 257) at distance code `dcode` with `extra` bits.
    const auto match3 = [&](BitWriter& w, unsigned dcode, unsigned extra, unsigned extraBits) {
        putSymbol(w, fixedLit, 257);
        putSymbol(w, fixedDistanceLengths, dcode);
        w.put(extra, extraBits);
    };

    f.push_back({"block type 3", BitWriter().put(1, 1).put(3, 2).put(0, 13).bytes(), Verdict::corrupt});
    f.push_back({"stored length without its complement",
                 BitWriter().put(1, 1).put(0, 2).putBytes({5, 0, 0xfa, 0xfe, 'a', 'b', 'c', 'd', 'e'}).bytes(),
                 Verdict::corrupt});
    f.push_back({"stored block cut short", BitWriter().put(1, 1).put(0, 2).putBytes({5, 0, 0xfa, 0xff, 'a', 'b'}).bytes(),
                 Verdict::truncated});
    f.push_back({"287 literal/length codes", BitWriter().put(1, 1).put(2, 2).put(30, 5).put(0, 5).put(0, 4).put(0, 32).bytes(),
                 Verdict::corrupt});
    f.push_back({"31 distance codes", BitWriter().put(1, 1).put(2, 2).put(0, 5).put(30, 5).put(0, 4).put(0, 32).bytes(),
                 Verdict::corrupt});
    f.push_back({"the most codes zlib takes, then a cut",
                 BitWriter().put(1, 1).put(2, 2).put(29, 5).put(29, 5).put(0, 4).bytes(), Verdict::truncated});

    // Code-length codes: the first four lengths sent are those of 16, 17, 18, 0.
    const auto clHeader = [](std::initializer_list<unsigned> lens) {
        BitWriter w;
        w.put(1, 1).put(2, 2).put(0, 5).put(0, 5).put(0, 4);
        for (unsigned l : lens) w.put(l, 3);
        return w;
    };
    f.push_back({"over-subscribed code-length code", clHeader({1, 1, 1, 0}).put(0, 40).bytes(), Verdict::corrupt});
    f.push_back({"code-length code of one 1-bit code", clHeader({0, 0, 0, 1}).put(0, 40).bytes(), Verdict::corrupt});
    f.push_back({"incomplete code-length code", clHeader({2, 2, 0, 2}).put(0, 40).bytes(), Verdict::corrupt});
    // zlib takes an empty code-length code, reads every length as a zero of
    // one bit, and fails only at the missing end-of-block code.
    f.push_back({"empty code-length code", clHeader({0, 0, 0, 0}).put(0, 258).bytes(), Verdict::corrupt});
    f.push_back({"empty code-length code, cut", clHeader({0, 0, 0, 0}).put(0, 250).bytes(), Verdict::truncated});

    {
        BitWriter w;
        putDynamicHeader(w, true, 257, 1, plainCl, {{16, 0}});
        f.push_back({"repeat with no previous length", w.put(0, 16).bytes(), Verdict::corrupt});
    }
    {
        BitWriter w;
        putDynamicHeader(w, true, 257, 1, plainCl, {{18, 127}, {18, 107}, {1}, {16, 0}});
        f.push_back({"repeat past the last length", w.put(0, 16).bytes(), Verdict::corrupt});
    }
    {
        BitWriter w;
        putDynamicHeader(w, true, 257, 1, plainCl, {{18, 127}, {18, 107}, {18, 0}});
        f.push_back({"zero run past the last length", w.put(0, 16).bytes(), Verdict::corrupt});
    }
    {
        // 47 header bits and a 1-bit code for 16 end on a byte boundary: cut
        // there, zlib waits for the repeat's extra bits before it refuses.
        std::array<std::uint8_t, 19> cl{};
        cl[16] = 1;
        cl[0] = 1;
        BitWriter w;
        putDynamicHeader(w, true, 257, 1, cl, {{16, 0}}, 10);
        Bytes b = w.bytes();
        EXPECT_EQ(b.size(), 7u);
        f.push_back({"repeat with no previous length, at a byte boundary", b, Verdict::corrupt});
        b.pop_back();
        f.push_back({"repeat with no previous length, cut before its count", b, Verdict::truncated});
    }

    const auto codesBlock = [&](const Bytes& lit, const Bytes& dist, auto body) {
        BitWriter w;
        putDynamicCodes(w, true, lit, dist);
        body(w);
        return w.put(0, 16).bytes();
    };
    const auto none = [](BitWriter&) {};
    const Bytes oneDistance = lengthsOf(1, {{0, 1}});
    f.push_back({"no end-of-block code", codesBlock(lengthsOf(257, {{0, 1}, {1, 1}}), oneDistance, none), Verdict::corrupt});
    f.push_back({"over-subscribed literal/length code",
                 codesBlock(lengthsOf(257, {{0, 1}, {1, 1}, {256, 1}}), oneDistance, none), Verdict::corrupt});
    f.push_back({"incomplete literal/length code", codesBlock(lengthsOf(257, {{0, 2}, {256, 1}}), oneDistance, none),
                 Verdict::corrupt});
    const Bytes onlyEnd = lengthsOf(257, {{256, 1}});
    f.push_back({"literal/length code of one 1-bit code",
                 codesBlock(onlyEnd, oneDistance, [&](BitWriter& w) { putSymbol(w, onlyEnd, 256); }), Verdict::complete});
    f.push_back({"the unused code of a one-code literal/length code",
                 codesBlock(onlyEnd, oneDistance, [&](BitWriter& w) { w.put(1, 1); }), Verdict::corrupt});

    const Bytes litA = lengthsOf(258, {{'a', 1}, {256, 2}, {257, 2}});
    const auto aThenMatch = [&](BitWriter& w) {
        putSymbol(w, litA, 'a');
        putSymbol(w, litA, 'a');
        putSymbol(w, litA, 257);
    };
    f.push_back({"empty distance code, unused",
                 codesBlock(litA, lengthsOf(1, {}), [&](BitWriter& w) {
                                putSymbol(w, litA, 'a');
                                putSymbol(w, litA, 256);
                            }),
                 Verdict::complete});
    f.push_back({"empty distance code, used", codesBlock(litA, lengthsOf(1, {}), aThenMatch), Verdict::corrupt});
    f.push_back({"distance code of one 1-bit code",
                 codesBlock(litA, lengthsOf(2, {{1, 1}}),
                            [&](BitWriter& w) {
                                aThenMatch(w);
                                w.put(0, 1);  // distance 2
                                putSymbol(w, litA, 256);
                            }),
                 Verdict::complete});
    f.push_back({"the unused code of a one-code distance code",
                 codesBlock(litA, lengthsOf(2, {{1, 1}}),
                            [&](BitWriter& w) {
                                aThenMatch(w);
                                w.put(1, 1);
                            }),
                 Verdict::corrupt});
    f.push_back({"incomplete distance code", codesBlock(litA, lengthsOf(2, {{0, 1}, {1, 2}}), none), Verdict::corrupt});
    f.push_back({"over-subscribed distance code", codesBlock(litA, lengthsOf(3, {{0, 1}, {1, 1}, {2, 1}}), none),
                 Verdict::corrupt});

    // Short length and distance codes: the decoder looks both up at once.
    // The bytes after the block give the hot loop room to take the match.
    const Bytes eightDistances = lengthsOf(8, {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {7, 3}});
    const auto joinedMatch = [&](unsigned as, unsigned dcode, unsigned extra, unsigned extraBits) {
        return codesBlock(litA, eightDistances, [&, as, dcode, extra, extraBits](BitWriter& w) {
            for (unsigned i = 0; i < as; ++i) putSymbol(w, litA, 'a');
            putSymbol(w, litA, 257);
            putSymbol(w, eightDistances, dcode);
            w.put(extra, extraBits);
            putSymbol(w, litA, 256);
            for (int i = 0; i < 32; ++i) w.put(0, 8);
        });
    };
    f.push_back({"joined length and distance, as far as the output", joinedMatch(2, 1, 0, 0), Verdict::complete});
    f.push_back({"joined length and distance, one beyond the output", joinedMatch(2, 2, 0, 0), Verdict::corrupt});
    f.push_back({"joined length and distance, extra bits beyond the output", joinedMatch(10, 6, 2, 2),
                 Verdict::corrupt});
    f.push_back({"joined length and distance, extra bits within the output", joinedMatch(10, 6, 1, 2),
                 Verdict::complete});

    for (unsigned symbol : {286u, 287u})
        f.push_back({"literal/length symbol " + std::to_string(symbol), fixedBlock([&](BitWriter& w) {
                         literal(w, 'x');
                         putSymbol(w, fixedLit, symbol);
                     }).put(0, 16).bytes(),
                     Verdict::corrupt});
    for (unsigned symbol : {30u, 31u})
        f.push_back({"distance symbol " + std::to_string(symbol), fixedBlock([&](BitWriter& w) {
                         literal(w, 'x');
                         putSymbol(w, fixedLit, 257);
                         putSymbol(w, fixedDistanceLengths, symbol);
                     }).put(0, 16).bytes(),
                     Verdict::corrupt});
    f.push_back({"distance as far as the output", fixedBlock([&](BitWriter& w) {
                     literal(w, 'x');
                     literal(w, 'y');
                     match3(w, 1, 0, 0);  // distance 2
                     endOfBlock(w);
                 }).bytes(),
                 Verdict::complete});
    f.push_back({"distance one beyond the output", fixedBlock([&](BitWriter& w) {
                     literal(w, 'x');
                     literal(w, 'y');
                     match3(w, 2, 0, 0);  // distance 3
                     endOfBlock(w);
                 }).bytes(),
                 Verdict::corrupt});
    f.push_back({"distance with extra bits beyond the output", fixedBlock([&](BitWriter& w) {
                     for (char ch : std::string("abcdefgh")) literal(w, static_cast<unsigned>(ch));
                     match3(w, 6, 1, 2);  // distance 10
                     endOfBlock(w);
                 }).bytes(),
                 Verdict::corrupt});
    f.push_back({"no final block", BitWriter().put(0, 1).put(1, 2).putCode(0, 7).put(1, 1).put(1, 2).bytes(),
                 Verdict::truncated});
    f.push_back({"empty input", Bytes{}, Verdict::truncated});
    return f;
}

TEST(Inflate, FaultsAndEdgesMatchZlib) {
    for (const Fixture& fixture : faultFixtures()) {
        SCOPED_TRACE(fixture.name);
        const InflateOutcome zlib = expectSameAsZlib(fixture.data);
        EXPECT_EQ(zlib.verdict, fixture.verdict) << "the fixture does not show what it names: " << describe(zlib);
    }
}

// A fault's offset counts the bytes that zlib had taken when it refused.
TEST(Inflate, FaultOffsets) {
    const struct {
        std::string name;
        std::size_t consumed;
    } cases[] = {
        {"block type 3", 1},
        {"stored length without its complement", 5},
        {"287 literal/length codes", 3},
        {"repeat with no previous length", 10},
        {"empty code-length code", 36},
        {"distance one beyond the output", 4},
    };
    const auto fixtures = faultFixtures();
    for (const auto& c : cases) {
        const auto it = std::ranges::find(fixtures, c.name, &Fixture::name);
        ASSERT_NE(it, fixtures.end()) << c.name;
        auto engine = makeFastInflateEngine();
        EXPECT_EQ(testkit::engineInflate(*engine, it->data, testkit::wholeFeed()).consumed, c.consumed) << c.name;
    }
}

// Test data of the kinds a package holds.
Bytes sampleData(std::mt19937_64& rng, std::size_t size, int kind) {
    Bytes data;
    data.reserve(size);
    std::uniform_int_distribution<int> byte(0, 255);
    static const std::array<std::string, 12> words = {"the ",  "store ",  "package ", "entry ", "\n",      "manifest ",
                                                      "data ", "<tag> ", "</tag>\n", "0x7f, ", "return ", "{\"k\": 1}, "};
    while (data.size() < size) {
        switch (kind) {
            case 0: {  // text
                const std::string& w = words[static_cast<std::size_t>(byte(rng)) % words.size()];
                data.insert(data.end(), w.begin(), w.end());
                break;
            }
            case 1:  // incompressible
                data.push_back(static_cast<std::uint8_t>(byte(rng)));
                break;
            case 2: {  // short periods and runs: overlapping copies of every distance below 16
                const int period = 1 + byte(rng) % 15;
                const int repeats = 1 + byte(rng) % 40;
                Bytes unit(static_cast<std::size_t>(period));
                for (auto& b : unit) b = static_cast<std::uint8_t>(byte(rng) % 4);
                for (int r = 0; r < repeats; ++r) data.insert(data.end(), unit.begin(), unit.end());
                break;
            }
            default: {  // machine-code-like: a small alphabet with copies from far back
                if (data.size() > 1000 && byte(rng) < 64) {
                    const std::size_t from = static_cast<std::size_t>(rng() % (data.size() - 300));
                    const std::size_t n = 3 + static_cast<std::size_t>(byte(rng));
                    for (std::size_t i = 0; i < n; ++i) data.push_back(data[from + i]);
                } else {
                    data.push_back(static_cast<std::uint8_t>(byte(rng) & 0x8f));
                }
            }
        }
    }
    data.resize(size);
    return data;
}

using testkit::rawDeflate;

TEST(Inflate, ZlibStreamsOfEveryLevelAndStrategy) {
    std::mt19937_64 rng(7);
    const std::array<int, 4> strategies = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE};
    int seed = 0;
    for (int kind = 0; kind < 4; ++kind) {
        const Bytes data = sampleData(rng, 50000 + static_cast<std::size_t>(kind) * 40000, kind);
        for (int level = 0; level <= 9; ++level) {
            for (int strategy : strategies) {
                if (level == 0 && strategy != Z_DEFAULT_STRATEGY) continue;
                SCOPED_TRACE("kind " + std::to_string(kind) + " level " + std::to_string(level) + " strategy " +
                             std::to_string(strategy));
                const InflateOutcome zlib = expectSameAsZlib(rawDeflate(data, level, strategy), ++seed);
                EXPECT_EQ(zlib.verdict, Verdict::complete);
            }
        }
        SCOPED_TRACE("fixed codes, kind " + std::to_string(kind));
        expectSameAsZlib(rawDeflate(data, 6, Z_FIXED), ++seed);
    }
}

// Distances up to 32768 need the window's history across slides.
TEST(Inflate, FarDistancesAcrossWindowSlides) {
    std::mt19937_64 rng(3);
    Bytes block = sampleData(rng, 32768, 1);
    Bytes data;
    for (int i = 0; i < 6; ++i) data.insert(data.end(), block.begin(), block.end());
    expectSameAsZlib(rawDeflate(data, 9, Z_DEFAULT_STRATEGY));
}

TEST(Inflate, EveryTruncation) {
    std::mt19937_64 rng(11);
    const Bytes text = sampleData(rng, 6000, 0);
    const Bytes mixed = sampleData(rng, 3000, 2);
    const std::vector<Bytes> streams = {rawDeflate(text, 9, Z_DEFAULT_STRATEGY), rawDeflate(mixed, 1, Z_FIXED),
                                        testkit::storedDeflate(text, 1000)};
    for (const Bytes& stream : streams) {
        for (std::size_t n = 0; n < stream.size(); ++n) {
            const std::span<const std::uint8_t> cut(stream.data(), n);
            const InflateOutcome zlib = testkit::zlibInflate(cut);
            ASSERT_EQ(zlib.verdict, Verdict::truncated) << n;
            for (const auto& variant : engineVariants()) {
                auto engine = makeFastInflateEngine(variant.path, variant.joinAfterInput);
                const std::string& path = variant.name;
                for (const auto& [name, feed] : feedsFor(n)) {
                    if (name == "byte by byte" && n % 61 != 0) continue;  // slow; a sample suffices
                    const InflateOutcome got = testkit::engineInflate(*engine, cut, feed);
                    ASSERT_EQ(got.verdict, Verdict::truncated) << path << ", " << name << " at " << n << ": " << describe(got);
                    ASSERT_TRUE(got.output == zlib.output) << path << ", " << name << " at " << n << ": " << describe(got);
                }
            }
        }
    }
}

// Data after the final block is not the stream's: consumption stops at the
// byte that holds its last bit.
TEST(Inflate, StopsAtTheLastByteOfTheStream) {
    std::mt19937_64 rng(5);
    Bytes stream = rawDeflate(sampleData(rng, 20000, 0), 6, Z_DEFAULT_STRATEGY);
    const std::size_t size = stream.size();
    stream.insert(stream.end(), 40, 0xff);
    const InflateOutcome zlib = expectSameAsZlib(stream);
    EXPECT_EQ(zlib.consumed, size);
}

// After reset() the window still holds an earlier member's output; no
// distance may reach it.
TEST(Inflate, DistancesDoNotReachAnEarlierMember) {
    BitWriter w;
    w.put(1, 1).put(1, 2);
    const Bytes fixedLit = fixedLiteralLengths();
    putSymbol(w, fixedLit, 'x');
    putSymbol(w, fixedLit, 257);
    putSymbol(w, fixedDistanceLengths, 1);  // distance 2, one byte too far
    putSymbol(w, fixedLit, 256);
    const Bytes data = w.bytes();
    auto engine = makeFastInflateEngine();
    for (std::size_t prefill : {1, 5000, 40000}) {
        Feed feed = testkit::wholeFeed();
        feed.prefill = prefill;
        EXPECT_EQ(testkit::engineInflate(*engine, data, feed).verdict, Verdict::corrupt) << prefill;
    }
}

// Complete code lengths for `symbols` symbols whose longest code has
// exactly `longest` bits: leaves of a random binary tree, split until there
// are enough of them.
Bytes randomCompleteLengths(std::mt19937_64& rng, std::size_t symbols, unsigned longest) {
    std::vector<std::uint8_t> leaves = {0};
    const auto splitAt = [&](std::size_t at) {
        const std::uint8_t depth = static_cast<std::uint8_t>(leaves[at] + 1);
        leaves[at] = depth;
        leaves.push_back(depth);
    };
    while (leaves.size() < symbols) {
        // The deepest leaf goes down until the longest length is reached,
        // then random leaves above it.
        std::size_t at = static_cast<std::size_t>(std::ranges::max_element(leaves) - leaves.begin());
        if (leaves[at] == longest) {
            std::vector<std::size_t> open;
            for (std::size_t i = 0; i < leaves.size(); ++i)
                if (leaves[i] < longest) open.push_back(i);
            if (open.empty()) break;
            at = open[rng() % open.size()];
        }
        splitAt(at);
    }
    std::ranges::shuffle(leaves, rng);
    Bytes lengths(symbols, 0);
    std::ranges::copy(leaves, lengths.begin());
    std::ranges::shuffle(lengths, rng);
    return lengths;
}

// Tables are built only as large as the longest code needs, with
// sub-tables past the root level: codes of every longest length, for both
// alphabets, each used for a run of random symbols.
TEST(Inflate, CodesOfEveryLongestLength) {
    std::mt19937_64 rng(19);
    for (unsigned longest = 1; longest <= 15; ++longest) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE("longest " + std::to_string(longest) + " round " + std::to_string(round));
            const std::size_t litCount = std::min<std::size_t>(286, std::size_t{1} << longest);
            Bytes lit = randomCompleteLengths(rng, litCount, longest);
            // The end-of-block code must be there: swap it in from a used symbol.
            if (lit.size() <= 256) lit.resize(257, 0);
            if (lit[256] == 0) {
                const auto used = std::ranges::find_if(lit, [](std::uint8_t l) { return l != 0; });
                std::swap(*used, lit[256]);
            }
            const unsigned distLongest = std::min(longest, 5u);
            const Bytes dist = randomCompleteLengths(rng, std::min<std::size_t>(30, std::size_t{1} << distLongest),
                                                     distLongest);
            // A code-length code for every length 0-15 and the repeats.
            constexpr std::array<std::uint8_t, 19> everyLengthCl = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
                                                                    4, 4, 4, 5, 5, 5, 5, 5, 5};
            std::vector<LengthSymbol> sent;
            for (std::uint8_t len : lit) sent.push_back({len});
            for (std::uint8_t len : dist) sent.push_back({len});
            BitWriter w;
            putDynamicHeader(w, true, static_cast<unsigned>(lit.size()), static_cast<unsigned>(dist.size()),
                             everyLengthCl, sent);
            std::size_t produced = 0;
            for (int n = 0; n < 3000; ++n) {
                const unsigned symbol = static_cast<unsigned>(rng() % lit.size());
                if (lit[symbol] == 0 || symbol == 256) continue;
                if (symbol < 256) {
                    putSymbol(w, lit, symbol);
                    ++produced;
                    continue;
                }
                if (produced == 0) continue;
                // A length of any extra bits, at a distance within the output.
                unsigned d = static_cast<unsigned>(rng() % dist.size());
                while (dist[d] == 0) d = (d + 1) % static_cast<unsigned>(dist.size());
                static constexpr unsigned distBase[] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                                        33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
                const unsigned distExtra = d < 4 ? 0 : d / 2 - 1;
                if (distBase[d] > produced) continue;
                const unsigned lengthExtra = symbol < 265 || symbol == 285 ? 0 : (symbol - 261) / 4;
                putSymbol(w, lit, symbol);
                w.put(static_cast<unsigned>(rng()), lengthExtra);
                putSymbol(w, dist, d);
                const unsigned extra =
                    std::min<unsigned>(static_cast<unsigned>(rng() % (1u << distExtra)), static_cast<unsigned>(produced - distBase[d]));
                w.put(extra, distExtra);
                produced += 3;
            }
            putSymbol(w, lit, 256);
            EXPECT_EQ(expectSameAsZlib(w.bytes(), longest).verdict, Verdict::complete);
        }
    }
}

// Inputs the differential fuzzer once failed on, and its committed corpus,
// in its input form (testkit::diffCase), through its own comparison.
TEST(Inflate, RegressionInputsAndCorpus) {
    const std::filesystem::path dirs[] = {
        std::filesystem::path(NVPK_TEST_DATA) / "regressions" / "inflate_diff_fuzz",
        std::filesystem::path(NVPK_FUZZ_CORPUS) / "inflate_diff_fuzz",
    };
    int replayed = 0;
    for (const auto& dir : dirs) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
            SCOPED_TRACE(entry.path().string());
            std::ifstream file(entry.path(), std::ios::binary);
            const Bytes input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            const auto d = testkit::diffCaseDifference(input);
            EXPECT_FALSE(d.has_value()) << d.value_or("");
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0);
}

}  // namespace
}  // namespace nvpk
