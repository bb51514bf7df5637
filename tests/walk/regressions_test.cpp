// Every input a fuzzer once failed on, run again through the same target
// code the fuzzer runs; then each committed corpus, so that the normal and
// sanitizer builds hold the invariants on them too. A broken invariant
// aborts the test with its description.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testkit/fuzz_support.hpp"

namespace {

namespace fs = std::filesystem;
using nvpk::fuzz::Input;

// The name doubles as the directory name under both the regression data and the corpus, so
// renaming one means renaming the other.
struct Target {
    const char* name;
    void (*run)(Input);
};

constexpr Target targets[] = {
    {"inspect_fuzz", nvpk::fuzz::inspectTarget},   {"inspect_diff_fuzz", nvpk::fuzz::inspectDiffTarget},
    {"manifest_fuzz", nvpk::fuzz::manifestTarget}, {"tar_fuzz", nvpk::fuzz::tarTarget},
    {"paths_fuzz", nvpk::fuzz::pathsTarget},
};

// Binary mode keeps the bytes exact. A file that cannot be opened yields an empty vector, not an
// error.
std::vector<std::uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A missing directory gives an empty list, and subdirectories are not entered. Sorting is needed
// because directory iteration has no specified order.
std::vector<fs::path> filesIn(const fs::path& dir) {
    std::vector<fs::path> files;
    if (fs::is_directory(dir)) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The pointer stays valid because it refers to the static targets array.
struct Case {
    const Target* target;
    fs::path file;
};

std::vector<Case> regressionCases() {
    std::vector<Case> cases;
    for (const Target& target : targets) {
        for (auto& file : filesIn(fs::path(NVPK_TEST_DATA) / "regressions" / target.name)) {
            cases.push_back({&target, std::move(file)});
        }
    }
    return cases;
}

class Regression : public testing::TestWithParam<Case> {};

TEST_P(Regression, HoldsEveryInvariant) {
    const auto bytes = readFile(GetParam().file);
    GetParam().target->run(bytes);
}

// GoogleTest allows only letters, digits and underscores here, so "a-1.bin" for tar_fuzz becomes
// "tar_fuzz_a_1_bin". Names must also be unique: "a-1" and "a.1" under one target would clash.
std::string caseName(const testing::TestParamInfo<Case>& info) {
    std::string name = std::string(info.param.target->name) + "_" + info.param.file.filename().string();
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Inputs, Regression, testing::ValuesIn(regressionCases()), caseName);
// With no regression files the suite has no cases, which GoogleTest would otherwise report as a
// failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Regression);

TEST(Corpus, EveryCommittedInputHoldsEveryInvariant) {
    std::size_t replayed = 0;
    for (const Target& target : targets) {
        for (const auto& file : filesIn(fs::path(NVPK_FUZZ_CORPUS) / target.name)) {
            target.run(readFile(file));
            ++replayed;
        }
    }
    // Since filesIn stays silent about a missing directory, this stops a wrong corpus path from
    // passing with nothing run.
    EXPECT_GT(replayed, 0u);
}

}  // namespace
