// Every input the fuzzers found a fault with, and every real file of the corpus, through the very
// path the fuzz target takes (fuzz/fuzz_paths.h): it must end in success or a vardello::Exception,
// never a crash, a sanitizer report or a broken promise of the code (std::logic_error there).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_paths.h"
#include "support/test_support.h"

namespace vardello {
namespace {

namespace fs = std::filesystem;

enum class FuzzPath { IconFile, Exe, Hive };

// Which path a file takes, by its name's ending as the fuzzers' seeds are chosen.
std::optional<FuzzPath> PathFor(const fs::path& file) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".ico" || ext == ".cur") return FuzzPath::IconFile;
    if (ext == ".exe" || ext == ".dll" || ext == ".cpl" || ext == ".efi" || ext == ".fon") return FuzzPath::Exe;
    if (ext == ".reg") return FuzzPath::Hive;
    return std::nullopt;
}

fuzz::Outcome Run(FuzzPath path, const test::Bytes& bytes) {
    switch (path) {
        case FuzzPath::IconFile: return fuzz::RunIconFile(bytes);
        case FuzzPath::Exe: return fuzz::RunExe(bytes);
        case FuzzPath::Hive: return fuzz::RunHive(bytes);
    }
    return {};
}

// The errors each kept input must give (all the distinct messages met on its path). An input
// missing here must still end without a crash.
const std::map<std::string, fuzz::Outcome>& ExpectedErrors() {
    static const std::map<std::string, fuzz::Outcome> expected = {
    };
    return expected;
}

struct Case {
    std::string file;
    FuzzPath path;
};

std::vector<Case> FilesUnder(const fs::path& folder) {
    std::vector<Case> cases;
    if (!fs::is_directory(folder)) return cases;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            if (auto path = PathFor(entry.path())) cases.push_back({entry.path().string(), *path});
    std::sort(cases.begin(), cases.end(), [](const Case& a, const Case& b) { return a.file < b.file; });
    return cases;
}

std::string CaseName(const testing::TestParamInfo<Case>& info) {
    std::string name = fs::path(info.param.file).filename().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name + "_" + std::to_string(info.index);
}

void ExpectNoCrash(const Case& c, const fuzz::Outcome* expected) {
    const test::Bytes bytes = test::ReadBytes(c.file);
    try {
        const fuzz::Outcome outcome = Run(c.path, bytes);
        if (expected) {
            EXPECT_EQ(outcome, *expected);
        }
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not a vardello::Exception: " << e.what();
    }
}

class FuzzRegression : public testing::TestWithParam<Case> {};

TEST_P(FuzzRegression, EndsInItsErrorOrSuccess) {
    const auto& expected = ExpectedErrors();
    const auto found = expected.find(fs::path(GetParam().file).filename().string());
    ExpectNoCrash(GetParam(), found == expected.end() ? nullptr : &found->second);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FuzzRegression, testing::ValuesIn(FilesUnder(VARDELLO_FIXTURES "/fuzz")), CaseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FuzzRegression);

TEST(FuzzRegression, EveryKeptInputHasAKnownPath) {
    const fs::path folder = VARDELLO_FIXTURES "/fuzz";
    if (!fs::is_directory(folder)) return;
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_TRUE(PathFor(entry.path())) << entry.path() << " is replayed by no test";
}

TEST(FuzzRegression, EveryExpectationHasItsInput) {
    for (const auto& [name, errors] : ExpectedErrors())
        EXPECT_TRUE(fs::exists(fs::path(VARDELLO_FIXTURES "/fuzz") / name)) << name;
}

// The real files the fuzzers start from go the same way, so a broken promise shows in the normal
// suite and not only in a fuzzing run.
class CorpusThroughFuzzPaths : public testing::TestWithParam<Case> {};

TEST_P(CorpusThroughFuzzPaths, EndsInAnErrorOrSuccess) { ExpectNoCrash(GetParam(), nullptr); }

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusThroughFuzzPaths, testing::ValuesIn(FilesUnder(VARDELLO_CORPUS)), CaseName);

}  // namespace
}  // namespace vardello
