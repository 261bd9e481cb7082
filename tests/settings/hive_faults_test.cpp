// The position store under real faults: places that cannot hold the hive, a hive that is not one,
// a lock held by another process, many copies closing at once and copies killed mid-store.

#include "settings/position.h"
#include "settings/store_outcome.h"

#include "platform/errors.h"
#include "platform/posix/hive_file.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vardello {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

const std::string kHeader = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morlanth\\Vardello]\n";
const std::string kLeftFailed = "Failed to set data for 'Screen Left'";
// FormCreate and FormClose wait this long for another copy's lock.
constexpr auto kLockBound = std::chrono::milliseconds(5000);

struct FakeWindow : IPositionedWindow {
    int left = 247;
    int top = 183;
    bool centred = false;
    int Left() const override { return left; }
    int Top() const override { return top; }
    void SetLeft(int value) override { left = value; }
    void SetTop(int value) override { top = value; }
    void SetCentred() override { centred = true; }
};

using test::ReadText;
using test::WriteText;

std::string PairHive(int left, int top) {
    char text[128];
    std::snprintf(text, sizeof text, "\"Screen Left\"=dword:%08x\n\"Screen Top\"=dword:%08x\n",
                  static_cast<unsigned>(left), static_cast<unsigned>(top));
    return kHeader + text;
}

// "Left,Top" restored, or "Centred".
std::string Restored(const std::string& hive) {
    FakeWindow window;
    FormCreate(window, hive);
    return window.centred ? "Centred" : std::to_string(window.left) + "," + std::to_string(window.top);
}

// The store's error text, or "" when it worked.
std::string Stored(int left, int top, const std::string& hive) {
    return test::StoreOutcome<FakeWindow>(left, top, hive);
}

// The pair the hive file holds, read by the parser itself; nullopt when it does not parse or
// lacks a half.
std::optional<std::pair<int, int>> PairIn(const std::string& hivePath) {
    Hive hive;
    try {
        hive = ParseHive(ReadText(hivePath));
    } catch (const ERegistryException&) {
        return std::nullopt;
    }
    const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Morlanth\\Vardello";
    auto number = [&](const char* name) -> std::optional<int> {
        const HiveValue* v = hive.FindValue(key, name);
        if (!v || v->Type != REG_DWORD || v->Data.size() != 4) return std::nullopt;
        return static_cast<int>(test::LittleU32(v->Data, 0));
    };
    auto left = number("Screen Left");
    auto top = number("Screen Top");
    if (!left || !top) return std::nullopt;
    return std::pair{*left, *top};
}

std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Places where the hive cannot be kept or replaced: the window opens centred, the close fails
// naming "Screen Left", and whatever was there stays as it was.
TEST(HiveFaults, PlacesThatCannotHoldTheHive) {
    const std::string stored = PairHive(5, 6);
    struct Case {
        const char* label;
        std::function<std::string(const ScratchDir&)> make;  // returns the hive path
        std::string restored;
    };
    const Case cases[] = {
        // The hive may be written but not replaced: no temporary file can be made beside it.
        {"read-only folder",
         [&](const ScratchDir& dir) {
             fs::create_directory(dir / "ro");
             WriteText(dir / "ro/registry.reg", stored);
             WriteText(dir / "ro/registry.reg.lock", "");
             ::chmod((dir / "ro/registry.reg").c_str(), 0666);
             ::chmod((dir / "ro/registry.reg.lock").c_str(), 0666);
             ::chmod((dir / "ro").c_str(), 0555);
             return dir / "ro/registry.reg";
         },
         "5,6"},
        // A first close under a folder that cannot be made.
        {"missing folder under a read-only one",
         [&](const ScratchDir& dir) {
             fs::create_directory(dir / "ro");
             ::chmod((dir / "ro").c_str(), 0555);
             return dir / "ro/state/vardello/registry.reg";
         },
         "Centred"},
        {"a file where the folder should be",
         [&](const ScratchDir& dir) {
             WriteText(dir / "state", "not a folder");
             return dir / "state/vardello/registry.reg";
         },
         "Centred"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        ::chmod(dir.Path().c_str(), 0777);
        const std::string hive = c.make(dir);
        const auto before = ReadText(hive);
        const auto folder = fs::path(hive).parent_path();
        const auto entriesBefore = fs::is_directory(folder) ? Entries(folder) : std::vector<std::string>{};
        std::string answer = test::InChildProcess([&] { return Restored(hive) + ";" + Stored(1, 2, hive); }, true);
        EXPECT_EQ(answer, c.restored + ";" + kLeftFailed) << c.label;
        EXPECT_EQ(ReadText(hive), before) << c.label;
        if (fs::is_directory(folder)) {
            // A lock file is the only thing a failed close may leave.
            auto after = Entries(folder);
            std::erase(after, "registry.reg.lock");
            auto expected = entriesBefore;
            std::erase(expected, "registry.reg.lock");
            EXPECT_EQ(after, expected) << c.label;
        }
        EXPECT_FALSE(fs::exists(dir / "ro/state")) << c.label;
    }
}

// A process that takes the lock and holds it until told to let go.
class LockHolder {
public:
    explicit LockHolder(const std::string& lockPath) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(release_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
            char c = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
            (void)!::write(ready[1], &c, 1);
            (void)!::read(release_[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        char c = 0;
        held_ = ::read(ready[0], &c, 1) == 1 && c == 'y';
        ::close(ready[0]);
    }
    ~LockHolder() { Release(); }
    bool Held() const { return held_; }
    void Release() {
        if (pid_ <= 0) return;
        (void)!::write(release_[1], "x", 1);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool held_ = false;
};

template <typename F>
std::chrono::milliseconds TimeOf(F&& action) {
    auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// Files named "<hive>.corrupt-..." in the hive's folder, each with its text.
std::vector<std::string> SetAsideTexts(const std::string& hive) {
    std::vector<std::string> texts;
    const std::string prefix = fs::path(hive).filename().string() + ".corrupt-";
    for (const auto& name : Entries(fs::path(hive).parent_path())) {
        if (name.starts_with(prefix)) texts.push_back(ReadText(fs::path(hive).parent_path() / name));
    }
    return texts;
}

// Hives that are no hive of ours, or are reached through links: what a start restores, what the
// next two closes report, and what the folders hold after. A corrupt hive fails the close that
// meets it, with the usual message, and is set aside (never deleted) so the next close stores.
TEST(HiveFaults, HostileHives) {
    const std::string pair = PairHive(5, 6);
    std::string binary(600, '\0');
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 37);
    // The pair, then blank lines up to `size` bytes.
    auto padded = [&](std::size_t size) { return pair + std::string(size - pair.size(), '\n'); };
    const std::size_t cap = kMaxHiveSize;
    struct Case {
        const char* label;
        std::function<std::string(const ScratchDir&)> make;  // returns the hive path
        std::string restored;
        std::string firstClose, secondClose;  // storing (1, 2), then (3, 4)
        std::function<void(const ScratchDir&)> after;
    };
    // A hive made from `text` at dir/registry.reg.
    auto file = [](std::string text) {
        return [text](const ScratchDir& dir) {
            WriteText(dir / "registry.reg", text);
            return dir / "registry.reg";
        };
    };
    // The corrupt text is set aside whole and the hive holds the second close's pair.
    auto setAside = [](std::string text) {
        return [text](const ScratchDir& dir) {
            EXPECT_EQ(SetAsideTexts(dir / "registry.reg"), std::vector<std::string>{text});
            EXPECT_EQ(PairIn(dir / "registry.reg"), (std::pair{3, 4}));
        };
    };
    std::vector<Case> cases = {
        {"cut short inside a value", file(pair.substr(0, pair.size() - 9)), "Centred", kLeftFailed, "",
         setAside(pair.substr(0, pair.size() - 9))},
        {"cut short inside the header", file("REGED"), "Centred", kLeftFailed, "", setAside("REGED")},
        {"a NUL inside a line", file(kHeader + "\"Screen Left\"=dword:0000" + '\0' + "5\n"), "Centred", kLeftFailed,
         "", setAside(kHeader + "\"Screen Left\"=dword:0000" + '\0' + "5\n")},
        {"binary bytes", file(binary), "Centred", kLeftFailed, "", setAside(binary)},
        {"UTF-16 export", file(std::string("\xff\xfeR\0E\0G\0E\0D\0I\0T\0" "4\0\n\0", 20)), "Centred", kLeftFailed, "",
         setAside(std::string("\xff\xfeR\0E\0G\0E\0D\0I\0T\0" "4\0\n\0", 20))},
        {"empty file", file(""), "Centred", kLeftFailed, "", setAside("")},
        // Blank lines are cheap to parse now; the cap still holds the file's size.
        {"blank lines up to the size limit", file(padded(cap)), "5,6", "", "",
         [&](const ScratchDir& dir) {
             EXPECT_TRUE(SetAsideTexts(dir / "registry.reg").empty());
             EXPECT_EQ(PairIn(dir / "registry.reg"), (std::pair{3, 4}));
         }},
        {"one byte past the size limit", file(padded(cap + 1)), "Centred", kLeftFailed, "", setAside(padded(cap + 1))},
        {"16 MB of blank lines", file(padded(16u << 20)), "Centred", kLeftFailed, "", setAside(padded(16u << 20))},
        // A link is followed: its target is read and replaced in its own folder, with its own lock.
        {"symlink to a hive elsewhere",
         [&](const ScratchDir& dir) {
             fs::create_directory(dir / "elsewhere");
             WriteText(dir / "elsewhere/real.reg", pair);
             fs::create_symlink(dir / "elsewhere/real.reg", dir / "registry.reg");
             return dir / "registry.reg";
         },
         "5,6", "", "",
         [&](const ScratchDir& dir) {
             EXPECT_TRUE(fs::is_symlink(dir / "registry.reg"));
             EXPECT_EQ(PairIn(dir / "elsewhere/real.reg"), (std::pair{3, 4}));
             EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"elsewhere", "registry.reg"}));
             EXPECT_EQ(Entries(dir / "elsewhere"), (std::vector<std::string>{"real.reg", "real.reg.lock"}));
         }},
        {"relative link to a relative link",
         [&](const ScratchDir& dir) {
             fs::create_directory(dir / "a");
             fs::create_directory(dir / "b");
             WriteText(dir / "b/real.reg", pair);
             fs::create_symlink("../b/real.reg", dir / "a/middle.reg");
             fs::create_symlink("a/middle.reg", dir / "registry.reg");
             return dir / "registry.reg";
         },
         "5,6", "", "",
         [&](const ScratchDir& dir) {
             EXPECT_TRUE(fs::is_symlink(dir / "registry.reg"));
             EXPECT_TRUE(fs::is_symlink(dir / "a/middle.reg"));
             EXPECT_EQ(PairIn(dir / "b/real.reg"), (std::pair{3, 4}));
         }},
        {"link to no file yet: the first close makes its target",
         [&](const ScratchDir& dir) {
             fs::create_directory(dir / "elsewhere");
             fs::create_symlink(dir / "elsewhere/real.reg", dir / "registry.reg");
             return dir / "registry.reg";
         },
         "Centred", "", "",
         [&](const ScratchDir& dir) {
             EXPECT_TRUE(fs::is_symlink(dir / "registry.reg"));
             EXPECT_EQ(PairIn(dir / "elsewhere/real.reg"), (std::pair{3, 4}));
         }},
        // A link to a file that is no hive of ours: it is neither read nor stored into, renamed
        // or locked beside (as root, a link to a system file would have moved it).
        {"link to a file that is no hive",
         [&](const ScratchDir& dir) {
             fs::create_directory(dir / "elsewhere");
             WriteText(dir / "elsewhere/victim.txt", "not ours\n");
             fs::create_symlink(dir / "elsewhere/victim.txt", dir / "registry.reg");
             return dir / "registry.reg";
         },
         "Centred", kLeftFailed, kLeftFailed,
         [&](const ScratchDir& dir) {
             EXPECT_TRUE(fs::is_symlink(dir / "registry.reg"));
             EXPECT_EQ(ReadText(dir / "elsewhere/victim.txt"), "not ours\n");
             EXPECT_EQ(Entries(dir / "elsewhere"), std::vector<std::string>{"victim.txt"});
             EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"elsewhere", "registry.reg"}));
         }},
        {"link to a hive cut inside its header is no hive either",
         [&](const ScratchDir& dir) {
             fs::create_directory(dir / "elsewhere");
             WriteText(dir / "elsewhere/real.reg", "REGED");
             fs::create_symlink(dir / "elsewhere/real.reg", dir / "registry.reg");
             return dir / "registry.reg";
         },
         "Centred", kLeftFailed, kLeftFailed,
         [&](const ScratchDir& dir) {
             EXPECT_TRUE(fs::is_symlink(dir / "registry.reg"));
             EXPECT_EQ(ReadText(dir / "elsewhere/real.reg"), "REGED");
             EXPECT_EQ(Entries(dir / "elsewhere"), std::vector<std::string>{"real.reg"});
         }},
        // Ours by its header but corrupt: only a hive at its own place is set aside.
        {"link to a corrupt hive of ours: left as it is",
         [&](const ScratchDir& dir) {
             fs::create_directory(dir / "elsewhere");
             WriteText(dir / "elsewhere/real.reg", pair.substr(0, pair.size() - 9));
             fs::create_symlink(dir / "elsewhere/real.reg", dir / "registry.reg");
             return dir / "registry.reg";
         },
         "Centred", kLeftFailed, kLeftFailed,
         [&](const ScratchDir& dir) {
             EXPECT_TRUE(fs::is_symlink(dir / "registry.reg"));
             EXPECT_TRUE(SetAsideTexts(dir / "elsewhere/real.reg").empty());
             EXPECT_EQ(ReadText(dir / "elsewhere/real.reg"), pair.substr(0, pair.size() - 9));
         }},
        {"link to itself",
         [&](const ScratchDir& dir) {
             fs::create_symlink("registry.reg", dir / "registry.reg");
             return dir / "registry.reg";
         },
         "Centred", kLeftFailed, kLeftFailed,
         [&](const ScratchDir& dir) {
             EXPECT_TRUE(fs::is_symlink(dir / "registry.reg"));
             EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"registry.reg"});
         }},
        // The lock is never opened through a link: nothing appears where it points.
        {"lock file linked elsewhere",
         [&](const ScratchDir& dir) {
             fs::create_directory(dir / "elsewhere");
             WriteText(dir / "registry.reg", pair);
             fs::create_symlink(dir / "elsewhere/victim", dir / "registry.reg.lock");
             return dir / "registry.reg";
         },
         "Centred", kLeftFailed, kLeftFailed,
         [&](const ScratchDir& dir) {
             EXPECT_TRUE(Entries(dir / "elsewhere").empty());
             EXPECT_EQ(ReadText(dir / "registry.reg"), pair);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        const std::string hive = c.make(dir);
        std::string restored, first;
        // The bound is orders of magnitude: 16 MB of blank lines took about 10 s each way.
        EXPECT_LT(TimeOf([&] { restored = Restored(hive); }), std::chrono::seconds(2));
        EXPECT_LT(TimeOf([&] { first = Stored(1, 2, hive); }), std::chrono::seconds(2));
        EXPECT_EQ(restored, c.restored);
        EXPECT_EQ(first, c.firstClose);
        EXPECT_EQ(Stored(3, 4, hive), c.secondClose);
        c.after(dir);
    }
}

// The bound is a promise not to hang, not a speed: the check only asks that the wait ends.
TEST(HiveFaults, LockHeldByAnotherProcessIsWaitedForABoundedTime) {
    ScratchDir dir;
    const std::string hive = dir / "registry.reg";
    const std::string stored = PairHive(5, 6);
    WriteText(hive, stored);
    LockHolder holder(hive + ".lock");
    ASSERT_TRUE(holder.Held());

    std::string restored, outcome;
    EXPECT_LT(TimeOf([&] { restored = Restored(hive); }), 2 * kLockBound);
    EXPECT_EQ(restored, "Centred");
    EXPECT_LT(TimeOf([&] { outcome = Stored(1, 2, hive); }), 2 * kLockBound);
    EXPECT_EQ(outcome, kLeftFailed);
    EXPECT_EQ(ReadText(hive), stored);

    holder.Release();
    EXPECT_EQ(Restored(hive), "5,6");
    EXPECT_EQ(Stored(1, 2, hive), "");
    EXPECT_EQ(Restored(hive), "1,2");
}

// A lock let go during the wait is taken, and the store goes through.
TEST(HiveFaults, LockLetGoDuringTheWaitIsTaken) {
    ScratchDir dir;
    const std::string hive = dir / "registry.reg";
    WriteText(hive, PairHive(5, 6));
    LockHolder holder(hive + ".lock");
    ASSERT_TRUE(holder.Held());
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        holder.Release();
    });
    EXPECT_EQ(Stored(7, 8, hive), "");
    releaser.join();
    EXPECT_EQ(Restored(hive), "7,8");
}

// Copy i starts (restore) and closes (store) with the pair (i, i + 100), all at once, while
// other copies keep starting. Every restore sees some copy's whole pair, and the hive ends with
// one copy's pair. A store that let another copy in between its two values shows here: the hive
// holds that half pair while the second value is written.
TEST(HiveFaults, FiftyCopiesClosingAtOnceLeaveOneCopysPair) {
    ScratchDir dir;
    const std::string hive = dir / "state/vardello/registry.reg";
    fs::create_directories(dir / "state/vardello");
    WriteText(hive, PairHive(-1, 99));
    constexpr int kCopies = 50;
    constexpr int kStarters = 3;
    int start[2], stop[2];
    ASSERT_EQ(::pipe(start), 0);
    ASSERT_EQ(::pipe(stop), 0);
    auto restoresWhole = [&] {
        FakeWindow window;
        FormCreate(window, hive);
        return !window.centred && window.top == window.left + 100;
    };
    auto spawn = [&](const std::function<int()>& body) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(start[1]);
            ::close(stop[1]);
            char c;
            (void)!::read(start[0], &c, 1);  // all begin when the parent closes its end
            ::_exit(body());
        }
        return pid;
    };
    std::vector<pid_t> copies, starters;
    for (int i = 0; i < kCopies; ++i) {
        copies.push_back(spawn([&, i] {
            if (!restoresWhole()) return 2;
            FakeWindow window;
            window.left = i;
            window.top = i + 100;
            try {
                FormClose(window, hive);
            } catch (...) {
                return 1;
            }
            return 0;
        }));
        ASSERT_GT(copies.back(), 0);
    }
    for (int i = 0; i < kStarters; ++i) {
        starters.push_back(spawn([&] {
            // Restores until the parent closes its end of the stop pipe, leaving room for stores.
            pollfd done{stop[0], POLLIN, 0};
            while (::poll(&done, 1, 0) == 0) {
                if (!restoresWhole()) return 2;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return 0;
        }));
        ASSERT_GT(starters.back(), 0);
    }
    ::close(start[0]);
    ::close(start[1]);
    ::close(stop[0]);
    auto exitCode = [](pid_t pid) {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    };
    for (int i = 0; i < kCopies; ++i) {
        EXPECT_EQ(exitCode(copies[i]), 0) << "copy " << i << " (1: store failed, 2: no whole pair restored)";
    }
    ::close(stop[1]);
    for (int i = 0; i < kStarters; ++i) {
        EXPECT_EQ(exitCode(starters[i]), 0) << "starter " << i << " (2: no whole pair restored)";
    }
    auto pair = PairIn(hive);
    ASSERT_TRUE(pair) << ReadText(hive);
    EXPECT_GE(pair->first, 0);
    EXPECT_LT(pair->first, kCopies);
    EXPECT_EQ(pair->second, pair->first + 100) << ReadText(hive);
    EXPECT_EQ(Entries(dir / "state/vardello"), (std::vector<std::string>{"registry.reg", "registry.reg.lock"}));
}

// A copy storing (k, k + 100) for k = 1, 2, ... is killed at random moments. After every kill
// the hive parses and holds a whole pair: Left of the store begun last, and Top of that store or,
// when the kill fell between the two writes, of the one before. The kill also drops the lock.
TEST(HiveFaults, KilledMidStoreLeavesAWholePair) {
    ScratchDir dir;
    const std::string hive = dir / "registry.reg";
    WriteText(hive, PairHive(0, 100));
    std::mt19937 random(4);  // fixed, so a failure can be repeated
    std::uniform_int_distribution<int> delayUs(0, 20000);
    int lastLeft = 0;
    for (int round = 0; round < 50; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(ready[0]);
            // Going on after the last whole pair, as a copy restarted after a crash would.
            auto pair = PairIn(hive);
            int k = pair ? pair->second - 100 : 0;
            (void)!::write(ready[1], "x", 1);
            for (;;) {
                ++k;
                FakeWindow window;
                window.left = k;
                window.top = k + 100;
                try {
                    FormClose(window, hive);
                } catch (...) {
                    ::_exit(1);
                }
            }
        }
        ::close(ready[1]);
        char c;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the store loop ended by itself";

        auto pair = PairIn(hive);
        ASSERT_TRUE(pair) << "round " << round << ":\n" << ReadText(hive);
        EXPECT_GE(pair->first, lastLeft) << "round " << round;
        EXPECT_TRUE(pair->second == pair->first + 100 || pair->second == pair->first + 99)
            << "round " << round << ": " << pair->first << "," << pair->second;
        lastLeft = pair->first;
        // Nobody holds the lock now: a restore does not wait and reads what the file holds.
        std::string restored;
        EXPECT_LT(TimeOf([&] { restored = Restored(hive); }), kLockBound);
        EXPECT_EQ(restored, std::to_string(pair->first) + "," + std::to_string(pair->second));
    }
    EXPECT_GT(lastLeft, 0) << "every kill came before the first store";
    std::cout << "[ info     ] " << lastLeft << " stores in 50 rounds\n";
}

}  // namespace
}  // namespace vardello
