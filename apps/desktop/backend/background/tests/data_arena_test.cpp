// The data-parallel pool's workers carry the pool's name, also those that never get to work.
#include "background/data_arena.hpp"

#include "kesta/base/pool.hpp"

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

using kesta::app::DataArena;

bool a_thread_named_after_the_scan() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name.starts_with("scan-"))
            return true;
    }
    return false;
}

// Run in a process of its own (a threadsafe death test's child), where no worker exists yet: a
// scan makes the first arena and gives it a moment's work, wider than the machine, so that most
// workers are started but find nothing to do.
[[noreturn]] void a_scan_starts_the_pool() {
    tbb::global_control wide(tbb::global_control::max_allowed_parallelism, 8);
    std::thread scan([] {
        kesta::set_thread_name("scan-1");
        DataArena arena(8);
        arena.execute([] { tbb::parallel_for(0, 2, [](int) {}); });
    });
    scan.join();
    std::_Exit(a_thread_named_after_the_scan() ? 1 : 0);
}

TEST(DataArena, WorkersStartedForAScanAreNotNamedAfterIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Whether a started worker gets to work first is timing: a few fresh processes each.
    for (int run = 0; run < 8; ++run)
        EXPECT_EXIT(a_scan_starts_the_pool(), testing::ExitedWithCode(0), "") << "run " << run;
}

} // namespace
