// The item information commands through the command road over a real library: the sidebar counts,
// the item detail with its palette computed once from the cached thumbnail, the camera facts of
// files tagged by exiftool, the font names, and items in a closed virtual-folder lock or a failed
// lock check answered as unknown by every command addressed by an item id.
#include "commands/item_info.hpp"
#include "commands/query.hpp"

#include "family_context.hpp"
#include "json_support.hpp"
#include "library_commands_support.hpp"

#include "kesta/base/testing/paths.hpp"
#include "kesta/decode/dispatch.hpp"
#include "kesta/wire/command_records.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// fontconfig 2.14 leaks a piece of its configuration while parsing its config files, once per
// process, when font_info asks which fonts are installed; nothing of ours is involved.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::error_of;
using kesta::app::testing::exiftool;
using kesta::app::testing::J;
using kesta::app::testing::kNotFound;
using kesta::app::testing::Road;
namespace fs = std::filesystem;

namespace {

std::string json_text(const json::Value& v) {
    return json::to_json(v).value_or("<unwritable>");
}

// Runs a fixture tool; a failure is a test failure.
void sh(const std::string& cmd) {
    ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd;
}

// The fonts of our fixture script, made once per test program (fontTools is slow to start).
const fs::path& fixture_fonts() {
    static kesta::TempDir dir("kesta-item-fonts");
    static bool made = [] {
        const fs::path script = fs::path(KESTA_SOURCE_DIR) / "tests" / "fixtures" / "make_fonts.py";
        sh("/usr/bin/python3 '" + script.string() + "' '" + dir.path().string() + "'");
        return true;
    }();
    (void)made;
    return dir.path();
}

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The road with a thumbnail cache and the item information and query commands.
struct InfoRoad : Road {
    InfoRoad() : Road(false) {
        AppState::Parts parts;
        parts.data_dir = library.core_lib.dir.path();
        parts.current = ctx;
        auto cache = decode::ThumbCache::open(thumbs_dir());
        EXPECT_TRUE(cache.has_value());
        parts.thumbs = std::move(*cache);
        parts.thumbs->set_decoder(
            [this](const std::string& path, std::uint32_t side, decode::PreviewMode mode) {
                decodes.push_back(fs::path(path).filename().string());
                return decode::decode_preview(path, side, mode);
            });
        state = std::make_shared<AppState>(std::move(parts));
        app.manage(state);
        EXPECT_TRUE(register_item_info_commands(router, kesta::app::testing::family_context(*this)));
        EXPECT_TRUE(register_query_commands(router, kesta::app::testing::family_context(*this)));
    }

    fs::path thumbs_dir() const { return library.core_lib.dir / "thumbs"; }

    // The files the thumbnail cache decoded, in order (calls of one test run one at a time).
    std::vector<std::string> decodes;

    // The thumbnail entries with their modification times.
    std::map<fs::path, fs::file_time_type> thumbnails() const {
        std::map<fs::path, fs::file_time_type> out;
        for (const auto& e : fs::recursive_directory_iterator(thumbs_dir()))
            if (e.is_regular_file() && e.path().extension() == ".jpg")
                out.emplace(e.path(), e.last_write_time());
        return out;
    }

    // An item whose file is replaced by `file` (or left as the builder's grey JPEG).
    std::int64_t add(const std::string& name, const fs::path& file = {}, core::testing::ItemSpec spec = {}) {
        spec.name = name;
        const auto id = library.add_item(spec);
        if (!file.empty())
            fs::copy_file(file, path_of(id), fs::copy_options::overwrite_existing);
        return id;
    }
    fs::path path_of(std::int64_t id) const {
        auto d = ctx->lib->listing().item_detail(id);
        EXPECT_TRUE(d && *d) << id;
        return d && *d ? fs::path((*d)->item.path) : fs::path();
    }
    std::string palette_json(std::int64_t id) { return library.text("palette_json", id); }

    json::Value ok(std::string_view name, std::string_view args) {
        Reply r = call(name, args);
        EXPECT_TRUE(r.ok) << name << " " << args << ": " << (r.ok ? "" : error_of(r));
        return r.body;
    }
    std::string err(std::string_view name, std::string_view args) { return error_of(call(name, args)); }
    static std::string id_arg(std::int64_t id) { return R"({"id":)" + std::to_string(id) + "}"; }
};

TEST(ItemInfo, SidebarCountsSixNumbersInOrder) {
    // The record's own key order.
    EXPECT_EQ(json::to_json(core::SidebarCounts{1, 2, 3, 4, 5, 6}).value_or(""),
              R"({"all":1,"uncategorized":2,"untagged":3,"recentlyUsed":4,"trash":5,"tags":6})");

    InfoRoad road;
    EXPECT_EQ(road.ok("sidebar_counts", "{}"),
              J(R"({"all":0,"uncategorized":0,"untagged":0,"recentlyUsed":0,"trash":0,"tags":0})"));

    road.add("a.jpg");
    road.add("b.jpg", {}, {.trashed_at_ms = 5});
    // The interface's `lib` is ignored, whatever it names.
    EXPECT_EQ(road.ok("sidebar_counts", R"({"lib":"elsewhere"})"),
              J(R"({"all":1,"uncategorized":1,"untagged":1,"recentlyUsed":0,"trash":1,"tags":0})"));
}

TEST(ItemInfo, ItemDetailComputesThePaletteOnceFromTheThumbnail) {
    InfoRoad road;
    // Larger than the thumbnail, so the cache keeps an entry of its own.
    const auto id = road.add("grey.jpg");
    kesta::app::testing::write_jpeg(road.path_of(id), 600, 400);
    ASSERT_EQ(road.palette_json(id), "<null>");

    const json::Value first = road.ok("item_detail", InfoRoad::id_arg(id));
    std::vector<std::string> keys;
    for (const auto& [k, v] : *first.as_object())
        keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"createdMs", "exif", "item", "note", "palette", "primary",
                                              "tags", "url", "vfolders", "viewedAtMs"}));
    const auto* palette = first.find("palette")->as_array();
    ASSERT_EQ(palette->size(), 1u) << json_text(first);
    EXPECT_EQ(json_text(*(*palette)[0].find("rgb")), "[128,128,128]");
    EXPECT_NE(road.palette_json(id), "<null>");
    EXPECT_NE(road.palette_json(id), "[]");

    const auto made = road.thumbnails();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(road.decodes, std::vector<std::string>{"grey.jpg"});
    // The second call answers the stored colours without touching the cache.
    const json::Value second = road.ok("item_detail", InfoRoad::id_arg(id));
    EXPECT_EQ(json_text(*second.find("palette")), json_text(*first.find("palette")));
    EXPECT_EQ(road.thumbnails(), made);
    EXPECT_EQ(road.decodes.size(), 1u);
}

TEST(ItemInfo, ItemDetailWithoutAPalette) {
    InfoRoad road;
    kesta::TempDir tmp("kesta-item-info");
    const fs::path mp3 = tmp / "tone.mp3";
    sh("ffmpeg -nostdin -v error -y -f lavfi -i sine=d=1 '" + mp3.string() + "'");
    const fs::path junk = tmp / "junk.jpg";
    std::ofstream(junk) << "not a picture";
    const fs::path big = tmp / "big.jpg";
    kesta::app::testing::write_jpeg(big, 600, 400);

    struct Case {
        const char* what;
        std::int64_t id;
    };
    const Case cases[] = {
        {"audio", road.add("tone.mp3", mp3)},
        {"font", road.add("sans.ttf", kDejaVu)},
        {"missing", road.add("gone.jpg", big, {.missing = true})},
        {"no thumbnail", road.add("junk.jpg", junk)},
    };
    for (const auto& c : cases) {
        const json::Value d = road.ok("item_detail", InfoRoad::id_arg(c.id));
        EXPECT_EQ(json_text(*d.find("palette")), "[]") << c.what;
        EXPECT_EQ(road.palette_json(c.id), "<null>") << c.what;
    }
    // Only the broken picture was tried; nothing was made for any of them.
    EXPECT_EQ(road.decodes, std::vector<std::string>{"junk.jpg"});
    EXPECT_TRUE(road.thumbnails().empty());

    // A palette that could not be computed is tried again on the next call.
    const auto repaired = cases[3].id;
    kesta::app::testing::write_jpeg(road.path_of(repaired), 16, 16);
    const json::Value d = road.ok("item_detail", InfoRoad::id_arg(repaired));
    EXPECT_EQ(d.find("palette")->as_array()->size(), 1u) << json_text(d);

    // No such item.
    EXPECT_TRUE(road.ok("item_detail", InfoRoad::id_arg(999)).is_null());
    EXPECT_TRUE(road.ok("font_info", InfoRoad::id_arg(999)).is_null());
    EXPECT_EQ(road.err("get_meta", InfoRoad::id_arg(999)), kNotFound);
    // A missing or non-integer id is the frame's argument error.
    EXPECT_EQ(road.err("item_detail", "{}"),
              "invalid args `id` for command `item_detail`: command item_detail missing required key id");
    EXPECT_EQ(road.err("get_meta", R"({"id":"7"})"),
              R"(invalid args `id` for command `get_meta`: invalid type: string "7", expected i64)");
}

TEST(ItemInfo, GetMetaReadsTheFileHeaders) {
    InfoRoad road;
    kesta::TempDir tmp("kesta-item-meta");
    struct Case {
        const char* name;
        std::string tags;
        std::string key;
        std::string expected; // the key's value as JSON
    };
    const Case cases[] = {
        {"zoned.jpg", "'-DateTimeOriginal=2024:05:06 07:08:09' -OffsetTimeOriginal=+07:00", "dateTaken",
         R"("2024-05-06T07:08:09+07:00")"},
        {"plain.jpg", "'-ModifyDate=2019:12:31 23:59:58'", "dateTaken", R"("2019-12-31T23:59:58")"},
        {"unset.jpg", "'-DateTimeOriginal#=0000:00:00 00:00:00'", "dateTaken", "null"},
        {"fast.jpg", "-ExposureTime=1/250", "shutter", R"("1/250")"},
        {"two.jpg", "-ExposureTime=2", "shutter", R"("2s")"},
        {"half.jpg", "-ExposureTime=0.5", "shutter", R"("0.5s")"},
        {"third.jpg", "-ExposureTime=1/3", "shutter", R"("0.3s")"},
        {"lens.jpg", "-FNumber=2.8 -FocalLength=35.04 -ISO=400", "iso", "400"},
    };
    std::map<std::string, std::int64_t> ids;
    for (const auto& c : cases) {
        const fs::path f = tmp / c.name;
        kesta::app::testing::write_jpeg(f, 8, 8);
        exiftool(c.tags, f);
        ids[c.name] = road.add(c.name, f);
    }
    for (const auto& c : cases) {
        const json::Value m = road.ok("get_meta", InfoRoad::id_arg(ids[c.name]));
        EXPECT_EQ(json_text(*m.find(c.key)), c.expected) << c.name << ": " << json_text(m);
    }
    // The whole record, floats to the nearest tenth as the record carries them.
    wire::ItemMeta lens;
    lens.width = lens.height = 8;
    lens.iso = 400;
    lens.aperture = 2.8f;
    lens.focal_length = 35.0f;
    EXPECT_EQ(road.ok("get_meta", InfoRoad::id_arg(ids["lens.jpg"])),
              json::to_value(lens).value_or(json::Value()));

    // A quarter turn: read_meta exchanges the sides once, the command never again.
    const fs::path turned = tmp / "turned.jpg";
    kesta::app::testing::write_jpeg(turned, 64, 48);
    exiftool("-Orientation#=6", turned);
    const json::Value m = road.ok("get_meta", InfoRoad::id_arg(road.add("turned.jpg", turned)));
    EXPECT_EQ(json_text(*m.find("width")), "48");
    EXPECT_EQ(json_text(*m.find("height")), "64");
    EXPECT_EQ(json_text(*m.find("orientation")), "6");

    // A file that cannot be read answers the decoder's text.
    const auto gone = road.add("gone.jpg");
    fs::remove(road.path_of(gone));
    EXPECT_TRUE(road.err("get_meta", InfoRoad::id_arg(gone)).starts_with("io: "))
        << road.err("get_meta", InfoRoad::id_arg(gone));

    // taken_dates answers through the same step, one entry per id in order.
    const auto zoned = ids["zoned.jpg"];
    EXPECT_EQ(json_text(road.ok("taken_dates", R"({"ids":[)" + std::to_string(zoned) + ",999," +
                                                   std::to_string(zoned) + "]}")),
              R"(["2024-05-06T07:08:09+07:00",null,"2024-05-06T07:08:09+07:00"])");
    EXPECT_EQ(json_text(road.ok("taken_dates", R"({"ids":[]})")), "[]");
}

TEST(ItemInfo, FontInfoNamesAndCoverage) {
    InfoRoad road;
    const auto full = road.add("sans.ttf", kDejaVu);
    const auto latin = road.add("latin.ttf", fixture_fonts() / "latin.ttf");
    kesta::TempDir tmp("kesta-item-font");
    std::ofstream(tmp / "tiny.ttf") << "0123456789";
    const auto tiny = road.add("tiny.ttf", tmp / "tiny.ttf");

    const json::Value f = road.ok("font_info", InfoRoad::id_arg(full));
    EXPECT_EQ(json_text(*f.find("family")), R"("DejaVu Sans")");
    EXPECT_EQ(json_text(*f.find("postscriptName")), R"("DejaVuSans")");
    EXPECT_EQ(json_text(*f.find("vietnamese")), "true");
    EXPECT_EQ(json_text(*road.ok("font_info", InfoRoad::id_arg(latin)).find("vietnamese")), "false");
    EXPECT_EQ(road.err("font_info", InfoRoad::id_arg(tiny)), "corrupt: font: empty or too small");
}

TEST(ItemInfo, LockedItemsAreUnknownToEveryCommand) {
    InfoRoad road;
    const fs::path dated = road.library.core_lib.dir / "dated.jpg";
    kesta::app::testing::write_jpeg(dated, 8, 8);
    exiftool("'-DateTimeOriginal=2024:05:06 07:08:09'", dated);
    const auto picture = road.add("dated.jpg", dated);
    const auto font = road.add("sans.ttf", kDejaVu);
    const auto open = road.add("open.jpg", dated);

    auto expect_hidden = [&](const char* why) {
        for (auto id : {picture, font}) {
            EXPECT_TRUE(road.ok("item_detail", InfoRoad::id_arg(id)).is_null()) << why;
            EXPECT_TRUE(road.ok("font_info", InfoRoad::id_arg(id)).is_null()) << why;
            EXPECT_EQ(road.err("get_meta", InfoRoad::id_arg(id)), kNotFound) << why;
        }
        EXPECT_EQ(json_text(road.ok("taken_dates", R"({"ids":[)" + std::to_string(picture) + "]}")), "[null]")
            << why;
    };

    road.library.lock_in_vfolder({picture, font});
    expect_hidden("closed lock");
    EXPECT_EQ(road.palette_json(picture), "<null>");
    EXPECT_TRUE(road.thumbnails().empty());
    EXPECT_EQ(json_text(road.ok("taken_dates", R"({"ids":[)" + std::to_string(open) + "]}")),
              R"(["2024-05-06T07:08:09"])");

    // A lock check that fails answers exactly as a closed lock, never with an error text.
    road.library.core_lib.exec("ALTER TABLE vfolder_items RENAME TO vfolder_items_gone");
    ASSERT_FALSE(road.ctx->lib->locks().item_locked(open));
    for (auto id : {open}) {
        EXPECT_TRUE(road.ok("item_detail", InfoRoad::id_arg(id)).is_null());
        EXPECT_TRUE(road.ok("font_info", InfoRoad::id_arg(id)).is_null());
        EXPECT_EQ(road.err("get_meta", InfoRoad::id_arg(id)), kNotFound);
    }
    expect_hidden("failed check");
}

} // namespace
