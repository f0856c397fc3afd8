// Every command addressed by item ids answers for a purged item, an item of a removed source
// folder and an item under a closed virtual-folder lock exactly as for an id the library never
// had: same answer, same refusal, nothing opened or handed to the desktop. The items were listed
// (so the context remembers their files) before they went, as a page would have done, and their
// files stay on disk, as purging and removing a folder leave them.
#include "item_actions/item_actions.hpp"
#include "road/commands_table.hpp"
#include "web-host/families.hpp"

#include "families_support.hpp"
#include "library_commands_support.hpp"

#include "kesta/app/threads.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/new_library.hpp"
#include "library/library_registry.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::ids_json;
using kesta::app::testing::Road;
using kesta::app::testing::write_jpeg;
namespace fs = std::filesystem;

namespace {

using Ids = std::vector<std::int64_t>;

// `text` with every `key` replaced by `value`.
std::string with_arg(std::string text, std::string_view key, const std::string& value) {
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

enum class Gone { Unknown, Purged, RemovedFolder, Locked };
constexpr Gone kGone[] = {Gone::Unknown, Gone::Purged, Gone::RemovedFolder, Gone::Locked};

const char* gone_name(Gone k) {
    switch (k) {
    case Gone::Unknown:
        return "never existed";
    case Gone::Purged:
        return "purged";
    case Gone::RemovedFolder:
        return "removed folder";
    case Gone::Locked:
        return "locked";
    }
    return "?";
}

// Item ids start far above anything an answer counts, so an id in an answer can be told from a
// number by its digits alone.
constexpr std::int64_t kFirstId = 700'000;
constexpr std::int64_t kNeverUsed = 900'000;

// All command families over a library of three kinds of gone items, a registered second library
// and fakes of the desktop and the file readers.
class GoneRoad : public Road {
public:
    GoneRoad()
        : Road(true, true, std::make_shared<RecordingServices>()),
          services_(dynamic_cast<RecordingServices*>(&app.services())) {
        FamilySeams seams;
        seams.desktop = std::make_shared<item_actions::Desktop>(item_actions::Desktop{
            [this](const fs::path&) {
                record("apps_for");
                return std::vector<platform::OpenWithApp>{{"Viewer", "viewer.desktop", true}};
            },
            [this](const fs::path&, std::span<const fs::path>) -> Result<void, std::string> {
                record("launch");
                return {};
            },
            [this](std::span<const fs::path>) -> Result<void, std::string> {
                record("share");
                return {};
            },
            [] { return std::optional<platform::Modifiers>(); }});
        seams.readers = std::make_shared<item_actions::Readers>(
            item_actions::Readers{[this](const fs::path&) -> Result<core::MediaInfo, std::string> {
                                      record("read media");
                                      return core::MediaInfo{};
                                  },
                                  [this](const fs::path&) -> Result<decode::Meta, decode::DecodeError> {
                                      record("read meta");
                                      return decode::Meta{};
                                  }});
        EXPECT_TRUE(kesta::app::testing::register_families(*this, std::move(seams)));

        // The first item gets kFirstId; the rest follow it.
        const std::int64_t first = library.add_item({.name = "keep.jpg"});
        library.core_lib.exec(fmt::format("UPDATE items SET id={} WHERE id={}", kFirstId, first));
        kept = kFirstId;
        library.core_lib.exec("INSERT INTO vfolders(name, created_ms) VALUES('open', 0)");
        open_vfolder = library.core_lib.query_int("SELECT max(id) FROM vfolders");
        dest = library.core_lib.dir / "out";
        fs::create_directories(dest);
        inside = library.source / "moved";
        fs::create_directories(inside);

        ids[Gone::Unknown] = {kNeverUsed + 1, kNeverUsed + 2, kNeverUsed + 3};
        ids[Gone::Purged] = add_three(library.folder_id, library.source);
        const fs::path away = library.core_lib.dir / "away";
        const std::int64_t away_folder = library.core_lib.add_folder(away.string());
        ids[Gone::RemovedFolder] = add_three(away_folder, away);
        ids[Gone::Locked] = add_three(library.folder_id, library.source);

        // Listed first: the context remembers every one of them.
        for (auto kind : kGone)
            for (auto id : ids[kind])
                (void)ctx->known(id);

        library.core_lib.exec("UPDATE items SET trashed_at_ms=1 WHERE id IN " + in_list(ids[Gone::Purged]));
        auto purged = ctx->lib->hashes().purge_items(ids[Gone::Purged]);
        EXPECT_TRUE(purged && purged->first == 3);
        EXPECT_TRUE(ctx->lib->folders().remove_folder(away_folder));
        library.lock_in_vfolder(ids[Gone::Locked]);

        other_file = libraries::libraries_dir(state->data_dir) / "Other" / "library.sqlite";
        EXPECT_TRUE(kesta::core::testing::new_library_file(other_file));
        libraries::Registry reg{.current = ctx->path,
                                .libraries = {{"Test", ctx->path}, {"Other", other_file}}};
        EXPECT_TRUE(libraries::save(state->data_dir, reg).has_value());
    }

    // The answer, then what reached the desktop, with the ids of the call written as #0, #1, #2.
    std::string outcome(std::string_view name, const std::string& args, const Ids& asked) {
        const std::size_t before = services_->calls().size();
        {
            std::lock_guard lk(mu_);
            desktop_.clear();
        }
        std::string text = answer(name, args);
        const auto calls = services_->calls();
        for (std::size_t i = before; i < calls.size(); ++i)
            text += " | " + calls[i].op + " " + json::to_json(calls[i].args).value();
        {
            std::lock_guard lk(mu_);
            for (const auto& d : desktop_)
                text += " | " + d;
        }
        // Each road has a folder of its own.
        text = with_arg(text, library.core_lib.dir.path().string(), "{dir}");
        for (std::size_t i = 0; i < asked.size(); ++i)
            text = std::regex_replace(text, std::regex("\\b" + std::to_string(asked[i]) + "\\b"),
                                      "#" + std::to_string(i));
        return text;
    }

    std::map<Gone, Ids> ids;
    std::int64_t kept = 0;
    std::int64_t open_vfolder = 0;
    fs::path dest;
    fs::path inside; // a folder inside the source folder
    fs::path other_file;

private:
    Ids add_three(std::int64_t folder, const fs::path& root) {
        Ids out;
        for (int i = 0; i < 3; ++i) {
            const std::int64_t id =
                library.core_lib.add_item({.name = fmt::format("p{}.jpg", i), .folder_id = folder});
            const auto rel =
                library.core_lib.query_texts("SELECT rel_path FROM items WHERE id=" + std::to_string(id));
            write_jpeg(root / rel.front(), 8, 8);
            out.push_back(id);
        }
        return out;
    }
    static std::string in_list(const Ids& ids) {
        std::string out = "(";
        for (std::size_t i = 0; i < ids.size(); ++i)
            out += (i ? "," : "") + std::to_string(ids[i]);
        return out + ")";
    }
    void record(std::string what) {
        std::lock_guard lk(mu_);
        desktop_.push_back(std::move(what));
    }

    RecordingServices* services_;
    std::mutex mu_;
    std::vector<std::string> desktop_;
};

std::string json_text(const fs::path& p) {
    return json::to_json(json::Value(p.string())).value();
}

// Each command whose arguments name items. {id} is one id of the kind, {ids} three of them; the
// road fills in the library key ({lib}), the open virtual folder ({vf}), the export folder
// ({dest}), a folder inside the source folder ({inside}) and the other library ({other}).
struct IdCommand {
    std::string_view name;
    const char* args;
    // Its own answer for a closed lock, as the command's description gives it; none: the answer
    // for an id never used.
    const char* locked_answer = nullptr;
};
constexpr IdCommand kIdCommands[] = {
    // One item.
    {"item_detail", R"({"id":{id}})"},
    {"get_meta", R"({"id":{id}})"},
    {"font_info", R"({"id":{id}})"},
    {"list_comments", R"({"itemId":{id}})"},
    {"add_comment", R"({"itemId":{id},"text":"đẹp","rect":null})"},
    {"set_primary_color", R"({"id":{id},"rgb":[10,20,30]})"},
    {"read_develop_settings", R"({"lib":{lib},"id":{id}})"},
    {"open_item_window", R"({"lib":{lib},"id":{id}})", "error: không tìm thấy ảnh"},
    {"open_with_apps", R"({"lib":{lib},"id":{id}})"},
    {"copy_thumbnail", R"({"lib":{lib},"id":{id},"base64":true})"},
    {"set_rating", R"({"lib":{lib},"id":{id},"rating":4})"},
    {"set_label", R"({"lib":{lib},"id":{id},"label":"red"})"},
    {"set_title", R"({"lib":{lib},"id":{id},"title":"Cô dâu"})"},
    {"set_note", R"({"lib":{lib},"id":{id},"note":"ghi chú"})"},
    {"set_url", R"({"lib":{lib},"id":{id},"url":"https://example.com/a"})"},
    {"touch_viewed", R"({"lib":{lib},"id":{id}})"},
    {"open_default", R"({"lib":{lib},"id":{id}})"},
    {"reveal_in_finder", R"({"lib":{lib},"id":{id}})"},
    // Lists of items.
    {"reanalyze_items", R"({"lib":{lib},"ids":{ids}})"},
    {"refresh_thumbnail", R"({"lib":{lib},"ids":{ids}})"},
    {"open_with_app", R"({"lib":{lib},"ids":{ids},"app":"viewer.desktop"})"},
    {"share_items", R"({"lib":{lib},"ids":{ids},"x":0,"y":0})"},
    {"copy_files", R"({"lib":{lib},"ids":{ids}})"},
    {"open_with", R"({"lib":{lib},"ids":{ids},"app":"photoshop"})"},
    {"set_rating_many", R"({"lib":{lib},"ids":{ids},"rating":2})"},
    {"set_label_many", R"({"lib":{lib},"ids":{ids},"label":"blue"})"},
    {"add_tags", R"({"lib":{lib},"ids":{ids},"tags":["cưới"]})"},
    {"remove_tags", R"({"lib":{lib},"ids":{ids},"tags":["cưới"]})"},
    {"add_to_vfolder", R"({"lib":{lib},"id":{vf},"ids":{ids}})"},
    {"remove_from_vfolder", R"({"lib":{lib},"id":{vf},"ids":{ids}})"},
    {"trash_items", R"({"lib":{lib},"ids":{ids}})"},
    {"restore_items", R"({"lib":{lib},"ids":{ids}})"},
    {"purge_items", R"({"lib":{lib},"ids":{ids}})"},
    {"taken_dates", R"({"ids":{ids}})"},
    {"similar_groups", R"({"lib":{lib},"restrict":{ids},"similarity":0.8})"},
    // Lists skip a locked item without a word; an unknown id is "not found" in the report.
    {"transfer_items", R"({"dest":{inside},"ids":{ids},"moveFiles":false})",
     R"({"bytes":0,"done":0,"errors":[],"files":0,"sameFolder":0,"skipped":0})"},
    {"export_conflicts",
     R"({"lib":{lib},"ids":{ids},"options":{"format":"jpeg","quality":80,"keepMetadata":false,"stripGps":false},"destDir":{dest},"rename":null})"},
    {"export_items",
     R"({"lib":{lib},"ids":{ids},"options":{"format":"jpeg","quality":80,"keepMetadata":false,"stripGps":false},"destDir":{dest},"rename":null,"onConflict":null})"},
    {"combine_items",
     R"({"lib":{lib},"ids":{ids},"options":{"layout":"grid","columns":2,"gap":0,"cellEdge":64,"format":"jpeg","quality":90,"fileName":null},"destDir":{dest}})",
     "error: item #0: folder locked"},
    {command_names::convert_start,
     R"({"lib":{lib},"ids":{ids},"options":{"kind":"toJpg"},"dest":{"kind":"beside"},"skipExisting":false})"},
    {"add_to_other_library", R"({"target":{other},"scope":{"kind":"items","ids":{ids}}})"},
    // Queries narrowed to the ids.
    {"query_items", R"({"query":{"scope":{"type":"all"},"filter":{"onlyIds":{ids}}},"offset":0,"limit":10})"},
    {"count_query", R"({"query":{"scope":{"type":"all"},"filter":{"onlyIds":{ids}}}})"},
    {"query_ids", R"({"query":{"scope":{"type":"all"},"filter":{"onlyIds":{ids}}}})"},
    {"filter_counts", R"({"query":{"scope":{"type":"all"},"filter":{"onlyIds":{ids}}},"facet":"color"})"},
};

} // namespace

TEST(GoneItems, EveryIdCommandAnswersAsForAnIdNeverUsed) {
    for (const auto& c : kIdCommands) {
        SCOPED_TRACE(c.name);
        std::string unknown;
        for (auto kind : kGone) {
            // A fresh road per call: a job one call starts must not shape the next answer.
            GoneRoad road;
            ASSERT_TRUE(road.router.registered(c.name));
            const Ids& asked = road.ids[kind];
            std::string args = with_arg(c.args, "{lib}", json_text(road.ctx->key));
            args = with_arg(args, "{vf}", std::to_string(road.open_vfolder));
            args = with_arg(args, "{dest}", json_text(road.dest));
            args = with_arg(args, "{inside}", json_text(road.inside));
            args = with_arg(args, "{other}", json_text(road.other_file));
            args = with_arg(args, "{ids}", ids_json(asked));
            args = with_arg(args, "{id}", std::to_string(asked.front()));
            const std::string got = road.outcome(c.name, args, asked);
            (void)app_threads(road.app).threads().join_until(Deadline::clock::now() +
                                                             std::chrono::minutes(1));
            if (kind == Gone::Unknown)
                unknown = got;
            else if (kind == Gone::Locked && c.locked_answer)
                EXPECT_EQ(got, c.locked_answer);
            else
                EXPECT_EQ(got, unknown) << gone_name(kind);
        }
    }
}

// The bound of id lists holds on the road: none and one id are lists like any other, one more
// than the stated maximum is refused before the command runs.
TEST(GoneItems, IdListsAreBoundedWhereArgumentsAreRead) {
    GoneRoad road;
    EXPECT_EQ(road.answer("trash_items", road.with_lib(R"("ids":[])")), "0");
    EXPECT_EQ(road.answer("trash_items", road.with_lib("\"ids\":[" + std::to_string(road.kept) + "]")), "1");
    json::Array over(json::max_ids + 1, json::Value(road.kept));
    json::Object args{{"lib", json::Value(road.ctx->key)}, {"ids", json::Value(std::move(over))}};
    const Reply r = road.call_value("trash_items", json::Value(std::move(args)));
    EXPECT_EQ(
        kesta::app::testing::error_of(r),
        "invalid args `ids` for command `trash_items`: invalid length 1000001, expected at most 1000000 "
        "ids");
    EXPECT_EQ(road.library.core_lib.query_int("SELECT trashed_at_ms IS NOT NULL FROM items WHERE id=" +
                                              std::to_string(road.kept)),
              1);
}
