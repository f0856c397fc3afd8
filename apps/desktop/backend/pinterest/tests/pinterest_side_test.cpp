// The Pinterest side panel's five commands over a real library and thumbnail cache: the caller
// check below the permission table, the list with its inline thumbnails, copying, removal, the
// home page and keep-on-top, with and without the Pinterest window.
#include "pinterest/feature.hpp"
#include "pinterest/site.hpp"

#include "forwarding_services.hpp"
#include "library_commands_support.hpp"

#include "kesta/app/pins_records.hpp"
#include "kesta/app/windows.hpp"
#include "kesta/base/base64.hpp"
#include "kesta/decode/cache.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::error_of;
using kesta::app::testing::ForwardingServices;
using kesta::app::testing::ids_json;
using kesta::app::testing::Road;
namespace fs = std::filesystem;

namespace {

// Every shell operation the side panel asks for can be made to fail.
class SideServices final : public ForwardingServices {
public:
    // While set, the three operations below answer this text as their error and never reach the
    // recording services, so a refused call leaves no record. While empty, they pass straight
    // through.
    std::optional<std::string> refuse;
    Result<void, std::string> clipboard_set_image(std::span<const std::uint8_t> p) override {
        if (refuse)
            return fail(*refuse);
        return inner.clipboard_set_image(p);
    }
    Result<void, std::string> set_keep_above(std::string_view l, bool on) override {
        if (refuse)
            return fail(*refuse);
        return inner.set_keep_above(l, on);
    }
    Result<void, std::string> load_address(std::string_view v, std::string_view a) override {
        if (refuse)
            return fail(*refuse);
        return inner.load_address(v, a);
    }
};

// pinterest_open finds no window and makes one that is only a label.
class OpeningHost final : public WindowHost {
public:
    Result<void, std::string> open_window(const WindowSpec&) override { return fail(std::string("no")); }
    void float_on_all_spaces(std::string_view) override {}
    void set_window_opacity(std::string_view, double) override {}
    std::optional<std::string> focused_single_view_window() override { return std::nullopt; }
    void evaluate(std::string_view, std::string) override {}
    // Answers success but adds no web view to the recording services. A test that needs the window
    // to count as open calls SideRoad::open_window itself.
    Result<void, std::string> open_pinterest_window(const std::string&, const WebLabels&) override {
        return {};
    }
};

// Width and height from a JPEG's header.
std::pair<unsigned, unsigned> jpeg_size(const std::vector<std::uint8_t>& bytes) {
    // Reads the header alone, without decoding a pixel, which is enough to fill image_width and
    // image_height.
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr jerr{};
    // The error manager has to be in place before jpeg_create_decompress, which reports through
    // it. The standard one ends the process on a fatal error, so callers pass bytes that are
    // already known to begin like a JPEG.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Copied out before the destroy call releases what the decoder holds.
    const std::pair<unsigned, unsigned> out{cinfo.image_width, cinfo.image_height};
    jpeg_destroy_decompress(&cinfo);
    return out;
}

constexpr std::array<std::string_view, 5> kSideCommands{
    "pinterest_items", "pinterest_copy", "pinterest_remove", "pinterest_home", "pinterest_on_top"};

// A table that grants the five commands to every caller, so that the commands' own check is
// what answers.
const PermissionTable& open_table() {
    // The declared names hold a pointer to the one grant entry, so the entry is static like the
    // table and lives as long as it does.
    static constexpr std::array<std::string_view, 1> any{"*"};
    static const GrantEntry everyone{Group::Main, any, any};
    static const PermissionTable table = [] {
        std::vector<PermissionTable::Declared> names;
        for (auto name : kSideCommands)
            names.push_back({name, {&everyone}});
        return PermissionTable(std::move(names));
    }();
    return table;
}

// A fragment of an object, not a whole one: list_three joins it after the "ids" member with a
// comma.
constexpr const char* kLabels = R"("labels":{"title":"Pinterest","save":"s","saving":"s","savedShort":"s",)"
                                R"("saved":"s","duplicate":"d","failed":"f","busy":"b","open":"o"})";

// The Pinterest feature, with an application state that holds a thumbnail cache, declared on the
// road's router and on one whose table lets every caller through.
struct SideRoad {
    // The body runs once every member exists, so the feature can be built from the road, the state
    // and the application state and then declared on both routers. Both reach the same feature and
    // the same entries; only the permission table in front of them differs.
    SideRoad() : road(false, true, services) {
        const fs::path data = road.library.core_lib.dir.path();
        AppState::Parts parts;
        // The cache lives inside the library's own directory, so each SideRoad starts with no
        // thumbnails from another test.
        parts.data_dir = data;
        parts.current = road.ctx;
        parts.thumbs = std::shared_ptr<decode::ThumbCache>(decode::ThumbCache::open(data / "thumbs").value());
        auto app_state = std::make_shared<AppState>(std::move(parts));
        road.app.manage(app_state);
        // The capture makes one OpeningHost when the lambda is created, and each call of the
        // lambda hands out that same host.
        feature = std::make_shared<pinterest::PinterestFeature>(
            road.app, state, app_state, [host = std::make_shared<OpeningHost>()] { return host; });
        EXPECT_TRUE(feature->declare(road.router));
        EXPECT_TRUE(feature->declare(open_road));
    }

    // Three pictures listed through pinterest_open: a large one, one without a recorded size and
    // one whose file is deleted once it is listed.
    void list_three() {
        ids = road.library.add_items(3);
        // The file is rewritten to the size that the row gets below, so the recorded size and the
        // picture's real proportions agree at 1600 by 1000.
        app::testing::write_jpeg(file_of(ids[0]), 1600, 1000);
        const std::string sizes =
            "UPDATE items SET width=1600, height=1000 WHERE id=" + std::to_string(ids[0]) +
            "; UPDATE items SET width=NULL, height=NULL WHERE id=" + std::to_string(ids[1]) +
            "; UPDATE items SET width=3, height=3 WHERE id=" + std::to_string(ids[2]);
        road.library.core_lib.exec(sizes);
        Reply r = road.call("pinterest_open", road.with_lib("\"ids\":" + ids_json(ids) + "," + kLabels));
        ASSERT_TRUE(r.ok) << error_of(r);
        // The file has to go after pinterest_open has answered: the entry is then in the list
        // while its picture can no longer be read.
        fs::remove(file_of(ids[2]));
    }
    // The row's path is relative to the library's source folder. The id must exist, since front()
    // needs one result.
    fs::path file_of(std::int64_t id) {
        return road.library.source /
               road.library.core_lib.query_texts("SELECT rel_path FROM items WHERE id=" + std::to_string(id))
                   .front();
    }

    // A call from `view` in `window` through the router that lets everyone through; synchronous
    // commands run as the loop is drained.
    Reply call(std::string_view name, std::string_view args_json, std::string window = "pinterest",
               std::string view = "pinterest-side", CommandRouter* through = nullptr) {
        auto args = json::from_json<json::Value>(args_json);
        EXPECT_TRUE(args.has_value()) << args_json;
        // The responder holds this promise by reference, so the function stays here until the
        // answer has arrived.
        std::promise<Reply> answered;
        auto fut = answered.get_future();
        (through ? *through : open_road)
            .call(CallContext{std::move(window), std::move(view), true}, name, std::move(*args),
                  Responder([&answered](Reply r) { answered.set_value(std::move(r)); }));
        // The reference cast throws if the application runs on another kind of loop, since only
        // QueueLoop can be drained by hand here.
        auto& loop = dynamic_cast<QueueLoop&>(road.app.loop());
        // Waits first and drains second, up to 6000 times 10 ms, about a minute. A command queued
        // on the loop is therefore answered by the first drain and seen by the next wait, while
        // one that answers from another thread simply ends the wait.
        for (int i = 0; i < 6000 && fut.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready;
             ++i)
            loop.drain();
        EXPECT_EQ(fut.wait_for(std::chrono::seconds(0)), std::future_status::ready) << name;
        return fut.get();
    }
    // A reply that doesn't read as a list becomes an empty one, so the caller's size check fails
    // instead of an exception ending the test.
    std::vector<PinterestItem> items() {
        Reply r = call("pinterest_items", "{}");
        EXPECT_TRUE(r.ok) << error_of(r);
        return json::from_value<std::vector<PinterestItem>>(r.body).value_or(std::vector<PinterestItem>{});
    }
    // Reads the shared state directly instead of asking pinterest_items, so tests can hold a
    // command's answer against what is really stored. The lock lasts until the return, so the keys
    // form one consistent snapshot.
    std::vector<std::uint32_t> keys() {
        std::vector<std::uint32_t> out;
        auto list = state->entries.lock();
        for (const auto& e : *list)
            out.push_back(e.key);
        return out;
    }
    RecordingServices& recorded() { return services->inner; }
    // add_web_view takes the view's label first and the window's second, the reverse of the order
    // in call(). Both views belong to the window "pinterest".
    void open_window() {
        recorded().add_web_view("pinterest-side", "pinterest");
        recorded().add_web_view("pinterest-web", "pinterest");
    }

    // Members are initialised in this order, and later ones use earlier ones: road is given
    // services, and open_road is built from road's application and pool. Moving services below
    // road would hand over a pointer that isn't built yet.
    std::shared_ptr<SideServices> services = std::make_shared<SideServices>();
    Road road;
    CommandRouter open_road{road.app, road.pool, open_table()};
    std::shared_ptr<Pinterest> state = std::make_shared<Pinterest>();
    std::shared_ptr<pinterest::PinterestFeature> feature;
    std::vector<std::int64_t> ids;
};

} // namespace

// Sends each command from each wrong caller through both routers, then shows that neither the
// entries nor the shell were touched.
TEST(PinterestSide, OnlyTheSidePanelIsServedAndOtherCallersChangeNothing) {
    SideRoad r;
    // The window is open, so a refusal can't be mistaken for the "closed" answer that home and
    // keep-on-top give without it.
    r.open_window();
    r.list_three();
    const auto before = r.keys();
    // A key that is really listed: if a wrong caller were served, the copy would reach the
    // clipboard and the removal would change the keys compared at the end.
    const std::string key = std::to_string(before[0]);
    const std::pair<std::string_view, std::string> calls[] = {
        {"pinterest_items", "{}"},
        {"pinterest_copy", R"({"key":)" + key + "}"},
        {"pinterest_remove", R"({"key":)" + key + "}"},
        {"pinterest_home", "{}"},
        {"pinterest_on_top", R"({"on":true})"},
    };
    // The page web view, the main window, a pin window and a view that only shares the window.
    const std::pair<std::string, std::string> others[] = {{"pinterest", "pinterest-web"},
                                                          {"main", "main"},
                                                          {"pin-1", "pin-1"},
                                                          {"pinterest-side", "pinterest"}};
    // Five commands from four callers make 20 pairs, each tried on both routers. The last caller
    // carries the panel's label as its window and not as its view, so a check of the window's
    // label alone would let it in.
    for (const auto& [name, args] : calls)
        for (const auto& [window, view] : others) {
            EXPECT_EQ(error_of(r.call(name, args, window, view)), "not the Pinterest side panel")
                << name << " from " << view;
            // The built-in table refuses them before the command runs.
            Reply refused = r.call(name, args, window, view, &r.road.router);
            EXPECT_FALSE(refused.ok) << name << " from " << view;
            // A different text shows that the refusal came from the table and not from the
            // command's own check.
            EXPECT_NE(error_of(refused), "not the Pinterest side panel") << name;
        }
    EXPECT_EQ(r.keys(), before);
    for (auto op : {"clipboard_set_image", "load_address", "set_keep_above"})
        EXPECT_TRUE(r.recorded().calls(op).empty()) << op;
    // The arguments are read first.
    EXPECT_NE(error_of(r.call("pinterest_copy", R"({"key":"x"})", "main", "main")),
              "not the Pinterest side panel");
}

// Compares the command's answer with the stored entries: order, recorded sizes and the thumbnail
// of each of the three kinds of picture.
TEST(PinterestSide, ListsEveryEntryInOrderWithItsThumbnailInline) {
    SideRoad r;
    // With nothing listed the answer is an empty array, not null.
    EXPECT_EQ(json::to_json(r.call("pinterest_items", "{}").body).value(), "[]");
    r.list_three();
    const auto list = r.items();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ((std::vector<std::uint32_t>{list[0].key, list[1].key, list[2].key}), r.keys());
    // Keys grow in the order the pictures were listed.
    EXPECT_LT(list[0].key, list[1].key);
    EXPECT_EQ(list[0].name, "img.jpg");
    EXPECT_EQ(std::pair(list[0].width, list[0].height), std::pair(1600u, 1000u));
    // A size missing from the library is reported as 0 by 0.
    EXPECT_EQ(std::pair(list[1].width, list[1].height), std::pair(0u, 0u));
    // The deleted file's picture is listed without one; the others are padded data addresses of
    // a JPEG.
    EXPECT_EQ(list[2].thumb, "");
    constexpr std::string_view prefix = "data:image/jpeg;base64,";
    for (const auto& item : {list[0], list[1]}) {
        ASSERT_TRUE(item.thumb.starts_with(prefix)) << item.thumb.substr(0, 40);
        auto bytes = base64_decode(std::string_view(item.thumb).substr(prefix.size()));
        ASSERT_TRUE(bytes) << bytes.error();
        // A fatal check, because the bytes are indexed next. 0xFF 0xD8 is the marker that starts
        // every JPEG.
        ASSERT_GE(bytes->size(), 3u);
        EXPECT_EQ((*bytes)[0], 0xFF);
        EXPECT_EQ((*bytes)[1], 0xD8);
    }
    // The large picture's thumbnail, not its file.
    const auto bytes = base64_decode(std::string_view(list[0].thumb).substr(prefix.size())).value();
    const auto [w, h] = jpeg_size(bytes);
    // The source's longer side is 1600, so passing the file through unscaled would break the upper
    // bound; the lower one rules out a tiny picture.
    EXPECT_LE(std::max(w, h), 1024u);
    EXPECT_GE(std::max(w, h), 512u);
    // 1600 / 1000 is 1.6, and a scaled size such as 1024 by 640 keeps it. The tolerance leaves
    // room for a side rounded to whole pixels.
    EXPECT_NEAR(static_cast<double>(w) / h, 1.6, 0.01);
}

// Goes through the failures before the clipboard, then a good copy, then failures of the clipboard
// itself.
TEST(PinterestSide, CopyPutsTheEntrysThumbnailOnTheClipboard) {
    SideRoad r;
    EXPECT_EQ(error_of(r.call("pinterest_copy", R"({"key":1})")), "not found");
    r.list_three();
    const auto keys = r.keys();
    auto copy = [&](std::uint32_t key) {
        return r.call("pinterest_copy", R"({"key":)" + std::to_string(key) + "}");
    };
    // The entry exists but its file is gone, so the answer speaks of an unreadable picture; a key
    // that isn't listed is "not found".
    EXPECT_EQ(error_of(copy(keys[2])), "Không đọc được ảnh");
    EXPECT_EQ(error_of(copy(999)), "not found");
    // Both failures ended before the shell was asked for anything.
    EXPECT_TRUE(r.recorded().calls("clipboard_set_image").empty());

    Reply ok = copy(keys[0]);
    ASSERT_TRUE(ok.ok) << error_of(ok);
    EXPECT_TRUE(ok.body.is_null());
    const auto images = r.recorded().calls("clipboard_set_image");
    // Exactly one record, since the failed copies above added none.
    ASSERT_EQ(images.size(), 1u);
    const auto thumb = r.items()[0].thumb;
    // The base64 alphabet has no comma, so the first comma ends the data address's prefix.
    const auto bytes = base64_decode(std::string_view(thumb).substr(thumb.find(',') + 1)).value();
    // The recorded call keeps the number of bytes, not the bytes, so the lengths are compared: the
    // clipboard got as many as the list shows inline.
    EXPECT_EQ(*images[0].find("bytes")->as_u64(), bytes.size());

    // The clipboard's own failures, as the item actions name them.
    for (const auto& [why, text] :
         {std::pair<std::string, std::string>{std::string(kNotAPicture), "Không đọc được ảnh"},
          {"the display is gone", "Không ghi được vào bộ nhớ tạm"}}) {
        // The shell's own reason isn't shown to the user. kNotAPicture gives the same text as an
        // unreadable file, and the other reason gives the text for a failed clipboard write.
        r.services->refuse = why;
        EXPECT_EQ(error_of(copy(keys[0])), text) << why;
    }
}

// Removes by key from a list that holds one key twice, and checks the remaining order after each
// step.
TEST(PinterestSide, RemoveDropsEveryEntryOfTheKeyAndKeepsTheOrder) {
    SideRoad r;
    r.list_three();
    auto keys = r.keys();
    // A second entry under the same key, as only a fault would make: both go.
    {
        // The guard ends with this block, since keys() and the commands below lock the same
        // entries. The keys are now k0, k1, k2, k1.
        auto list = r.state->entries.lock();
        list->push_back(list->at(1));
    }
    auto remove = [&](std::uint32_t key) {
        Reply rep = r.call("pinterest_remove", R"({"key":)" + std::to_string(key) + "}");
        EXPECT_TRUE(rep.ok && rep.body.is_null()) << key;
    };
    // Both k1 entries go, the middle and the last, which leaves k0, k2.
    remove(keys[1]);
    EXPECT_EQ(r.keys(), (std::vector<std::uint32_t>{keys[0], keys[2]}));
    // Removing a key that isn't listed still succeeds with a null body and changes nothing.
    remove(999);
    EXPECT_EQ(r.keys(), (std::vector<std::uint32_t>{keys[0], keys[2]}));
    remove(keys[0]);
    remove(keys[2]);
    EXPECT_TRUE(r.keys().empty());
    EXPECT_EQ(json::to_json(r.call("pinterest_items", "{}").body).value(), "[]");
}

// Follows the window from absent to open to closed again, with a failing shell in between.
TEST(PinterestSide, HomeAndOnTopNeedTheWindowAndAnswerTheShellsFailure) {
    SideRoad r;
    EXPECT_EQ(error_of(r.call("pinterest_home", "{}")), "closed");
    EXPECT_EQ(error_of(r.call("pinterest_on_top", R"({"on":true})")), "closed");

    r.open_window();
    Reply home = r.call("pinterest_home", "{}");
    ASSERT_TRUE(home.ok) << error_of(home);
    EXPECT_TRUE(home.body.is_null());
    // The whole record is compared, so it also shows that the earlier "closed" call loaded
    // nothing. Home addresses the page's web view, while keep-on-top below addresses the window.
    EXPECT_EQ(r.recorded().calls("load_address"),
              (std::vector<json::Value>{
                  json::Value(json::Object{{"label", json::Value("pinterest-web")},
                                           {"address", json::Value(pinterest::built_site().home)}})}));
    for (bool on : {true, false}) {
        Reply top = r.call("pinterest_on_top", on ? R"({"on":true})" : R"({"on":false})");
        ASSERT_TRUE(top.ok) << error_of(top);
        // The record grows with each call, so the last one belongs to this round.
        EXPECT_EQ(r.recorded().calls("set_keep_above").back(),
                  json::Value(json::Object{{"label", json::Value("pinterest")}, {"on", json::Value(on)}}));
    }

    // Unlike the copy, these two commands hand the shell's text back unchanged.
    r.services->refuse = "the display is gone";
    EXPECT_EQ(error_of(r.call("pinterest_home", "{}")), "the display is gone");
    EXPECT_EQ(error_of(r.call("pinterest_on_top", R"({"on":true})")), "the display is gone");
    // Cleared so that the "closed" answers below come from the missing window alone.
    r.services->refuse.reset();

    // The window closed: its two web views went with it.
    ASSERT_TRUE(r.recorded().window_op("pinterest", WindowOp::Close));
    EXPECT_EQ(error_of(r.call("pinterest_home", "{}")), "closed");
    EXPECT_EQ(error_of(r.call("pinterest_on_top", R"({"on":false})")), "closed");
}
