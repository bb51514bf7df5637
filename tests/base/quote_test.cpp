// Quoting, and the UTF-8 decoding and Unicode tables beneath it.
#include "base/quote.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "base/unicode_tables.hpp"
#include "base/utf8.hpp"

namespace nvpk {
namespace {

using namespace std::literals;

// Names a code point in failure messages.
std::string codePoint(char32_t r) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(r));
    return text;
}

using Mapping = char32_t (*)(char32_t) noexcept;

void expectMapping(Mapping map, std::initializer_list<std::pair<char32_t, char32_t>> cases) {
    for (auto [r, expected] : cases) EXPECT_EQ(map(r), expected) << codePoint(r);
}

struct QuoteCase {
    std::string_view input;
    std::string_view quoted;
};

// Narrow literals below are UTF-8, so "\u00a0" in an input is the character
// itself, while the raw strings spell the expected escapes.
const QuoteCase quoteCases[] = {
    {""sv, R"("")"},
    {"rootfs/app/bin/run"sv, R"("rootfs/app/bin/run")"},
    {"say \"hi\" \\ bye"sv, R"("say \"hi\" \\ bye")"},
    // Controls: the letter escapes, then \x for the rest of C0 and DEL.
    {"\a\b\t\n\v\f\r"sv, R"("\a\b\t\n\v\f\r")"},
    {"\0|\x06|\x0e|\x1b|\x1f|\x7f"sv, R"("\x00|\x06|\x0e|\x1b|\x1f|\x7f")"},
    {" ~"sv, R"(" ~")"},
    // C1 controls are non-printable characters, not bytes: \u.
    {"\u0080|\u009f"sv, R"("\u0080|\u009f")"},
    // Separators and format characters are escaped; letters, marks and symbols are not.
    {"\u00a0|\u00ad|\u200b|\u2028|\u2029|\ufeff|\u061c"sv, R"("\u00a0|\u00ad|\u200b|\u2028|\u2029|\ufeff|\u061c")"},
    {"\u00a1\u00e9|e\u0301|\u0800|\u07ff|\ufffd|\U00010000"sv,
     "\"\u00a1\u00e9|e\u0301|\u0800|\u07ff|\ufffd|\U00010000\""sv},
    {"\U0001f600\U0001f469\u200d\U0001f4bb"sv, "\"\U0001f600\U0001f469\\u200d\U0001f4bb\""sv},
    // Added in 15.0.0: printable. Added only in 15.1.0: still unassigned here.
    {"\U0001f7d9|\U00031350|\U000323af|\u0cf3"sv, "\"\U0001f7d9|\U00031350|\U000323af|\u0cf3\""sv},
    {"\U0002ebf0|\U000323b0"sv, R"("\U0002ebf0|\U000323b0")"},
    // Private use, unassigned and noncharacters; the \u / \U boundary.
    {"\ue000|\uf8ff|\U0001000c|\U000f0000|\U0010ffff"sv, R"("\ue000|\uf8ff|\U0001000c|\U000f0000|\U0010ffff")"},
    {"\u0378|\ud7ff|\uffff"sv, R"("\u0378|\ud7ff|\uffff")"},
    {"\U000e0001|\U000e0100|\U000e01ef|\U000e01f0"sv, "\"\\U000e0001|\U000e0100|\U000e01ef|\\U000e01f0\""sv},
    // Bytes outside well-formed UTF-8, escaped one by one; decoding resumes
    // at the next byte.
    {"\xc0\x80"sv, R"("\xc0\x80")"},
    {"\xc1\xbf|\xe0\x80\x80|\xe0\x9f\xbf|\xf0\x8f\xbf\xbf"sv,
     R"("\xc1\xbf|\xe0\x80\x80|\xe0\x9f\xbf|\xf0\x8f\xbf\xbf")"},
    {"\xed\xa0\x80|\xed\xbf\xbf"sv, R"("\xed\xa0\x80|\xed\xbf\xbf")"},
    {"\xf4\x90\x80\x80|\xf5\x80\x80\x80|\xf8\x88\x80\x80\x80"sv,
     R"("\xf4\x90\x80\x80|\xf5\x80\x80\x80|\xf8\x88\x80\x80\x80")"},
    {"\xe2\x82"sv, R"("\xe2\x82")"},
    {"\xe2\x82" "A\xf0\x9f\x98" "B\xc3"sv, R"("\xe2\x82A\xf0\x9f\x98B\xc3")"},
    {"\x80|\xbf\xbf|\xfe|\xff"sv, R"("\x80|\xbf\xbf|\xfe|\xff")"},
    // A bad byte does not swallow a good sequence after it.
    {"\xe2\xc3\xa9\xe2\x82\xac"sv, "\"\\xe2\u00e9\u20ac\""sv},
};

TEST(Quote, EscapesEveryClass) {
    for (const QuoteCase& c : quoteCases) {
        EXPECT_EQ(quote(c.input), c.quoted) << "input bytes: " << testing::PrintToString(std::string(c.input));
    }
}

TEST(Quote, AppendQuotedKeepsWhatIsThere) {
    std::string out = "unsafe path ";
    appendQuoted(out, "a\nb");
    EXPECT_EQ(out, R"(unsafe path "a\nb")");
}

TEST(Utf8, EveryScalarValueRoundTrips) {
    std::string bytes;
    for (char32_t r = 0; r <= 0x10FFFF; ++r) {
        if (r >= 0xD800 && r <= 0xDFFF) continue;
        bytes.clear();
        utf8::append(bytes, r);
        const utf8::Rune rune = utf8::decode(bytes, 0);
        ASSERT_TRUE(rune.valid) << codePoint(r);
        ASSERT_EQ(rune.value, r);
        ASSERT_EQ(rune.length, bytes.size());
        // Cut short, the same sequence is invalid at its first byte.
        if (bytes.size() > 1) {
            const utf8::Rune cut = utf8::decode(std::string_view(bytes).substr(0, bytes.size() - 1), 0);
            ASSERT_FALSE(cut.valid) << codePoint(r);
            ASSERT_EQ(cut.length, 1);
        }
    }
}

// Whatever decodes as valid is the one canonical encoding of its value: no
// overlong form, surrogate or out-of-range value slips through.
TEST(Utf8, OnlyCanonicalSequencesDecode) {
    const unsigned char tails[] = {0x41, 0x80, 0xBF, 0xC0};
    std::string encoded;
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
        for (int second = 0; second <= 0xFF; ++second) {
            for (unsigned char third : tails) {
                for (unsigned char fourth : tails) {
                    const char bytes[] = {static_cast<char>(lead), static_cast<char>(second), static_cast<char>(third),
                                          static_cast<char>(fourth)};
                    const utf8::Rune rune = utf8::decode(std::string_view(bytes, 4), 0);
                    if (!rune.valid) {
                        ASSERT_EQ(rune.length, 1);
                        ASSERT_EQ(rune.value, utf8::replacement);
                        continue;
                    }
                    encoded.clear();
                    utf8::append(encoded, rune.value);
                    ASSERT_EQ(encoded, std::string_view(bytes, rune.length))
                        << "bytes " << testing::PrintToString(std::string(bytes, 4));
                }
            }
        }
    }
}

TEST(Utf8, AppendReplacesNonScalars) {
    for (char32_t r : {U'\xD800', U'\xDFFF', U'\x110000', U'\xFFFFFFFF'}) {
        std::string out;
        utf8::append(out, r);
        EXPECT_EQ(out, "\ufffd") << codePoint(r);
    }
}

TEST(UnicodeTables, IsPrintableAtRangeEdges) {
    const std::pair<char32_t, bool> cases[] = {
        {U'\x1F', false},    {U' ', true},        {U'~', true},        {U'\x7F', false},   {U'\xA0', false},
        {U'\xA1', true},     {U'\x4DBF', true},   {U'\x4DC0', true},   {U'\x9FFF', true},  {U'\xD7A3', true},
        {U'\xD7A4', false},  {U'\xD800', false},  {U'\xDFFF', false},  {U'\x323AF', true}, {U'\x323B0', false},
        {U'\x10FFFF', false}, {U'\x110000', false}, {U'\xFFFFFFFF', false},
    };
    for (auto [r, printable] : cases) {
        EXPECT_EQ(unicode::isPrintable(r), printable) << codePoint(r);
    }
}

TEST(UnicodeTables, SimpleLower) {
    expectMapping(unicode::simpleLower, {
        {U'A', U'a'},           {U'Z', U'z'},           {U'a', U'a'},           {U'@', U'@'},
        {U'[', U'['},           {U'\xC0', U'\xE0'},     {U'\xD7', U'\xD7'},     {U'\xDE', U'\xFE'},
        {U'\x130', U'i'},       {U'\x178', U'\xFF'},    {U'\x100', U'\x101'},   {U'\x101', U'\x101'},
        {U'\x12E', U'\x12F'},   {U'\x212A', U'k'},      {U'\x1E9E', U'\xDF'},   {U'\x3A3', U'\x3C3'},
        {U'\x3C2', U'\x3C2'},   {U'\x10400', U'\x10428'}, {U'\x1E921', U'\x1E943'}, {U'\x1E922', U'\x1E922'},
        {U'\x10FFFF', U'\x10FFFF'}, {U'\x110000', U'\x110000'},
    });
}

// foldMinimum is the smallest code point of r's class under simple case
// folding, whatever its case: for the class of s that is 'S', and for the
// class of iota a combining mark.
TEST(UnicodeTables, FoldMinimum) {
    expectMapping(unicode::foldMinimum, {
        {U's', U'S'},           {U'S', U'S'},           {U'\x17F', U'S'},       {U'k', U'K'},
        {U'\x212A', U'K'},      {U'i', U'I'},           {U'_', U'_'},           {U'-', U'-'},
        {U'\x130', U'\x130'},   {U'\x131', U'\x131'},   {U'\xDF', U'\xDF'},     {U'\x1E9E', U'\xDF'},
        {U'\xB5', U'\xB5'},     {U'\x3BC', U'\xB5'},    {U'\x39C', U'\xB5'},    {U'\x3C2', U'\x3A3'},
        {U'\x3B9', U'\x345'},   {U'\x1FBE', U'\x345'},  {U'\x3F4', U'\x398'},   {U'\x1C80', U'\x412'},
        {U'\x101', U'\x100'},   {U'\x1E943', U'\x1E921'}, {U'\x10FFFF', U'\x10FFFF'}, {U'\x110000', U'\x110000'},
    });
}

TEST(UnicodeTables, FoldMinimumIsAClassRepresentative) {
    for (char32_t r = 0; r <= 0x10FFFF; ++r) {
        const char32_t minimum = unicode::foldMinimum(r);
        ASSERT_LE(minimum, r) << codePoint(r);
        ASSERT_EQ(unicode::foldMinimum(minimum), minimum) << codePoint(r);
    }
}

}  // namespace
}  // namespace nvpk
