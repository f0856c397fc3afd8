/*
 * Checks the small base helpers for time, diagnostics, temporary folders, descriptors and logging
 * by their outside effects: captured stderr, the file system, the state of a raw descriptor and
 * the lines a sink was handed. Inner braces mark where an owner's destructor has to run before the
 * check that follows.
 */
#include "kesta/base/clock.hpp"
#include "kesta/base/diag.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/base/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

TEST(Clock, NowMsIsCurrentEpochMillis) {
    auto t = kesta::now_ms();
    EXPECT_GT(t, 1'600'000'000'000); // after 2020
    EXPECT_LT(t, 4'100'000'000'000); // before 2100
}

TEST(Diag, WritesTaggedLine) {
    testing::internal::CaptureStderr();
    kesta::diag("scan", "walking {} ({} files)", "/media/u/CARD", 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[scan] walking /media/u/CARD (3 files)\n");
}

TEST(TempDir, AnAdoptedFolderGoesWithItsContentAndAGoneOneIsNoFailure) {
    kesta::TempDir scratch;
    std::vector<std::string> failures;
    auto note = [&](const std::error_code& ec) { failures.push_back(ec.message()); };
    const auto made = scratch / "job";
    std::filesystem::create_directories(made / "deep");
    {
        // Takes over a folder that already exists; the end of the scope removes it together with
        // "deep", and a failure would go to note.
        kesta::TempDir owned(made, note);
    }
    EXPECT_FALSE(std::filesystem::exists(made));
    {
        kesta::TempDir gone(scratch / "never-made", note);
    }
    EXPECT_TRUE(failures.empty()) << "a folder already gone is no failure";
}

TEST(Handles, UniqueFdClosesOnReset) {
    kesta::TempDir dir;
    int raw = ::open((dir / "f").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(raw, 0);
    {
        kesta::UniqueFd fd(raw);
        kesta::UniqueFd moved = std::move(fd);
        // The source must be empty after the move, otherwise two owners would close the same
        // descriptor number.
        EXPECT_FALSE(fd);
        EXPECT_EQ(moved.get(), raw);
    }
    // F_GETFD fails on a closed descriptor. Nothing is opened in between that could be given the
    // same number.
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1) << "descriptor closed when its owner went away";
}

#include "kesta/base/log.hpp"

TEST(Log, SinkReceivesFormattedLines) {
    std::vector<std::string> lines;
    // The sink refers to the local vector, so it has to be taken out again before the test
    // returns.
    kesta::log::set_sink([&](kesta::log::Level level, std::string_view target, std::string_view msg) {
        lines.push_back(fmt::format("{}|{}|{}", static_cast<int>(level), target, msg));
    });
    kesta::log::info("viewer", "decoded {} in {} ms", 7, 12);
    // An empty function removes the sink, so the warning that follows must not add a second line.
    kesta::log::set_sink({});
    kesta::log::warn("viewer", "dropped");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "2|viewer|decoded 7 in 12 ms");
}
