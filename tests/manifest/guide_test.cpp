// The authors' guide's table of manifest fields against the decoder: every
// key the decoder knows has its row, and every row names a key it knows, so
// that neither can change without the other.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "manifest/decode.hpp"

namespace nvpk {
namespace {

// The first cells of the table under "### Its fields": `format`,
// `runtime.profile`, `permissions[].name`, ...
std::set<std::string> guideFields() {
    std::ifstream in(NVPK_AUTHORS_GUIDE);
    std::set<std::string> fields;
    bool inSection = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("#")) inSection = line == "### Its fields";
        if (!inSection || !line.starts_with("| `")) continue;
        fields.insert(line.substr(3, line.find('`', 3) - 3));
    }
    return fields;
}

// The decoder's keys as paths. runtime and sandbox hold profiles, and
// permissions is a list of permissions: the test names these three, and
// fails should another record take a key.
std::set<std::string> decoderFields() {
    const DeclaredKeys keys = declaredKeys();
    std::set<std::string> fields(keys.manifest.begin(), keys.manifest.end());
    for (const std::string_view key : keys.profile) {
        for (const std::string_view holder : {"runtime", "sandbox"})
            fields.insert(std::string(holder) + "." + std::string(key));
    }
    for (const std::string_view key : keys.permission) fields.insert("permissions[]." + std::string(key));
    return fields;
}

TEST(AuthorsGuide, ListsEveryFieldOfTheDecoderAndNoOther) {
    const std::set<std::string> guide = guideFields();
    ASSERT_FALSE(guide.empty()) << "no table of fields under \"### Its fields\" in " << NVPK_AUTHORS_GUIDE;
    for (const std::string& field : decoderFields()) EXPECT_TRUE(guide.contains(field)) << "no row for " << field;
    for (const std::string& field : guide)
        EXPECT_TRUE(decoderFields().contains(field)) << "the decoder has no " << field;
}

}  // namespace
}  // namespace nvpk
