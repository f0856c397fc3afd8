/*
 * Covers the values a run settles before copying: worker count, chunk size, the tag taken from the
 * fingerprint, and which targets are selected. It also pins the locking rule of RunState: each
 * list has its own lock, and a thread may hold only one of them at a time.
 */
#include <kesta/ingest/engine.hpp>

#include <thread>

#include <gtest/gtest.h>

namespace kesta::ingest::engine {
namespace {

TEST(RunRecords, WorkersAndChunkAreNormalised) {
    CardInfo card;
    card.workers = 3;
    struct Case {
        std::optional<std::uint64_t> given;
        std::uint64_t want;
    };
    // A given count is held within 1 to 16; without one the card's own count is used, under the
    // same upper limit, so 40 becomes 16.
    for (const auto& c : {Case{std::nullopt, 3}, Case{0, 1}, Case{5, 5}, Case{16, 16}, Case{17, 16}}) {
        RunOptions o;
        // 999 only labels the case without a value in a failure message.
        o.workers = c.given;
        EXPECT_EQ(effective_workers(o, card), c.want) << c.given.value_or(999);
    }
    card.workers = 40;
    EXPECT_EQ(effective_workers(RunOptions{}, card), 16u);

    // Chunks stay within 65'536 to 67'108'864 bytes, with 16'777'216 when none is given.
    for (const auto& c : {Case{std::nullopt, 16'777'216}, Case{0, 65'536}, Case{65'535, 65'536},
                          Case{100'000, 100'000}, Case{67'108'865, 67'108'864}}) {
        RunOptions o;
        o.chunk = c.given;
        EXPECT_EQ(effective_chunk(o), c.want) << c.given.value_or(999);
    }
}

TEST(RunRecords, TagKeepsTheFirstTenAsciiLettersAndDigits) {
    EXPECT_EQ(tag_of("v0123456789abcdef"), "v012345678");
    // Punctuation and both bytes of the accented letter are dropped, which leaves six characters;
    // a short tag is not padded.
    EXPECT_EQ(tag_of("p-1_2.Ab\xc3\xa9z"), "p12Abz");
    EXPECT_EQ(tag_of(""), "");
}

TEST(RunRecords, StateStartsFromTheOptions) {
    CardInfo card;
    card.fingerprint = "v00ff00ff00ff00ff";
    RunOptions o;
    o.chunk = 1;
    std::atomic<bool> cancel{false};
    EventSink sink = [](const RunEvent&) {};
    RunState state(card, o, cancel, sink, CardRecord{});
    EXPECT_EQ(state.tag, "v00ff00ff0");
    EXPECT_EQ(state.chunk, 65'536u);
    // Each list has a lock of its own; different threads may hold different ones at once.
    state.errors.with([&](auto& errors) {
        // The join happens while errors is still locked, so a lock shared by the two lists would
        // hang here.
        std::thread other([&] { state.record.with([](CardRecord& r) { r.label = "x"; }); });
        other.join();
        errors.push_back(IngestErr{});
    });
    EXPECT_EQ(state.errors.with([](auto& e) { return e.size(); }), 1u);
    EXPECT_EQ(state.record.with([](CardRecord& r) { return r.label; }), "x");
}

TEST(RunRecordsDeathTest, ASecondLockOnOneThreadAborts) {
    CardInfo card;
    RunOptions o;
    std::atomic<bool> cancel{false};
    EventSink sink;
    RunState state(card, o, cancel, sink, CardRecord{});
    // The two locks belong to different lists, so the abort is about holding any second lock, not
    // about taking the same one twice.
    EXPECT_DEATH(state.errors.with([&](auto&) { state.current.with([](auto&) {}); }), "second run lock");
}

TEST(RunRecords, KeepAndDeferredTargetsAreNotSelected) {
    EXPECT_TRUE((Target{"p", false, false, TargetMode::Write}).selected());
    // Compare counts as selected: the file already there still has to be checked in this run.
    EXPECT_TRUE((Target{"p", false, false, TargetMode::Compare}).selected());
    EXPECT_FALSE((Target{"p", true, false, TargetMode::Keep}).selected());
    EXPECT_FALSE((Target{"p", false, true, TargetMode::Write}).selected());
}

} // namespace
} // namespace kesta::ingest::engine
