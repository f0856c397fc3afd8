// Pin windows: how each picture is served, where its window goes, pin_items over a real library
// with a recording window host, the watch thread under a hand-driven sleeper, and the two commands
// of the pin page.
#include "pin/feature.hpp"
#include "pin/pin.hpp"

#include "library_commands_support.hpp"
#include "tiff_builder.hpp"

#include "kesta/app/pins_records.hpp"
#include "kesta/app/threads.hpp"
#include "kesta/app/windows.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/base/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::error_of;
using kesta::app::testing::ids_json;
using kesta::app::testing::kSwitched;
using kesta::app::testing::Road;
namespace fs = std::filesystem;

namespace {

// Creates the parent folders and replaces an existing file, so a case starts from exactly these
// bytes.
void write_pin_fixture(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// SOI, a baseline frame header of w × h with three components, EOI: all a preview scan reads.
std::vector<std::uint8_t> pin_jpeg_frame(std::uint16_t w, std::uint16_t h) {
    // The segment length 17 counts itself (2), the precision (1), height and width (2 each), the
    // component count (1) and three components of 3 bytes. Height is stored before width, both
    // high byte first: 6000 × 4000 gives 0F A0 17 70.
    std::vector<std::uint8_t> out = {0xFF,
                                     0xD8,
                                     0xFF,
                                     0xC0,
                                     0,
                                     17,
                                     8,
                                     static_cast<std::uint8_t>(h >> 8),
                                     static_cast<std::uint8_t>(h),
                                     static_cast<std::uint8_t>(w >> 8),
                                     static_cast<std::uint8_t>(w),
                                     3};
    for (std::uint8_t c = 1; c <= 3; ++c)
        out.insert(out.end(), {c, 0x11, 0});
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// A raw-like TIFF whose IFD0 carries a 6000 × 4000 JPEG preview and, when given, an orientation.
std::vector<std::uint8_t> pin_raw_with_preview(std::optional<std::uint16_t> orientation) {
    decode::testing::TiffWriter t(true);
    std::vector<decode::testing::TiffEntry> ifd0 = {t.longs(256, {160}), t.longs(257, {120}),
                                                    t.text(271, "Zelvik")};
    // TIFF wants the entries of an IFD in ascending tag order, so the orientation (274) has to go
    // in here, after 271 and before 513 and 514.
    if (orientation)
        ifd0.push_back(t.shorts(274, {*orientation}));
    // The preview is appended before the IFD is written, because entry 513 needs its final offset
    // and 514 its length.
    const auto jpeg = pin_jpeg_frame(6000, 4000);
    const auto at = t.append(jpeg);
    ifd0.push_back(t.longs(513, {at}));
    ifd0.push_back(t.longs(514, {static_cast<std::uint32_t>(jpeg.size())}));
    t.add_ifd(ifd0, true);
    return t.bytes();
}

// Reduces the chosen source to a word the case table can hold: the content type for a whole file,
// "embedded" for a range, and "unavailable" for the remaining alternative, `Decoded`.
std::string pin_source_kind(const pin::Choice& c) {
    if (auto* w = std::get_if<Pin::WholeFile>(&c.source))
        return w->content_type;
    if (std::holds_alternative<Pin::Embedded>(c.source))
        return "embedded";
    return "unavailable";
}

} // namespace

TEST(PinChoose, ServesWhatTheWebViewShowsWholeAndRawPreviewsTurned) {
    TempDir dir("kesta-pin-choose");
    const fs::path d = dir.path();
    write_pin_fixture(d / "x.JPG", pin_jpeg_frame(10, 10));
    write_pin_fixture(d / ".jpg", pin_jpeg_frame(10, 10));
    write_pin_fixture(d / "nopoint", pin_jpeg_frame(10, 10));
    write_pin_fixture(d / "x.hif", {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c'});
    write_pin_fixture(d / "x.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
    write_pin_fixture(d / "x.mp4", {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'});
    write_pin_fixture(d / "turned.dng", pin_raw_with_preview(6));
    write_pin_fixture(d / "plain.dng", pin_raw_with_preview(std::nullopt));
    // A bare TIFF header of 8 bytes whose IFD offset, 8, points just past the end: the signature
    // is right but there is no directory to find a preview in.
    write_pin_fixture(d / "empty.dng", {'I', 'I', 42, 0, 8, 0, 0, 0});

    struct Case {
        const char* name;
        std::uint64_t size;
        std::optional<std::int64_t> w, h;
        std::string kind;
        std::uint32_t width, height;
        std::uint16_t orientation;
    } cases[] = {
        {"x.JPG", 419'430'400, 30, 20, "image/jpeg", 30, 20, 1},
        {"x.JPG", 419'430'401, 30, 20, "unavailable", 30, 20, 1},
        // Not yet measured by the library: the file's header gives the size.
        {"x.JPG", 10, std::nullopt, std::nullopt, "image/jpeg", 10, 10, 1},
        {"x.JPG", 10, 0, 0, "image/jpeg", 10, 10, 1},
        {".jpg", 10, 30, 20, "unavailable", 30, 20, 1},
        {"nopoint", 10, 30, 20, "unavailable", 30, 20, 1},
        {"x.hif", 10, std::nullopt, -4, "image/heic", 0, 0, 1},
        {"x.png", 10, 0, 7, "image/png", 0, 7, 1},
        {"x.mp4", 10, 30, 20, "unavailable", 30, 20, 1},
        {"turned.dng", 10, 1, 1, "embedded", 4000, 6000, 6},
        {"plain.dng", 10, 1, 1, "embedded", 6000, 4000, 1},
        {"empty.dng", 10, 5, 4, "unavailable", 5, 4, 1},
        {"gone.dng", 10, 5, 4, "unavailable", 5, 4, 1},
    };
    // The size is an argument and is not taken from the disk: x.JPG holds 23 bytes, yet
    // 419'430'400 is still served whole and one byte more is not. Recorded dimensions of 30 × 20
    // win over the header's 10 × 10, while a missing or zero pair falls back to the header. A
    // negative height becomes 0. For turned.dng the preview's 6000 × 4000 replaces the recorded 1
    // × 1, and orientation 6 swaps the sides to 4000 × 6000.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size));
        auto got = pin::choose(d / c.name, c.size, c.w, c.h);
        EXPECT_EQ(pin_source_kind(got), c.kind);
        EXPECT_EQ(got.width, c.width);
        EXPECT_EQ(got.height, c.height);
        EXPECT_EQ(got.orientation, c.orientation);
    }
    // The embedded range is the preview itself.
    auto turned = pin::choose(d / "turned.dng", 10, 1, 1);
    // `std::get` throws if another source was chosen, so this line also checks the kind. The
    // length must be that of the whole JPEG, from its first marker to its last.
    const auto& e = std::get<Pin::Embedded>(turned.source);
    EXPECT_EQ(e.length, pin_jpeg_frame(6000, 4000).size());
}

// The lookup goes by name alone, as none of these files exist. Case is ignored, and only the part
// after the last point counts, so a.b.png is a PNG.
TEST(PinChoose, ContentTypesFollowTheExtensionTable) {
    const std::pair<const char*, const char*> table[] = {
        {"a.jpeg", "image/jpeg"}, {"a.JFIF", "image/jpeg"}, {"a.jpe", "image/jpeg"},
        {"a.tif", "image/tiff"},  {"a.tiff", "image/tiff"}, {"a.heic", "image/heic"},
        {"a.heif", "image/heif"}, {"a.avif", "image/avif"}, {"a.webp", "image/webp"},
        {"a.gif", "image/gif"},   {"a.bmp", "image/bmp"},   {"a.b.png", "image/png"},
    };
    for (const auto& [name, mime] : table)
        EXPECT_EQ(pin::mime_of(name), std::optional<std::string_view>(mime)) << name;
    // These have no usable extension: an unknown one, an empty one, a name that only starts with a
    // point, no point at all, and a point that belongs to the folder and not to the file.
    for (const char* name : {"a.psd", "a.", ".png", "png", "dir.jpg/a"})
        EXPECT_EQ(pin::mime_of(name), std::nullopt) << name;
}

TEST(PinPlacement, FortyPercentOfTheScreenAtLeast160AndCascadingOverEight) {
    const ScreenArea screen{1440, 900, 0, 0};
    struct Case {
        std::uint32_t w, h;
        std::uint64_t n;
        pin::Placement want;
    } cases[] = {
        {6000, 4000, 1, {540, 360, 450, 270}},
        {100, 5000, 1, {160, 360, 640, 270}},
        // No size: a 3 × 2 picture.
        {0, 0, 1, {540, 360, 450, 270}},
        {0, 4000, 1, {540, 360, 450, 270}},
        {6000, 4000, 2, {540, 360, 478, 298}},
        {6000, 4000, 8, {540, 360, 450 + 7 * 28, 270 + 7 * 28}},
        {6000, 4000, 9, {540, 360, 450, 270}},
    };
    // On 1440 × 900 the box is 40% of each side, 576 × 360. A 6000 × 4000 picture is bound by the
    // height, scale 0.09, giving 540 × 360, centred at (1440 − 540) / 2 = 450 and (900 − 360) / 2
    // = 270. A 100 × 5000 picture would be about 7 wide and is raised to 160. Window n moves by 28
    // × ((n − 1) mod 8) on both axes, so the eighth is shifted by 196 and the ninth is back at the
    // start.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " #" + std::to_string(c.n));
        EXPECT_EQ(pin::place(c.w, c.h, screen, c.n), c.want);
    }
    // A screen smaller than 160 caps the raised side; the offset of the screen moves the window.
    EXPECT_EQ(pin::place(10, 10, ScreenArea{100, 120, -50, 30}, 1), (pin::Placement{100, 120, -50, 30}));
    // Halves round away from zero: 0.4 × 1001 = 400.4 → 400, 0.4 × 1005 = 402.
    EXPECT_EQ(pin::place(1, 1, ScreenArea{1001, 5000, 0, 0}, 1).width, 400);
    // The width takes the full 400, and the height of 133 that follows from 3 × 1 is raised to
    // 160, so the window no longer keeps the picture's proportions.
    EXPECT_EQ(pin::place(3, 1, ScreenArea{1000, 1000, 0, 0}, 1).height, 160);
}

namespace {

// The window shell as pin_items sees it: records every window, can refuse one label, answers a
// chosen monitor, and adds each window to the recording services so the watch thread can close it.
class PinRecordingHost final : public WindowHost {
public:
    explicit PinRecordingHost(RecordingServices& services) : services_(services) {}

    Result<void, std::string> open_window(const WindowSpec& spec) override {
        std::lock_guard lk(mu);
        // The refusal returns before anything is recorded, so a refused label shows up neither in
        // `specs` nor among the windows of the services.
        if (spec.label == refuse)
            return fail("refused " + spec.label);
        specs.push_back(spec);
        services_.add_window(spec.label);
        return {};
    }
    void float_on_all_spaces(std::string_view label) override {
        std::lock_guard lk(mu);
        floated.emplace_back(label);
    }
    void set_window_opacity(std::string_view label, double opacity) override {
        std::lock_guard lk(mu);
        opacities.emplace_back(std::string(label), opacity);
    }
    std::optional<std::string> focused_single_view_window() override { return std::nullopt; }
    void evaluate(std::string_view, std::string) override {}
    // Only the label "main" has a monitor of its own here; with `main_monitor` unset the caller
    // has to turn to `primary_monitor`.
    std::optional<ScreenArea> monitor_of(std::string_view label) override {
        return label == "main" ? main_monitor : std::nullopt;
    }
    std::optional<ScreenArea> primary_monitor() override { return primary; }
    bool translucent_windows() override { return translucent; }

    std::mutex mu;
    std::string refuse;
    std::vector<WindowSpec> specs;
    std::vector<std::string> floated;
    std::vector<std::pair<std::string, double>> opacities;
    std::optional<ScreenArea> main_monitor;
    std::optional<ScreenArea> primary;
    bool translucent = true;

private:
    RecordingServices& services_;
};

// A sleeper the test releases one tick at a time; a stop ends it at once.
class PinHandSleeper {
public:
    // Each call logs its duration and wakes the test before it blocks, which is how `tick` and
    // `wait_sleeping` learn that the watch thread has come round again. The wait takes a stop
    // token, and that needs `condition_variable_any`.
    bool sleep(std::stop_token stop, std::chrono::milliseconds d) {
        std::unique_lock lk(mu_);
        slept_.push_back(d);
        ++waiting_;
        cv_.notify_all();
        // Woken by a tick, or by the stop itself.
        cv_.wait(lk, stop, [&] { return ticks_ > 0; });
        --waiting_;
        // A stop wins over a pending tick: the tick is not consumed and the watcher is told to end
        // without another look.
        if (stop.stop_requested())
            return false;
        --ticks_;
        return true;
    }
    // Lets one sleep end and waits until the thread sleeps again (or has ended, when `last`).
    void tick(const Pins& pins, bool last = false) {
        // The thread must already be asleep when this is called, so tests call `wait_sleeping`
        // first. Otherwise the very first sleep would raise the count past `before` and end the
        // wait with no look at the pins made.
        std::unique_lock lk(mu_);
        const auto before = slept_.size();
        ++ticks_;
        cv_.notify_all();
        // After the last look the thread does not sleep again, so there is no new entry to wait
        // for; `watching` turning false is the sign instead. The mutex is released first, since
        // the sleeper needs it to wake. A timeout is not reported here, so the caller checks
        // `watching` itself.
        if (last) {
            lk.unlock();
            for (int i = 0; i < 6000 && pins.watching.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return;
        }
        ASSERT_TRUE(cv_.wait_for(lk, std::chrono::seconds(60), [&] { return slept_.size() > before; }));
    }
    // `waiting_` is raised under the same mutex that the wait gives up, so once this returns the
    // thread is blocked in its sleep or about to be woken from it.
    void wait_sleeping() {
        std::unique_lock lk(mu_);
        ASSERT_TRUE(cv_.wait_for(lk, std::chrono::seconds(60), [&] { return waiting_ > 0; }));
    }
    std::vector<std::chrono::milliseconds> slept() {
        std::lock_guard lk(mu_);
        return slept_;
    }

private:
    std::mutex mu_;
    std::condition_variable_any cv_;
    std::vector<std::chrono::milliseconds> slept_;
    int ticks_ = 0;
    int waiting_ = 0;
};

// The pin feature over the road, declared on its router and stopped by the App's exit, as the
// composition does.
struct PinRoad : Road {
    PinRoad() {
        host = std::make_shared<PinRecordingHost>(services());
        feature = std::make_shared<pin::PinFeature>(
            FeatureContext(app), pins, [h = host] { return h; },
            pin::PinSeams{
                [this](std::stop_token s, std::chrono::milliseconds d) { return sleeper.sleep(s, d); }});
        // Registered before `declare` and before a call can start the watcher, so the App's exit
        // already knows the feature when its thread exists.
        stop_at_exit(app, feature);
        auto registered = feature->declare(router);
        EXPECT_TRUE(registered) << registered.error();
    }
    // The watch thread calls `sleeper` through the captured `this`. The destructor's body runs
    // before the members are destroyed, so stopping the threads here keeps the sleeper alive until
    // the last call into it has ended.
    ~PinRoad() { (void)stop_app_threads(app, Deadline::clock::now() + std::chrono::seconds(60)); }

    RecordingServices& services() { return dynamic_cast<RecordingServices&>(app.services()); }

    // The path comes from the library's own row, so a test can delete or replace the very file
    // that `pin_items` will look at.
    fs::path path_of(std::int64_t id) {
        return library.source /
               library.core_lib.query_texts("SELECT rel_path FROM items WHERE id=" + std::to_string(id))
                   .front();
    }
    std::int64_t item(std::string name, std::optional<std::string> title = std::nullopt) {
        core::testing::ItemSpec spec;
        spec.name = std::move(name);
        spec.title = std::move(title);
        return library.add_item(spec);
    }
    // Takes the host's mutex itself, so it must not be called while a test holds `host->mu`, which
    // is not recursive.
    std::vector<std::string> labels() {
        std::lock_guard lk(host->mu);
        std::vector<std::string> out;
        for (const auto& s : host->specs)
            out.push_back(s.label);
        return out;
    }
    // A call from the window of that label; synchronous commands run as the loop is drained.
    Reply call_from(std::string label, std::string_view name, json::Value args, std::string view = {}) {
        std::promise<Reply> answered;
        auto fut = answered.get_future();
        // An empty `view` means that the web view carries its window's label. The two differ only
        // where a test has a pin's web view call from another window.
        router.call(CallContext{label, view.empty() ? label : view, true}, name, std::move(args),
                    Responder([&answered](Reply r) { answered.set_value(std::move(r)); }));
        auto& loop = dynamic_cast<QueueLoop&>(app.loop());
        for (int i = 0; i < 6000 && fut.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready;
             ++i)
            loop.drain();
        EXPECT_EQ(fut.wait_for(std::chrono::seconds(0)), std::future_status::ready) << name;
        return fut.get();
    }

    std::shared_ptr<Pins> pins = std::make_shared<Pins>();
    std::shared_ptr<PinRecordingHost> host;
    PinHandSleeper sleeper;
    std::shared_ptr<pin::PinFeature> feature;
};

} // namespace

// Twelve ids go in and ten windows come out: the surplus is dropped silently and the answer is the
// number opened, not the number asked for.
TEST(PinItems, OpensTheFirstTenWindowsCentredAndCascadingAndAnswersTheirNumber) {
    PinRoad road;
    auto ids = road.library.add_items(12);
    // The recorded size is set by hand so that the placement follows from 6000 × 4000 whatever the
    // sample files really measure.
    for (auto id : ids)
        road.library.core_lib.exec("UPDATE items SET width=6000, height=4000 WHERE id=" + std::to_string(id));
    road.host->primary = ScreenArea{1440, 900, 100, 0};
    Reply r = road.call("pin_items", road.with_lib("\"ids\":" + ids_json(ids)));
    ASSERT_TRUE(r.ok) << error_of(r);
    EXPECT_EQ(json::to_json(r.body).value(), "10");
    auto labels = road.labels();
    ASSERT_EQ(labels.size(), 10u);
    EXPECT_EQ(labels.front(), "pin-1");
    EXPECT_EQ(labels.back(), "pin-10");
    {
        // The block ends the lock before the next `pin_items` call, because the host takes the
        // same mutex when it opens a window.
        std::lock_guard lk(road.host->mu);
        const WindowSpec& first = road.host->specs[0];
        EXPECT_EQ(first.width, 540);
        EXPECT_EQ(first.height, 360);
        // Centred on a monitor that starts at x = 100: 100 + (1440 − 540) / 2 = 550. The second
        // window then sits 28 further on both axes.
        EXPECT_EQ(first.position, (std::pair{550, 270}));
        EXPECT_EQ(first.min_size, (std::pair{120, 90}));
        EXPECT_FALSE(first.decorated);
        EXPECT_TRUE(first.keep_above && first.all_workspaces && first.resizable && first.focus_on_show);
        EXPECT_FALSE(first.transparent || first.shell_file_drops);
        EXPECT_EQ(road.host->specs[1].position, (std::pair{578, 298}));
        // The ninth starts the cascade over.
        EXPECT_EQ(road.host->specs[8].position, first.position);
        EXPECT_EQ(road.host->floated.size(), 10u);
    }
    auto p = road.pins->get("pin-1");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->path, road.path_of(ids[0]));
    EXPECT_EQ(std::get<Pin::WholeFile>(p->source).content_type, "image/jpeg");
    EXPECT_EQ(p->size, fs::file_size(p->path));
    struct stat st{};
    ASSERT_EQ(::stat(p->path.c_str(), &st), 0);
    // Nanoseconds are cut down to whole milliseconds, not rounded; a different conversion in the
    // record would be off by one for about half of all files.
    EXPECT_EQ(p->mtime_ms, st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1'000'000);
    EXPECT_TRUE(road.pins->watching.load());

    // The main window's monitor wins over the primary one; numbers keep growing across calls.
    road.host->main_monitor = ScreenArea{1000, 1000, 0, 0};
    r = road.call("pin_items", road.with_lib("\"ids\":" + ids_json({ids[0]})));
    ASSERT_TRUE(r.ok) << error_of(r);
    std::lock_guard lk(road.host->mu);
    EXPECT_EQ(road.host->specs.back().label, "pin-11");
    EXPECT_EQ(road.host->specs.back().width, 400);
    // On 1000 × 1000 the window is 400 × 267, centred at 300 and 367. It is number 11, and (11 −
    // 1) mod 8 = 2 steps of 28 are added, so the cascade goes on from the earlier call and does
    // not restart.
    EXPECT_EQ(road.host->specs.back().position, (std::pair{300 + 28 * 2, 367 + 28 * 2}));
}

// A title of nothing but spaces counts as no title and the file name is used. A title with other
// text is kept as it is, outer spaces included, both in the record and as the window's title.
TEST(PinItems, NamesTheTitleWhenItShowsSomethingElseTheFileName) {
    PinRoad road;
    const auto spaces = road.item("a.jpg", "   ");
    const auto titled = road.item("b.jpg", " Cô dâu ");
    const auto plain = road.item("c.jpg");
    Reply r = road.call("pin_items", road.with_lib("\"ids\":" + ids_json({spaces, titled, plain})));
    ASSERT_TRUE(r.ok) << error_of(r);
    EXPECT_EQ(road.pins->get("pin-1")->name, "a.jpg");
    EXPECT_EQ(road.pins->get("pin-2")->name, " Cô dâu ");
    EXPECT_EQ(road.pins->get("pin-3")->name, "c.jpg");
    std::lock_guard lk(road.host->mu);
    EXPECT_EQ(road.host->specs[1].title, " Cô dâu ");
    // Without any monitor: 1440 × 900 at the origin; with no recorded size the file's own (a
    // square picture) gives a square window.
    EXPECT_EQ(road.host->specs[0].width, 360);
    EXPECT_EQ(road.host->specs[0].height, 360);
    EXPECT_EQ(road.host->specs[0].position, (std::pair{540, 270}));
}

// Covers an empty list, a list in which no id leads to a picture that may be shown (file gone, a
// folder in its place, item locked, unknown id), and a `lib` that is not the open library.
TEST(PinItems, RefusalsOpenNothing) {
    PinRoad road;
    const auto gone = road.item("gone.jpg");
    fs::remove(road.path_of(gone));
    const auto folder = road.item("dir.jpg");
    fs::remove(road.path_of(folder));
    fs::create_directory(road.path_of(folder));
    const auto locked = road.item("locked.jpg");
    road.library.lock_in_vfolder({locked});

    struct Case {
        std::string args;
        std::string error;
    } cases[] = {
        {road.with_lib("\"ids\":[]"), std::string(pin::kNoPicture)},
        {road.with_lib("\"ids\":" + ids_json({gone, folder, locked, 999})), std::string(pin::kNoPicture)},
        {R"({"lib":"a library opened before","ids":[1]})", kSwitched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(error_of(road.call("pin_items", c.args)), c.error);
    }
    EXPECT_TRUE(road.labels().empty());
    // No number was taken either: numbering starts only once there is a picture to open, so a
    // refused call leaves no gap.
    EXPECT_EQ(road.pins->next.load(), 0u);
    EXPECT_FALSE(road.pins->watching.load());
}

// Renaming the table makes the lookup itself fail. That must not be mistaken for "nothing to
// show", so the error has to differ from `kNoPicture`.
TEST(PinItems, ADatabaseFailureEndsTheCallWithItsText) {
    PinRoad road;
    const auto id = road.item("a.jpg");
    road.library.core_lib.exec("ALTER TABLE items RENAME TO items_gone");
    Reply r = road.call("pin_items", road.with_lib("\"ids\":" + ids_json({id})));
    ASSERT_FALSE(r.ok);
    EXPECT_NE(error_of(r), std::string(pin::kNoPicture));
    EXPECT_TRUE(road.labels().empty());
}

// The call stops at the first refusal: pin-1 and pin-2 stay open although the reply is an error,
// and pin-4 is never tried. As the record is inserted before its window exists, the one for pin-3
// has to be taken out again.
TEST(PinItems, ARefusedWindowKeepsTheEarlierOnesAndForgetsItsLabel) {
    PinRoad road;
    auto ids = road.library.add_items(4);
    road.host->refuse = "pin-3";
    EXPECT_EQ(error_of(road.call("pin_items", road.with_lib("\"ids\":" + ids_json(ids)))), "refused pin-3");
    EXPECT_EQ(road.labels(), (std::vector<std::string>{"pin-1", "pin-2"}));
    EXPECT_TRUE(road.pins->get("pin-2"));
    EXPECT_FALSE(road.pins->get("pin-3"));
    EXPECT_FALSE(road.pins->get("pin-4"));
    // The refused number stays used; no watcher comes of this call.
    EXPECT_EQ(road.pins->next.load(), 3u);
    EXPECT_FALSE(road.pins->watching.load());
}

TEST(PinWatch, ClosesTheWindowOfADeletedFileAndEndsWithTheLastPin) {
    PinRoad road;
    auto ids = road.library.add_items(3);
    const fs::path looped = road.path_of(ids[2]);
    ASSERT_TRUE(road.call("pin_items", road.with_lib("\"ids\":" + ids_json(ids))).ok);
    road.sleeper.wait_sleeping();
    // A file that cannot be looked at for another reason than being gone keeps its window.
    fs::remove(looped);
    // The link's target is its own name, so following it fails with a loop error and not with "no
    // such file". Only the latter closes a window, so pin-3 must survive the look.
    fs::create_symlink(looped.filename(), looped);
    fs::remove(road.path_of(ids[0]));
    road.sleeper.tick(*road.pins);
    EXPECT_FALSE(road.pins->get("pin-1"));
    EXPECT_TRUE(road.pins->get("pin-2"));
    EXPECT_TRUE(road.pins->get("pin-3"));
    // One tick is one full look: the record of pin-1 is gone and exactly one close request was
    // sent, for that label alone.
    auto closes = road.services().calls("window_op");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(json::to_json(closes[0]).value(), R"({"label":"pin-1","op":"close"})");

    // The user closes the other two (the window-event handler forgets them); the next look ends.
    road.pins->forget("pin-2");
    road.pins->forget("pin-3");
    road.sleeper.tick(*road.pins, true);
    EXPECT_FALSE(road.pins->watching.load());
    EXPECT_EQ(road.feature->threads().join_until(Deadline::clock::now() + std::chrono::seconds(60)),
              std::vector<std::string>{});
    for (auto d : road.sleeper.slept())
        EXPECT_EQ(d, std::chrono::milliseconds(2000));

    // A later pin starts a new watcher.
    ASSERT_TRUE(road.call("pin_items", road.with_lib("\"ids\":" + ids_json({ids[1]}))).ok);
    EXPECT_TRUE(road.pins->watching.load());
    road.sleeper.wait_sleeping();
}

// The second `start_watch` finds `watching` set and adds no thread, so a single "pin-watch" is
// running. The exit must also clear the flag, even though a pin is still registered.
TEST(PinWatch, OneWatcherAtATimeAndTheExitStopsIt) {
    PinRoad road;
    // The path is the library's folder, which exists, so a look at it would not drop the pin and
    // end the watcher early.
    road.pins->insert("pin-1", Pin{Pin::Decoded{}, road.library.source});
    road.feature->start_watch();
    road.feature->start_watch();
    road.sleeper.wait_sleeping();
    EXPECT_EQ(road.feature->threads().running(), std::vector<std::string>{"pin-watch"});
    EXPECT_TRUE(stop_app_threads(road.app, Deadline::clock::now() + std::chrono::seconds(60)));
    EXPECT_FALSE(road.pins->watching.load());
}

// The caller passes no label; the record is found by the window the call comes from. Hence the
// same empty arguments give two different answers.
TEST(PinCommands, PinInfoAnswersTheCallersOwnRecord) {
    PinRoad road;
    road.pins->insert("pin-4", Pin{Pin::Embedded{10, 20}, "/x.dng", "Váy cưới", 1, 0, 4000, 6000, 6});
    road.pins->insert("pin-5", Pin{Pin::WholeFile{"image/png"}, "/x.png", "x.png", 1, 0, 0, 0, 1});
    Reply r = road.call_from("pin-4", "pin_info", json::Value(json::Object{}));
    ASSERT_TRUE(r.ok) << error_of(r);
    auto info = json::from_value<PinInfo>(r.body);
    ASSERT_TRUE(info);
    // Name, displayed size and orientation come straight from the record. The last value is true
    // for the embedded preview and false for the whole file below.
    EXPECT_EQ(*info, (PinInfo{"Váy cưới", 4000, 6000, 6, true}));
    r = road.call_from("pin-5", "pin_info", json::Value(json::Object{}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(*json::from_value<PinInfo>(r.body), (PinInfo{"x.png", 0, 0, 1, false}));
    // Forgotten (its window went) or never one.
    road.pins->forget("pin-4");
    EXPECT_EQ(error_of(road.call_from("pin-4", "pin_info", json::Value(json::Object{}))), "not a pin window");
}

// Values are held between 0.2 and 1.0, and one that is not finite becomes 1.0, so a bad number
// cannot make a window vanish. No record is ever inserted for pin-2, so this command goes by the
// label alone, unlike `pin_info`.
TEST(PinCommands, SetOpacityHoldsTheValueAndSaysWhetherTheWindowTookIt) {
    PinRoad road;
    struct Case {
        double value;
        double alpha;
    } cases[] = {{0.05, 0.2},
                 {1.7, 1.0},
                 {0.5, 0.5},
                 {std::nan(""), 1.0},
                 {std::numeric_limits<double>::infinity(), 1.0}};
    for (const auto& c : cases) {
        // The number is passed as a `json::Value` because JSON text has no way to write NaN or
        // infinity.
        Reply r = road.call_from("pin-2", "pin_set_opacity",
                                 json::Value(json::Object{{"value", json::Value(c.value)}}));
        ASSERT_TRUE(r.ok) << error_of(r);
        EXPECT_EQ(json::to_json(r.body).value(), "true");
        std::lock_guard lk(road.host->mu);
        EXPECT_EQ(road.host->opacities.back(), (std::pair<std::string, double>{"pin-2", c.alpha})) << c.value;
    }
    // A display that cannot make windows translucent: the page draws the opacity itself.
    road.host->translucent = false;
    Reply r =
        road.call_from("pin-2", "pin_set_opacity", json::Value(json::Object{{"value", json::Value(0.5)}}));
    EXPECT_EQ(json::to_json(r.body).value(), "false");
    // Counted after the untranslucent call, so the comparison below speaks only of the refused
    // one: the window's label decides, not the web view's, and the host is not reached.
    const auto before = road.host->opacities.size();
    // A web view the permission table lets through, in a window that is no pin window.
    EXPECT_EQ(error_of(road.call_from("main", "pin_set_opacity",
                                      json::Value(json::Object{{"value", json::Value(0.5)}}), "pin-2")),
              "not a pin window");
    EXPECT_EQ(road.host->opacities.size(), before);
}
