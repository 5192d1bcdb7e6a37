#include "core/processors.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace kelmora::test {
namespace {

// A process held to fewer processors than the machine has (taskset, a container's CPU set)
// counts only those.
TEST(UsableProcessors, CountsOnlyTheProcessorsItMayRunOn) {
    unsigned seen = 0, seen_alone = 0;
    std::thread([&] {
        seen = usable_processors();
        cpu_set_t one;
        CPU_ZERO(&one);
        cpu_set_t all;
        ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &one);
                break;
            }
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        seen_alone = usable_processors();
    }).join();
    EXPECT_GE(seen, 1u);
    EXPECT_EQ(seen_alone, 1u);
}

}  // namespace
}  // namespace kelmora::test
