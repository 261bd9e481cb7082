// The real converter program killed in the middle of a batch: it ends by that very signal, and
// no temporary file remains after SIGINT, SIGTERM or SIGHUP while it replaces outputs (the road
// with named temporary files), none after SIGKILL while it writes new ones (unnamed files), and
// at most one per thread after SIGKILL while it replaces.

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/test_support.h"

extern char** environ;

namespace vardello {
namespace {

namespace fs = std::filesystem;

TEST(ConverterProgram, InterruptedBatchLeavesNoTemporaryFileAndEndsByTheSignal) {
    constexpr int kSources = 4000;
    constexpr std::size_t kMostThreads = 8;
    const struct {
        int signal;
        bool replacing;
        std::size_t left;
    } cases[] = {
        {SIGINT, true, 0}, {SIGTERM, true, 0}, {SIGHUP, true, 0}, {SIGKILL, false, 0}, {SIGKILL, true, kMostThreads},
    };
    for (const auto& [signal, replacing, left] : cases) {
        test::ScratchDir dir;
        fs::create_directory(dir / "src");
        fs::create_directory(dir / "out");
        // A 256 x 256 image brought to 32 x 32: slow enough per source that the batch is long.
        const std::string icon = dir / "src/0.ico";
        fs::copy_file(test::CorpusPath("ico/mozilla-ico-size-256x256-32bpp.ico"), icon);
        std::vector<std::string> argv = {std::string(VARDELLO_BINARY_DIR) + "/vardello-convert", "-o", dir / "out"};
        for (int i = 0; i < kSources; ++i) {
            const std::string name = std::to_string(i);
            if (i > 0) fs::create_hard_link(icon, dir / ("src/" + name + ".ico"));
            if (replacing) test::WriteBytes(dir / ("out/" + name + ".bmp"), test::Bytes{1});
            argv.push_back(dir / ("src/" + name + ".ico"));
        }
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        // Whatever the test runner ignores, the converter gets the signals' default dispositions.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, raw[0], nullptr, &attributes, raw.data(), environ), 0);
        posix_spawnattr_destroy(&attributes);

        // Once the first outputs are written, the batch is under way.
        const auto replaced = [&] {
            int count = 0;
            for (const auto& e : fs::directory_iterator(dir / "out"))
                count += e.path().extension() == ".bmp" && fs::file_size(e.path()) > 1;
            return count;
        };
        for (int wait = 0; wait < 10000 && replaced() < 10; ++wait) std::this_thread::sleep_for(std::chrono::microseconds(200));
        ASSERT_EQ(::kill(pid, signal), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);

        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << strsignal(signal) << ": status " << status;
        std::vector<std::string> others;
        for (const auto& e : fs::directory_iterator(dir / "out"))
            if (e.path().extension() != ".bmp") others.push_back(e.path().filename());
        EXPECT_LE(others.size(), left) << strsignal(signal) << (replacing ? ", replacing" : ", new") << ": " << others.size();
        // Ended in the middle, not after the batch.
        EXPECT_LT(replaced(), kSources) << strsignal(signal);
    }
}

// Into a pipe whose reader went away (| head): exit 1, no death by SIGPIPE, and nothing said
// about it; a run started with SIGPIPE at its default, as a shell starts it.
TEST(ConverterProgram, ClosedPipeEndsWithExitOneQuietly) {
    const std::string program = std::string(VARDELLO_BINARY_DIR) + "/vardello-convert";
    const std::string source = test::CorpusPath("exe/wine32-regedit.exe");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-o", "-", source}, {"--json", source}, {"--list", source}, {"--help"}}) {
        SCOPED_TRACE(args[0]);
        int out[2], err[2];
        ASSERT_EQ(::pipe(out), 0);
        ASSERT_EQ(::pipe(err), 0);
        ::close(out[0]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(out[1]);
        ::close(err[1]);
        std::string said;
        char buffer[4096];
        for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;) said.append(buffer, std::size_t(n));
        ::close(err[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(said, "");
    }
}

}  // namespace
}  // namespace vardello
