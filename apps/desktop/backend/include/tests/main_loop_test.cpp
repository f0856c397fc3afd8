/*
 * Checks QueueLoop's task order, threading and exit codes, then how RecordingServices records
 * calls and takes dialog answers from its queue. The loop tests call run on the test's own thread,
 * which it holds until a task quits or throws.
 */
#include "kesta/app/main_loop.hpp"
#include "kesta/app/shell_services.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace kesta::app;

TEST(MainLoop, RunsReadyFirstThenTasksInOrderUntilQuit) {
    QueueLoop loop;
    std::vector<std::string> seen;
    loop.post([&] { seen.push_back("queued before run"); });
    int code = loop.run([&] {
        EXPECT_TRUE(loop.is_loop_thread());
        seen.push_back("ready");
        // Posted while the ready callback runs, so it lands behind the task queued before run.
        loop.post([&] {
            seen.push_back("from ready");
            loop.quit(3);
            loop.quit(5); // the first request wins
        });
    });
    EXPECT_EQ(code, 3);
    EXPECT_EQ(seen, (std::vector<std::string>{"ready", "queued before run", "from ready"}));
    EXPECT_FALSE(loop.post([] {})) << "an ended loop takes nothing";
}

TEST(MainLoop, TasksFromOtherThreadsRunOnTheLoopThread) {
    QueueLoop loop;
    std::thread::id ran_on;
    std::thread poster([&] {
        loop.post([&] {
            ran_on = std::this_thread::get_id();
            loop.quit(0);
        });
    });
    // Whichever comes first, the post or run, the task is kept and its quit(0) ends the loop. The
    // thread must be joined before it goes out of scope, or its destructor terminates the process.
    EXPECT_EQ(loop.run(nullptr), 0);
    poster.join();
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(MainLoop, AnExceptionEndsTheLoopWith101) {
    QueueLoop loop;
    bool after = false;
    loop.post([] { throw std::runtime_error("boom"); });
    // Queued behind the throwing task, to show that tasks still waiting are dropped when the loop
    // fails.
    loop.post([&] { after = true; });
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(loop.run(nullptr), kFailureExit);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[panic] main loop: boom\n");
    EXPECT_FALSE(after);
}

TEST(ShellServices, RecordingServicesRecordCallsAndAnswerFromTheQueue) {
    RecordingServices s;
    s.message_box({MessageKind::Error, "T", "body"});
    const kesta::json::Value box = kesta::json::Object{{"kind", "error"}, {"title", "T"}, {"text", "body"}};
    EXPECT_EQ(s.calls("message_box"), std::vector<kesta::json::Value>{box});

    EXPECT_FALSE(s.confirm({})) << "an empty queue cancels";
    s.feed(true);
    EXPECT_TRUE(s.confirm({}));
    s.feed(kesta::json::Array{"/a", "/b"});
    EXPECT_EQ(s.open_dialog({}), (std::vector<std::filesystem::path>{"/a", "/b"}));
    // A fed null is consumed as a cancel, so the path fed next goes to the save dialog.
    s.feed(nullptr);
    EXPECT_TRUE(s.open_dialog({}).empty());
    s.feed("/out.zip");
    EXPECT_EQ(s.save_dialog({}), std::filesystem::path("/out.zip"));

    ASSERT_TRUE(s.clipboard_set_text("xin chào"));
    EXPECT_EQ(s.clipboard_text(), "xin chào");
    ASSERT_TRUE(s.set_autostart(true));
    EXPECT_EQ(s.autostart_enabled(), true);

    // No window exists yet, so the operation fails. It also leaves no record: the last check
    // expects the later close to be the only window_op call.
    EXPECT_EQ(s.window_op("main", WindowOp::Show), kesta::fail(std::string("window not found")));
    s.add_window("main");
    s.add_window("pin-1");
    ASSERT_TRUE(s.window_op("pin-1", WindowOp::Close));
    EXPECT_EQ(s.window_labels(), std::vector<std::string>{"main"});
    const kesta::json::Value closed = kesta::json::Object{{"label", "pin-1"}, {"op", "close"}};
    EXPECT_EQ(s.calls("window_op"), std::vector<kesta::json::Value>{closed});
}
