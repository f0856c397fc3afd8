// Refusal codes: every code, the command families that send it, and the text that stays beside
// it. Each case drives a real command of its family into the refusal through the road.
#include "convert_support.hpp"
#include "dorsk_final_support.hpp"
#include "dorsk_support.hpp"
#include "families_support.hpp"
#include "library_commands_support.hpp"

#include "road/refusal.hpp"

#include "ai/assistant.hpp"
#include "cull/state.hpp"
#include "cull_support.hpp"
#include "library/applock.hpp"
#include "web-host/families.hpp"
#include "web-host/page_protocol.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::testing;
namespace fs = std::filesystem;

// Named, not anonymous: test sources are compiled in batches.
namespace refusal_codes {

constexpr std::string_view kJpegOptions =
    R"({"format":"jpeg","quality":80,"keepMetadata":false,"stripGps":false})";
constexpr std::string_view kHugeSheet =
    R"({"layout":"grid","columns":1,"gap":0,"cellEdge":20000,"format":"png"})";
constexpr std::string_view kGridSheet = R"({"layout":"grid","format":"png"})";

std::string path_json(const fs::path& p) {
    return json::to_json(json::Value(p.string())).value();
}

// The family of a command, by the road's own table.
std::string family_of(std::string_view command) {
    auto row = find_command(command);
    return row ? std::string(owner_name(commands[*row].owner)) : std::string("<unknown>");
}

void expect_refusal(const Reply& r, std::string_view command, RefusalCode code, const std::string& text) {
    SCOPED_TRACE(std::string(command));
    EXPECT_FALSE(r.ok);
    ASSERT_TRUE(r.body.as_string()) << json::to_json(r.body).value();
    EXPECT_EQ(*r.body.as_string(), text) << "the text stays as it was";
    ASSERT_TRUE(r.code.has_value()) << "no code beside " << text;
    EXPECT_EQ(code_name(*r.code), code_name(code));
}

} // namespace refusal_codes

using namespace refusal_codes;

// One row per (code, family): the command of that family driven into the refusal.
TEST(RefusalCodes, EachFamilySendsTheCodeBesideTheUnchangedText) {
    Road road;
    ASSERT_TRUE(register_command_families(road.router));
    road.app.manage(AppLock::load(road.library.core_lib.dir / "app-lock.json"));
    const fs::path dest = road.library.core_lib.dir / "out";
    fs::create_directories(dest);
    const auto a = road.library.add_item({.name = "a.jpg"});
    const auto b = road.library.add_item({.name = "b.jpg"});
    const auto hidden = road.library.add_item({.name = "c.jpg"});
    const auto locked_vfolder = road.library.lock_in_vfolder({hidden});
    const std::string ha = std::to_string(a), hh = std::to_string(hidden);
    const std::string other_lib = R"("lib":"0000000000000000")";
    const std::string item_missing = "không tìm thấy ảnh";

    struct Case {
        RefusalCode code;
        std::string command;
        std::string args;
        std::string text;
    };
    std::ofstream(dest / "file.txt") << "x";
    const Case cases[] = {
        // lib_switched: any library-bound command of any family, before its work.
        {RefusalCode::lib_switched, "set_rating", "{" + other_lib + R"(,"id":)" + ha + R"(,"rating":2})",
         kSwitched},
        {RefusalCode::lib_switched, "add_tags", R"({"lib":"","ids":[)" + ha + R"(],"tags":["A"]})",
         kSwitched},
        {RefusalCode::lib_switched, "read_develop_settings", "{" + other_lib + R"(,"id":)" + ha + "}",
         kSwitched},
        {RefusalCode::lib_switched, "convert_start",
         "{" + other_lib + R"(,"ids":[)" + ha +
             R"(],"options":{"kind":"compressJpg"},"dest":{"kind":"beside"},"skipExisting":false})",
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
        // A conversion into a "folder" that is a file.
        {RefusalCode::not_a_folder, "convert_start",
         road.with_lib(R"("ids":[)" + ha + R"(],"options":{"kind":"compressJpg"},"dest":{"kind":"folder","path":)" +
                       path_json(dest / "file.txt") + R"(},"skipExisting":false)"),
         "not a folder: " + fs::weakly_canonical(dest / "file.txt").string()},
    };
    // Which families send which code; busy and cancelled have their own tests below.
    std::map<std::string_view, std::set<std::string>> sent{{"busy", {family_of("convert_start")}},
                                                           {"cancelled", {"road"}}};
    for (const auto& c : cases) {
        expect_refusal(road.call(c.command, c.args), c.command, c.code, c.text);
        sent[code_name(c.code)].insert(family_of(c.command));
    }
    ASSERT_TRUE(road.call("app_lock_enable", R"({"password":"secret","hint":""})").ok);
    expect_refusal(road.call("app_lock_disable", R"({"password":"nope"})"), "app_lock_disable",
                   RefusalCode::wrong_password, "wrong");
    sent["wrong_password"].insert(family_of("app_lock_disable"));
    // The road's lock gate: any command but the few that pass it, while the application is locked.
    road.app.state<AppLock>()->set_locked(true);
    expect_refusal(road.call("list_tags", "{}"), "list_tags", RefusalCode::app_locked, std::string(kLockedText));
    sent["app_locked"].insert("road");
    road.app.state<AppLock>()->set_locked(false);
    {
        // The assistant's refusals, over a client folder and a program of the test's own; the
        // program's path lies in a translocated copy, so once it exists it is temporary.
        const fs::path config = road.library.core_lib.dir / "config";
        const fs::path exe = road.library.core_lib.dir / "AppTranslocation" / "X" / "zelvik-kesta";
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        road.app.manage(std::make_shared<ai_assistant::Executable>(ai_assistant::Executable{exe}));
        const std::string connect = R"({"rights":{"edits":true}})";
        expect_refusal(road.call("ai_assistant_set", connect), "ai_assistant_set",
                       RefusalCode::ai_server_missing, "ai-server-missing");
        fs::create_directories(exe.parent_path());
        std::ofstream(exe.parent_path() / "zelvik-kesta-mcp") << "";
        expect_refusal(road.call("ai_assistant_set", connect), "ai_assistant_set",
                       RefusalCode::ai_app_temporary, "ai-app-temporary");
        fs::create_directories(config / "Claude");
        std::ofstream(config / "Claude" / "claude_desktop_config.json") << "[]";
        expect_refusal(road.call("ai_assistant_set", R"({"rights":null})"), "ai_assistant_set",
                       RefusalCode::ai_config_broken, "ai-config-broken");
        ::unsetenv("XDG_CONFIG_HOME");
        for (auto code : {"ai_server_missing", "ai_app_temporary", "ai_config_broken"})
            sent[code].insert(family_of("ai_assistant_set"));
    }
    {
        // The Dorsk account commands against the fake service, each refusal of the pairing in turn.
        fakes::FakeDorsk fake;
        road.dorsk_state->make_client = [&road] {
            cloud::DorskConfig config;
            config.clock = std::make_shared<InstantClock>();
            return std::make_shared<cloud::DorskClient>(
                std::make_unique<cloud::testing::MemoryStore>(road.dorsk_item), std::move(config));
        };
        fake.add_invite("USED", fakes::Invite::Used);
        fake.add_invite("OLD", fakes::Invite::Expired);
        fake.add_invite("GONE", fakes::Invite::Revoked);
        fake.add_invite("OK1", fakes::Invite::Valid);
        auto pair = [&](std::string code, std::string name = "Máy") {
            return road.call("dorsk_pair_invite", R"({"serverUrl":")" + fake.base() + R"(","inviteCode":")" +
                                                      code + R"(","deviceName":")" + name + R"("})");
        };
        expect_refusal(pair("USED"), "dorsk_pair_invite", RefusalCode::dorsk_invite_used,
                       "dorsk-invite-used");
        expect_refusal(pair("NONE"), "dorsk_pair_invite", RefusalCode::dorsk_invite_invalid,
                       "dorsk-invite-invalid");
        expect_refusal(pair("OLD"), "dorsk_pair_invite", RefusalCode::dorsk_invite_expired,
                       "dorsk-invite-expired");
        expect_refusal(pair("GONE"), "dorsk_pair_invite", RefusalCode::dorsk_invite_revoked,
                       "dorsk-invite-revoked");
        expect_refusal(pair("NONE", std::string(201, 'x')), "dorsk_pair_invite", RefusalCode::dorsk_pair_name,
                       "dorsk-pair-name");
        road.dorsk_item->fail_save = true;
        expect_refusal(pair("OK1"), "dorsk_pair_invite", RefusalCode::dorsk_pair_keychain,
                       "dorsk-pair-keychain");
        road.dorsk_item->fail_save = false;
        fake.limit_pairing(0);
        expect_refusal(pair("NONE"), "dorsk_pair_invite", RefusalCode::dorsk_pair_rate_limited,
                       "dorsk-pair-rate-limited");
        {
            std::lock_guard lock(road.dorsk_state->job_mu);
            road.dorsk_state->job = Dorsk::Job{1, std::make_shared<std::atomic<bool>>(false)};
        }
        expect_refusal(road.call("dorsk_unpair", "{}"), "dorsk_unpair", RefusalCode::dorsk_busy,
                       "dorsk-busy");
        road.dorsk_state->job.reset();
        for (auto code :
             {"dorsk_invite_used", "dorsk_invite_invalid", "dorsk_invite_expired", "dorsk_invite_revoked",
              "dorsk_pair_name", "dorsk_pair_keychain", "dorsk_pair_rate_limited", "dorsk_busy"})
            sent[code].insert(family_of("dorsk_pair_invite"));
    }
    {
        // Drive: a second sign-in while one waits for its browser; a sign-out while an upload runs.
        TempDir home{"kesta-refusal-drive"};
        const char* was = std::getenv("XDG_DATA_HOME");
        const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
        ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
        fs::create_directories(home / "com.zelvik.kesta");
        std::ofstream(home / "com.zelvik.kesta" / "google-oauth.json")
            << R"({"installed":{"client_id":"c"}})";
        ASSERT_TRUE(road.call("drive_sign_in", "{}").ok);
        expect_refusal(road.call("drive_sign_in", "{}"), "drive_sign_in", RefusalCode::drive_auth_busy,
                       "drive-auth-busy");
        EXPECT_TRUE(road.call("drive_cancel_sign_in", "{}").ok);
        // The waiting thread reports into the road's sink, which must outlive its last event.
        auto ended = [&] {
            for (const auto& name : road.event_names())
                if (name == "drive-auth-done")
                    return true;
            return false;
        };
        for (int i = 0; i < 6000 && !ended(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(ended());
        road.drive_state->upload_cancel = std::make_shared<std::atomic<bool>>(false);
        expect_refusal(road.call("drive_sign_out", "{}"), "drive_sign_out", RefusalCode::drive_busy,
                       "drive-busy");
        road.drive_state->upload_cancel.reset();
        if (saved)
            ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        for (auto code : {"drive_auth_busy", "drive_busy"})
            sent[code].insert(family_of("drive_sign_in"));
    }
    {
        // The finished-photo review against the fake service, on a paired road of its own.
        FinalRig rig;
        Road& r = rig.dorsk.road;
        ASSERT_TRUE(register_command_families(r.router));
        const std::string album = fmt::format(R"("albumId":{})", rig.album);
        const std::string base = "/studio/albums/" + rig.remote + "/final";
        expect_refusal(r.call("dorsk_final_send", r.with_lib(album)), "dorsk_final_send",
                       RefusalCode::dorsk_final_nothing, "dorsk-final-nothing");
        rig.final_jpeg("a.jpg", 40, 30);
        rig.fake().script("POST", base + "/send", fakes::Answer::error(409, "not_ready", "chưa sẵn sàng"));
        expect_refusal(r.call("dorsk_final_send", r.with_lib(album)), "dorsk_final_send",
                       RefusalCode::dorsk_final_not_ready, "dorsk-final-not-ready");
        rig.fake().script("GET", base,
                          fakes::Answer::json(200,
                                              R"({"albumId":"x","phase":"final","round":1,"approvedAt":5,)"
                                              R"("counts":{"total":0,"ok":0,"changes":0,"updated":0,)"
                                              R"("none":0},"unread":0,"photos":[]})"));
        expect_refusal(r.call("dorsk_final_send", r.with_lib(album)), "dorsk_final_send",
                       RefusalCode::dorsk_final_approved, "dorsk-final-approved");
        rig.fake().script("POST", base + "/reopen", fakes::Answer::error(409, "conflict", "not approved"));
        expect_refusal(r.call("dorsk_final_reopen", r.with_lib(album)), "dorsk_final_reopen",
                       RefusalCode::dorsk_final_not_approved, "dorsk-final-not-approved");
        expect_refusal(r.call("dorsk_final_evidence", r.with_lib(album + R"(,"photoId":"fp-1","version":1)")),
                       "dorsk_final_evidence", RefusalCode::dorsk_final_no_evidence,
                       "dorsk-final-no-evidence");
        for (auto code : {"dorsk_final_nothing", "dorsk_final_not_ready", "dorsk_final_approved",
                          "dorsk_final_not_approved", "dorsk_final_no_evidence"})
            sent[code].insert(family_of("dorsk_final_send"));
    }
    {
        // A culling run: the pack missing, a helper beside the program that does not start, one
        // that answers an error in place of ready, one that fails the batch, a run already going.
        auto cull = cull_state(road.app);
        TempDir exe{"kesta-refusal-cull"};
        cull->helper_dir = exe.path();
        const std::string start =
            road.with_lib(R"("folderId":)" + std::to_string(road.library.folder_id) + R"(,"recursive":true)");
        expect_refusal(road.call("cull_start", "{" + other_lib + R"(,"folderId":1,"recursive":true})"),
                       "cull_start", RefusalCode::lib_switched, kSwitched);
        expect_refusal(road.call("cull_start", start), "cull_start", RefusalCode::cull_pack_missing,
                       "cull-pack-missing");
        ReadyPack ready;
        fs::copy(ready.pack.path(), road.state->data_dir / "cull-pack");
        std::ofstream(exe / kCullHelperProgram) << "not a program";
        expect_refusal(road.call("cull_start", start), "cull_start", RefusalCode::cull_helper_failed,
                       "cull-helper-failed");
        fs::remove(exe / kCullHelperProgram);
        fs::create_symlink(KESTA_FAKE_CULL_HELPER, exe / kCullHelperProgram);
        ::setenv("KESTA_FAKE_CULL_HELPER_MODE", "error-first", 1);
        expect_refusal(road.call("cull_start", start), "cull_start", RefusalCode::cull_pack_damaged,
                       "cull-pack-damaged");
        ::setenv("KESTA_FAKE_CULL_HELPER_MODE", "error-after:0", 1);
        expect_refusal(road.call("cull_start", start), "cull_start", RefusalCode::cull_failed, "cull-failed");
        ::unsetenv("KESTA_FAKE_CULL_HELPER_MODE");
        cull->cull_busy = true;
        expect_refusal(road.call("cull_start", start), "cull_start", RefusalCode::cull_busy, "cull-busy");
        cull->cull_busy = false;
        for (auto code : {"lib_switched", "cull_pack_missing", "cull_helper_failed", "cull_pack_damaged",
                          "cull_failed", "cull_busy"})
            sent[code].insert(family_of("cull_start"));
    }
    for (const auto& row : code_rows)
        EXPECT_TRUE(sent.contains(row.name)) << row.name << " is sent by no case";
    const std::map<std::string_view, std::set<std::string>> expected{
        {"lib_switched", {"items", "tags", "library", "actions", "cull"}},
        {"not_found", {"items", "actions", "library"}},
        {"folder_locked", {"library", "tags"}},
        {"dest_in_source", {"library"}},
        {"no_develop", {"library"}},
        {"too_large", {"library"}},
        {"wrong_password", {"locks"}},
        {"empty_password", {"locks"}},
        {"password_too_long", {"locks"}},
        {"busy", {"actions"}},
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
        {"not_a_folder", {"actions"}},
        {"app_locked", {"road"}},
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

// busy: the convert slot while a conversion runs.
TEST(RefusalCodes, ATakenJobSlotIsBusy) {
    ConvertRoad c;
    ConvertGate gate;
    c.before = gate.hold();
    const auto id = c.import_jpeg(c.source() / "x.jpg");
    const std::string args = c.road.with_lib(R"("ids":[)" + std::to_string(id) +
                                             R"(],"options":{"kind":"compressJpg"},"dest":{"kind":"beside"},)"
                                             R"("skipExisting":false)");
    ASSERT_EQ(c.road.answer("convert_start", args), "1");
    ASSERT_TRUE(gate.await_arrivals(1));
    expect_refusal(c.road.call("convert_start", args), "convert_start", RefusalCode::busy, "busy");
    gate.open();
    c.done();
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

// The codes are lower_snake_case and unique, every code has its row, and a code comes only from
// the code that refuses: a plain failure whose text happens to read like a refusal has none.
TEST(RefusalCodes, CodesComeFromTheRefusalNeverFromItsText) {
    std::set<std::string_view> names;
    for (const auto& row : code_rows) {
        for (char ch : row.name)
            EXPECT_TRUE((ch >= 'a' && ch <= 'z') || ch == '_') << row.name;
        EXPECT_TRUE(names.insert(row.name).second) << row.name << " twice";
        EXPECT_EQ(code_row(row.code).name, row.name);
    }
    const auto reply = [](auto answer) {
        std::optional<Reply> got;
        Responder r([&got](Reply x) { got = std::move(x); });
        answer(r);
        return *got;
    };
    for (const auto& row : code_rows) {
        if (row.text.empty())
            continue;
        const Reply plain = reply([&](Responder& r) { r.error_text(row.text); });
        EXPECT_FALSE(plain.code.has_value()) << row.text;
        const Reply refused = reply([&](Responder& r) { r.refuse(row.code); });
        ASSERT_TRUE(refused.code.has_value());
        EXPECT_EQ(*refused.code, row.code);
        EXPECT_EQ(*refused.body.as_string(), row.text);
    }
    // A job's failure: a Failure keeps its code, the store's NotFound is not_found by its kind,
    // a text is a text.
    const Reply failed = reply([](Responder& r) {
        answer(r, Result<int, Failure>(fail(Failure::of(RefusalCode::dorsk_busy))));
    });
    EXPECT_EQ(failed.code, RefusalCode::dorsk_busy);
    EXPECT_EQ(*failed.body.as_string(), "dorsk-busy");
    const Reply missing = reply([](Responder& r) {
        answer(r, Result<int, core::CoreError>(fail(core::CoreError::not_found("item 7"))));
    });
    EXPECT_EQ(missing.code, RefusalCode::not_found);
    const Reply text = reply([](Responder& r) { answer(r, Result<int, std::string>(fail(std::string("busy")))); });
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
