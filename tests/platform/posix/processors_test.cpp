#include <gtest/gtest.h>

#include <sched.h>
#include <thread>

#include "platform/processors.h"
#include "support/test_support.h"

namespace vardello {
namespace {

// The count follows the affinity (taskset, a container's cpuset), not the machine's processors.
TEST(UsableProcessors, FollowsTheAffinity) {
    const unsigned all = UsableProcessors();
    EXPECT_GE(all, 1u);
    EXPECT_LE(all, std::max(1u, std::thread::hardware_concurrency()));
    const std::string inChild = test::InChildProcess(
        [] {
            cpu_set_t set;
            CPU_ZERO(&set);
            if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::string("no affinity");
            // The first processor this process may use, alone.
            int first = 0;
            while (!CPU_ISSET(first, &set)) ++first;
            CPU_ZERO(&set);
            CPU_SET(first, &set);
            if (::sched_setaffinity(0, sizeof set, &set) != 0) return std::string("cannot set");
            return std::to_string(UsableProcessors());
        },
        false);
    EXPECT_EQ(inChild, "1");
}

}  // namespace
}  // namespace vardello
