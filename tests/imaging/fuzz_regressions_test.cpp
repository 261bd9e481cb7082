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

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
        // A PNG whose tEXt chunk claims 620 MB in a file of 354 bytes: libpng allocated and
        // cleared that much before it found the chunk cut short.
        {"png-text-chunk-claims-620mb.ico", {msg::IconPngBroken}},
    };
    return expected;
}

struct Case {
    std::string file;
    FuzzPath path;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.file; }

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

// More than this above what the test process had already used means an untrusted size was
// believed: no input of a few hundred bytes needs it, the largest real icon not a tenth of it.
constexpr long kMaxExtraMemoryKb = 256 * 1024;

struct ChildRun {
    int status = 0;
    long peakKb = 0;
    std::string report;  // "ok" and the error messages a line each, or "broken" and the what()
};

// In a child process, so that a crash fails only this case and its peak memory is its own.
ChildRun RunInChild(const Case& c) {
    const test::Bytes bytes = test::ReadBytes(c.file);
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string report;
        try {
            report = "ok\n";
            for (const std::string& message : Run(c.path, bytes)) report += message + "\n";
        } catch (const std::exception& e) {
            report = std::string("broken\n") + e.what() + "\n";
        }
        for (std::size_t done = 0; done < report.size();) {
            const ssize_t put = ::write(fds[1], report.data() + done, report.size() - done);
            if (put <= 0) break;
            done += static_cast<std::size_t>(put);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    ChildRun run;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) run.report.append(buffer, got);
    ::close(fds[0]);
    struct rusage usage {};
    ::wait4(pid, &run.status, 0, &usage);
    run.peakKb = usage.ru_maxrss;
    return run;
}

void ExpectNoCrash(const Case& c, const fuzz::Outcome* expected) {
    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    const ChildRun run = RunInChild(c);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
        << "the path crashed or a sanitizer stopped it (status " << run.status << ")";
    ASSERT_TRUE(run.report.starts_with("ok\n")) << "not a vardello::Exception: " << run.report.substr(7);
    EXPECT_LT(run.peakKb, before.ru_maxrss + kMaxExtraMemoryKb) << "peak memory in kB";
    if (expected) {
        std::string want = "ok\n";
        for (const std::string& message : *expected) want += message + "\n";
        EXPECT_EQ(run.report, want);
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
