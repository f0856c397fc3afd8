#pragma once
// What the finished-photo tests share: a paired road whose library holds one published album that
// also lives at the fake service, a source photo under "Wedding/", and finished files written into
// "Wedding/Hoàn thiện/" with their items as a scan would have stored them.
#include "dorsk_support.hpp"

#include "kesta/cloud/dorsk_command_records.hpp"
#include "kesta/cloud/dorsk_records.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/dorsk/store.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app::testing {

// The finished files' modification time: long settled when a send scans them.
inline constexpr std::int64_t kFinalsAt = 1'700'000'000'000;

// One page of the review log as the service sends it: `n` client reviews with ids from `first`.
inline std::string final_log_page(std::int64_t first, int n, bool more) {
    std::string items;
    for (int i = 0; i < n; ++i)
        items += fmt::format(R"({}{{"id":{},"at":{},"kind":"final.review","by":{{"type":"client"}}}})",
                             i ? "," : "", first + i, 1000 + first + i);
    return fmt::format(R"({{"items":[{}],"more":{}}})", items, more ? "true" : "false");
}

// Twelve full pages that always say there is more, their ids always growing.
inline std::vector<std::string> endless_log_pages(int per_page) {
    std::vector<std::string> out;
    for (int p = 0; p < 12; ++p)
        out.push_back(final_log_page(1 + p * per_page, per_page, true));
    return out;
}

// Pages the service answers in turn, how many requests reading the log makes of them and how many
// entries it keeps.
struct LogPagesCase {
    std::vector<std::string> pages;
    std::size_t requests, entries;
    std::string why;
};

struct FinalRig {
    DorskRoad dorsk{true};
    std::string remote;
    std::int64_t album = 0;

    explicit FinalRig(std::string settings = R"({"kesta":{}})") {
        cloud::AlbumInput in;
        in.title = "Cưới";
        in.selection_rule = cloud::SelectionRule{"any", std::nullopt, std::nullopt};
        in.package = cloud::Package{std::nullopt, 0, "VND", {}, std::nullopt};
        in.permissions = cloud::Permissions{true, {}, false, false, false, "off"};
        in.theme = "gray";
        auto made = dorsk.client().create_album(in);
        EXPECT_TRUE(made) << (made ? "" : made.error().display_text());
        remote = made ? made->id : "alb-none";
        album = add_album(settings, remote);
        // The album's smart-folder group, as album creation leaves it.
        EXPECT_TRUE(core::dorsk::dorsk_ensure_smart_folders(lib(), album, "Đã chọn", "In", "Ghi chú")
                        .value_or(std::nullopt));
        auto src = source("Wedding/IMG_0001.CR3", "raw");
        auto w = core::LibraryTesting::writer(lib());
        EXPECT_TRUE(
            w->execute("INSERT INTO dorsk_photos(album_id, item_id, quick_hash, file_name, sort_order, "
                       "updated_ms) VALUES(?, ?, 'qh', 'IMG_0001.CR3', 0, 0)",
                       album, src));
    }

    core::Library& lib() { return *dorsk.road.library.core_lib.lib; }
    core::testing::TestLibrary& core_lib() { return dorsk.road.library.core_lib; }
    std::filesystem::path top() const { return dorsk.road.library.source; }
    fakes::FakeDorsk& fake() { return dorsk.fake; }

    std::string log_route() const { return "/studio/albums/" + remote + "/final/log"; }
    // The service answers the log's next requests with these pages, in order.
    void script_log(const std::vector<std::string>& pages) {
        for (const auto& p : pages)
            fake().script("GET", log_route(), fakes::Answer::json(200, p));
    }
    // The requests so far whose path ends with `suffix`.
    std::vector<fakes::LoggedRequest> requests_to(std::string_view suffix) {
        std::vector<fakes::LoggedRequest> out;
        for (auto& r : fake().log())
            if (r.path.ends_with(suffix))
                out.push_back(std::move(r));
        return out;
    }

    std::int64_t add_album(const std::string& settings, std::optional<std::string> remote_id) {
        auto w = core::LibraryTesting::writer(lib());
        auto r = w->execute("INSERT INTO dorsk_albums(server_url, title, settings_json, status, remote_id, "
                            "created_ms) VALUES(?, 'Cưới', ?, 'published', ?, 1)",
                            dorsk.fake.base(), settings, remote_id);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        return w->last_insert_rowid();
    }

    // Any file with its item, the item's size and time as on disk.
    std::int64_t source(const std::string& rel, const std::string& content, std::int64_t at_ms = kFinalsAt) {
        const auto p = top() / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return item_for(rel, at_ms);
    }
    // A w×h JPEG at "Wedding/Hoàn thiện/{rel}".
    std::int64_t final_jpeg(const std::string& rel, int w, int h, std::int64_t at_ms = kFinalsAt) {
        write_jpeg(top() / final_rel(rel), w, h);
        return item_for(final_rel(rel), at_ms);
    }
    std::int64_t final_bytes(const std::string& rel, const std::string& content,
                             std::int64_t at_ms = kFinalsAt) {
        return source(final_rel(rel), content, at_ms);
    }
    // New content for a final that is already an item, stored as a rescan would store it.
    void rewrite_final(std::int64_t item, const std::string& rel, int w, int h) {
        write_jpeg(top() / final_rel(rel), w, h);
        set_time(final_rel(rel), kFinalsAt + 5000);
        core_lib().exec(fmt::format("UPDATE items SET size={}, mtime_ms={}, quick_hash=NULL WHERE id={}",
                                    std::filesystem::file_size(top() / final_rel(rel)), kFinalsAt + 5000,
                                    item));
    }
    static std::string final_rel(const std::string& rel) { return "Wedding/Hoàn thiện/" + rel; }

    void set_time(const std::string& rel, std::int64_t at_ms) {
        const timespec t{static_cast<time_t>(at_ms / 1000), static_cast<long>(at_ms % 1000) * 1000000};
        const timespec times[2] = {t, t};
        ASSERT_EQ(::utimensat(AT_FDCWD, (top() / rel).c_str(), times, 0), 0);
    }

    // The library refuses to record sent finals the first `times` tries (negative: always), through
    // a trigger on the write connection that asks a counter of this rig.
    void refuse_recording(int times) {
        refusals_ = times;
        auto w = core::LibraryTesting::writer(lib());
        ASSERT_EQ(sqlite3_create_function(
                      w->get(), "kesta_refuse_recording", 0, SQLITE_UTF8, &refusals_,
                      [](sqlite3_context* ctx, int, sqlite3_value**) {
                          int& left = *static_cast<int*>(sqlite3_user_data(ctx));
                          const bool refuse = left != 0;
                          if (left > 0)
                              --left;
                          sqlite3_result_int(ctx, refuse ? 1 : 0);
                      },
                      nullptr, nullptr),
                  SQLITE_OK);
        ASSERT_TRUE(w->execute_batch("CREATE TEMP TRIGGER refuse_finals_insert BEFORE INSERT ON dorsk_finals "
                                     "WHEN kesta_refuse_recording() "
                                     "BEGIN SELECT RAISE(ABORT, 'recording refused'); END;"
                                     "CREATE TEMP TRIGGER refuse_finals_update BEFORE UPDATE ON dorsk_finals "
                                     "WHEN kesta_refuse_recording() "
                                     "BEGIN SELECT RAISE(ABORT, 'recording refused'); END;"));
    }

    std::vector<std::string> versions() {
        return core_lib().query_texts(fmt::format(
            "SELECT file_key || '=' || version FROM dorsk_finals WHERE album_id={} ORDER BY file_key",
            album));
    }

private:
    std::int64_t item_for(const std::string& rel, std::int64_t at_ms) {
        set_time(rel, at_ms);
        auto w = core::LibraryTesting::writer(lib());
        core::testing::ItemRow row;
        row.folder_id = dorsk.road.library.folder_id;
        row.rel_path = rel;
        row.size = static_cast<std::int64_t>(std::filesystem::file_size(top() / rel));
        row.mtime_ms = at_ms;
        return core::testing::insert_item(*w, row);
    }

    int refusals_ = 0;
};

} // namespace kesta::app::testing
