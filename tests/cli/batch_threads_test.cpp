#include <gtest/gtest.h>

#include "cli/batch_threads.h"

namespace vardello {
namespace {

TEST(BatchThreads, NoMoreThanTheProcessorsNorTheWorkGives) {
    const struct {
        std::size_t groups;
        unsigned processors;
        unsigned threads;
    } cases[] = {
        {1, 8, 1},      {15, 8, 1},        // too few to be worth a thread
        {16, 8, 2},     {16, 1, 1},        // the first batch: eight groups a thread
        {100, 1, 1},    {100, 2, 2},     {100, 15, 8},  // the processors the process may use
        {1000, 4, 4},   {1000, 64, 8},    {1000, 0, 1},  // at most eight; none known: one
        {63, 15, 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BatchThreads(c.groups, c.processors), c.threads) << c.groups << " groups, " << c.processors << " processors";
}

}  // namespace
}  // namespace vardello
