// The Drive upload: its checks, the progress throttle, the job (JPEG copies in the cache, failures,
// cancels, the slot) and the four commands through the road, with Google played by the in-process
// fake over a stored sign-in it knows and the data and cache folders in a temporary XDG tree. The
// finished photos of a Dorsk album go with the composition's tests.
#include "drive_upload_support.hpp"
#include "library_commands_support.hpp"

#include "drive/codes.hpp"
#include "drive/drive_state.hpp"
#include "drive/upload_job.hpp"
#include "fakes/google/fake_google.hpp"

#include "kesta/app/threads.hpp"
#include "kesta/base/clock.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/cloud/drive_sign_in.hpp"
#include "kesta/decode/jpeg_scan.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::testing;

namespace drive_upload_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kesta::app::testing::drive_upload;

// The answer is the JSON text of the field, so callers compare with "true" and "false" as strings;
// a reply without the key gives "<missing>" and fails either comparison. Asking through the
// command checks what the page would be told, not the state behind it.
std::string uploading(Road& road) {
    auto r = road.call("drive_status", "{}");
    EXPECT_TRUE(r.ok);
    return key(r.body, "uploading");
}

// The names directly inside the folder, sorted because directory iteration has no fixed order.
// With the error-code overload a folder that cannot be opened gives an empty list instead of
// throwing, so an expected empty list holds both for an empty folder and for one that was not
// made.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The order of the members matters: they are built top down and destroyed bottom up. The XDG
// variables are set before the road exists and restored after it is gone, and the fake Google
// outlives the road whose client talks to it.
struct UploadRig {
    XdgHome xdg;
    fakes::google::FakeGoogle google;
    Road road;
    std::shared_ptr<drive::DriveFeature> feature;

    UploadRig() {
        // The feature has to be declared first, since sign_in changes the endpoints held in its
        // state and fills the road's keychain item.
        feature =
            declare_drive(road, {"drive_summary", "drive_upload", "drive_cancel_upload", "drive_history"});
        sign_in(road, feature->state(), google, xdg);
    }

    core::Library& lib() { return *road.library.core_lib.lib; }
    // Without a width the file stays as the library helper made it; with one it is overwritten by
    // a JPEG of w x h pixels. In both cases the row's size is then set from the file on disk,
    // because the overwriting happens after the row was written and the summary's byte count is
    // compared with the real size.
    std::int64_t item(int w = 0, int h = 0, core::testing::ItemSpec spec = {}) {
        const std::int64_t id = road.library.add_item(spec);
        if (w > 0)
            write_jpeg(path_of(id), w, h);
        road.library.core_lib.exec(
            fmt::format("UPDATE items SET size={} WHERE id={}", fs::file_size(path_of(id)), id));
        return id;
    }
    // The path is looked up in the item's row, so this is for ids that still have one. A test that
    // deletes a row does not ask for its path afterwards.
    fs::path path_of(std::int64_t id) { return fs::path(lib().items().item(id).value()->path); }
    std::string upload(std::string_view rest) { return road.answer("drive_upload", road.with_lib(rest)); }

    // Builds a request for run_upload or upload_thread directly, past the checks of the
    // drive_upload command. That lets a test hand the job ids the command would refuse. The share
    // is left at its default unless the test sets it.
    drive::UploadRequest request(std::vector<std::int64_t> ids, std::optional<drive::JpegSettings> jpeg) {
        drive::UploadRequest r;
        r.ctx = road.ctx;
        auto client = drive::drive_signed_in(feature->state());
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // return a request. A failed sign-in is therefore recorded as a failure while the request
        // goes on without its client being set.
        EXPECT_TRUE(client) << (client ? "" : client.error().message);
        if (client)
            r.client = *client;
        r.ids = std::move(ids);
        r.name = "Job";
        r.jpeg = jpeg;
        r.cache_dir = xdg.cache();
        // A new flag for each request, so a cancel in one run does not carry over into the next.
        // It is shared: a test keeps hold of it through its own copy of the request and can raise
        // it while the job runs.
        r.cancel = std::make_shared<std::atomic<bool>>(false);
        return r;
    }
};

// The fake holds a chunk of an upload (a rule that delays it has caught one).
bool chunk_held(const fakes::google::FakeGoogle& google) {
    // Status 0 marks a request the fake has logged but not yet answered, which for a PUT is a
    // chunk waiting out its delay.
    for (const auto& r : google.requests())
        if (r.method == "PUT" && r.status == 0)
            return true;
    return false;
}

// Holds every upload chunk for a while, so a test can act while a job is running.
void hold_chunks(fakes::google::FakeGoogle& google) {
    // The rule sets a delay and no status, so a held chunk is accepted afterwards and the upload
    // can still finish. It covers up to ten chunks at 1500 ms each, and has to be added before the
    // upload starts or the first chunks slip past it.
    fakes::google::Rule hold;
    hold.method = "PUT";
    hold.path_prefix = "/upload/drive/v3/files";
    hold.times = 10;
    hold.delay = 1500ms;
    google.add_rule(hold);
}

bool wait_chunk_held(const fakes::google::FakeGoogle& google) {
    // Gives up after about 15 seconds (3000 turns of 5 ms). The step is short beside the 1500 ms
    // hold, so a held chunk is seen with most of its delay left for the test to act in.
    for (int i = 0; i < 3000 && !chunk_held(google); ++i)
        std::this_thread::sleep_for(5ms);
    return chunk_held(google);
}

// ---- The checks -------------------------------------------------------------------------------

// A refusal of the checks: its text, and its code beside, the code's name in the text's own words
// ("drive-bad-email:" for drive_bad_email).
std::string refused(const Failure& f) {
    // The code's name with dashes for underscores has to begin the message. Only the beginning is
    // compared, because some refusals append the offending text: drive_bad_email becomes
    // "drive-bad-email", which "drive-bad-email:a@@b.c" starts with. The whole message is
    // returned, so the caller still checks the rest.
    std::string word = f.code ? std::string(code_name(*f.code)) : std::string("<no code>");
    std::replace(word.begin(), word.end(), '_', '-');
    EXPECT_TRUE(f.message.starts_with(word)) << f.message << " beside " << word;
    return f.message;
}

// The order is name, then count, then addresses. The case with no photos and the address "bad"
// shows it: two things are wrong, and the count is the one reported.
TEST(DriveCheckRequest, NameCountThenAddressesFirstFailureWins) {
    const drive::Share anyone = drive::share::AnyoneWithLink{};
    auto emails = [](std::vector<std::string> list) {
        return drive::Share(drive::share::Emails{std::move(list)});
    };
    struct Case {
        std::string name;
        std::size_t count;
        drive::Share share;
        std::string expected; // "=" and the name used, else the failure
    };
    // 250 letters and the four of "@b.c" make 254, the longest address accepted. The case with one
    // more "a" in front has 255 and is refused.
    const std::string long254 = std::string(250, 'a') + "@b.c";
    const std::vector<Case> cases = {
        {"  Lan & Minh \u3000", 3, anyone, "=Lan & Minh"},
        {" \t ", 3, anyone, "drive-empty-name"},
        {std::string(200, 'x'), 1, anyone, "=" + std::string(200, 'x')},
        {std::string(100, 'x') + std::string(50, 'y') + std::string(50, 'z') + "ả", 1, anyone,
         "drive-bad-name"},
        {std::string(199, 'x') + "ả", 1, anyone, "=" + std::string(199, 'x') + "ả"},
        {"a\tb", 1, anyone, "drive-bad-name"},
        {"a\u0085b", 1, anyone, "drive-bad-name"},
        {"a/b\\c", 1, anyone, "=a/b\\c"},
        // Characters that turn the text around would let the name read otherwise than it is.
        {"Lan\u202Egpj.exe", 1, anyone, "drive-bad-name"},
        {"a\u2066b\u2069", 1, anyone, "drive-bad-name"},
        {"\u200Fab", 1, anyone, "drive-bad-name"},
        {"a\u061Cb", 1, anyone, "drive-bad-name"},
        // Nor may a part of it be drawn as nothing.
        {"a\u200Bb", 1, anyone, "drive-bad-name"},
        {"Lan\u2060 Minh", 1, anyone, "drive-bad-name"},
        {"F", 0, emails({"bad"}), "drive-no-photos"},
        {"F", 1, emails({" ", ""}), "drive-no-emails"},
        {"F", 1, emails({}), "drive-no-emails"},
        {"F", 1, emails({" ok@x.vn ", "a@@b.c", "b@c"}), "drive-bad-email:a@@b.c"},
        {"F", 1, emails({"@b.c"}), "drive-bad-email:@b.c"},
        {"F", 1, emails({"a@bc"}), "drive-bad-email:a@bc"},
        {"F", 1, emails({"a@.b.c"}), "drive-bad-email:a@.b.c"},
        {"F", 1, emails({"a@b.c."}), "drive-bad-email:a@b.c."},
        {"F", 1, emails({" a b@c.d "}), "drive-bad-email:a b@c.d"},
        {"F", 1, emails({long254}), "=F"},
        {"F", 1, emails({"a" + long254}), "drive-bad-email:a" + long254},
        {"F", 1, emails({"x@y.z", "x@y.z"}), "=F"},
    };
    for (const auto& c : cases) {
        auto r = drive::check_request(c.name, c.count, c.share);
        // The "=" before an accepted name keeps the two outcomes apart, so a name that happened to
        // read like a failure could not pass for one.
        EXPECT_EQ(r ? "=" + *r : refused(r.error()), c.expected) << c.name;
    }
}

TEST(DriveCheckRequest, SubfoldersAreCheckedAndPassedOnePerFile) {
    // One file per subfolder, with numbered paths (/p/0.jpg, /p/1.jpg) so the order can be checked
    // later. The files do not have to exist, as upload_job looks at the list and not at the disk.
    auto files_with = [](std::vector<std::string> dirs) {
        std::vector<DriveFile> out;
        for (std::size_t i = 0; i < dirs.size(); ++i)
            out.push_back({fs::path("/p/" + std::to_string(i) + ".jpg"), "n", dirs[i], 1});
        return out;
    };
    // Sixteen parts joined by slashes is the deepest path accepted. The seventeenth is added with
    // a backslash, so the case also shows that a backslash separates parts: otherwise "d\e" would
    // be one name and the path would still have sixteen.
    std::string sixteen, seventeen;
    for (int i = 0; i < 16; ++i)
        sixteen += (i ? "/" : "") + std::string("d");
    seventeen = sixteen + "\\e";
    struct Case {
        std::string dir;
        bool ok;
    };
    // One part may have 255 letters but not 256. Parent steps, a leading slash of either kind, a
    // drive letter and control characters are refused, while a path of nothing but dots, blanks
    // and slashes is accepted. The literal with \x01 is split in two because a hex escape takes in
    // all the hex digits that follow, and "b" is one.
    const Case cases[] = {
        {sixteen, true},
        {seventeen, false},
        {"a/../b", false},
        {"/a", false},
        {"\\a", false},
        {"C:x", false},
        {std::string(255, 'n'), true},
        {"a/" + std::string(256, 'n'), false},
        {"a\x01"
         "b",
         false},
        {" ./ . //./ ", true},
        {" Ảnh gốc ", true},
    };
    for (const auto& c : cases) {
        auto r = drive::upload_job("F", files_with({c.dir}), drive::share::AnyoneWithLink{});
        // The refusal repeats the subfolder as it was given, blanks included, so the user can find
        // it in the list.
        EXPECT_EQ(r ? "ok" : refused(r.error()), c.ok ? "ok" : "drive-bad-subfolder:" + c.dir) << c.dir;
    }

    // If all the subfolders are blank the list is left empty. As soon as one has a name, the list
    // holds an entry for each file, blank ones too, because a subfolder belongs to the file at the
    // same index.
    auto none = drive::upload_job("F", files_with({"", "  ", ""}), drive::share::AnyoneWithLink{});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->subfolders.empty());
    auto one = drive::upload_job("F", files_with({"", " x ", ""}), drive::share::Emails{{"a@b.c"}});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->subfolders, (std::vector<std::string>{"", " x ", ""})) << "stored untrimmed, one per file";
    EXPECT_EQ(one->tree.files, (std::vector<std::string>{"/p/0.jpg", "/p/1.jpg", "/p/2.jpg"}));
    EXPECT_EQ(one->tree.folder_name, "F");
    ASSERT_TRUE(std::holds_alternative<cloud::Share::Emails>(one->tree.share.mode));
    // The second and third entries are both bad and the second is reported. The space after the
    // colon in the expected text is part of the stored " ../x", not punctuation.
    auto bad = drive::upload_job("F", files_with({"ok", " ../x", "/y"}), drive::share::AnyoneWithLink{});
    EXPECT_EQ(bad.error(), Failure(drive_codes::bad_subfolder, "drive-bad-subfolder: ../x"))
        << "the first refused, as stored";
}

// ---- The progress throttle --------------------------------------------------------------------

TEST(DriveProgressEmitter, OneUnforcedEventPer200msAndForcedOnesNeverWait) {
    // Guards the list of sent values, which a second thread also appends to in the last part of
    // the test.
    std::mutex mu;
    std::vector<std::uint64_t> sent;
    // The emitter's clock, moved by hand so no part of the test depends on real time. The second
    // thread reads it only while this one waits in join, so it needs no lock.
    std::int64_t now = 10'000;
    std::function<void(const DriveProgress&)> hook;
    drive::ProgressEmitter e(
        [&](const DriveProgress& p) {
            {
                // The lock ends with this block, before the hook runs. The hook waits for another
                // thread whose forced report comes through this same callback and needs the lock;
                // holding it here would leave both waiting.
                std::lock_guard lk(mu);
                sent.push_back(p.done);
            }
            if (hook)
                std::exchange(hook, nullptr)(p);
        },
        [&] { return now; });
    auto count = [&] {
        std::lock_guard lk(mu);
        return sent.size();
    };
    // Sent at 10'000. The three unforced reports follow at 10'030, 10'060 and 10'090, all less
    // than 200 ms after it, and are dropped rather than kept for later: the value 2 does not
    // appear in the final list.
    e.report({.phase = "upload", .done = 1}, true);
    for (int i = 0; i < 3; ++i) {
        now += 30;
        e.report({.phase = "upload", .done = 2}, false);
    }
    EXPECT_EQ(count(), 1u) << "three reports within 100 ms of an event";
    // Exactly 200 ms after the event at 10'000, so the limit itself is enough.
    now = 10'200;
    e.report({.phase = "upload", .done = 3}, false);
    EXPECT_EQ(count(), 2u) << "200 ms after the last event";
    // 100 ms before the last event, at 10'200. The negative difference counts as too soon, and the
    // report is dropped without an error or a wrapped-around value.
    now = 10'100;
    e.report({.phase = "upload", .done = 4}, false);
    EXPECT_EQ(count(), 2u) << "a clock that went back";

    // While one report is being sent, another thread's forced report still goes out at once and
    // its unforced one is dropped; neither waits.
    now = 20'000;
    // Runs inside the sending of report 5 and holds it up until the other thread has finished. If
    // the emitter kept a lock while calling its sender, the other thread's reports would wait for
    // it and the join would not return.
    hook = [&](const DriveProgress&) {
        std::thread other([&] {
            e.report({.phase = "upload", .done = 6}, true);
            e.report({.phase = "upload", .done = 7}, false);
        });
        other.join();
    };
    // Far past the last event, so it is sent although unforced. Its value is stored before the
    // hook runs, which puts 5 ahead of 6; 7 is unforced and comes while 5 is still being sent, so
    // it is missing.
    e.report({.phase = "upload", .done = 5}, false);
    std::lock_guard lk(mu);
    EXPECT_EQ(sent, (std::vector<std::uint64_t>{1, 3, 5, 6}));
}

// ---- The job ----------------------------------------------------------------------------------

TEST(DriveUploadJob, AThrowingJobStillSendsDoneAndFreesTheSlot) {
    UploadRig rig;
    // The ids need no rows, because the hook below takes the place of the job that would look them
    // up. Their number is what shows, as the total of 3 in the done event.
    auto r = rig.request({1, 2, 3}, std::nullopt);
    // Takes the upload slot by hand, as this test does not go through the command. The flag stored
    // here is what makes drive_status report an upload, and upload_thread has to clear it even
    // after an exception.
    rig.feature->state().upload_cancel = r.cancel;
    EXPECT_EQ(uploading(rig.road), "true");
    drive::UploadHooks hooks;
    hooks.run = [](const drive::UploadRequest&, const drive::UploadHooks&) -> drive::DoneDto {
        throw std::runtime_error("boom");
    };
    // Called on the test's own thread, so the event has been sent and the slot freed by the time
    // it returns, and nothing has to be waited for.
    drive::upload_thread(rig.feature->events().upload, rig.feature->state(), r, hooks, {});
    auto done = events_named(rig.road, "drive-done");
    ASSERT_EQ(done.size(), 1u);
    // The whole event is compared, so a field added to or dropped from it shows up here. The
    // exception's text follows the app's words for an internal error, and the total comes from the
    // request because the job returned nothing.
    EXPECT_EQ(json::to_json(done[0]).value(),
              Road::J(R"({"name":"Job","link":null,"uploaded":0,"total":3,"failed":[],"failedMore":0,
                          "shareFailed":[],"cancelled":false,"error":"lỗi nội bộ: boom"})"));
    EXPECT_EQ(uploading(rig.road), "false");
}

// Every upload that made a folder has its line (finished, or with its rest still to go); the
// delivery of an album's photos is recorded only for what was uploaded and not cancelled.
TEST(DriveUploadJob, HistoryAndDeliveryFollowOnlyWhatWasUploaded) {
    struct Case {
        std::uint64_t uploaded;
        bool cancelled;
        bool link;
        bool rest;
        std::string history; // "", "finished" or "unfinished"
        bool delivery;
    };
    // The columns are uploaded, cancelled, link, rest, the expected line and the expected
    // delivery. A cancelled run with two files in keeps an unfinished line but records no
    // delivery. Two files without any link leave no line, since there is nothing to name the
    // folder by. In the last row the resume link alone is enough for a line.
    const Case cases[] = {
        {2, false, true, false, "finished", true},    {2, true, true, true, "unfinished", false},
        {0, false, true, true, "unfinished", false},  {2, false, false, false, "", false},
        {0, false, false, true, "unfinished", false},
    };
    for (const auto& c : cases) {
        // A rig of its own for each case, so the history starts empty and the line counts below
        // belong to one run.
        UploadRig rig;
        auto r = rig.request({}, std::nullopt);
        r.finals = drive::Finals{4, true};
        // Their sizes, 10 and 32, make the 42 bytes the delivery is checked for. The job's result
        // carries no byte count, so the sum has to come from the request.
        r.final_files = {{"/a", "a", "", 10}, {"/b", "b", "", 32}};
        int deliveries = 0;
        drive::UploadHooks hooks;
        // Stands in for the recording in the library, so album 4 needs no row. Counting the calls
        // also catches a delivery recorded where none is due.
        hooks.delivered = [&](core::Library&, std::int64_t album, std::string_view link, bool originals,
                              std::int64_t files, std::int64_t bytes) {
            ++deliveries;
            EXPECT_EQ(album, 4);
            EXPECT_EQ(link, "https://l");
            EXPECT_TRUE(originals);
            EXPECT_EQ(files, 2);
            EXPECT_EQ(bytes, 42) << "every final of the request";
        };
        // Replaces the whole job with a ready result. What is tested is how upload_thread turns
        // that result into a history line, a delivery and an event.
        hooks.run = [&](const drive::UploadRequest& req, const drive::UploadHooks&) {
            drive::DoneDto d;
            d.name = req.name;
            d.uploaded = c.uploaded;
            d.cancelled = c.cancelled;
            if (c.link)
                d.link = "https://l";
            if (c.rest)
                d.resume_link = "https://l";
            return d;
        };
        drive::upload_thread(rig.feature->events().upload, rig.feature->state(), r, hooks, {});
        EXPECT_EQ(deliveries, c.delivery ? 1 : 0) << c.uploaded << c.cancelled;
        auto history = rig.road.call("drive_history", "{}");
        ASSERT_TRUE(history.ok);
        const auto& lines = *history.body.as_array();
        ASSERT_EQ(lines.size(), c.history.empty() ? 0u : 1u) << c.uploaded << c.cancelled << c.link;
        // The number of lines has already been asserted, so this is reached with a line just in
        // the cases that expect one.
        if (!lines.empty()) {
            EXPECT_EQ(key(lines[0], "unfinished"), c.history == "unfinished" ? "true" : "false");
            EXPECT_EQ(key(lines[0], "count"), std::to_string(c.uploaded));
        }
        // One done event whatever the outcome, as the page learns from it that the upload has
        // ended.
        EXPECT_EQ(events_named(rig.road, "drive-done").size(), 1u);
    }
}

TEST(DriveUploadJob, CancelDuringTheConversionSendsNothingAndRemovesTheJobFolder) {
    UploadRig rig;
    const auto a = rig.item(300, 200), b = rig.item(300, 200), c = rig.item(300, 200);
    // Left by an earlier run: a stale job folder, and a link of that name to a folder outside.
    fs::create_directories(rig.xdg.upload_cache() / "job-1" / "deep");
    // The link's name begins like a job folder's and it leads to this folder. A cleanup that
    // followed it would delete keep.txt, so the file shows whether links are left alone.
    TempDir outside("kesta-outside");
    std::ofstream(outside / "keep.txt") << "keep";
    fs::create_directory_symlink(outside.path(), rig.xdg.upload_cache() / "job-x");

    auto r = rig.request({a, b, c}, drive::JpegSettings{256, 80});
    drive::UploadHooks hooks;
    // Raises the flag during the first conversion and then really converts, so the cancel arrives
    // while the job has a folder and a copy in it to clear away. The job sees the change because
    // its request shares the flag with this one.
    hooks.export_image = [&](const fs::path& src, const decode::ExportOptions& o, const fs::path& dest) {
        r.cancel->store(true);
        return decode::export_image(src, o, dest);
    };
    auto done = drive::run_upload(rig.feature->events().upload, rig.feature->state(), r, hooks);
    // A cancel is an outcome of its own: no error text, and the photos that were not reached are
    // not listed as failed. The total still counts all three.
    EXPECT_TRUE(done.cancelled);
    EXPECT_EQ(done.link, std::nullopt);
    EXPECT_EQ(done.error, std::nullopt);
    EXPECT_TRUE(done.failed.empty());
    EXPECT_EQ(done.total, 3u);
    EXPECT_TRUE(rig.google.requests().empty()) << "nothing reached Drive";
    EXPECT_EQ(entries(rig.xdg.upload_cache()), (std::vector<std::string>{"job-x"}))
        << "the stale folder and the job's own are gone, the link stays";
    EXPECT_EQ(entries(outside.path()), (std::vector<std::string>{"keep.txt"}));
}

// The source folder holds the user's originals, so the job refuses to write copies below it and
// ends with an error for the whole upload, not one per photo. The listing further down accepts a
// cache folder that was not made as well as an empty one.
TEST(DriveUploadJob, NoJpegCopiesWhenTheCacheLiesInASourceFolder) {
    UploadRig rig;
    const auto a = rig.item(300, 200);
    auto r = rig.request({a}, drive::JpegSettings{256, 80});
    r.cache_dir = rig.road.library.source / "cache";
    auto done = drive::run_upload(rig.feature->events().upload, rig.feature->state(), r, {});
    EXPECT_EQ(done.error, "thư mục cache của app nằm trong thư mục ảnh gốc, không tạo JPG");
    EXPECT_TRUE(done.failed.empty());
    EXPECT_EQ(entries(r.cache_dir / "drive-upload"), std::vector<std::string>{}) << "no job folder left";
    EXPECT_TRUE(rig.google.requests().empty());
}

// Two ways for the job folder to fail: the cache's parent is a plain file, or the path gets too
// long for the system. Both have to end the upload with one error for the whole of it, with no
// photo blamed and no request made.
TEST(DriveUploadJob, NoJpegCopiesWhenNoJobFolderCanBeMade) {
    UploadRig rig;
    const auto a = rig.item(300, 200);
    const fs::path as_file = rig.xdg.home / "a-file";
    std::ofstream(as_file) << "not a folder";
    // A cache path whose "drive-upload" folder can be made but whose job folder's path is too long.
    fs::path deep = rig.xdg.home.path();
    // The length the cache path needs so that with a slash and kUploadCache it comes to 4080. That
    // fits the 4096 bytes Linux allows for a path, but leaves too little for a slash and the job
    // folder's name.
    const std::size_t wanted = 4080 - 1 - drive::kUploadCache.size();
    // A turn adds 201 characters, a slash and 200 letters. Stopping at 203 below the goal leaves
    // at least 2 for the line after the loop: its slash and at least one letter. The parts stay
    // below the 255 bytes a single file name may have.
    while (deep.native().size() + 203 <= wanted)
        deep /= std::string(200, 'd');
    deep /= std::string(wanted - deep.native().size() - 1, 'e');
    // Checks the sum itself. With a length a little off, the folder would fail at another step, or
    // not at all, and the test would no longer show what it is for.
    ASSERT_EQ((deep / drive::kUploadCache).native().size(), 4080u);

    for (const auto& cache : {as_file / "cache", deep}) {
        auto r = rig.request({a}, drive::JpegSettings{256, 80});
        r.cache_dir = cache;
        auto done = drive::run_upload(rig.feature->events().upload, rig.feature->state(), r, {});
        ASSERT_TRUE(done.error) << cache.native().size();
        EXPECT_TRUE(done.error->starts_with(drive::kNoTempDir)) << *done.error;
        EXPECT_GT(done.error->size(), drive::kNoTempDir.size()) << "with the system's text";
        EXPECT_TRUE(done.failed.empty());
        EXPECT_EQ(done.link, std::nullopt);
    }
    // The upper folder could be made and stays, with nothing left in it by the failed attempt.
    EXPECT_EQ(entries(deep / drive::kUploadCache), std::vector<std::string>{});
    EXPECT_TRUE(rig.google.requests().empty());
}

TEST(DriveUploadJob, DriveAnswersBecomeTheUsersTexts) {
    UploadRig rig;
    core::testing::ItemSpec spec;
    spec.name = "kept.jpg";
    const auto a = rig.item(50, 50, spec);
    // Runs the real job with just the upload to Drive replaced by a fixed answer, so what comes
    // back is the job's own wording of that answer.
    auto answered = [&](Result<cloud::TreeUploadResult, cloud::CloudError> answer) {
        drive::UploadHooks hooks;
        hooks.upload_tree = [&](const cloud::TreeUpload&, const std::vector<std::string>&,
                                cloud::ProgressCallback, const std::atomic<bool>&) { return answer; };
        return drive::run_upload(rig.feature->events().upload, rig.feature->state(),
                                 rig.request({a}, std::nullopt), hooks);
    };

    // Errors: "cancelled:" when the job reports a cancel, then its error text and its code. What
    // the refused data was decides, never the words of its text.
    using About = cloud::CloudError::InvalidData::About;
    // An expected text of "cancelled:" alone means the job reported a cancel with no error text,
    // because the two are joined before they are compared.
    struct Case {
        cloud::CloudError error;
        std::string expected;
        std::optional<std::string> code;
    };
    // A refusal marked as being about a subfolder loses its text and gets the subfolder code,
    // whatever it says. One without the mark keeps its text behind "drive-bad-input:", even the
    // one that contains the words for subfolder.
    const Case cases[] = {
        {cloud::CloudError::InvalidData{"thư mục con không hợp lệ: a/../b", About::Subfolder},
         "drive-bad-subfolder", "drive_bad_subfolder"},
        {cloud::CloudError::InvalidData{"số thư mục con không khớp số file", About::Subfolder},
         "drive-bad-subfolder", "drive_bad_subfolder"},
        {cloud::CloudError::InvalidData{"chưa chọn ảnh"}, "drive-bad-input:chưa chọn ảnh", "drive_bad_input"},
        {cloud::CloudError::InvalidData{"tên có chữ thư mục con"}, "drive-bad-input:tên có chữ thư mục con",
         "drive_bad_input"},
        {cloud::CloudError::Network{"timeout"}, "lỗi mạng: timeout", "drive_network"},
        {cloud::CloudError::Cancelled{}, "cancelled:", std::nullopt},
    };
    for (const auto& c : cases) {
        auto d = answered(fail(c.error));
        EXPECT_EQ((d.cancelled ? "cancelled:" : "") + d.error.value_or(""), c.expected);
        EXPECT_EQ(d.code, c.code) << c.expected;
        EXPECT_EQ(d.link, std::nullopt);
        EXPECT_EQ(d.uploaded, 0u);
    }

    // Refused files: named by the listed file of the same path (compared component by component),
    // else by the last component of the path, else by the whole path.
    const fs::path listed = rig.path_of(a);
    cloud::TreeUploadResult result;
    result.folder_link = "https://l";
    result.uploaded = {{"/x", "id", 1}};
    // After the listed file come a path the job did not send, named by its last part; a name with
    // a byte that is not valid UTF-8, which has to become U+FFFD before it can go into JSON; and
    // the root, which has no last part and is named by the whole path.
    result.failed = {{listed.parent_path().string() + "//" + listed.filename().string(), "e1"},
                     {"/elsewhere/other.jpg", "e2"},
                     {"/elsewhere/\xff.jpg", "e3"},
                     {"/", "e4"}};
    auto d = answered(result);
    std::vector<std::string> named;
    for (const auto& f : d.failed)
        named.push_back(f.name + " " + f.error);
    EXPECT_EQ(named, (std::vector<std::string>{"kept.jpg e1", "other.jpg e2", "\uFFFD.jpg e3", "/ e4"}));
    // Refused files do not make the upload an error: it keeps its link and its count, and the
    // failures are told apart by name.
    EXPECT_EQ(d.link, "https://l");
    EXPECT_EQ(d.uploaded, 1u);
    EXPECT_EQ(d.error, std::nullopt);

    // A reply of Google's the client cannot read: a folder made without an id.
    fakes::google::Rule no_id;
    // A success status with an empty object, so the reply is readable JSON but lacks the id the
    // upload would go on with. No hooks are passed, so the real client reads it.
    no_id.method = "POST";
    no_id.path_prefix = "/drive/v3/files";
    no_id.status = 200;
    no_id.body = "{}";
    rig.google.add_rule(no_id);
    EXPECT_EQ(drive::run_upload(rig.feature->events().upload, rig.feature->state(),
                                rig.request({a}, std::nullopt), {})
                  .code,
              "drive_bad_reply");
}

// ---- The commands -----------------------------------------------------------------------------

TEST(DriveUploadCommands, SummaryCountsWhatWouldBeSent) {
    // An item is counted when it has a row, is not marked missing and is not behind a closed lock.
    // A recorded size of 0 does not exclude it: it counts as a photo and adds no bytes.
    UploadRig rig;
    const auto live = rig.item(), gone = rig.item(), missing = rig.item(), empty = rig.item(),
               locked = rig.item();
    rig.road.library.core_lib.exec("DELETE FROM items WHERE id=" + std::to_string(gone));
    rig.road.library.core_lib.exec("UPDATE items SET missing=1 WHERE id=" + std::to_string(missing));
    rig.road.library.core_lib.exec("UPDATE items SET size=0 WHERE id=" + std::to_string(empty));
    rig.road.library.lock_in_vfolder({locked});
    const auto size = fs::file_size(rig.path_of(live));
    auto summary = [&](const std::vector<std::int64_t>& ids) {
        return rig.road.answer("drive_summary", rig.road.with_lib("\"ids\":" + ids_json(ids)));
    };
    EXPECT_EQ(summary({live, gone, missing}),
              Road::J(fmt::format(R"({{"count":1,"bytes":{},"missing":2}})", size)));
    // An id listed twice counts twice, as it would be sent twice: the live item twice and the
    // empty one make 3, with the bytes of two.
    EXPECT_EQ(summary({live, live, empty}),
              Road::J(fmt::format(R"({{"count":3,"bytes":{},"missing":0}})", 2 * size)));
    EXPECT_EQ(summary({locked}), Road::J(R"({"count":0,"bytes":0,"missing":1})")) << "a closed lock hides it";
    // The request names another library than the open one, so its ids would mean other photos
    // here. It is refused before they are looked up.
    EXPECT_EQ(rig.road.answer("drive_summary", R"({"lib":"other","ids":[1]})"), "error: " + kSwitched);
}

// All the refusals have to come from the command itself, before it takes the slot, writes a line
// or speaks to Google. The checks after the loop look at each of these in turn.
TEST(DriveUploadCommands, RefusalsComeBeforeAnythingStarts) {
    UploadRig rig;
    const auto id = rig.item();
    struct Case {
        std::string args;
        std::string expected;
    };
    // Photos that no longer exist: unknown ids, a file marked missing, one deleted from the disk.
    const auto missing = rig.item(), deleted = rig.item();
    rig.road.library.core_lib.exec("UPDATE items SET missing=1 WHERE id=" + std::to_string(missing));
    fs::remove(rig.path_of(deleted));
    // A live photo, so that in the cases using it the refusal can come only from the part that is
    // wrong.
    const std::string one = "\"ids\":[" + std::to_string(id) + "],";
    // Ids that can no longer be sent count as no photos at all, the file deleted from the disk
    // included although its row still looks sound. Finals of an album that does not exist are
    // refused the same way, even beside a live id.
    const Case cases[] = {
        {one + R"("folderName":"  ",)" + kOriginal, "error: drive-empty-name"},
        {R"("ids":[],"folderName":"F",)" + kOriginal, "error: drive-no-photos"},
        {R"("ids":[999999,888888],"folderName":"F",)" + kOriginal, "error: drive-no-photos"},
        {"\"ids\":" + ids_json({missing, deleted, 999999}) + R"(,"folderName":"F",)" + kOriginal,
         "error: drive-no-photos"},
        {one + R"("folderName":"F","mode":{"kind":"original"},"share":{"kind":"emails","emails":["x"]})",
         "error: drive-bad-email:x"},
        {one + R"("folderName":"F",)" + kOriginal + R"(,"finals":{"albumId":999,"withOriginals":false})",
         "error: drive-no-photos"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rig.upload(c.args), c.expected) << c.args;
    EXPECT_EQ(
        rig.road.answer("drive_upload", R"({"lib":"other","ids":[1],"folderName":"F",)" + kOriginal + "}"),
        "error: " + kSwitched);
    // Done last, so the refusals above are met while signed in and cannot be owed to a missing
    // sign-in. The request that follows is sound in all else.
    rig.road.drive_item->value.reset();
    EXPECT_EQ(rig.upload(one + R"("folderName":"F",)" + kOriginal), "error: drive-not-signed-in");
    EXPECT_EQ(uploading(rig.road), "false");
    EXPECT_EQ(rig.road.answer("drive_cancel_upload", "{}"), "null") << "nothing running";
    EXPECT_EQ(rig.road.answer("drive_history", "{}"), "[]");
    EXPECT_TRUE(events_named(rig.road, "drive-done").empty());
    EXPECT_TRUE(rig.google.requests().empty());
}

// Seven ids go in and four arrive: the two plain photos, the one in the trash and the one whose
// row says 0 bytes though its file is whole. The deleted row, the missing file and the locked item
// are the three failures.
TEST(DriveUploadCommands, JpegUploadSendsSmallCopiesFromTheCache) {
    UploadRig rig;
    const auto a = rig.item(600, 300), b = rig.item(200, 500), gone = rig.item(), missing = rig.item();
    core::testing::ItemSpec trashed;
    trashed.trashed_at_ms = 5;
    const auto in_trash = rig.item(400, 400, trashed);
    const auto empty = rig.item(300, 301);
    const auto locked = rig.item(300, 300);
    rig.road.library.lock_in_vfolder({locked});
    rig.road.library.core_lib.exec("DELETE FROM items WHERE id=" + std::to_string(gone));
    rig.road.library.core_lib.exec("UPDATE items SET missing=1 WHERE id=" + std::to_string(missing));
    rig.road.library.core_lib.exec("UPDATE items SET size=0 WHERE id=" + std::to_string(empty));
    // Taken before the upload, to show at the end that the conversion wrote its copy elsewhere.
    const auto original_bytes = fs::file_size(rig.path_of(a));

    const std::vector<std::int64_t> ids = {a, gone, b, missing, in_trash, empty, locked};
    // A long edge of 100 and a quality of 0 are not refused; the edge is raised to 256. The folder
    // name is trimmed, so " Lan " comes back as "Lan".
    EXPECT_EQ(rig.upload("\"ids\":" + ids_json(ids) +
                         R"(,"folderName":" Lan ","mode":{"kind":"jpeg","maxEdge":100,"quality":0},)"
                         R"("share":{"kind":"anyone_with_link"})"),
              "null");
    const auto done = wait_done(rig.road);
    EXPECT_EQ(key(done, "name"), "\"Lan\"");
    EXPECT_EQ(key(done, "uploaded"), "4") << json::to_json(done).value();
    EXPECT_EQ(key(done, "total"), "7");
    const std::string gone_text = R"("error":"file gốc không còn","errorCode":"drive_file_gone")";
    // The failures keep the order of the ids. They are named by number, so a locked item's name
    // does not leak into the event and its text is the same as for a deleted one.
    EXPECT_EQ(key(done, "failed"),
              Road::J(fmt::format(R"([{{"name":"#{}",{}}},{{"name":"#{}",{}}},{{"name":"#{}",{}}}])", gone,
                                  gone_text, missing, gone_text, locked, gone_text)))
        << "an item in a closed lock is handled as one without a row";
    EXPECT_EQ(key(done, "error"), "null");
    EXPECT_NE(key(done, "link"), "null");

    const auto files = drive_files(rig.google);
    ASSERT_EQ(files.size(), 4u);
    for (const auto& f : files) {
        auto at = rig.google.file_path(f.id);
        ASSERT_TRUE(at);
        std::ifstream in(*at, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        // The size is read from the JPEG's frame header, so the picture need not be decoded.
        auto sof = decode::jpeg::walk_markers(bytes).sof;
        ASSERT_TRUE(sof) << f.name;
        // The four originals have long edges of 600, 500, 400 and 301, all above 256, so each copy
        // has to be scaled down to exactly that. An original sent by mistake would show its own
        // size here.
        EXPECT_EQ(std::max(sof->width, sof->height), 256u) << f.name << " is held to the raised long edge";
    }
    EXPECT_EQ(fs::file_size(rig.path_of(a)), original_bytes) << "the original is untouched";
    // Read right after the done event without waiting, so the job has to remove its folder and
    // free the slot before it sends that event.
    EXPECT_EQ(entries(rig.xdg.upload_cache()), std::vector<std::string>{}) << "no job folder left";
    EXPECT_EQ(uploading(rig.road), "false");
    auto history = rig.road.call("drive_history", "{}");
    ASSERT_TRUE(history.ok);
    ASSERT_EQ(history.body.as_array()->size(), 1u);
    EXPECT_EQ(key(history.body.as_array()->at(0), "count"), "4");
    EXPECT_EQ(key(history.body.as_array()->at(0), "link"), key(done, "link"));
}

// 250 photos is more than the 200 failures the event lists, so the rest has to show up as the
// number 50 in failedMore. The command accepts the files because they exist; that they are not
// pictures comes out in the conversion.
TEST(DriveUploadCommands, NothingConvertibleMeansNoDriveRequest) {
    UploadRig rig;
    std::vector<std::int64_t> ids;
    for (auto id : rig.road.library.add_items(250)) {
        ids.push_back(id);
        std::ofstream(rig.path_of(id), std::ios::trunc) << "not a picture";
    }
    EXPECT_EQ(rig.upload("\"ids\":" + ids_json(ids) +
                         R"(,"folderName":"F","mode":{"kind":"jpeg","maxEdge":2048,"quality":85},)"
                         R"("share":{"kind":"anyone_with_link"})"),
              "null");
    const auto done = wait_done(rig.road);
    EXPECT_EQ(key(done, "error"), "\"không có ảnh nào đẩy được\"");
    EXPECT_EQ(key(done, "code"), "\"drive_nothing_sent\"") << "the page words it by its code";
    EXPECT_EQ(done.find("failed")->as_array()->size(), 200u);
    EXPECT_EQ(key(done, "failedMore"), "50");
    EXPECT_EQ(key(done, "link"), "null");
    // The Drive folder is made only once there is something to put in it. If it were made first,
    // this run would leave an empty folder and a history line behind.
    EXPECT_TRUE(rig.google.requests().empty());
    EXPECT_EQ(rig.road.answer("drive_history", "{}"), "[]");
    const auto progress = events_named(rig.road, "drive-progress");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(key(progress.front(), "phase"), "\"prepare\"") << "the forced first event";
    EXPECT_EQ(key(progress.front(), "done"), "0");
    EXPECT_EQ(key(progress.front(), "total"), "250");
    // An upper bound only: how many of the unforced events get through the throttle depends on how
    // fast the conversions go.
    EXPECT_LE(progress.size(), 250u);
}

// Files that went between the command and the job: each named with its code, and the upload ends
// with its own code before any request to Drive.
TEST(DriveUploadJob, FilesGoneBeforeTheJobEndItWithCodes) {
    UploadRig rig;
    const auto deleted = rig.item(50, 50), missing = rig.item(50, 50);
    fs::remove(rig.path_of(deleted));
    rig.road.library.core_lib.exec("UPDATE items SET missing=1 WHERE id=" + std::to_string(missing));
    // Called past the command, which would refuse the same three ids with "drive-no-photos". This
    // is the state a job meets when the files vanish after the command has let them through.
    const auto d = drive::run_upload(rig.feature->events().upload, rig.feature->state(),
                                     rig.request({deleted, missing, 999999}, std::nullopt), {});
    EXPECT_EQ(d.code, "drive_nothing_sent");
    ASSERT_EQ(d.failed.size(), 3u);
    for (const auto& f : d.failed)
        EXPECT_EQ(f.code, "drive_file_gone") << f.name;
    // Named by its number although its row still exists, and first because the failures follow the
    // order of the ids.
    EXPECT_EQ(d.failed[0].name, "#" + std::to_string(deleted));
    EXPECT_TRUE(rig.google.requests().empty());
}

// What Google answers goes to the page with a code the page words in its own language: an error
// status (with its number in the text), no answer, a reply that cannot be read; for the whole
// upload and for each refused file.
TEST(DriveUploadJob, ServiceErrorsCarryTheirCodes) {
    UploadRig rig;
    const auto a = rig.item(50, 50);
    // A new request for each run, sent by the real client to the fake. The rules are added one at
    // a time, just before the run they are meant for.
    auto run = [&] {
        return drive::run_upload(rig.feature->events().upload, rig.feature->state(),
                                 rig.request({a}, std::nullopt), {});
    };
    fakes::google::Rule too_long;
    too_long.method = "GET";
    too_long.path_prefix = "/drive/v3/files";
    too_long.status = 414;
    // Not JSON, so there is no message of Google's to quote. The status stands in for it, which is
    // why the expected text has "HTTP 414" twice.
    too_long.body = "<html>414 URI Too Long</html>";
    rig.google.add_rule(too_long);
    auto d = run();
    EXPECT_EQ(d.error, "Google Drive báo lỗi HTTP 414: HTTP 414");
    EXPECT_EQ(d.code, "drive_http");

    fakes::google::Rule broken;
    broken.method = "POST";
    broken.path_prefix = "/drive/v3/files";
    // The status says success, so the trouble is the body: it gets the code for an unreadable
    // reply, not the one for an HTTP error.
    broken.status = 200;
    broken.body = "<html>not json</html>";
    rig.google.add_rule(broken);
    d = run();
    EXPECT_EQ(d.error, "dữ liệu không hợp lệ: phản hồi Google không phải JSON");
    EXPECT_EQ(d.code, "drive_bad_reply");

    // From here two answers are given by a hook in place of the client: a status from Drive and no
    // answer at all. They have to end with different codes, since the first says Drive was reached
    // and the second that it was not.
    drive::UploadHooks hooks;
    hooks.upload_tree = [](const cloud::TreeUpload&, const std::vector<std::string>&, cloud::ProgressCallback,
                           const std::atomic<bool>&) -> Result<cloud::TreeUploadResult, cloud::CloudError> {
        return fail(cloud::CloudError::DriveHttp{502, "HTTP 502"});
    };
    d = drive::run_upload(rig.feature->events().upload, rig.feature->state(), rig.request({a}, std::nullopt),
                          hooks);
    EXPECT_EQ(d.code, "drive_http");
    hooks.upload_tree = [](const cloud::TreeUpload&, const std::vector<std::string>&, cloud::ProgressCallback,
                           const std::atomic<bool>&) -> Result<cloud::TreeUploadResult, cloud::CloudError> {
        return fail(cloud::CloudError::Network{"Connection refused"});
    };
    d = drive::run_upload(rig.feature->events().upload, rig.feature->state(), rig.request({a}, std::nullopt),
                          hooks);
    EXPECT_EQ(d.code, "drive_network");

    // Refuses the chunks and not the folder, so the upload as a whole goes through and the error
    // sits on the file, with Google's own message in its text.
    fakes::google::Rule refuse;
    refuse.method = "PUT";
    refuse.path_prefix = "/upload/drive/v3/files";
    refuse.status = 403;
    refuse.body = R"({"error":{"code":403,"message":"The user's Drive storage quota has been exceeded."}})";
    rig.google.add_rule(refuse);
    d = run();
    ASSERT_EQ(d.failed.size(), 1u);
    EXPECT_EQ(d.failed[0].error,
              "Google Drive báo lỗi HTTP 403: The user's Drive storage quota has been exceeded.");
    // The field called code in the struct is sent to the page as errorCode, so the check goes
    // through the JSON.
    EXPECT_EQ(key(json::to_value(d.failed[0]).value(), "errorCode"), R"("drive_http")");

    // An address Drive would not share with.
    fakes::google::Rule no_share;
    no_share.method = "POST";
    // With the slash at the end the rule matches calls below a file, such as the one that shares
    // it, and leaves the creation of folders at /drive/v3/files alone.
    no_share.path_prefix = "/drive/v3/files/";
    no_share.status = 400;
    no_share.body =
        R"({"error":{"code":400,"message":"Bad Request. User message: \"Invalid email address.\""}})";
    rig.google.add_rule(no_share);
    auto r = rig.request({a}, std::nullopt);
    r.share = drive::share::Emails{{"lan@studio.vn"}};
    d = drive::run_upload(rig.feature->events().upload, rig.feature->state(), r, {});
    // With a list of addresses a refusal is recorded for the address concerned. Compare the share
    // by link, where a refusal ends the upload without a link.
    ASSERT_EQ(d.share_failed.size(), 1u) << d.error.value_or("");
    EXPECT_EQ(d.share_failed[0].email, "lan@studio.vn");
    EXPECT_EQ(d.share_failed[0].code, "drive_http");
}

TEST(DriveUploadCommands, FilesRefusedByDriveAreNamedAndTheFolderKeepsItsLine) {
    UploadRig rig;
    core::testing::ItemSpec first, second;
    first.name = "first.jpg";
    second.name = "second.jpg";
    const auto a = rig.item(50, 50, first), b = rig.item(50, 50, second);
    fakes::google::Rule refuse;
    refuse.method = "PUT";
    refuse.path_prefix = "/upload/drive/v3/files";
    // More refusals than the two files need, so neither gets in on a later attempt.
    refuse.times = 10;
    refuse.status = 400;
    refuse.body = R"({"error":{"code":400,"message":"bad chunk"}})";
    rig.google.add_rule(refuse);
    ASSERT_EQ(rig.upload("\"ids\":" + ids_json({a, b}) + R"(,"folderName":"F",)" + kOriginal), "null");
    const auto done = wait_done(rig.road);
    EXPECT_EQ(key(done, "uploaded"), "0") << json::to_json(done).value();
    EXPECT_NE(key(done, "link"), "null") << "the folder was made";
    std::vector<std::string> names;
    for (const auto& f : *done.find("failed")->as_array())
        names.push_back(*f.find("name")->as_string());
    // Sorted because the order in which the two files are refused is not what this test is about.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"first.jpg", "second.jpg"}));
    EXPECT_EQ(key(done, "resumeLink"), key(done, "link")) << "both files are still to go";
    auto history = rig.road.call("drive_history", "{}");
    ASSERT_EQ(history.body.as_array()->size(), 1u) << "the folder on Drive keeps its line";
    EXPECT_EQ(key(history.body.as_array()->at(0), "unfinished"), "true");
    EXPECT_EQ(key(history.body.as_array()->at(0), "count"), "0");
}

// The upload's line in the history exists from the moment its Drive folder does, marked unfinished
// until its last file is in, so a process that dies halfway still leaves the folder's link.
TEST(DriveUploadCommands, TheHistoryListsTheFolderAsUnfinishedFromItsCreation) {
    UploadRig rig;
    const auto a = rig.item(50, 50), b = rig.item(50, 50);
    // Has to come before the upload. While a chunk is held the folder exists and no file is
    // complete, which is the moment the history is read.
    hold_chunks(rig.google);
    ASSERT_EQ(rig.upload("\"ids\":" + ids_json({a, b}) + R"(,"folderName":"Lan & Minh",)" + kOriginal),
              "null");
    ASSERT_TRUE(wait_chunk_held(rig.google)) << "a chunk is held by the fake";
    auto during = rig.road.call("drive_history", "{}");
    ASSERT_TRUE(during.ok);
    ASSERT_EQ(during.body.as_array()->size(), 1u);
    // A copy, because its link is compared with the one in the history after the upload has ended.
    const json::Value line = during.body.as_array()->at(0);
    EXPECT_EQ(key(line, "name"), R"("Lan & Minh")");
    EXPECT_EQ(key(line, "unfinished"), "true");
    EXPECT_EQ(key(line, "count"), "0");
    std::string folder_id;
    for (const auto& n : rig.google.files())
        if (n.name == "Lan & Minh")
            folder_id = n.id;
    ASSERT_FALSE(folder_id.empty());
    // key gives JSON text, so the link still has its quotes and the expected ending includes the
    // closing one. The id is the one the fake gave the folder, so the line leads to the real
    // folder.
    EXPECT_TRUE(key(line, "link").ends_with("/drive/folders/" + folder_id + "\"")) << key(line, "link");

    const auto done = wait_done(rig.road);
    EXPECT_EQ(key(done, "uploaded"), "2") << json::to_json(done).value();
    auto after = rig.road.call("drive_history", "{}");
    // Still one line with the same link: the upload changes the line it wrote at the start and
    // does not add a second when it ends.
    ASSERT_EQ(after.body.as_array()->size(), 1u) << json::to_json(after.body).value();
    EXPECT_EQ(key(after.body.as_array()->at(0), "link"), key(line, "link"));
    EXPECT_EQ(key(after.body.as_array()->at(0), "link"), key(done, "link"));
    EXPECT_EQ(key(after.body.as_array()->at(0), "unfinished"), "false");
    EXPECT_EQ(key(after.body.as_array()->at(0), "count"), "2");

    // A job that fails after its folder was made ends without a link, but its line stays.
    fakes::google::Rule refuse;
    refuse.method = "POST";
    // The folder is made at the path without the final slash, so it gets through and only the
    // calls on the new folder are refused.
    refuse.path_prefix = "/drive/v3/files/";
    refuse.status = 403;
    refuse.body = R"({"error":{"message":"Sharing is off"}})";
    rig.google.add_rule(refuse);
    ASSERT_EQ(rig.upload("\"ids\":" + ids_json({a}) + R"(,"folderName":"Chưa chia sẻ",)" + kOriginal),
              "null");
    const auto refused = wait_done(rig.road, 2);
    EXPECT_EQ(key(refused, "link"), "null") << json::to_json(refused).value();
    auto lines = rig.road.call("drive_history", "{}");
    ASSERT_EQ(lines.body.as_array()->size(), 2u);
    // The newest line comes first. The event has no link to offer, but its resume link and the
    // history line name the same folder, so the upload can be taken up again.
    EXPECT_EQ(key(lines.body.as_array()->at(0), "link"), key(refused, "resumeLink"));
    EXPECT_EQ(key(lines.body.as_array()->at(0), "unfinished"), "true");
}

TEST(DriveUploadCommands, BusyWhileRunningAndCancelEndsIt) {
    UploadRig rig;
    const auto a = rig.item(50, 50), b = rig.item(50, 50);
    hold_chunks(rig.google);
    const std::string request = "\"ids\":" + ids_json({a, b}) + R"(,"folderName":"F",)" + kOriginal;
    ASSERT_EQ(rig.upload(request), "null");

    // Sent straight after the first, without waiting for the job to get going: the slot is taken
    // before the command answers, so two quick clicks cannot start two uploads.
    EXPECT_EQ(rig.upload(request), "error: drive-busy");
    EXPECT_EQ(rig.upload("\"ids\":" + ids_json({a}) + R"(,"folderName":"",)" + kOriginal),
              "error: drive-empty-name")
        << "the checks come first";
    // Refused while an upload runs, because the job still needs the sign-in for its remaining
    // requests.
    EXPECT_EQ(rig.road.answer("drive_sign_out", "{}"), "error: drive-busy");
    ASSERT_TRUE(wait_chunk_held(rig.google)) << "a chunk is held by the fake";
    EXPECT_EQ(rig.road.answer("drive_cancel_upload", "{}"), "null");
    // The cancel raises a flag and returns. The job notices it in its own time and holds the slot
    // until it has ended, so a new upload is still refused in between.
    EXPECT_EQ(uploading(rig.road), "true") << "until the job has ended";
    EXPECT_EQ(rig.upload(request), "error: drive-busy");

    const auto done = wait_done(rig.road);
    EXPECT_EQ(key(done, "cancelled"), "true") << json::to_json(done).value();
    // Checked as soon as the event is there, so the slot has to be free by then; a page that
    // starts a new upload on this event must not be told it is busy.
    EXPECT_EQ(uploading(rig.road), "false");
}

TEST(DriveUploadCommands, TheAppsStopCancelsARunningUpload) {
    UploadRig rig;
    const auto a = rig.item(50, 50), b = rig.item(50, 50);
    hold_chunks(rig.google);
    ASSERT_EQ(rig.upload("\"ids\":" + ids_json({a, b}) + R"(,"folderName":"F",)" + kOriginal), "null");
    ASSERT_TRUE(wait_chunk_held(rig.google)) << "a chunk is held by the fake";

    // An empty list means no thread was still running at the deadline. The held chunk makes this a
    // real test, as the upload is in the middle of a request when it is told to stop.
    EXPECT_EQ(app_threads(rig.road.app).stop_all(std::chrono::steady_clock::now() + kStopBudget),
              std::vector<std::string>{})
        << "the upload ended within the stop budget";
    // Read without waiting: the thread has ended by now, so its done event must already be there,
    // and just once.
    const auto done = events_named(rig.road, "drive-done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(key(done[0], "cancelled"), "true") << json::to_json(done[0]).value();
    EXPECT_EQ(uploading(rig.road), "false");
}

} // namespace drive_upload_test
