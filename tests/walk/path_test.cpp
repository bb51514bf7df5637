/*
 * Pins down three path helpers with tables of inputs and expected results. The first rewrites any
 * path to a tidy form, the second accepts or refuses a name and may only drop one trailing slash,
 * and the third checks a file extension. The tables share no state, so a row can be added to one
 * without touching the others.
 */
#include "base/path.hpp"

#include <gtest/gtest.h>

#include "walk/entry_name.hpp"
#include "walk/package_path.hpp"

namespace {

// A ".." removes the part before it, stays when nothing is left to remove, and vanishes at the
// root: "a/../../b" gives "../b", but "/../a" gives "/a".
TEST(CleanPath, Table) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", "."},          {"a//b", "a/b"},    {"a/./b/", "a/b"},   {"a/b/..", "a"},
        {"a/..", "."},      {"a/../../b", "../b"}, {"../a/..", ".."}, {"/", "/"},
        {"//", "/"},        {"/..", "/"},       {"/../a", "/a"},     {"/app//x/./y/../z", "/app/x/z"},
        {"..", ".."},       {"../..", "../.."}, {"a/b/../../..", ".."}, {"/a/b/../../..", "/"},
        {".", "."},         {"./a/", "a"},      {"...", "..."},      {"/app/..", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(nvpk::cleanPath(c.in), c.out) << "input " << c.in;
}

TEST(SafeName, AcceptsPlainNames) {
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"a/b", "a/b"}, {"a/b/", "a/b"}, {"manifest.json", "manifest.json"}, {"...", "..."},
        {".hidden/x.", ".hidden/x."}, {"a b/\x01\xff", "a b/\x01\xff"}, {"a/\n", "a/\n"},
    };
    for (const auto& c : cases) {
        auto got = nvpk::safeName(c.name);
        // Must be an ASSERT, since the next line dereferences the result; a failure ends the test
        // and skips the remaining rows.
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.path);
    }
}

TEST(SafeName, RejectsWithTheNameAsGiven) {
    const struct {
        // The message quotes the name with backslashes doubled: the input a\b has one, the raw
        // string expects two.
        std::string name;
        const char* message;
    } cases[] = {
        {"a/b//", R"(unsafe path "a/b//")"}, {"a//b", R"(unsafe path "a//b")"},
        {"a/./b", R"(unsafe path "a/./b")"}, {"a/../b", R"(unsafe path "a/../b")"},
        {"./a", R"(unsafe path "./a")"},     {"./", R"(unsafe path "./")"},
        {".", R"(unsafe path ".")"},         {"..", R"(unsafe path "..")"},
        {"../a", R"(unsafe path "../a")"},   {"a/..", R"(unsafe path "a/..")"},
        {"/a", R"(unsafe path "/a")"},       {"/", R"(unsafe path "/")"},
        {"a\\b", R"(unsafe path "a\\b")"},   {"", R"(unsafe path "")"},
    };
    for (const auto& c : cases) {
        auto got = nvpk::safeName(c.name);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().message(), c.message);
    }
}

// Only the last component counts, in any letter case, so "d.nvpk/app" and "app.nvpk/" fail while a
// bare ".nvpk" passes.
TEST(PackageExtension, Table) {
    const struct {
        const char* path;
        bool ok;
    } cases[] = {
        {"app.nvpk", true},       {"APP.NVPK", true},        {"x.NvPk", true},
        {".nvpk", true},          {"dir/.nvpk", true},       {"/a.b/c.nvpk", true},
        {"app.nvpk/", false},     {"app.nvpk.bak", false},   {"app.", false},
        {"app", false},           {"d.nvpk/app", false},     {"", false},
        {"--help", false},        {"app.NVP\xe2\x84\xaa", true} /* KELVIN SIGN lower-cases to k */,
        {"app.nvp\xff", false},   {"app.nvpk\xff", false},   {"app.nv\xc5\xbfk", false} /* long s is not p */,
    };
    for (const auto& c : cases) EXPECT_EQ(nvpk::hasPackageExtension(c.path), c.ok) << c.path;
}

}  // namespace
