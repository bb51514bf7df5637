/*
 * Checks the JSON report from its smallest parts up: numbers, then strings, then whole reports.
 * Whole reports start from sampleInspection, into which nested puts a constraint value of a chosen
 * depth. writeReport sends them to a RecordingSink, which keeps each write apart, so a test can
 * compare the joined text as well as the number and size of the writes. What measureReport
 * foretells is held against the text that was really written. The tests share no state; each
 * builds its own inspection and sink.
 */
#include "report.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "base/limits.hpp"
#include "json/reader.hpp"
#include "json_number.hpp"
#include "report_levels.hpp"

namespace {

using nvpk::JsonValue;

// A number gets the fewest digits that read back as the same double. It is laid out in plain
// decimals from 1e-6 up to but not including 1e21, and with an exponent outside that range; zero
// keeps its sign.
TEST(JsonNumber, ShortestAndLaidOutByMagnitude) {
    // 9007199254740993 is 2^53 + 1, which no double holds, so the literal is already ...992 before
    // the function sees it. The smallest double needs only the one digit in 5e-324.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1.0, "1"},
        {100, "100"},
        {0.1, "0.1"},
        {0.25, "0.25"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {0.0000015, "0.0000015"},
        {1e-6, "0.000001"},
        {1e-10, "1e-10"},
        {1e20, "100000000000000000000"},
        {1e21, "1e+21"},
        {1.5e300, "1.5e+300"},
        {0.0, "0"},
        {-0.0, "-0"},
        {-2.5, "-2.5"},
        {123456.789, "123456.789"},
        {9007199254740993.0, "9007199254740992"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {-1e-7, "-1e-7"},
    };
    for (const auto& c : cases) {
        // The function appends, so each case starts from an empty string.
        std::string out;
        cli::appendJsonNumber(out, c.value);
        EXPECT_EQ(out, c.text);
    }
}

TEST(JsonString, EscapesControlsQuotesAndHtmlCharacters) {
    const struct {
        std::string text;
        const char* json;
    } cases[] = {
        {"plain", R"("plain")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\0\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
        {"<a>&", R"("\u003ca\u003e\u0026")"},
        {"\u2028\u2029", R"("\u2028\u2029")"},
        {"\x7f/\u00e9\u20ac\U0001F600", "\"\x7f/\u00e9\u20ac\U0001F600\""},
        {"\xe2\x80\xa7", "\"\xe2\x80\xa7\""},  // U+2027 stays as it is
    };
    for (const auto& c : cases) {
        std::string out;
        cli::appendJsonString(out, c.text);
        EXPECT_EQ(out, c.json);
    }
}

// Records every write request.
class RecordingSink final : public cli::OutputSink {
public:
    // Without keep the sink stores an empty string for each write, so writes can still be counted
    // while a huge report takes little memory.
    explicit RecordingSink(bool keep = true) : keep_(keep) {}
    nvpk::Status write(std::string_view bytes) override {
        // The bytes are copied, so the record does not depend on a buffer the writer may fill
        // again.
        writes.emplace_back(keep_ ? bytes : bytes.substr(0, 0));
        return {};
    }
    std::string all() const {
        std::string s;
        for (const auto& w : writes) s += w;
        return s;
    }
    std::vector<std::string> writes;

private:
    bool keep_;
};

JsonValue value(std::string_view json) {
    auto read = nvpk::json::readValue(json);
    // ASSERT macros cannot be used in a function that returns a value. A parse error is therefore
    // recorded as a failure, and the caller goes on with a default value.
    if (!read) ADD_FAILURE() << json << ": " << read.error().message();
    return read ? std::move(*read) : JsonValue();
}

// Three permissions: "net" with `netConstraints`, one with an empty name,
// and "fs" with an empty mapping.
nvpk::PermissionList permissions(std::string_view netConstraints) {
    // Each parsed value is a temporary that lives only to the end of its push_back statement.
    nvpk::PermissionList list;
    list.push_back("net", value(netConstraints).ref());
    list.push_back("");
    list.push_back("fs", value("{}").ref());
    return list;
}

nvpk::Inspection sampleInspection() {
    nvpk::Inspection in;
    auto& m = in.Manifest;
    m.Format = "norvane.app/v1";
    m.AppID = "com.example.<hello>";
    m.Name = "Hello & \"friends\"\t";
    m.Version = "1.0";
    m.Arch = "amd64";
    m.Entrypoint = nvpk::TextList{"/app/bin/run", "--flag"};
    m.Runtime.Profile = "base";
    m.Sandbox.Profile = "strict";
    // The keys are given out of order on purpose of the layout test: the report sorts them by
    // bytes as B, a, aa, b, é.
    m.Permissions = permissions(R"({"b":1,"B":true,"\u00e9":null,"aa":[],"a":["x",{},1e21]})");
    in.Files = 4;
    in.Bytes = 1234;
    return in;
}

TEST(Report, ByteExactLayout) {
    RecordingSink sink;
    ASSERT_TRUE(cli::writeReport(sampleInspection(), sink));
    // The text begins right after the opening parenthesis and ends with a newline, as the report
    // does. "fs" shows that an empty constraints object is left out, just like constraints that
    // were never given.
    const char* expected = R"({
  "manifest": {
    "format": "norvane.app/v1",
    "app_id": "com.example.\u003chello\u003e",
    "name": "Hello \u0026 \"friends\"\t",
    "version": "1.0",
    "arch": "amd64",
    "entrypoint": [
      "/app/bin/run",
      "--flag"
    ],
    "runtime": {
      "profile": "base"
    },
    "sandbox": {
      "profile": "strict"
    },
    "permissions": [
      {
        "name": "net",
        "constraints": {
          "B": true,
          "a": [
            "x",
            {},
            1e+21
          ],
          "aa": [],
          "b": 1,
          "é": null
        }
      },
      {
        "name": ""
      },
      {
        "name": "fs"
      }
    ]
  },
  "files": 4,
  "bytes": 1234
}
)";
    EXPECT_EQ(sink.all(), expected);
    EXPECT_EQ(sink.writes.size(), 1u) << "a small report goes out in one write";
}

TEST(Report, EmptyPermissionsAreLeftOut) {
    nvpk::Inspection in = sampleInspection();
    in.Manifest.Permissions = nvpk::PermissionList();
    RecordingSink sink;
    ASSERT_TRUE(cli::writeReport(in, sink));
    EXPECT_EQ(sink.all().find("permissions"), std::string::npos);
    // A list that is absent must give the same bytes as one that is present but empty.
    in.Manifest.Permissions.reset();
    RecordingSink absent;
    ASSERT_TRUE(cli::writeReport(in, absent));
    EXPECT_EQ(absent.all(), sink.all());
}

// A constraint value holding `levels` nested lists, below the report's own
// levels down to the constraints object.
nvpk::Inspection nested(int levels, int leavesPerLevel = 0) {
    // With 3 levels and 2 leaves the text is {"deep":[0,1,[0,1,[]]]}. The innermost list is always
    // empty, and levels must be at least 1, because levels - 1 is used as a length.
    std::string leaves;
    for (int k = 0; k < leavesPerLevel; ++k) leaves += std::to_string(k) + ",";
    std::string json = R"({"deep":)";
    for (int i = 1; i < levels; ++i) json += "[" + leaves;
    json += "[]" + std::string(static_cast<std::size_t>(levels - 1), ']') + "}";
    nvpk::Inspection in = sampleInspection();
    in.Manifest.Permissions = permissions(json);
    return in;
}

TEST(Report, NestingLimitIsCheckedBeforeAnythingIsWritten) {
    RecordingSink ok(/*keep=*/false);  // some 100 MB of indentation
    // The constraints object is at level 5, so 9995 lists reach exactly 10000 and pass, and the
    // one more below is refused.
    EXPECT_TRUE(cli::writeReport(nested(nvpk::maxReportDepth - cli::report_levels::constraints), ok));
    EXPECT_FALSE(ok.writes.empty());

    RecordingSink tooDeep;
    auto result = cli::writeReport(nested(nvpk::maxReportDepth - cli::report_levels::constraints + 1), tooDeep);
    // Stops here on success, since the next line reads the error.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "report nests deeper than 10000 levels");
    EXPECT_TRUE(tooDeep.writes.empty());
}

// The limits are checked on a measure taken before writing; it must be the
// report as written, whatever the report holds.
TEST(Report, MeasureIsTheReportAsWritten) {
    nvpk::Inspection escapes = sampleInspection();
    // The explicit length keeps the leading NUL, and the text ends in an unfinished UTF-8
    // sequence, so the measure must also agree with the writer on malformed input.
    escapes.Manifest.Name = std::string("\0\x1f\"\\<>&\u2028\u2029\u2027\t\xe2\x80", 18);
    const nvpk::Inspection cases[] = {sampleInspection(), nvpk::Inspection(), std::move(escapes), nested(200, 3)};
    for (const nvpk::Inspection& inspection : cases) {
        RecordingSink sink;
        ASSERT_TRUE(cli::writeReport(inspection, sink));
        const cli::ReportMeasure measure = cli::measureReport(inspection);
        EXPECT_EQ(measure.bytes, sink.all().size());
    }
    // Empty lists and objects count as levels too.
    EXPECT_EQ(cli::measureReport(nvpk::Inspection()).depth, 3);
    // Report, manifest, permission list, permission, constraints, the list under "a" and the empty
    // object in it make 7.
    EXPECT_EQ(cli::measureReport(sampleInspection()).depth, 7);
    // 5 levels down to the constraints object and 200 lists.
    EXPECT_EQ(cli::measureReport(nested(200, 3)).depth, 205);
}

TEST(Report, LargeReportStreamsThroughTheBuffer) {
    // Two leaves per level at depth ~3000 indent to some 18 MB of text.
    RecordingSink sink;
    ASSERT_TRUE(cli::writeReport(nested(3000, 2), sink));
    ASSERT_GT(sink.writes.size(), 100u);
    // A single write may pass the buffer's size, but by no more than 8192 bytes.
    for (const auto& w : sink.writes) EXPECT_LE(w.size(), cli::reportBufferSize + 8192);
    const std::string all = sink.all();
    EXPECT_EQ(all.back(), '\n');
    EXPECT_EQ(all.find(" \n"), std::string::npos) << "no trailing spaces";
    // The sample's name holds a tab, which must come out escaped, and the indentation is made of
    // blanks.
    EXPECT_EQ(all.find('\t'), std::string::npos);
}

}  // namespace
