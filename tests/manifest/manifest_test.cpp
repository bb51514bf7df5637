/*
 * Tables of JSON texts and of manifest edits drive decodeManifest and validateManifest, and each
 * row states its outcome. A decoding row compares the manifest rendered back to text, or the
 * error's kind and, where given, its message. A validation row starts from one valid manifest,
 * applies a change and compares the message. The two steps divide the work: decoding only fills
 * fields, so an absent field passes it and is refused by validation, and the last test runs both
 * in that order. The tables are shared constants, while each row gets a Manifest of its own, so no
 * row sees what another left behind.
 */
#include "manifest/decode.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/limits.hpp"
#include "json/reader.hpp"
#include "manifest/records.hpp"
#include "manifest/rules.hpp"
#include "testkit/render_json.hpp"

namespace nvpk {
namespace {

using testing::renderManifest;

// The capital-keys row below must decode to the same rendering, so a change to a value here has to
// be made in that row and in fullRendered too. "Hosts" is capitalised to show that keys under
// constraints escape the case folding that applies to the manifest's own keys.
const std::string fullManifest =
    R"({"format":"norvane.app/v1","app_id":"a","name":"n","version":"1","arch":"amd64",)"
    R"("entrypoint":["/app/run","-v"],"runtime":{"profile":"r"},"sandbox":{"profile":"s"},)"
    R"("permissions":[{"name":"net","constraints":{"Hosts":["x"],"port":443}}]})";
// The rendering joins the fields with blanks and leaves out a field that was not given, which is
// why later rows can expect as little as sandbox="s". A profile object is flattened to its text:
// {"profile":"r"} under runtime becomes runtime="r".
const std::string fullRendered =
    R"(format="norvane.app/v1" app_id="a" name="n" version="1" arch="amd64" entrypoint=["/app/run","-v"] )"
    R"(runtime="r" sandbox="s" permissions=[{name="net" constraints={"Hosts":["x"],"port":443}}])";

// The kind pointer alone chooses what a row asserts, and an empty `expected` means two things.
// With a null kind it demands a manifest that renders as nothing, as for the input null; with a
// kind set it leaves the message unchecked.
struct DecodeCase {
    std::string_view name;
    std::string json;
    const ErrorKind* kind;  // nullptr: decodes to `expected`
    std::string expected;   // the rendered manifest, or the message (empty: kind only)
};

// Columns count from 1 and point at the offending key, or at the value when its kind is wrong: in
// {"format":1} the key fills columns 2 to 9, the colon is 10 and the number is reported at 11.
// Syntax errors win wherever they stand, so {"bogus":1,"format":2,} fails on its last comma
// although bogus comes first. The other failures compete in text order: the same two members
// without that comma report bogus, and swapped they report the wrong kind of format.
const DecodeCase decodeCases[] = {
    {"lower-case keys", fullManifest, nullptr, fullRendered},
    {"capital keys fill the same fields; constraint keys stay as written",
     R"({"FORMAT":"norvane.app/v1","APP_ID":"a","NAME":"n","VERSION":"1","ARCH":"amd64",)"
     R"("ENTRYPOINT":["/app/run","-v"],"RUNTIME":{"PROFILE":"r"},"SANDBOX":{"Profile":"s"},)"
     R"("PERMISSIONS":[{"NAME":"net","CONSTRAINTS":{"Hosts":["x"],"port":443}}]})",
     nullptr, fullRendered},
    {"long s stands for s", "{\"\u017Fandbox\":{\"profile\":\"s\"}}", nullptr, R"(sandbox="s")"},
    {"u-escaped key", R"({"\u0073\u0061\u006E\u0064\u0062\u006f\u0078":{"profile":"s"}})", nullptr,
     R"(sandbox="s")"},

    {"appid", R"({"appid":"a"})", &jsonUndeclaredKey, R"(unknown key "appid" in manifest at line 1, column 2)"},
    {"app-id", R"({"app-id":"a"})", &jsonUndeclaredKey, ""},
    {"a report fed back", R"({"manifest":{"format":"norvane.app/v1"},"files":1,"bytes":2})", &jsonUndeclaredKey,
     R"(unknown key "manifest" in manifest at line 1, column 2)"},
    {"files", R"({"format":"f","files":1})", &jsonUndeclaredKey, ""},
    {"undeclared key in a profile", R"({"runtime":{"profile":"r","user":"x"}})", &jsonUndeclaredKey,
     R"(unknown key "user" in manifest.runtime at line 1, column 27)"},
    {"undeclared key in a permission", R"({"permissions":[{"name":"n"},{"Name":"m","scope":1}]})",
     &jsonUndeclaredKey, R"(unknown key "scope" in manifest.permissions[1] at line 1, column 42)"},
    {"any key in constraints", R"({"permissions":[{"name":"n","constraints":{"user":"x","\u017F":1}}]})", nullptr,
     "permissions=[{name=\"n\" constraints={\"user\":\"x\",\"\u017F\":1}}]"},

    {"format as a number", R"({"format":1})", &jsonWrongKind,
     "wrong kind at line 1, column 11: found a number for manifest.format, which is a text"},
    {"entrypoint as a string", R"({"entrypoint":"/app/run"})", &jsonWrongKind,
     "wrong kind at line 1, column 15: found a string for manifest.entrypoint, which is a list of texts"},
    {"entrypoint element", R"({"entrypoint":["/app/run",1]})", &jsonWrongKind,
     "wrong kind at line 1, column 27: found a number for manifest.entrypoint[1], which is a text"},
    {"runtime as a string", R"({"runtime":"r"})", &jsonWrongKind,
     "wrong kind at line 1, column 12: found a string for manifest.runtime, which is a profile object"},
    {"permissions as an object", R"({"permissions":{}})", &jsonWrongKind,
     "wrong kind at line 1, column 16: found an object for manifest.permissions, which is a list of permissions"},
    {"permission as a boolean", R"({"permissions":[{"name":"n"},true]})", &jsonWrongKind,
     "wrong kind at line 1, column 30: found a boolean for manifest.permissions[1], which is a permission object"},
    {"constraints as an array", R"({"permissions":[{"constraints":[]}]})", &jsonWrongKind,
     "wrong kind at line 1, column 32: found an array for manifest.permissions[0].constraints, "
     "which is a mapping of constraints"},
    {"name as an object", R"({"name":{"x":1}})", &jsonWrongKind, ""},
    {"top-level array", "[]", &jsonWrongKind,
     "wrong kind at line 1, column 1: found an array for manifest, which is the manifest object"},
    {"top-level string", R"("x")", &jsonWrongKind, ""},
    {"top-level huge number", "1e400", &jsonWrongKind, ""},
    {"top-level null", " null ", nullptr, ""},

    {"undeclared key before a wrong kind", R"({"bogus":1,"format":2})", &jsonUndeclaredKey, ""},
    {"wrong kind before an undeclared key", R"({"format":2,"bogus":1})", &jsonWrongKind, ""},
    {"syntax over both", R"({"bogus":1,"format":2,})", &jsonSyntax, ""},
    {"cut off over both", R"({"bogus":1,"format":2)", &jsonUnexpectedEnd, ""},
    {"out of range before an undeclared key", R"({"permissions":[{"constraints":{"n":1e400}}],"bogus":1})",
     &jsonOutOfRange, R"(number "1e400" out of range at line 1, column 37)"},
    {"undeclared key before out of range", R"({"bogus":1,"permissions":[{"constraints":{"n":1e400}}]})",
     &jsonUndeclaredKey, ""},

    {"trailing content", "{\"format\":\"f\"} {\"format\":\"g\"}", &jsonSyntax,
     R"(syntax error at line 1, column 16: found "{", expected the end of input)"},
    {"trailing whitespace", "{\"format\":\"f\"} \r\n\t", nullptr, R"(format="f")"},
    {"whitespace only", " \n\t\r ", &jsonEndOfInput, "end of input: no value"},
    {"cut off", R"({"format":"f")", &jsonUnexpectedEnd, ""},
    {"byte-order mark", "\xEF\xBB\xBF{}", &jsonSyntax, ""},
    {"malformed UTF-8 in a text", "{\"name\":\"a\xff" "b\"}", &jsonSyntax,
     R"(syntax error at line 1, column 11: found "\xff", expected well-formed UTF-8)"},
    {"a lone surrogate in a key", R"({"\udc00":1})", &jsonSyntax, ""},

    // A key given twice, or two keys that match one field: refused at the
    // later key, by the key as written.
    {"a text twice", R"({"name":"a","name":"b"})", &jsonDuplicateKey,
     R"(duplicate key "name" in manifest at line 1, column 13)"},
    {"a text and a later null", R"({"name":"a","name":null})", &jsonDuplicateKey, ""},
    {"keys equal when folded", R"({"entrypoint":[],"ENTRYPOINT":[]})", &jsonDuplicateKey,
     R"(duplicate key "ENTRYPOINT" in manifest at line 1, column 18)"},
    {"long s and s", "{\"sandbox\":null,\"\u017Fandbox\":null}", &jsonDuplicateKey, ""},
    {"u-escaped and plain", R"({"runtime":{"profile":"p","\u0070rofile":"q"}})", &jsonDuplicateKey,
     R"(duplicate key "profile" in manifest.runtime at line 1, column 27)"},
    {"a profile object twice", R"({"runtime":{"profile":"p"},"runtime":{}})", &jsonDuplicateKey, ""},
    {"constraints twice", R"({"permissions":[{"name":"n","constraints":{"a":1},"CONSTRAINTS":null}]})",
     &jsonDuplicateKey, R"(duplicate key "CONSTRAINTS" in manifest.permissions[0] at line 1, column 51)"},
    {"permissions twice", R"({"permissions":[{}],"permissions":null})", &jsonDuplicateKey, ""},
    {"a key twice in constraints", R"({"permissions":[{"constraints":{"a":1,"a":2}}]})", &jsonDuplicateKey,
     R"(duplicate key "a" at line 1, column 39)"},
    {"a key twice in a constraint value", R"({"permissions":[{"constraints":{"a":{"k":1,"k":2}}}]})",
     &jsonDuplicateKey, ""},
    {"keys of constraints differing in case are distinct", R"({"permissions":[{"constraints":{"a":1,"A":2}}]})",
     nullptr, R"(permissions=[{name="" constraints={"A":2,"a":1}}])"},
    {"the same key in two objects", R"({"runtime":{"profile":"p"},"sandbox":{"profile":"p"}})", nullptr,
     R"(runtime="p" sandbox="p")"},
    {"the same key in two permissions", R"({"permissions":[{"name":"a"},{"name":"b"}]})", nullptr,
     R"(permissions=[{name="a"},{name="b"}])"},
    // In the order of the text with the other failures after the scan.
    {"a duplicate before an undeclared key", R"({"name":"a","NAME":"b","bogus":1})", &jsonDuplicateKey, ""},
    {"an undeclared key before a duplicate", R"({"bogus":1,"name":"a","NAME":"b"})", &jsonUndeclaredKey, ""},
    {"a wrong kind before a duplicate", R"({"name":1,"name":"b"})", &jsonWrongKind, ""},
    {"syntax over a duplicate", R"({"name":"a","name":"b"} x)", &jsonSyntax, ""},

    {"null elements leave their slots empty", R"({"entrypoint":[null,"x"],"permissions":[null]})", nullptr,
     R"(entrypoint=["","x"] permissions=[{name=""}])"},
    {"empty lists are present", R"({"entrypoint":[],"permissions":[]})", nullptr, "entrypoint=[] permissions=[]"},
    // Record and free containers take their sizes from the scan in the
    // order they open, whichever reader enters them.
    {"lists and mappings of every kind in one manifest",
     R"({"entrypoint":["a",null,""],"runtime":{"profile":"r"},"permissions":[{"constraints":{"x":[1,[2,[]]],)"
     R"("y":{},"w":{"q":[{}]}}},null,{"name":"b","constraints":{"z":[[[]]]}}],"sandbox":{"profile":"s"}})",
     nullptr,
     R"(entrypoint=["a","",""] runtime="r" sandbox="s" permissions=[{name="" )"
     R"(constraints={"w":{"q":[{}]},"x":[1,[2,[]]],"y":{}}},{name=""},{name="b" constraints={"z":[[[]]]}}])"},
    {"empty and null constraints", R"({"permissions":[{"constraints":{}},{"constraints":null}]})", nullptr,
     R"(permissions=[{name="" constraints={}},{name=""}])"},
};

TEST(DecodeManifest, Cases) {
    for (const DecodeCase& c : decodeCases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so that a failed row is checked against a manifest that was
        // empty before the call; one carried over from the previous row would hide what decoding
        // left in it.
        Manifest manifest;
        const Status decoded = decodeManifest(c.json, manifest);
        if (c.kind == nullptr) {
            // The rendering below means nothing after a failure, so this is an ASSERT. It leaves
            // the whole test, and the rows after the broken one are not run.
            ASSERT_TRUE(decoded) << decoded.error().message();
            EXPECT_EQ(renderManifest(manifest), c.expected);
            continue;
        }
        // The checks below call error(), which needs a failed status. Should the row decode after
        // all, its rendering is printed to show what was accepted.
        ASSERT_FALSE(decoded) << renderManifest(manifest);
        EXPECT_TRUE(decoded.error().is(*c.kind)) << decoded.error().message();
        // Rows without a message fix only the kind, so that wording and position may change there
        // without touching the table.
        if (!c.expected.empty()) {
            EXPECT_EQ(decoded.error().message(), c.expected);
        }
        // Nothing of a failed decoding is kept.
        EXPECT_EQ(renderManifest(manifest), "");
    }
}

// The limit is tried from both sides. With a limit of 10000, 9996 arrays inside the four outer
// containers are accepted and 9997 are refused. A new level of nesting in the manifest's own
// structure would change the 4 and the 3 used below.
TEST(DecodeManifest, ConstraintsMayNestUpToTheDepthLimitCountingTheManifest) {
    // The manifest, the permission list, a permission and its constraints
    // are four of the 10000 open containers.
    const auto manifestNested = [](std::size_t arrays) {
        // The same number of opening and closing brackets makes a chain of one-element lists with
        // an empty one at its heart: for 3 the value of v is [[[]]].
        return R"({"permissions":[{"constraints":{"v":)" + std::string(arrays, '[') + std::string(arrays, ']') +
               "}}]}";
    };
    Manifest manifest;
    ASSERT_TRUE(decodeManifest(manifestNested(maxJsonDepth - 4), manifest));
    std::size_t depth = 0;
    // Walks down by replacing v with its first element, with no recursion, so the depth of the
    // value costs no stack here. The header has no step of its own; the body moves v on.
    for (JsonRef v = *(*manifest.Permissions)[0].Constraints->find("v"); v.kind() == JsonKind::list;) {
        ++depth;
        // The innermost list has been counted by now but has no element 0 to go to. Counting
        // before this check is what makes [[[]]] come out as 3 and not 2.
        if (v.empty()) break;
        v = v.element(0);
    }
    // Acceptance alone would not show that the levels were kept; the count proves that the stored
    // value is as deep as the text.
    EXPECT_EQ(depth, maxJsonDepth - 4);

    Manifest rejected;
    // One array more than the accepted case, so 10001 containers would be open at once. The
    // refusal comes under the syntax kind, not under a kind of its own.
    const Status tooDeep = decodeManifest(manifestNested(maxJsonDepth - 3), rejected);
    ASSERT_FALSE(tooDeep);
    EXPECT_TRUE(tooDeep.error().is(jsonSyntax)) << tooDeep.error().message();
}

// Entrypoints are looked up here under rootfs: /app/bin/run is found as rootfs/app/bin/run.
// Directories stand in the set as members of their own, which is why the entrypoint "/app/" is
// accepted as rootfs/app.
const PathSet packagePaths{"manifest.json", "rootfs", "rootfs/app", "rootfs/app/bin", "rootfs/app/bin/run"};

// Satisfies each rule with nothing to spare, so a row that breaks one field gets the message of
// that field's rule. The entrypoint has to stay in step with packagePaths, or the "valid" row and
// its neighbours fail on the lookup. Permissions are left unset, as validation does not ask for
// them.
Manifest validManifest() {
    Manifest m;
    m.Format = "norvane.app/v1";
    m.AppID = "org.example.hello";
    m.Name = "Hello";
    m.Version = "1.0.0";
    m.Arch = "amd64";
    m.Entrypoint = TextList{"/app/bin/run"};
    m.Runtime.Profile = "base";
    m.Sandbox.Profile = "strict";
    return m;
}

// Describes a change to validManifest() and not a whole manifest, so a row shows only what matters
// to it. `change` runs on a fresh manifest each time and may alter several fields.
struct ValidateCase {
    std::string_view name;
    std::function<void(Manifest&)> change;
    std::string message;  // empty: valid
    // Added to the package's paths for this row alone. The default lets the other rows leave it
    // out.
    std::string_view extraPath = {};
};

// Replaces the whole list, so the given path becomes its first and only element.
void setEntrypoint(Manifest& m, std::string_view first) { m.Entrypoint = TextList{first}; }

// The rules run in a fixed order: format, the four required texts, arch, entrypoint, then the
// profiles. An entrypoint is judged twice: its /app/ prefix as written, its presence after
// cleaning. So "/app/../bin/run" passes the prefix rule and is then sought as rootfs/bin/run,
// found only in the row that adds that path. "/app/.." cleans to the root and is refused although
// rootfs itself is in the set. Messages quote the path as the manifest wrote it.
const ValidateCase validateCases[] = {
    {"valid", [](Manifest&) {}, ""},
    {"format differs in case", [](Manifest& m) { m.Format = "Norvane.app/v1"; },
     R"(unsupported format "Norvane.app/v1")"},
    {"format empty", [](Manifest& m) { m.Format.clear(); }, R"(unsupported format "")"},
    {"format quoted with escapes", [](Manifest& m) { m.Format = "norvane.app/v1\n\xff"; },
     R"(unsupported format "norvane.app/v1\n\xff")"},
    {"app_id empty", [](Manifest& m) { m.AppID.clear(); }, "manifest app_id, name, version and arch are required"},
    {"name empty", [](Manifest& m) { m.Name.clear(); }, "manifest app_id, name, version and arch are required"},
    {"version empty", [](Manifest& m) { m.Version.clear(); }, "manifest app_id, name, version and arch are required"},
    {"arch empty", [](Manifest& m) { m.Arch.clear(); }, "manifest app_id, name, version and arch are required"},
    {"app_id of a space", [](Manifest& m) { m.AppID = " "; }, ""},
    {"arch AMD64", [](Manifest& m) { m.Arch = "AMD64"; }, R"(unsupported arch "AMD64")"},
    {"arch x86_64", [](Manifest& m) { m.Arch = "x86_64"; }, R"(unsupported arch "x86_64")"},
    {"arch arm64", [](Manifest& m) { m.Arch = "arm64"; }, ""},
    {"entrypoint absent", [](Manifest& m) { m.Entrypoint.reset(); }, "entrypoint must begin with an absolute /app/ path"},
    {"entrypoint empty", [](Manifest& m) { m.Entrypoint = TextList(); }, "entrypoint must begin with an absolute /app/ path"},
    {"entrypoint relative", [](Manifest& m) { setEntrypoint(m, "app/run"); },
     "entrypoint must begin with an absolute /app/ path"},
    {"entrypoint /app", [](Manifest& m) { setEntrypoint(m, "/app"); }, "entrypoint must begin with an absolute /app/ path"},
    {"entrypoint /APP/run", [](Manifest& m) { setEntrypoint(m, "/APP/run"); },
     "entrypoint must begin with an absolute /app/ path"},
    {"entrypoint cleaned", [](Manifest& m) { setEntrypoint(m, "/app//bin/./run"); }, ""},
    {"entrypoint with a trailing slash", [](Manifest& m) { setEntrypoint(m, "/app/bin/run/"); }, ""},
    {"entrypoint missing", [](Manifest& m) { setEntrypoint(m, "/app/bin/other"); },
     R"(entrypoint "/app/bin/other" is not present in package)"},
    {"entrypoint leaving /app, missing", [](Manifest& m) { setEntrypoint(m, "/app/../bin/run"); },
     R"(entrypoint "/app/../bin/run" is not present in package)"},
    {"entrypoint leaving /app, present", [](Manifest& m) { setEntrypoint(m, "/app/../bin/run"); }, "",
     "rootfs/bin/run"},
    {"entrypoint a directory", [](Manifest& m) { setEntrypoint(m, "/app/"); }, ""},
    {"entrypoint cleaning to the root", [](Manifest& m) { setEntrypoint(m, "/app/.."); },
     R"(entrypoint "/app/.." is not present in package)"},
    {"later entrypoint elements are free", [](Manifest& m) { m.Entrypoint->push_back(""); m.Entrypoint->push_back("x"); },
     ""},
    {"runtime profile empty", [](Manifest& m) { m.Runtime.Profile.clear(); },
     "runtime.profile and sandbox.profile are required"},
    {"sandbox profile empty", [](Manifest& m) { m.Sandbox.Profile.clear(); },
     "runtime.profile and sandbox.profile are required"},
    {"the first failing rule is reported",
     [](Manifest& m) {
         // Breaks the arch rule and both profile rules at once; only the message of the earlier
         // rule may come out.
         m.Arch = "x86_64";
         m.Runtime.Profile.clear();
         m.Sandbox.Profile.clear();
     },
     R"(unsupported arch "x86_64")"},
    {"format before everything",
     [](Manifest& m) {
         // Emptying the manifest breaks the later rules as well, so a message about the format
         // shows that it is looked at first.
         m = Manifest();
         m.Format = "v2";
     },
     R"(unsupported format "v2")"},
};

TEST(ValidateManifest, Cases) {
    for (const ValidateCase& c : validateCases) {
        SCOPED_TRACE(c.name);
        Manifest manifest = validManifest();
        c.change(manifest);
        // A copy, so that the extra path of one row does not stay for the next. Left in place,
        // rootfs/bin/run would turn a row that expects a missing entrypoint into a valid one.
        PathSet paths = packagePaths;
        if (!c.extraPath.empty()) paths.emplace(c.extraPath);
        const Status valid = validateManifest(paths, manifest);
        if (c.message.empty()) {
            EXPECT_TRUE(valid) << valid.error().message();
        } else {
            // Must stop the test here, as the two lines below read the error of a failed status.
            ASSERT_FALSE(valid);
            EXPECT_EQ(valid.error().message(), c.message);
            // A broken rule is the origin of its error and wraps no other one.
            EXPECT_EQ(valid.error().cause(), nullptr);
        }
    }
}

// Joins the two steps on real text, to show that what decoding leaves empty is what validation
// calls missing.
TEST(ValidateManifest, AfterDecoding) {
    const auto check = [](std::string_view json) {
        Manifest manifest;
        // Decoding errors come back through the same string, so a text that does not even decode
        // cannot be taken for one that a rule refused.
        if (auto decoded = decodeManifest(json, manifest); !decoded) return decoded.error().message();
        const Status valid = validateManifest(packagePaths, manifest);
        return valid ? std::string("valid") : valid.error().message();
    };
    EXPECT_EQ(check(R"({"format":"norvane.app/v1","app_id":"a","name":"n","version":"1","arch":"arm64",)"
                    R"("entrypoint":["/app/bin/run"],"runtime":{"profile":"r"},"sandbox":{"profile":"s"}})"),
              "valid");
    // A null runtime decodes without error and leaves the profile text empty, so it meets the same
    // rule as a manifest without the key.
    EXPECT_EQ(check(R"({"format":"norvane.app/v1","app_id":"a","name":"n","version":"1","arch":"arm64",)"
                    R"("entrypoint":["/app/bin/run"],"runtime":null,"sandbox":{"profile":"s"}})"),
              "runtime.profile and sandbox.profile are required");
    // A bare null decodes to an empty manifest, and the first rule then quotes its empty format.
    EXPECT_EQ(check("null"), R"(unsupported format "")");
}

}  // namespace
}  // namespace nvpk
