/*
 * Checks the JSON reader from text to value: which inputs it refuses, with what kind of failure
 * and message, and what tree it builds from the rest. Many tests are tables run through readValue,
 * with refusals going through expectRefused and accepted values compared by text, bits or rendered
 * JSON. Others exercise scan, matchKey and JsonStore's copy directly. The last two cast a wider
 * net: one judges a directory of suite files by name prefix and a list of exceptions, the other
 * feeds randomly damaged manifests from a fixed seed to both the reader and decodeManifest.
 */
#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/limits.hpp"
#include "manifest/decode.hpp"
#include "manifest/records.hpp"
#include "testkit/fuzz_support.hpp"
#include "testkit/render_json.hpp"

namespace nvpk::json {
namespace {

using testing::renderJson;

// Folds failures and wrong kinds into a string, so that a table can compare with one EXPECT_EQ and
// a mismatch prints the reader's own message instead of stopping the test.
std::string textOf(const Result<JsonValue>& value) {
    if (!value) return "error: " + value.error().message();
    return value->ref().kind() == JsonKind::text ? std::string(value->ref().text()) : "not a string";
}

// A table of inputs the reader must refuse, each with the kind of its
// failure and, where given, the whole message.
struct Refusal {
    // A std::string and not a view or a C string, because some inputs are joined at run time and
    // others hold NUL bytes, which only an explicit length preserves.
    std::string json;
    // Points at one of the reader's failure kind objects, and is dereferenced for every case, so
    // it must not be null.
    const ErrorKind* kind;
    std::string message;  // empty: only the kind is checked
};

// Runs each input through readValue and checks the failure. The ASSERT guards the error() calls
// below it, and returns from this helper only: an input that is wrongly accepted ends its table,
// while the calling test carries on after the call.
void expectRefused(std::span<const Refusal> cases) {
    for (const Refusal& c : cases) {
        const Result<JsonValue> value = readValue(c.json);
        ASSERT_FALSE(value) << c.json;
        EXPECT_TRUE(value.error().is(*c.kind)) << c.json << ": " << value.error().message();
        if (!c.message.empty()) {
            EXPECT_EQ(value.error().message(), c.message) << c.json;
        }
    }
}

TEST(JsonReader, StringsResolveEscapes) {
    // With three such runs the last case puts its specials at offsets 41 (the escaped newline), 83
    // (the two-byte character) and 125 (the escaped quote), counted from the opening quote, so
    // each one follows a long plain stretch.
    const std::string longRun(40, 'a');
    struct Case {
        std::string json;
        std::string text;
    } cases[] = {
        {R"("plain")", "plain"},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u00e9\u00E9\u0041")", "\u00e9\u00e9A"},
        {R"("\u0000")", std::string(1, '\0')},
        {"\"\x7f\"", "\x7f"},
        {"\"\u00e9\u20ac\U0001F600\uFFFD\"", "\u00e9\u20ac\U0001F600\uFFFD"},
        // A surrogate pair joins into one character.
        {R"("\ud83d\ude00")", "\U0001F600"},
        {R"("\uD83D\uDE00x")", "\U0001F600x"},
        {R"("\udbff\udfff")", "\U0010FFFF"},
        // Long runs are searched in blocks: specials on both sides of a block edge.
        {"\"" + longRun + "\\n" + longRun + "\u00e9" + longRun + "\\\"\"", longRun + "\n" + longRun + "\u00e9" + longRun + "\""},
    };
    for (const Case& c : cases) EXPECT_EQ(textOf(readValue(c.json)), c.text) << c.json;
}

// Readers differ on what a malformed string stands for (U+FFFD, the raw
// bytes, a refusal), so every one is refused; keys alike.
TEST(JsonReader, StringsThatAreNotWellFormedUtf8AreRefused) {
    // Puts the bad byte behind 40 plain ones, so the search through a long run must stop at it too
    // and not just at quotes and backslashes.
    const std::string longRun(40, 'a');
    const Refusal cases[] = {
        {"\"\xff\"", &jsonSyntax, R"(syntax error at line 1, column 2: found "\xff", expected well-formed UTF-8)"},
        {"\"a\xc0\xafz\"", &jsonSyntax, R"(syntax error at line 1, column 3: found "\xc0", expected well-formed UTF-8)"},
        {"\"\xed\xa0\x80\"", &jsonSyntax, ""},      // an encoded surrogate
        {"\"\xe2\x82\"", &jsonSyntax, ""},           // a sequence cut short inside the string
        {"\"\xf4\x90\x80\x80\"", &jsonSyntax, ""},  // beyond U+10FFFF
        {"\"\x80\"", &jsonSyntax, ""},               // a lone continuation byte
        {"{\"k\xff\":1}", &jsonSyntax, ""},
        {"\"" + longRun + "\xff\"", &jsonSyntax, ""},
        // Cut short by the end of input: the input ends inside the string.
        {"\"\xe2\x82", &jsonUnexpectedEnd, "unexpected end of input at line 1, column 4: expected a closing quotation mark"},
        {"\"\xf0", &jsonUnexpectedEnd, ""},
        {"\"\xf0\x80", &jsonSyntax, ""},  // overlong whatever follows
        // Surrogate escapes outside a pair.
        {R"("\ud800")", &jsonSyntax,
         "syntax error at line 1, column 2: found the unpaired surrogate U+D800, "
         "expected a high and a low surrogate escape in a pair"},
        {R"(["x\udc00x"])", &jsonSyntax,
         "syntax error at line 1, column 4: found the unpaired surrogate U+DC00, "
         "expected a high and a low surrogate escape in a pair"},
        {R"("\ud800\u0041")", &jsonSyntax, ""},
        {R"("\ud800\ud83d\ude00")", &jsonSyntax, ""},
        {R"("\udc00\ud800")", &jsonSyntax, ""},
        {R"("\ude00\ud83d")", &jsonSyntax, ""},
        {R"("\ud800\n")", &jsonSyntax, ""},
        {R"("\ud800x")", &jsonSyntax, ""},
        {R"({"\ud800":1})", &jsonSyntax, ""},
        {R"("\ud800\u12G4")", &jsonSyntax, R"(syntax error at line 1, column 12: found "G", expected a hexadecimal digit)"},
        {R"("\ud800)", &jsonUnexpectedEnd, "unexpected end of input at line 1, column 8: expected a low surrogate escape"},
        {R"("\ud800\)", &jsonUnexpectedEnd, ""},
        {R"("\ud800\ud)", &jsonUnexpectedEnd, ""},
    };
    expectRefused(cases);
}

// The edge cases sit on either side of a rounding boundary. 9007199254740993 is 2^53 + 1, halfway
// between two doubles, and goes to the even one. Half of the smallest subnormal is about
// 2.47e-324, so 2.5e-324 rounds up to that subnormal while 2.4e-324 becomes zero. The last case
// has 29 zeros, and 29 - 330 gives 1e-301, so digits and exponent must be weighed together before
// calling it an underflow.
TEST(JsonReader, NumbersRoundToNearestAndUnderflowToSignedZero) {
    struct Case {
        std::string_view literal;
        double value;
    } cases[] = {
        {"0", 0.0},
        {"-0", -0.0},
        {"0.1", 0.1},
        {"1E2", 100.0},
        {"1e+2", 100.0},
        {"-2.5e-3", -0.0025},
        {"9007199254740993", 9007199254740992.0},  // tie, to even
        {"4.9e-324", 4.9406564584124654e-324},
        {"2.5e-324", 4.9406564584124654e-324},
        {"2.4e-324", 0.0},
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"123.456e-789", 0.0},
        {"0.0000000001e-99999999999999999999", 0.0},
        {"0e99999999999999999999", 0.0},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"1.7976931348623158e308", 1.7976931348623157e308},
        {"100000000000000000000000000000e-330", 1e-301},
    };
    for (const Case& c : cases) {
        const Result<JsonValue> value = readValue(c.literal);
        ASSERT_TRUE(value) << c.literal << ": " << value.error().message();
        // Must hold before number() is called on the value below.
        ASSERT_EQ(value->ref().kind(), JsonKind::number) << c.literal;
        // Compares bit patterns because -0.0 == 0.0 is true for doubles; only the bits show
        // whether the sign of zero survived.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(value->ref().number()), std::bit_cast<std::uint64_t>(c.value))
            << c.literal;
    }
}

// 1.7976931348623159e308 lies past the point where rounding still gives the largest double,
// whereas the same number ending in 8 is accepted by the test above. 0.01e311 has small leading
// digits but amounts to 1e309. The message repeats the literal as written and points at its first
// character, sign included.
TEST(JsonReader, NumbersBeyondTheLargestDoubleAreOutOfRange) {
    for (const std::string_view literal : {"1e400", "-1e400", "1.7976931348623159e308", "0.01e311",
                                           "-123123e100000", "1e99999999999999999999"}) {
        const Result<JsonValue> value = readValue(literal);
        ASSERT_FALSE(value) << literal;
        EXPECT_TRUE(value.error().is(jsonOutOfRange)) << literal;
        EXPECT_EQ(value.error().message(), "number \"" + std::string(literal) + "\" out of range at line 1, column 1");
    }
    // Inside containers the position is still that of the number: on the second line, two spaces,
    // the key, the colon, the bracket and the first element put 1e400 at column 12.
    const Result<JsonValue> nested = readValue("{\n  \"a\": [0, 1e400]}");
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().message(), R"(number "1e400" out of range at line 2, column 12)");
}

// Rendering shows the order in which members are stored: byte order of the resolved keys, so K
// (0x4B) precedes k (0x6B), and e with a combining accent (0x65 first) precedes the precomposed
// letter (0xC3 first). List elements keep the order of the text, and sibling objects may use the
// same key.
TEST(JsonReader, ContainersBuildNewListsAndMappings) {
    struct Case {
        std::string_view json;
        std::string_view rendered;
    } cases[] = {
        {R"({"b":[1,{"a":null}],"a":true})", R"({"a":true,"b":[1,{"a":null}]})"},
        {R"({"k":1,"K":false})", R"({"K":false,"k":1})"},
        {R"([{"a":1},{"a":2}])", R"([{"a":1},{"a":2}])"},
        {"{\"\u00e9\":1,\"e\u0301\":2}", "{\"e\u0301\":2,\"\u00e9\":1}"},  // no normalisation
        {" \t\r\n[ [] , {} , [ [ ] ] ]", "[[],{},[[]]]"},
        {R"({"":"","\u0041":"\u0042"})", R"({"":"","A":"B"})"},
        {"[true,false,null,-1.5]", "[true,false,null,-1.5]"},
    };
    for (const Case& c : cases) {
        const Result<JsonValue> value = readValue(c.json);
        ASSERT_TRUE(value) << c.json << ": " << value.error().message();
        EXPECT_EQ(renderJson(*value), c.rendered) << c.json;
    }
}

// Readers keep the first, keep the last or refuse a repeated key; a key is
// the same after its escapes are resolved. The failure is the repetition,
// at the later key, and comes in the order of the text with the reader's
// other failures after the scan.
TEST(JsonReader, KeysRepeatedWithinOneObjectAreRefused) {
    // What decides is the position of the later key, not that of the first one. In the case with
    // b, a, c, a, b, the second a at column 20 comes before the second b at column 26, so a is
    // named although b was opened first. Checking each object only as it closes would report x
    // instead of a for the case where a repeats at column 8 and a nested object repeats x later.
    const Refusal cases[] = {
        {R"({"k":1,"k":[2]})", &jsonDuplicateKey, R"(duplicate key "k" at line 1, column 8)"},
        {R"({"k":{"x":1,"y":2},"k":{"z":3}})", &jsonDuplicateKey, R"(duplicate key "k" at line 1, column 20)"},
        {R"([{"a":{"x":1,"x":1}}])", &jsonDuplicateKey, R"(duplicate key "x" at line 1, column 14)"},
        {R"({"A":1,"\u0041":2})", &jsonDuplicateKey, R"(duplicate key "A" at line 1, column 8)"},
        {R"({"":1,"":2})", &jsonDuplicateKey, R"(duplicate key "" at line 1, column 7)"},
        {"{\"\\n\":1,\"\\u000a\":2}", &jsonDuplicateKey, R"(duplicate key "\n" at line 1, column 9)"},
        // In the order of the text with numbers out of range and with each
        // other, whichever object closes first.
        {R"({"k":1,"k":1e400})", &jsonDuplicateKey, ""},
        {R"({"k":1e400,"k":1})", &jsonOutOfRange, ""},
        {R"({"a":{"x":1,"x":2},"b":1e400})", &jsonDuplicateKey, ""},
        {R"({"a":1e400,"b":{"x":1,"x":2}})", &jsonOutOfRange, ""},
        {R"({"a":1,"b":{"x":1,"x":2},"a":2})", &jsonDuplicateKey, R"(duplicate key "x" at line 1, column 19)"},
        {R"({"a":1,"a":2,"b":{"x":1,"x":2}})", &jsonDuplicateKey, R"(duplicate key "a" at line 1, column 8)"},
        {R"({"b":1,"a":1,"c":1,"a":2,"b":2})", &jsonDuplicateKey, R"(duplicate key "a" at line 1, column 20)"},
        {R"([{"a":1},1e400,{"b":1,"b":1}])", &jsonOutOfRange, ""},
        // Syntax, found while scanning, comes first.
        {R"({"k":1,"k":2,})", &jsonSyntax, ""},
    };
    expectRefused(cases);
}

// Bytes after the value would be a second value, a comment or garbage to
// some readers and ignored by others; only whitespace may follow.
TEST(JsonReader, OnlyWhitespaceFollowsTheValue) {
    using namespace std::literals;
    // Success is enough here, as only the acceptance of trailing whitespace is in question.
    for (const std::string_view json : {"{} \t\r\n"sv, "1\n"sv, "\"x\"  "sv}) {
        EXPECT_TRUE(readValue(json)) << json;
    }
    // The inputs with zero bytes are built with explicit lengths, 3 and 7, since a plain literal
    // would end at the first NUL and leave a valid document.
    const Refusal cases[] = {
        {"[1]]", &jsonSyntax, R"(syntax error at line 1, column 4: found "]", expected the end of input)"},
        {"{}\n\n{", &jsonSyntax, R"(syntax error at line 3, column 1: found "{", expected the end of input)"},
        {"1 2", &jsonSyntax, ""},
        {"\"x\"garbage", &jsonSyntax, ""},
        {"null\xff", &jsonSyntax, R"(syntax error at line 1, column 5: found "\xff", expected the end of input)"},
        {"{}//", &jsonSyntax, ""},
        {"{} \xef\xbb\xbf", &jsonSyntax, ""},
        // A sparse file's hole after the value reads as zero bytes.
        {std::string("[]\0", 3), &jsonSyntax,
         R"(syntax error at line 1, column 3: found "\x00", expected the end of input)"},
        {std::string("{}\n\0\0\0\0", 7), &jsonSyntax, ""},
    };
    expectRefused(cases);
    // The scan returns the offset just past the value, not past the whitespace behind it: the
    // opening brace is at offset 1 and the closing one at 8, so the result is 9 although the input
    // has 11 bytes.
    const Result<std::size_t> end = scan(" {\"a\":[]} \n");
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, 9u);
}

// Three outcomes are kept apart: no value at all (empty or only whitespace), a value begun but cut
// short, and a character that cannot stand where it is. Positions name the first offending
// character, so trux fails at the x in column 5, not at the start of the literal, and an end right
// after a newline is column 1 of the next line.
TEST(JsonReader, FailuresNameWhatWasFoundAndExpectedWhere) {
    const Refusal cases[] = {
        {"", &jsonEndOfInput, "end of input: no value"},
        {" \t\r\n ", &jsonEndOfInput, "end of input: no value"},
        {"\xef\xbb\xbf{}", &jsonSyntax, R"(syntax error at line 1, column 1: found "\ufeff", expected a value)"},
        {"\f{}", &jsonSyntax, R"(syntax error at line 1, column 1: found "\f", expected a value)"},
        {"{\"a\":1,}", &jsonSyntax, R"(syntax error at line 1, column 8: found "}", expected a string key)"},
        {"{\"a\" 1}", &jsonSyntax, R"(syntax error at line 1, column 6: found "1", expected ":")"},
        {"{1:2}", &jsonSyntax, R"(syntax error at line 1, column 2: found "1", expected a string key or "}")"},
        {"{\n  \"a\": [1,\n   2 x]\n}", &jsonSyntax,
         R"(syntax error at line 3, column 6: found "x", expected "," or "]")"},
        // Columns count characters, not bytes.
        {"[\"\u00e9\", \u00e9]", &jsonSyntax, "syntax error at line 1, column 7: found \"\u00e9\", expected a value"},
        {"[\"a\tb\"]", &jsonSyntax,
         R"(syntax error at line 1, column 4: found "\t", expected a string character (control characters must be escaped))"},
        {R"(["\'"])", &jsonSyntax,
         R"(syntax error at line 1, column 4: found "'", expected an escape: one of " \ / b f n r t u)"},
        {R"(["\u12G4"])", &jsonSyntax, R"(syntax error at line 1, column 7: found "G", expected a hexadecimal digit)"},
        {"[\xff]", &jsonSyntax, R"(syntax error at line 1, column 2: found "\xff", expected a value)"},
        {"[trux]", &jsonSyntax, R"(syntax error at line 1, column 5: found "x", expected the literal true)"},
        {"[1,]", &jsonSyntax, ""},
        {"[01]", &jsonSyntax, ""},
        {"[-]", &jsonSyntax, ""},
        {"[+1]", &jsonSyntax, ""},
        {"[.5]", &jsonSyntax, ""},
        {"[1.]", &jsonSyntax, ""},
        {"[1.e1]", &jsonSyntax, ""},
        {"[1e+]", &jsonSyntax, ""},
        {"[NaN]", &jsonSyntax, ""},
        {"['a']", &jsonSyntax, ""},
        {"{\"a\":1", &jsonUnexpectedEnd, R"(unexpected end of input at line 1, column 7: expected "," or "}")"},
        {"[\"ab", &jsonUnexpectedEnd, "unexpected end of input at line 1, column 5: expected a closing quotation mark"},
        {"{\n", &jsonUnexpectedEnd, R"(unexpected end of input at line 2, column 1: expected a string key or "}")"},
        {"[tru", &jsonUnexpectedEnd, "unexpected end of input at line 1, column 5: expected the literal true"},
        {"-", &jsonUnexpectedEnd, ""},
        {"1.", &jsonUnexpectedEnd, ""},
        {"1e-", &jsonUnexpectedEnd, ""},
        {"\"\\", &jsonUnexpectedEnd, ""},
        {"\"\\u12", &jsonUnexpectedEnd, ""},
        {"{\"a\"", &jsonUnexpectedEnd, ""},
        {"[1,", &jsonUnexpectedEnd, ""},
    };
    expectRefused(cases);
}

// Depth of a decoded value, walked without recursion.
std::size_t depthOf(JsonRef value) {
    // Follows only the first child at each level, which is enough for the single chain that nested
    // builds but would not find the deepest branch of a wider value. Each container adds one; a
    // scalar adds nothing.
    std::size_t depth = 0;
    for (JsonRef v = value;;) {
        if (v.kind() != JsonKind::list && v.kind() != JsonKind::mapping) return depth;
        ++depth;
        // An empty container counts as a level, yet has no first child to step into.
        if (v.empty()) return depth;
        v = v.kind() == JsonKind::list ? v.element(0) : v.value(0);
    }
}

std::string nested(std::size_t depth) {
    // Alternating arrays and objects around a number: [{"k":[{"k":0}]}]
    std::string open, close;
    // A depth of 0 gives just the number. Even levels are arrays, so the outermost container is
    // always an array when there is one.
    for (std::size_t i = 0; i < depth; ++i) {
        open += i % 2 == 0 ? "[" : "{\"k\":";
        close += i % 2 == 0 ? "]" : "}";
    }
    // The closers were collected from the outside in and must appear from the inside out. For
    // depth 2 the opening is [{"k": and the closers ]} turn into }], giving [{"k":0}]. Reversing
    // characters works because each closer is a single one.
    std::reverse(close.begin(), close.end());
    return open + "0" + close;
}

// Tests both sides of the limit, so an error by one in either direction shows. The expected
// message spells out the 10000 levels and the column that follows from them, so a change of
// maxJsonDepth means working out both again.
TEST(JsonReader, AcceptsTenThousandOpenContainersAndNoMore) {
    const Result<JsonValue> deepest = readValue(nested(maxJsonDepth));
    ASSERT_TRUE(deepest) << deepest.error().message();
    EXPECT_EQ(depthOf(deepest->ref()), maxJsonDepth);

    const std::string tooDeep = nested(maxJsonDepth + 1);
    const Result<JsonValue> rejected = readValue(tooDeep);
    ASSERT_FALSE(rejected);
    EXPECT_TRUE(rejected.error().is(jsonSyntax));
    // The 10001st bracket: 5000 "[" and 5000 "{"k":" before it.
    EXPECT_EQ(rejected.error().message(), "syntax error: nesting deeper than 10000 levels at line 1, column 30001");
    // Far deeper input fails the same way, long before its end.
    EXPECT_TRUE(readValue(std::string(1000000, '[')).error().is(jsonSyntax));
}

// A copy into another store, as the report's fixtures and a permission
// added by hand make, walks without recursion and keeps every kind, every
// order and every byte.
TEST(JsonValue, CopiesAreWholeAtAnyDepth) {
    // The first input is as deep as the reader allows and would strain a recursive copy; the
    // second is shallow but holds each kind of value, a negative zero, an embedded NUL, an empty
    // key and an empty mapping.
    for (const std::string& json : {nested(maxJsonDepth), std::string(R"({"b":[1,-0,"x\u0000y",{}],"a":{"":null,"c":[true,false]}})")}) {
        const Result<JsonValue> value = readValue(json);
        ASSERT_TRUE(value) << value.error().message();
        JsonStore store;
        // Shifts the node numbers, so a copy that carried over the source's child positions
        // unchanged would point at the wrong nodes.
        store.addNodes(3);  // the copy lands elsewhere than node 0
        // The target node has to exist before the copy, which fills it in as the root.
        const JsonStore::Node at = store.addNodes(1);
        store.copy(value->ref(), at);
        EXPECT_TRUE(fuzz::sameValue(store.ref(at), value->ref()));
    }
}

// Members are kept in byte order of their keys, and found by them.
TEST(JsonValue, MappingsKeepTheirMembersInKeyOrder) {
    std::string json = "{";
    std::vector<std::string> keys;
    // 7919 shares no factor with 1000, so the 500 remainders are distinct, as they must be for the
    // reader not to refuse a repeated key. They come out shuffled: 0, 919, 838 and so on.
    for (int i = 0; i < 500; ++i) keys.push_back(std::to_string((i * 7919) % 1000));
    // Each key doubles as its value, so a member paired with the wrong value is noticed. The
    // numbers have no leading zeros and are therefore valid JSON.
    for (std::size_t i = 0; i < keys.size(); ++i) json += (i > 0 ? ",\"" : "\"") + keys[i] + "\":" + keys[i];
    json += "}";
    const Result<JsonValue> value = readValue(json);
    ASSERT_TRUE(value) << value.error().message();
    const JsonRef mapping = value->ref();
    // A fatal check, as the loop below indexes the mapping by the number of keys.
    ASSERT_EQ(mapping.size(), keys.size());
    // Sorts as text and not by number, so "100" goes before "20", which is the order the mapping
    // must have.
    std::sort(keys.begin(), keys.end());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(mapping.key(i), keys[i]);
        EXPECT_EQ(mapping.value(i).number(), std::stod(keys[i]));
        const std::optional<JsonRef> found = mapping.find(keys[i]);
        ASSERT_TRUE(found) << keys[i];
        EXPECT_EQ(found->number(), std::stod(keys[i]));
    }
    // Keys run from 0 to 999, so neither of these is present: "1000" would fall among the stored
    // keys and the empty key before them, which covers a miss at both kinds of place.
    EXPECT_FALSE(mapping.find("1000"));
    EXPECT_FALSE(mapping.find(""));
}

TEST(JsonReader, KeysMatchExactlyFirstThenUnderSimpleCaseFolding) {
    // Name and name differ only in case and the folded candidate comes first, so the order shows
    // the rule: "name" must pass over index 2 for its exact match at 3, while "NAME" has no exact
    // match and takes the first folded one, 2.
    constexpr std::array<std::string_view, 4> declared{"sandbox", "app_id", "Name", "name"};
    constexpr std::array<std::string_view, 1> kind{"kind"};
    struct Case {
        std::string_view key;
        std::span<const std::string_view> declared;
        // Position in the declared list, or -1 for no match. Separators and extra or missing
        // characters count: app-id and appid do not match app_id, and s with a combining dot is
        // not s.
        int index;
    } cases[] = {
        {"sandbox", declared, 0},
        {"SandBox", declared, 0},
        {"\u017Fandbox", declared, 0},  // LATIN SMALL LETTER LONG S
        {"APP_ID", declared, 1},
        {"app-id", declared, -1},
        {"appid", declared, -1},
        {"sandbo", declared, -1},
        {"sandboxx", declared, -1},
        {"name", declared, 3},  // an exact match wins over an earlier folded one
        {"NAME", declared, 2},
        {"\u212Aind", kind, 0},  // KELVIN SIGN folds with k
        {"\u0138ind", kind, -1},
        {"s\u0307andbox", declared, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(matchKey(c.key, c.declared), c.index) << c.key;
}

// JSONTestSuite's parsing cases: n_ must be rejected, as in any strict
// reader, and y_ accepted but for a key repeated in one object, which the
// grammar allows and readers take in different ways. Of the i_ cases, those
// listed here are rejected, by the rule given; the others (huge integers,
// numbers that underflow, deep nesting within the limit) are accepted.
struct Verdict {
    std::string_view file;
    const ErrorKind* kind;
    // Only printed when the check fails; it plays no part in the judgement.
    std::string_view rule;
};

constexpr std::string_view notAValue = "a byte-order mark or NUL cannot begin a value";
constexpr std::string_view tooLarge = "a magnitude beyond the largest double";
constexpr std::string_view notUtf8 = "strings are well-formed UTF-8";
constexpr std::string_view unpaired = "surrogate escapes come in pairs";
constexpr std::string_view repeated = "no key twice in one object";

// ParsingSuite looks entries up by file name. A name listed twice would keep only its later entry,
// and a name with no file in the directory fails the test.
const Verdict verdicts[] = {
    {"y_object_duplicated_key.json", &jsonDuplicateKey, repeated},
    {"y_object_duplicated_key_and_value.json", &jsonDuplicateKey, repeated},
    {"i_string_UTF-16LE_with_BOM.json", &jsonSyntax, notAValue},
    {"i_string_utf16BE_no_BOM.json", &jsonSyntax, notAValue},
    {"i_string_utf16LE_no_BOM.json", &jsonSyntax, notAValue},
    {"i_structure_UTF-8_BOM_empty_object.json", &jsonSyntax, notAValue},
    {"i_number_huge_exp.json", &jsonOutOfRange, tooLarge},
    {"i_number_neg_int_huge_exp.json", &jsonOutOfRange, tooLarge},
    {"i_number_pos_double_huge_exp.json", &jsonOutOfRange, tooLarge},
    {"i_number_real_neg_overflow.json", &jsonOutOfRange, tooLarge},
    {"i_number_real_pos_overflow.json", &jsonOutOfRange, tooLarge},
    {"i_string_UTF-8_invalid_sequence.json", &jsonSyntax, notUtf8},
    {"i_string_UTF8_surrogate_U+D800.json", &jsonSyntax, notUtf8},
    {"i_string_invalid_utf-8.json", &jsonSyntax, notUtf8},
    {"i_string_iso_latin_1.json", &jsonSyntax, notUtf8},
    {"i_string_lone_utf8_continuation_byte.json", &jsonSyntax, notUtf8},
    {"i_string_not_in_unicode_range.json", &jsonSyntax, notUtf8},
    {"i_string_overlong_sequence_2_bytes.json", &jsonSyntax, notUtf8},
    {"i_string_overlong_sequence_6_bytes.json", &jsonSyntax, notUtf8},
    {"i_string_overlong_sequence_6_bytes_null.json", &jsonSyntax, notUtf8},
    {"i_string_truncated-utf-8.json", &jsonSyntax, notUtf8},
    {"i_object_key_lone_2nd_surrogate.json", &jsonSyntax, unpaired},
    {"i_string_1st_surrogate_but_2nd_missing.json", &jsonSyntax, unpaired},
    {"i_string_1st_valid_surrogate_2nd_invalid.json", &jsonSyntax, unpaired},
    {"i_string_incomplete_surrogate_and_escape_valid.json", &jsonSyntax, unpaired},
    {"i_string_incomplete_surrogate_pair.json", &jsonSyntax, unpaired},
    {"i_string_incomplete_surrogates_escape_valid.json", &jsonSyntax, unpaired},
    {"i_string_invalid_lonely_surrogate.json", &jsonSyntax, unpaired},
    {"i_string_invalid_surrogate.json", &jsonSyntax, unpaired},
    {"i_string_inverted_surrogates_U+1D11E.json", &jsonSyntax, unpaired},
    {"i_string_lone_second_surrogate.json", &jsonSyntax, unpaired},
};

// Binary mode and stream buffer iterators hand over the bytes as stored, without newline
// conversion or skipped whitespace, which matters for files made of invalid UTF-8, UTF-16 or NUL
// bytes.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(JsonReader, ParsingSuite) {
    const std::filesystem::path dir = std::filesystem::path(NVPK_TEST_DATA) / "jsontestsuite" / "test_parsing";
    // Points into the static table above. Entries are erased as their files turn up, so what
    // remains at the end was never met.
    std::map<std::string, const Verdict*> listed;
    for (const Verdict& v : verdicts) listed[std::string(v.file)] = &v;
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        const Result<JsonValue> value = readValue(readFile(entry.path()));
        const std::string outcome = value ? "accepted" : value.error().message();
        ++files;
        // The list is consulted before the prefix, because it holds exceptions: the two listed y_
        // files must be refused, although files with that prefix are otherwise expected to be
        // accepted.
        if (const auto it = listed.find(name); it != listed.end()) {
            const Verdict& v = *it->second;
            EXPECT_TRUE(!value && value.error().is(*v.kind)) << name << " (" << v.rule << "): " << outcome;
            listed.erase(it);
        } else if (name.starts_with("n_")) {
            // Only the failures of the grammar count. A refusal for a repeated key or a number out
            // of range would mean that the malformed text had passed the scan.
            EXPECT_TRUE(!value && (value.error().is(jsonSyntax) || value.error().is(jsonUnexpectedEnd) ||
                                   value.error().is(jsonEndOfInput)))
                << name << ": " << outcome;
        } else {
            EXPECT_TRUE(value) << name << ": " << outcome;
        }
    }
    // Without this count an empty or incomplete directory would pass, since the loop would simply
    // check fewer files. It has to be changed together with the test data.
    EXPECT_EQ(files, 318u);
    for (const auto& [name, v] : listed) ADD_FAILURE() << "listed but missing: " << name;
}

// Random damage to a manifest must end in a result or one of the reader's
// own failures: the decoder trusts the scan, so any disagreement between
// the two would show here (under the sanitizers) as a read out of bounds.
TEST(JsonReader, DamagedInputNeverEscapesTheFailureClasses) {
    // Holds every kind of value, an exponent, a negative zero and an escaped surrogate pair, so
    // that a few small edits can reach many paths of the scan and the decoder.
    const std::string seed =
        R"({"format":"norvane.app/v1","app_id":"a","entrypoint":["/app/run",null],"runtime":{"profile":"p"},)"
        R"("permissions":[{"name":"n","constraints":{"k":[1.5e3,-0,true,{"\u00e9\ud83d\ude00":"x\n"}],"z":null}}]})";
    // Mostly characters that mean something to the grammar, so that damage often gets past the
    // first check, plus a byte that never occurs in UTF-8 and a bare control character.
    constexpr std::string_view alphabet = "{}[]\",:\\ 0123456789eE+-.tfnu\xff\x01";
    const ErrorKind* kinds[] = {&jsonSyntax,       &jsonEndOfInput,   &jsonUnexpectedEnd, &jsonUndeclaredKey,
                                &jsonDuplicateKey, &jsonWrongKind, &jsonOutOfRange};
    const auto known = [&](const Error& e) {
        return std::any_of(std::begin(kinds), std::end(kinds), [&](const ErrorKind* k) { return e.is(*k); });
    };
    // A fixed start makes each run produce the same 20000 inputs, so a failure can be repeated.
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    const auto next = [&state](std::size_t bound) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        // The unsigned multiplication wraps by design. The low bits of such a generator repeat
        // quickly, hence the shift before the remainder. The bound must not be zero, which holds
        // for each call below.
        return static_cast<std::size_t>((state >> 33) % bound);
    };
    for (int round = 0; round < 20000; ++round) {
        std::string text = seed;
        for (int edits = 1 + static_cast<int>(next(4)); edits > 0; --edits) {
            // The extra one allows a position just past the last byte, for appending, and keeps
            // the bound at 1 when earlier edits have emptied the text. Overwriting and erasing
            // have no byte there and do nothing.
            const std::size_t at = next(text.size() + 1);
            const char byte = alphabet[next(alphabet.size())];
            switch (next(4)) {
                case 0: if (at < text.size()) text[at] = byte; break;
                case 1: text.insert(at, 1, byte); break;
                case 2: if (at < text.size()) text.erase(at, 1); break;
                // Cuts the text off at the position, which is never beyond the end, so this cannot
                // lengthen it.
                default: text.resize(at); break;
            }
        }
        const Result<JsonValue> value = readValue(text);
        // Damage may leave valid JSON, so success is fine here and only the kind of a failure is
        // checked.
        if (!value) {
            EXPECT_TRUE(known(value.error())) << text << ": " << value.error().message();
        }
        // A new manifest each round, so nothing decoded earlier is carried over. The decoder gets
        // the same text and runs even when readValue has refused it.
        Manifest manifest;
        const Status decoded = decodeManifest(text, manifest);
        if (!decoded) {
            EXPECT_TRUE(known(decoded.error())) << text << ": " << decoded.error().message();
        }
    }
}

}  // namespace
}  // namespace nvpk::json
