// Refusal codes: every code, the command families that send it, and the text that stays beside
// it. Each case drives a real command of its family into the refusal through the road. A
// feature's cases are its own tests' (<feature>_refusal_cases.hpp), gathered here so that the
// whole table of codes is checked over every family at once.
#include "ai_refusal_cases.hpp"
#include "capture_refusal_cases.hpp"
#include "convert_refusal_cases.hpp"
#include "cull_refusal_cases.hpp"
#include "dorsk_final_support.hpp"
#include "dorsk_refusal_cases.hpp"
#include "drive_refusal_cases.hpp"
#include "families_support.hpp"
#include "library_commands_support.hpp"
#include "refusal_cases_support.hpp"

#include "road/commands_table.hpp"
#include "road/refusal.hpp"

#include "ai/feature.hpp"
#include "cull/feature.hpp"
#include "dorsk/feature.hpp"
#include "dorsk/refusals.hpp"
#include "drive/feature.hpp"
#include "library/applock.hpp"
#include "library/library_registry.hpp"
#include "web-host/families.hpp"
#include "web-host/features.hpp"
#include "web-host/page_protocol.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::testing;
using namespace kesta::app::testing::refusals;
namespace fs = std::filesystem;

// Named, not anonymous: test sources are compiled in batches.
namespace refusal_codes {

constexpr std::string_view kJpegOptions =
    R"({"format":"jpeg","quality":80,"keepMetadata":false,"stripGps":false})";
constexpr std::string_view kHugeSheet =
    R"({"layout":"grid","columns":1,"gap":0,"cellEdge":20000,"format":"png"})";
constexpr std::string_view kGridSheet = R"({"layout":"grid","format":"png"})";

// A road of its own with every family, as the transports register them; its Dorsk feature.
dorsk::DorskFeature* compose_every_family(Road& road) {
    auto registered = kesta::app::testing::register_families(road);
    EXPECT_TRUE(registered) << registered.error();
    return registered ? compose_features(road.app).dorsk.get() : nullptr;
}

} // namespace refusal_codes

using namespace refusal_codes;

// One row per (code, family): the command of that family driven into the refusal.
TEST(RefusalCodes, EachFamilySendsTheCodeBesideTheUnchangedText) {
    Road road;
    // The capture below: no capture tool on this desktop until it is given one; the media folder
    // inside the source folder. Composed in place of the product's.
    const auto capture = capture_for_refusals(road);
    const auto& capture_tool = capture.tool;
    (void)compose_features(road.app, FeatureOverrides{.capture = capture.feature});
    ASSERT_TRUE(kesta::app::testing::register_families(road));
    road.app.manage(AppLock::load(road.library.core_lib.dir / "app-lock.json"));
    const fs::path dest = road.library.core_lib.dir / "out";
    fs::create_directories(dest);
    const auto a = road.library.add_item({.name = "a.jpg"});
    const auto b = road.library.add_item({.name = "b.jpg"});
    const auto hidden = road.library.add_item({.name = "c.jpg"});
    const auto locked_vfolder = road.library.lock_in_vfolder({hidden});
    const std::string ha = std::to_string(a), hh = std::to_string(hidden);
    const std::string item_missing = "không tìm thấy ảnh";

    std::ofstream(dest / "file.txt") << "x";
    std::vector<RefusalCase> cases{
        // lib_switched: any library-bound command of any family, before its work.
        {RefusalCode::lib_switched, "set_rating", "{" + kOtherLib + R"(,"id":)" + ha + R"(,"rating":2})",
         kSwitched},
        {RefusalCode::lib_switched, "add_tags", R"({"lib":"","ids":[)" + ha + R"(],"tags":["A"]})",
         kSwitched},
        {RefusalCode::lib_switched, "read_develop_settings", "{" + kOtherLib + R"(,"id":)" + ha + "}",
         kSwitched},
        // not_found: an unknown item, and one behind a closed folder lock, in either text.
        {RefusalCode::not_found, "set_rating", road.with_lib(R"("id":999,"rating":2)"),
         "not found: item 999"},
        {RefusalCode::not_found, "set_title", road.with_lib(R"("id":)" + hh + R"(,"title":"x")"),
         "not found: item " + hh},
        {RefusalCode::not_found, "get_meta", R"({"id":999})", item_missing},
        {RefusalCode::not_found, "open_item_window", road.with_lib(R"("id":424242)"),
         "not found: item 424242"},
        {RefusalCode::not_found, "export_develop_settings",
         road.with_lib(R"("id":9999,"name":"x","dest":)" + path_json(dest)), item_missing},
        // folder_locked: one item of several lies behind a closed lock.
        {RefusalCode::folder_locked, "combine_items",
         road.with_lib(R"("ids":[)" + ha + "," + hh + R"(],"options":)" + std::string(kGridSheet) +
                       R"(,"destDir":)" + path_json(dest)),
         "item " + hh + ": folder locked"},
        // dest_in_source, no_develop, too_large: the export family's refusals.
        {RefusalCode::dest_in_source, "export_conflicts",
         road.with_lib(R"("ids":[)" + ha + R"(],"options":)" + std::string(kJpegOptions) + R"(,"destDir":)" +
                       path_json(road.library.source)),
         "dest-in-source"},
        {RefusalCode::dest_in_source, "export_develop_settings",
         road.with_lib(R"("id":)" + ha + R"(,"name":"x","dest":)" + path_json(road.library.source)),
         "dest-in-source"},
        {RefusalCode::no_develop, "export_develop_settings",
         road.with_lib(R"("id":)" + ha + R"(,"name":"x","dest":)" + path_json(dest)), "no-develop"},
        {RefusalCode::too_large, "combine_items",
         road.with_lib(R"("ids":[)" + ha + "," + std::to_string(b) + R"(],"options":)" +
                       std::string(kHugeSheet) + R"(,"destDir":)" + path_json(dest)),
         "unsupported: combine: result too large, lower the size or the number of pictures"},
        // The application lock's password refusals (before a password is set).
        {RefusalCode::empty_password, "app_lock_enable", R"({"password":"","hint":""})", "empty"},
        {RefusalCode::password_too_long, "app_lock_enable",
         R"({"password":")" + std::string(257, 'a') + R"(","hint":""})", "tooLong"},
        // The store's FolderLocked, by its kind: a structural edit of a closed folder.
        {RefusalCode::folder_locked, "delete_vfolder", R"({"id":)" + std::to_string(locked_vfolder) + "}",
         "invalid argument: folderLocked"},
        // An item whose file is asked for (open, reveal, hand over) but that the library does not show.
        {RefusalCode::not_found, "open_default", road.with_lib(R"("id":)" + hh), item_missing},
        // A transfer into a "folder" that is a file: its destination is offline to it.
        {RefusalCode::transfer_offline, "transfer_items",
         road.with_lib(R"("dest":)" + path_json(dest / "file.txt") + R"(,"ids":[)" + ha +
                       R"(],"moveFiles":false)"),
         "invalid argument: not a folder: " + fs::weakly_canonical(dest / "file.txt").string()},
    };
    // The conversion's: a library switched, a "folder" that is a file.
    for (auto& c : convert_refusal_cases(road, a, dest))
        cases.push_back(std::move(c));
    // Which families send which code; busy (ConvertRefusalCodes) and cancelled have their own tests.
    SentCodes sent{{"busy", {family_of(command_names::convert_start)}}, {"cancelled", {"road"}}};
    expect_refusals(road, cases, sent);
    {
        // same_library: this library merged or added into itself, by its registered name (the
        // command's own check) and through a link (the store's), each text as it was.
        const fs::path link = libraries::libraries_dir(road.state->data_dir) / "Link" / "library.sqlite";
        fs::create_directories(link.parent_path());
        fs::create_symlink(road.ctx->path, link);
        libraries::Registry reg{.current = road.ctx->path,
                                .libraries = {{"Test", road.ctx->path}, {"Link", link}}};
        ASSERT_TRUE(libraries::save(road.state->data_dir, reg).has_value());
        const std::string items = R"(,"scope":{"kind":"items","ids":[)" + ha + "]}}";
        expect_refusal(road.call("merge_library_preview", R"({"path":)" + path_json(link) + "}"),
                       "merge_library_preview", RefusalCode::same_library, "invalid argument: same library");
        expect_refusal(road.call("add_to_other_library", R"({"target":)" + path_json(road.ctx->path) + items),
                       "add_to_other_library", RefusalCode::same_library, "same library");
        expect_refusal(road.call("add_to_other_library", R"({"target":)" + path_json(link) + items),
                       "add_to_other_library", RefusalCode::same_library, "invalid argument: same library");
        sent["same_library"].insert(family_of("add_to_other_library"));
    }
    ASSERT_TRUE(road.call("app_lock_enable", R"({"password":"secret","hint":""})").ok);
    expect_refusal(road.call("app_lock_disable", R"({"password":"nope"})"), "app_lock_disable",
                   RefusalCode::wrong_password, "wrong");
    sent["wrong_password"].insert(family_of("app_lock_disable"));
    // The road's lock gate: any command but the few that pass it, while the application is locked.
    road.app.state<AppLock>()->set_locked(true);
    expect_refusal(road.call("list_tags", "{}"), "list_tags", RefusalCode::app_locked,
                   std::string(kLockedText));
    sent["app_locked"].insert("road");
    road.app.state<AppLock>()->set_locked(false);
    // The features' own, each over its own setup, in turn.
    ai_refusals(road, *compose_features(road.app).ai, sent);
    dorsk_account_refusals(road, compose_features(road.app).dorsk->state(), sent);
    drive_sign_in_refusals(road, compose_features(road.app).drive->state(), sent);
    dorsk_final_refusals(compose_every_family, sent);
    cull_run_refusals(road, *compose_features(road.app).cull->shared_state(), sent);
    drive_upload_refusals(road, a, sent);
    drive_service_refusals(road, compose_features(road.app).drive->state(), sent);
    {
        // Drive's upload of a Dorsk album's finished photos, one of them in a subfolder Drive
        // cannot take, on a paired road of its own.
        FinalRig rig;
        ASSERT_TRUE(kesta::app::testing::register_families(rig.dorsk.road));
        rig.final_jpeg("x\x01/a.jpg", 40, 30);
        drive_finals_refusals(rig.dorsk.road, compose_features(rig.dorsk.road.app).drive->state(), rig.album,
                              "x\x01", sent);
    }
    capture_refusals(road, *capture_tool, sent);
    cull_pack_refusals(road, *compose_features(road.app).cull->shared_state(), sent);
    dorsk_album_refusals(compose_every_family, sent);
    // Codes the page knows that no command sends: a send the page itself holds back while an
    // earlier one of the album is still running.
    const std::set<std::string_view> no_sender{"dorsk_final_pending",
                                               // an upload request the job could not read: the
                                               // command's own checks refuse each such request first
                                               "drive_bad_input",
                                               // the chooser's folder listing, a route of serve mode
                                               // (ServePage.FolderListingRefusals)
                                               "no_such_folder", "not_readable", "not_absolute",
                                               // a read-only, refused or full destination, from its
                                               // error number (TransferCommand.RefusalCodesComeFromTheKind)
                                               "transfer_read_only", "transfer_denied", "transfer_full"};
    // Every code the page knows: the road's table and the features' own.
    const auto codes = road.router.codes();
    ASSERT_TRUE(codes) << codes.error();
    for (const Code& c : *codes)
        EXPECT_TRUE(sent.contains(c.name()) || no_sender.contains(c.name()))
            << c.name() << " is sent by no case";
    const std::map<std::string_view, std::set<std::string>> expected{
        {"lib_switched", {"items", "tags", "library", "convert", "cull"}},
        {"not_found", {"items", "actions", "library", "dorsk"}},
        {"folder_locked", {"library", "tags"}},
        {"dest_in_source", {"library"}},
        {"no_develop", {"library"}},
        {"too_large", {"library"}},
        {"wrong_password", {"locks"}},
        {"empty_password", {"locks"}},
        {"password_too_long", {"locks"}},
        {"busy", {"convert"}},
        {"cancelled", {"road"}},
        {"ai_server_missing", {"ai"}},
        {"ai_app_temporary", {"ai"}},
        {"ai_config_broken", {"ai"}},
        {"dorsk_busy", {"dorsk"}},
        {"dorsk_invite_used", {"dorsk"}},
        {"dorsk_invite_invalid", {"dorsk"}},
        {"dorsk_invite_expired", {"dorsk"}},
        {"dorsk_invite_revoked", {"dorsk"}},
        {"dorsk_pair_rate_limited", {"dorsk"}},
        {"dorsk_pair_name", {"dorsk"}},
        {"dorsk_pair_keychain", {"dorsk"}},
        {"dorsk_final_approved", {"dorsk"}},
        {"dorsk_final_nothing", {"dorsk"}},
        {"dorsk_final_not_ready", {"dorsk"}},
        {"dorsk_final_not_approved", {"dorsk"}},
        {"dorsk_final_no_evidence", {"dorsk"}},
        {"drive_auth_busy", {"drive"}},
        {"drive_busy", {"drive"}},
        {"cull_busy", {"cull"}},
        {"cull_pack_missing", {"cull"}},
        {"cull_pack_damaged", {"cull"}},
        {"cull_helper_failed", {"cull"}},
        {"cull_failed", {"cull"}},
        {"drive_empty_name", {"drive"}},
        {"drive_bad_name", {"drive"}},
        {"drive_no_photos", {"drive"}},
        {"drive_no_emails", {"drive"}},
        {"drive_bad_email", {"drive"}},
        {"drive_not_signed_in", {"drive"}},
        {"drive_bad_subfolder", {"drive"}},
        {"drive_bad_reply", {"drive"}},
        {"drive_http", {"drive"}},
        {"drive_network", {"drive"}},
        {"drive_sign_in_expired", {"drive"}},
        {"drive_auth_refused", {"drive"}},
        {"drive_auth_timeout", {"drive"}},
        {"drive_nothing_to_resume", {"drive"}},
        {"drive_file_gone", {"drive"}},
        {"drive_nothing_sent", {"drive"}},
        {"drive_resume_library", {"drive"}},
        {"capture_unsupported", {"capture"}},
        {"capture_overlap", {"capture"}},
        {"cull_pack_busy", {"cull"}},
        {"cull_pack_failed", {"cull"}},
        {"cull_pack_offline", {"cull"}},
        {"cull_unsupported", {"cull"}},
        {"dorsk_not_paired", {"dorsk"}},
        {"dorsk_not_created", {"dorsk"}},
        {"dorsk_untrusted_url", {"dorsk"}},
        {"dorsk_bad_request", {"dorsk"}},
        {"dorsk_bad_title", {"dorsk"}},
        {"dorsk_title_hidden", {"dorsk"}},
        {"dorsk_no_photos", {"dorsk"}},
        {"dorsk_too_many", {"dorsk"}},
        {"dorsk_bad_code", {"dorsk"}},
        {"dorsk_code_missing", {"dorsk"}},
        {"dorsk_bad_rule", {"dorsk"}},
        {"dorsk_bad_package", {"dorsk"}},
        {"dorsk_bad_tags", {"dorsk"}},
        {"dorsk_bad_welcome", {"dorsk"}},
        {"dorsk_server_moved", {"dorsk"}},
        {"dorsk_server_moved_bad", {"dorsk"}},
        {"dorsk_maintenance", {"dorsk"}},
        {"dorsk_trim_no_tag", {"dorsk"}},
        {"dorsk_print_limit", {"dorsk"}},
        {"dorsk_quota_albums", {"dorsk"}},
        {"dorsk_quota_bytes", {"dorsk"}},
        {"dorsk_quota_studio", {"dorsk"}},
        {"dorsk_unreachable", {"dorsk"}},
        {"dorsk_server_error", {"dorsk"}},
        {"dorsk_too_large", {"dorsk"}},
        {"dorsk_service_refused", {"dorsk"}},
        {"dorsk_bad_reply", {"dorsk"}},
        {"keyring_locked", {"dorsk"}},
        {"keyring_missing", {"dorsk"}},
        {"keyring_no_default", {"dorsk"}},
        {"keyring_failed", {"dorsk"}},
        {"not_a_folder", {"convert"}},
        {"app_locked", {"road"}},
        {"transfer_offline", {"library"}},
        {"same_library", {"library"}},
    };
    EXPECT_EQ(sent, expected);

    // Failures the page does not tell apart keep today's shape: no code.
    for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
             {"set_rating", road.with_lib(R"("id":1)")},
             {"no_such_command", "{}"},
             {"export_conflicts",
              road.with_lib(R"("ids":[)" + ha + R"(],"options":)" + std::string(kJpegOptions) +
                            R"(,"destDir":)" + path_json(dest / "missing"))}}) {
        Reply r = road.call(command, args);
        EXPECT_FALSE(r.ok) << command;
        EXPECT_FALSE(r.code.has_value()) << command << ": " << json::to_json(r.body).value();
    }
}

// cancelled: a call whose job is dropped unanswered (a queue emptied at the exit) answers
// "task: cancelled" with its code.
TEST(RefusalCodes, ADroppedCallIsCancelled) {
    std::optional<Reply> got;
    {
        Responder dropped([&got](Reply r) { got = std::move(r); });
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(*got->body.as_string(), "task: cancelled");
    ASSERT_TRUE(got->code);
    EXPECT_EQ(code_name(*got->code), "cancelled");
}

// The codes are lower_snake_case and unique, the road's and the features' alike, and a code comes
// only from the code that refuses: a plain failure whose text happens to read like a refusal has
// none.
TEST(RefusalCodes, CodesComeFromTheRefusalNeverFromItsText) {
    Road road;
    ASSERT_TRUE(kesta::app::testing::register_families(road));
    const auto codes = road.router.codes();
    ASSERT_TRUE(codes) << codes.error();
    EXPECT_GT(codes->size(), code_rows.size()) << "the features' own codes are gathered too";
    std::set<std::string_view> names;
    for (const Code& c : *codes) {
        for (char ch : c.name())
            EXPECT_TRUE((ch >= 'a' && ch <= 'z') || ch == '_') << c.name();
        EXPECT_TRUE(names.insert(c.name()).second) << c.name() << " twice";
    }
    for (const auto& row : code_rows)
        EXPECT_EQ(code_row(row.code).name, row.name);
    const auto reply = [](auto answer) {
        std::optional<Reply> got;
        Responder r([&got](Reply x) { got = std::move(x); });
        answer(r);
        return *got;
    };
    for (const Code& c : *codes) {
        if (c.text().empty())
            continue;
        const Reply plain = reply([&](Responder& r) { r.error_text(c.text()); });
        EXPECT_FALSE(plain.code.has_value()) << c.text();
        const Reply refused = reply([&](Responder& r) { r.refuse(c); });
        ASSERT_TRUE(refused.code.has_value());
        EXPECT_EQ(*refused.code, c);
        EXPECT_EQ(*refused.body.as_string(), c.text());
    }
    // A job's failure: a Failure keeps its code, the store's NotFound is not_found by its kind,
    // a text is a text.
    const Reply failed =
        reply([](Responder& r) { answer(r, Result<int, Failure>(fail(Failure::of(dorsk_codes::busy)))); });
    EXPECT_EQ(failed.code, dorsk_codes::busy);
    EXPECT_EQ(*failed.body.as_string(), "dorsk-busy");
    const Reply missing = reply([](Responder& r) {
        answer(r, Result<int, core::CoreError>(fail(core::CoreError::not_found("item 7"))));
    });
    EXPECT_EQ(missing.code, RefusalCode::not_found);
    const Reply text =
        reply([](Responder& r) { answer(r, Result<int, std::string>(fail(std::string("busy")))); });
    EXPECT_FALSE(text.code.has_value());
}

// Both transports write the same envelope: the code beside the error, never in place of it.
TEST(RefusalCodes, TheEnvelopeCarriesTheCodeBesideTheText) {
    const auto write = [](Reply r) { return json::write_value(envelope(std::move(r))); };
    EXPECT_EQ(write(Reply{false, json::Value("busy"), RefusalCode::busy}),
              R"({"code":"busy","error":"busy","ok":false})");
    EXPECT_EQ(write(Reply{false, json::Value("no")}), R"({"error":"no","ok":false})");
    EXPECT_EQ(write(Reply{true, json::Value(3)}), R"({"ok":true,"value":3})");
}
