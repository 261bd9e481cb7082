// The real converter program over every file of the corpus, at every depth and under each shrink
// rule: it must end with status 0 or 1, never by a signal, and write a whole bitmap for every
// source it reports none for.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "support/bitmap_digests.h"
#include "support/test_support.h"

extern char** environ;

namespace vardello {
namespace {

namespace fs = std::filesystem;

int RunConverter(const std::vector<std::string>& args, const std::string& errPath) {
    std::vector<std::string> argv = {std::string(VARDELLO_BINARY_DIR) + "/vardello-convert"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1000;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST(ConverterProgram, EveryCorpusFileGoesThroughAtEveryDepth) {
    test::ScratchDir dir;
    std::vector<std::string> sources = test::CorpusFiles("ico");
    for (const auto& exe : test::CorpusFiles("exe")) sources.push_back(exe);
    // Several sources share a name part across the two folders only in their extension, so each
    // depth gets its own output folder.
    for (TShrink shrink : test::kShrinkRules) {
        const char* rule = test::ShrinkName(shrink);
        const test::BitmapTable recorded = test::ReadBitmapTable(shrink);
        ASSERT_FALSE(recorded.empty()) << test::BitmapTablePath(shrink);
        for (int depth : {32, 24, 16, 8, 4, 1}) {
            const std::string out = dir / (std::string(rule) + "-" + std::to_string(depth));
            fs::create_directory(out);
            std::vector<std::string> args = {"--shrink", rule, "--ico", "--depth", std::to_string(depth), "-o", out};
            args.insert(args.end(), sources.begin(), sources.end());
            const int status = RunConverter(args, dir / "err.txt");
            ASSERT_TRUE(status == 0 || status == 1) << "depth " << depth << " ended with " << status;
            const std::string errors = [&] {
                auto bytes = test::ReadBytes(dir / "err.txt");
                return std::string(bytes.begin(), bytes.end());
            }();
            for (const auto& source : sources) {
                fs::path bmp = fs::path(out) / (fs::path(source).stem().string() + ".bmp");
                const bool reported = errors.find("vardello-convert: " + source + ": ") != std::string::npos;
                if (!reported) {
                    ASSERT_TRUE(fs::exists(bmp)) << source;
                    auto bytes = test::ReadBytes(bmp.string());
                    ASSERT_GE(bytes.size(), 54u);
                    EXPECT_EQ(bytes[0], 'B');
                    EXPECT_EQ(bytes[28], depth);
                    // The very bitmap the imaging core gives for this file and depth.
                    auto it = recorded.find({test::CorpusKey(source), depth});
                    ASSERT_TRUE(it != recorded.end()) << source;
                    EXPECT_EQ(test::BytesDigest(bytes), it->second) << source << " at " << depth << " (" << rule << ")";
                }
            }
            // Nothing half-written stays behind.
            for (const auto& entry : fs::directory_iterator(out))
                EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
        }
    }
}

}  // namespace
}  // namespace vardello
