/*
 * Tests the retry loop without real waiting: the Rig supplies a policy whose wait function only
 * records the requested duration and answers at once. Each test passes with_retries a function
 * that returns a value, a TryAgain or a final failure, then compares the number of calls, the
 * recorded waits and the answer. The last test calls retry_delay directly to check the random
 * share added to a wait.
 */
#include "kesta/base/retry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;
using kesta::Attempt;
using kesta::RetryDuration;
using kesta::TryAgain;

namespace {

struct Err {
    std::string what;
};

// A policy without a random share whose waits are recorded; `cancel_at` makes that wait cancelled.
struct Rig {
    std::vector<RetryDuration> waits;
    // The failure counts handed to on_retry, which start at 0 and start over after progress.
    std::vector<std::uint32_t> told;
    // Counts waits from 1: the value 2 cancels the second one.
    std::optional<std::size_t> cancel_at;

    // The callbacks keep a pointer to this Rig, so it must outlive the policy and stay where it
    // is.
    kesta::RetryPolicy<Err> policy(std::uint32_t retries) {
        kesta::RetryPolicy<Err> p;
        p.retries = retries;
        p.base = 1s;
        p.longest = 8s;
        // Without a random source the waits are exact and can be compared for equality.
        p.random = nullptr;
        p.wait = [this](RetryDuration d) {
            waits.push_back(d);
            // True means the wait ran its course, false that it was cancelled. The wait is
            // recorded first, so a cancelled one is listed too.
            return !(cancel_at && waits.size() == *cancel_at);
        };
        p.cancelled = [] { return Err{"cancelled"}; };
        p.on_retry = [this](std::uint32_t failures, const Err&) { told.push_back(failures); };
        return p;
    }
};

} // namespace

TEST(Retry, TriesUntilAResultOrTheRetriesAreSpent) {
    struct Case {
        const char* name;
        // Retries come on top of the first try: 2 retries allow 3 calls and 2 waits.
        std::uint32_t retries;
        int fail_times; // tries that answer TryAgain before a success
        std::optional<std::string> error;
        int calls;
        std::vector<RetryDuration> waits;
    } cases[] = {
        {"first try passes", 3, 0, std::nullopt, 1, {}},
        {"third try passes", 3, 2, std::nullopt, 3, {1s, 2s}},
        {"retries spent: the last failure is the answer", 2, 5, "try 2", 3, {1s, 2s}},
        {"no retries", 0, 5, "try 0", 1, {}},
        {"waits grow to the longest and stay there", 6, 6, std::nullopt, 7, {1s, 2s, 4s, 8s, 8s, 8s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        int calls = 0;
        auto got = kesta::with_retries<int, Err>(
            rig.policy(c.retries), [&](std::uint32_t attempt) -> Attempt<int, Err> {
                // Attempts are numbered from 0, which is why the last failure of three calls reads
                // "try 2".
                EXPECT_EQ(attempt, static_cast<std::uint32_t>(calls));
                ++calls;
                if (static_cast<int>(attempt) < c.fail_times)
                    return TryAgain<Err>{Err{"try " + std::to_string(attempt)}};
                return 7;
            });
        EXPECT_EQ(calls, c.calls);
        // The wait doubles from 1 s and stops at 8 s: the fifth would be 16 s and is cut to 8 s.
        // No wait follows the last failure.
        EXPECT_EQ(rig.waits, c.waits);
        if (c.error) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().what, *c.error);
        } else {
            ASSERT_TRUE(got);
            EXPECT_EQ(*got, 7);
        }
    }
}

TEST(Retry, FinalFailuresRetryAfterProgressAndCancel) {
    {
        // A final failure is answered at once.
        Rig rig;
        int calls = 0;
        auto got = kesta::with_retries<int, Err>(rig.policy(5), [&](std::uint32_t) -> Attempt<int, Err> {
            ++calls;
            // A plain failure is final, so the five retries of the policy stay unused.
            return kesta::fail(Err{"refused"});
        });
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().what, "refused");
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(rig.waits.empty());
    }
    {
        // The other side's Retry-After lengthens a wait, never beyond the longest.
        Rig rig;
        auto got =
            kesta::with_retries<int, Err>(rig.policy(3), [&](std::uint32_t attempt) -> Attempt<int, Err> {
                // The other side asks for 5 s, which is longer than the 1 s due after a first
                // failure, so 5 s is used.
                if (attempt == 0)
                    return TryAgain<Err>{Err{"busy"}, 5};
                // The requested 60 s exceed the longest wait and are cut to 8 s.
                if (attempt == 1)
                    return TryAgain<Err>{Err{"busy"}, 60};
                return 1;
            });
        ASSERT_TRUE(got);
        EXPECT_EQ(rig.waits, (std::vector<RetryDuration>{5s, 8s}));
    }
    {
        // A try that moved the work forward starts the count over: the waits start small again
        // and three retries are still left.
        Rig rig;
        auto got =
            kesta::with_retries<int, Err>(rig.policy(3), [&](std::uint32_t attempt) -> Attempt<int, Err> {
                // Only attempt 2 reports progress. Its wait is 1 s again, attempts 3 and 4 wait 2
                // s and 4 s, and attempt 5 fails with the three retries spent, so attempt 6, which
                // would succeed, is not reached.
                if (attempt < 6)
                    return TryAgain<Err>{Err{"chunk"}, std::nullopt, attempt == 2};
                return 1;
            });
        EXPECT_FALSE(got);
        EXPECT_EQ(rig.waits, (std::vector<RetryDuration>{1s, 2s, 1s, 2s, 4s}));
        EXPECT_EQ(rig.told, (std::vector<std::uint32_t>{0, 1, 0, 1, 2}));
    }
    {
        // A cancelled wait ends with the policy's cancel failure and no further try.
        Rig rig;
        // Two tries are made: the first wait passes, the second is cancelled and no third try
        // follows.
        rig.cancel_at = 2;
        int calls = 0;
        auto got = kesta::with_retries<int, Err>(rig.policy(5), [&](std::uint32_t) -> Attempt<int, Err> {
            ++calls;
            return TryAgain<Err>{Err{"net"}};
        });
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().what, "cancelled");
        EXPECT_EQ(calls, 2);
    }
}

TEST(Retry, DelayRandomShareComesFromTheSource) {
    // The two bytes read as 0x8000, the high byte first, which is 32768 of 65535. That part of
    // half the 1 s delay is 250003814 ns once the fraction is dropped.
    const kesta::RandomBytes half = [](std::span<unsigned char> out) {
        out[0] = 0x80;
        out[1] = 0x00;
        return true;
    };
    // A source that fails adds nothing, just like a missing one. The delay is then the plain
    // doubling, 1 s times 2 to the power of 3, which stays below the 32 s limit.
    const kesta::RandomBytes broken = [](std::span<unsigned char>) { return false; };
    EXPECT_EQ(kesta::retry_delay(1s, 32s, 0, std::nullopt, half), 1s + RetryDuration(250003814));
    EXPECT_EQ(kesta::retry_delay(1s, 32s, 3, std::nullopt, broken), 8s);
    EXPECT_EQ(kesta::retry_delay(1s, 32s, 3, std::nullopt, nullptr), 8s);
}
