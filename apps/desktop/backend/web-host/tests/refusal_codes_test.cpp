// Refusal codes: every code, the command families that send it, and the text that stays beside
// it. Each case drives a real command of its family into the refusal through the road.
#include "convert_support.hpp"
#include "dorsk_final_support.hpp"
#include "dorsk_support.hpp"
#include "families_support.hpp"
#include "library_commands_support.hpp"

#include "road/refusal.hpp"

#include "ai/assistant.hpp"
#include "ai/feature.hpp"
#include "capture/capture.hpp"
#include "capture/feature.hpp"
#include "cull/feature.hpp"
#include "cull_support.hpp"
#include "dorsk/feature.hpp"
#include "fakes/google/fake_google.hpp"
#include "library/applock.hpp"
#include "library/library_registry.hpp"
#include "web-host/families.hpp"
#include "web-host/features.hpp"
#include "web-host/page_protocol.hpp"

#include "kesta/cloud/dorsk_command_records.hpp"
#include "kesta/cloud/drive_sign_in.hpp"
#include "kesta/cloud/memory_store.hpp"
#include "kesta/cloud/store.hpp"
#include "kesta/dorsk/store.hpp"
#include "kesta/platform/screen_capture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <tuple>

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

// An environment variable set for a scope, then put back.
class EnvFor {
public:
    EnvFor(std::string name, const fs::path& value) : name_(std::move(name)) {
        if (const char* was = std::getenv(name_.c_str()))
            saved_ = was;
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    ~EnvFor() {
        if (saved_)
            ::setenv(name_.c_str(), saved_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    EnvFor(const EnvFor&) = delete;
    EnvFor& operator=(const EnvFor&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// The payload of the first "drive-done" (a guard against a hang, not a timing).
std::optional<json::Value> drive_done(Road& road) {
    for (int i = 0; i < 6000; ++i) {
        for (const auto& e : road.sink->events())
            if (e.name == "drive-done")
                return e.payload;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

std::string string_at(const json::Value& v, std::string_view key) {
    const json::Value* f = v.find(key);
    return f && f->as_string() ? *f->as_string() : std::string("<none>");
}

// A capture tool that is never reached: every refusal comes before it.
struct NoCapture final : platform::CaptureProvider {
    platform::CaptureOutcome capture(platform::CaptureMode, const fs::path&) override {
        ADD_FAILURE() << "the tool ran";
        return {};
    }
};

} // namespace refusal_codes

using namespace refusal_codes;

// One row per (code, family): the command of that family driven into the refusal.
TEST(RefusalCodes, EachFamilySendsTheCodeBesideTheUnchangedText) {
    Road road;
    // The capture below: no capture tool on this desktop until it is given one; the media folder
    // inside the source folder. In place before the features are composed.
    auto capture_tool = std::make_shared<bool>(false);
    {
        capture::CaptureSeams seams;
        seams.provider = [capture_tool]() -> std::shared_ptr<platform::CaptureProvider> {
            return *capture_tool ? std::make_shared<NoCapture>() : nullptr;
        };
        seams.media_dir = [&road]() -> Result<fs::path, std::string> {
            return road.library.source / "media";
        };
        road.app.manage(
            std::make_shared<capture::CaptureFeature>(road.app, nullptr, road.state, std::move(seams)));
    }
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
        // A transfer into a "folder" that is a file: its destination is offline to it.
        {RefusalCode::transfer_offline, "transfer_items",
         road.with_lib(R"("dest":)" + path_json(dest / "file.txt") + R"(,"ids":[)" + ha +
                       R"(],"moveFiles":false)"),
         "invalid argument: not a folder: " + fs::weakly_canonical(dest / "file.txt").string()},
    };
    // Which families send which code; busy and cancelled have their own tests below.
    std::map<std::string_view, std::set<std::string>> sent{{"busy", {family_of("convert_start")}},
                                                           {"cancelled", {"road"}}};
    for (const auto& c : cases) {
        expect_refusal(road.call(c.command, c.args), c.command, c.code, c.text);
        sent[code_name(c.code)].insert(family_of(c.command));
    }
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
    expect_refusal(road.call("list_tags", "{}"), "list_tags", RefusalCode::app_locked, std::string(kLockedText));
    sent["app_locked"].insert("road");
    road.app.state<AppLock>()->set_locked(false);
    {
        // The assistant's refusals, over a client folder and a program of the test's own; the
        // program's path lies in a translocated copy, so once it exists it is temporary.
        const fs::path config = road.library.core_lib.dir / "config";
        const fs::path exe = road.library.core_lib.dir / "AppTranslocation" / "X" / "zelvik-kesta";
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        compose_features(road.app).ai->set_executable(exe);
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
        auto cull = compose_features(road.app).cull->shared_state();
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
    {
        // A Drive upload: each check of the request in turn, then a good request with no account.
        TempDir home{"kesta-refusal-drive-upload"};
        EnvFor data("XDG_DATA_HOME", home.path());
        fs::create_directories(home / "com.zelvik.kesta");
        std::ofstream(home / "com.zelvik.kesta" / "google-oauth.json")
            << R"({"installed":{"client_id":"c"}})";
        const std::string original = R"("mode":{"kind":"original"},"share":{"kind":"anyone_with_link"})";
        const std::string one = R"("ids":[)" + ha + "],";
        const Case uploads[] = {
            {RefusalCode::drive_empty_name, "drive_upload",
             road.with_lib(one + R"("folderName":" ",)" + original), "drive-empty-name"},
            {RefusalCode::drive_bad_name, "drive_upload",
             road.with_lib(one + R"("folderName":"a\u0001b",)" + original), "drive-bad-name"},
            {RefusalCode::drive_no_photos, "drive_upload",
             road.with_lib(R"("ids":[],"folderName":"F",)" + original), "drive-no-photos"},
            {RefusalCode::drive_no_emails, "drive_upload",
             road.with_lib(one + R"("folderName":"F","mode":{"kind":"original"},)"
                                 R"("share":{"kind":"emails","emails":[" "]})"),
             "drive-no-emails"},
            {RefusalCode::drive_bad_email, "drive_upload",
             road.with_lib(one + R"("folderName":"F","mode":{"kind":"original"},)"
                                 R"("share":{"kind":"emails","emails":["x"]})"),
             "drive-bad-email:x"},
            {RefusalCode::drive_not_signed_in, "drive_upload",
             road.with_lib(one + R"("folderName":"F",)" + original), "drive-not-signed-in"},
        };
        for (const auto& c : uploads) {
            expect_refusal(road.call(c.command, c.args), c.command, c.code, c.text);
            sent[code_name(c.code)].insert(family_of(c.command));
        }
    }
    {
        // The finished photos of an album in a subfolder Drive cannot take; then, signed in, an
        // answer of Drive's the upload cannot read, which ends the job with its code beside.
        FinalRig rig;
        Road& r = rig.dorsk.road;
        ASSERT_TRUE(register_command_families(r.router));
        rig.final_jpeg("x\x01/a.jpg", 40, 30);
        const std::string original = R"("mode":{"kind":"original"},"share":{"kind":"anyone_with_link"})";
        expect_refusal(
            r.call("drive_upload",
                   r.with_lib(R"("ids":[],"folderName":"F",)" + original +
                              fmt::format(R"(,"finals":{{"albumId":{},"withOriginals":false}})", rig.album))),
            "drive_upload", RefusalCode::drive_bad_subfolder, "drive-bad-subfolder:x\x01");
        sent["drive_bad_subfolder"].insert(family_of("drive_upload"));

        TempDir home{"kesta-refusal-drive-done"};
        EnvFor data("XDG_DATA_HOME", home / "data");
        EnvFor cache("XDG_CACHE_HOME", home / "cache");
        fakes::google::FakeGoogle google;
        ASSERT_TRUE(google.start(0));
        r.drive_state->endpoints = [b = google.base()] {
            return cloud::Endpoints{b + "/o/oauth2/auth", b + "/token",    b + "/revoke",
                                    b + "/userinfo",      b + "/drive/v3", b + "/upload/drive/v3"};
        };
        fs::create_directories(home / "data" / "com.zelvik.kesta");
        std::ofstream(home / "data" / "com.zelvik.kesta" / "google-oauth.json")
            << R"({"installed":{"client_id":"kesta-test.apps.fake"}})";
        r.drive_item->value.emplace(
            cloud::stored_sign_in_json(
                {SecretString(google.seed_refresh_token()), "owner@example.test", std::nullopt, std::nullopt})
                .view());
        // A folder made without its id.
        google.add_rule({.method = "POST",
                         .path_prefix = "/drive/v3/files",
                         .times = 100,
                         .status = 200,
                         .headers = {{"Content-Type", "application/json"}},
                         .body = "{}"});
        const auto item = r.library.add_item({.name = "d.jpg"});
        ASSERT_TRUE(r.call("drive_upload", r.with_lib(R"("ids":[)" + std::to_string(item) +
                                                      R"(],"folderName":"F",)" + original))
                        .ok);
        const auto done = drive_done(r);
        ASSERT_TRUE(done);
        EXPECT_EQ(string_at(*done, "error"), "drive-bad-input:Drive không trả id thư mục");
        EXPECT_EQ(string_at(*done, "code"), "drive_bad_input");
        if (string_at(*done, "code") == "drive_bad_input")
            sent["drive_bad_input"].insert(family_of("drive_upload"));
    }
    {
        // A capture: no capture tool on this desktop; a media folder inside a source folder.
        expect_refusal(road.call("screenshot_capture", R"({"mode":"area"})"), "screenshot_capture",
                       RefusalCode::capture_unsupported, "unsupported");
        *capture_tool = true;
        expect_refusal(road.call("screenshot_capture", R"({"mode":"area"})"), "screenshot_capture",
                       RefusalCode::capture_overlap, "overlap:" + road.library.source.string());
        for (auto code : {"capture_unsupported", "capture_overlap"})
            sent[code].insert(family_of("screenshot_capture"));
    }
    {
        // The model pack's jobs: one runs already; a removal while a run holds the pack.
        auto cull = compose_features(road.app).cull->shared_state();
        cull->pack_busy = true;
        expect_refusal(road.call("cull_pack_install", "{}"), "cull_pack_install", RefusalCode::cull_pack_busy,
                       "cull-pack-busy");
        cull->pack_busy = false;
        cull->cull_busy = true;
        expect_refusal(road.call("cull_pack_remove", "{}"), "cull_pack_remove", RefusalCode::cull_busy,
                       "cull-busy");
        cull->cull_busy = false;
        // No download address: the pack's files could not be fetched; an address that is refused.
        const std::string base = cull->pack_base;
        cull->pack_base.clear();
        expect_refusal(road.call("cull_pack_install", "{}"), "cull_pack_install",
                       RefusalCode::cull_pack_failed, "cull-pack-failed");
        cull->pack_base = "http://example.com:80";
        expect_refusal(road.call("cull_pack_install", "{}"), "cull_pack_install",
                       RefusalCode::cull_pack_offline, "cull-pack-offline");
        cull->pack_base = base;
        // A run on a computer the models' runtime does not support, as the helper says it.
        TempDir exe{"kesta-refusal-cull-runtime"};
        cull->helper_dir = exe.path();
        fs::create_symlink(KESTA_FAKE_CULL_HELPER, exe / kCullHelperProgram);
        EnvFor mode("KESTA_FAKE_CULL_HELPER_MODE", "unsupported-first");
        expect_refusal(
            road.call("cull_start", road.with_lib(R"("folderId":)" + std::to_string(road.library.folder_id) +
                                                  R"(,"recursive":true)")),
            "cull_start", RefusalCode::cull_unsupported, "cull-unsupported");
        for (auto code :
             {"cull_pack_busy", "cull_busy", "cull_pack_failed", "cull_pack_offline", "cull_unsupported"})
            sent[code].insert(family_of("cull_pack_install"));
    }
    {
        // The Dorsk albums against the fake service, on a paired road of their own whose album is
        // on the service: the request checks of a new album, the album's refusals, then the
        // service's refusals of a publish by their codes, the server move last (it moves the client).
        FinalRig rig;
        Road& r = rig.dorsk.road;
        ASSERT_TRUE(register_command_families(r.router));
        compose_features(r.app).dorsk->start();
        const auto ids = r.library.add_items(2);
        const auto create = [&](const cloud::CreateRequest& req, const std::vector<std::int64_t>& with) {
            return r.call("dorsk_create_album", r.with_lib(fmt::format(R"("ids":{},"req":{})", ids_json(with),
                                                                       json::to_json(req).value())));
        };
        cloud::CreateRequest good;
        good.album.title = "Cưới Lan & Minh";
        good.album.selection_rule.kind = "none";
        good.album.permissions.download = "off";
        good.album.theme = "light";
        using Change = std::function<void(cloud::CreateRequest&)>;
        const std::vector<std::tuple<RefusalCode, Change, std::vector<std::int64_t>>> checks{
            {RefusalCode::dorsk_bad_request, [](auto& q) { q.cover_item_id = 999999; }, ids},
            {RefusalCode::dorsk_bad_title, [](auto& q) { q.album.title = " "; }, ids},
            {RefusalCode::dorsk_no_photos, [](auto&) {}, {}},
            {RefusalCode::dorsk_too_many, [](auto&) {}, std::vector<std::int64_t>(5001, ids[0])},
            {RefusalCode::dorsk_bad_code, [](auto& q) { q.album.access_code = "ab"; }, ids},
            {RefusalCode::dorsk_bad_rule, [](auto& q) { q.album.selection_rule.kind = "some"; }, ids},
            {RefusalCode::dorsk_bad_package, [](auto& q) { q.album.package.extra_price = -1; }, ids},
            {RefusalCode::dorsk_bad_tags,
             [](auto& q) {
                 q.album.permissions.tags.assign(21, cloud::TagOption{"t", "Tag", std::nullopt});
             },
             ids},
            {RefusalCode::dorsk_bad_welcome, [](auto& q) { q.album.welcome = std::string(2001, 'a'); }, ids},
        };
        for (const auto& [code, change, with] : checks) {
            auto req = good;
            change(req);
            expect_refusal(create(req, with), "dorsk_create_album", code, std::string(code_text(code)));
            sent[code_name(code)].insert(family_of("dorsk_create_album"));
        }
        const auto publish = [&](std::int64_t album) {
            return r.call("dorsk_publish", r.with_lib(fmt::format(R"("albumId":{},"force":false)", album)));
        };
        const auto draft = rig.add_album("{}", std::nullopt);
        expect_refusal(publish(draft), "dorsk_publish", RefusalCode::dorsk_not_created, "dorsk-not-created");
        expect_refusal(publish(424242), "dorsk_publish", RefusalCode::not_found,
                       "not found: dorsk album 424242");
        expect_refusal(r.call("dorsk_set_print_limit",
                              r.with_lib(fmt::format(R"("albumId":{},"limit":5001)", rig.album))),
                       "dorsk_set_print_limit", RefusalCode::dorsk_print_limit, "dorsk-print-limit");
        const auto blank_tag = rig.add_album(R"({"kesta":{"pickedTag":" "}})", std::nullopt);
        expect_refusal(r.call("dorsk_trim_preview", r.with_lib(fmt::format(R"("albumId":{})", blank_tag))),
                       "dorsk_trim_preview", RefusalCode::dorsk_trim_no_tag, "dorsk-trim-no-tag");
        // The service published, but its link is not this album's.
        const std::string at = "/studio/albums/" + rig.remote + "/publish";
        r.library.core_lib.exec(fmt::format("UPDATE dorsk_albums SET slug='s9' WHERE id={}", rig.album));
        rig.fake().script("POST", at,
                          fakes::Answer::json(200, fmt::format(R"({{"status":"published","url":"{}/g/)"
                                                               R"(abcdefghijklmnopqrstuv","readyCount":1,)"
                                                               R"("pendingCount":0}})",
                                                               rig.fake().base())));
        expect_refusal(publish(rig.album), "dorsk_publish", RefusalCode::dorsk_untrusted_url,
                       "dorsk-untrusted-url");
        const std::pair<fakes::Answer, RefusalCode> refused[] = {
            {fakes::Answer::error(503, "maintenance", "đang bảo trì"), RefusalCode::dorsk_maintenance},
            {fakes::Answer::error(403, "quota_albums", "hết album"), RefusalCode::dorsk_quota_albums},
            {fakes::Answer::error(403, "quota_bytes", "hết dung lượng"), RefusalCode::dorsk_quota_bytes},
            {fakes::Answer::error(403, "quota_studio", "hết hạn mức"), RefusalCode::dorsk_quota_studio},
        };
        for (const auto& [reply, code] : refused) {
            rig.fake().script("POST", at, reply);
            expect_refusal(publish(rig.album), "dorsk_publish", code, std::string(code_text(code)));
            sent[code_name(code)].insert(family_of("dorsk_publish"));
        }
        // An album with a code the keychain has lost: its job ends with a coded done report.
        r.dorsk_state->access_codes = std::make_shared<cloud::AccessCodes>([](std::string_view) {
            return std::make_unique<cloud::testing::MemoryStore>(
                std::make_shared<cloud::testing::MemoryItem>());
        });
        cloud::CreateRequest coded = good;
        coded.album.access_code = "2468";
        const auto lost = kesta::core::dorsk::dorsk_create_album(*r.library.core_lib, rig.fake().base(), "Mã",
                                                                         cloud::album_settings(coded), ids);
        ASSERT_TRUE(lost);
        ASSERT_TRUE(r.call("dorsk_retry_failed", r.with_lib(fmt::format(R"("albumId":{})", *lost))).ok);
        std::optional<json::Value> done;
        for (int i = 0; i < 6000 && !done; ++i) {
            for (const auto& e : r.sink->events())
                if (e.name == "dorsk://done")
                    done = e.payload;
            if (!done)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(done);
        EXPECT_EQ(json::to_json(*done->find("error")).value(), R"("dorsk-code-missing")");
        EXPECT_EQ(json::to_json(*done->find("code")).value(), R"("dorsk_code_missing")");
        rig.fake().move_to("https://elsewhere.example");
        expect_refusal(publish(rig.album), "dorsk_publish", RefusalCode::dorsk_server_moved_bad,
                       "dorsk-server-moved-bad");
        rig.fake().move_to("https://studio-b.dorsk.test");
        expect_refusal(publish(rig.album), "dorsk_publish", RefusalCode::dorsk_server_moved,
                       "dorsk-server-moved");
        // Without a pairing, before any request.
        DorskRoad unpaired(false);
        ASSERT_TRUE(register_command_families(unpaired.road.router));
        expect_refusal(unpaired.road.call("dorsk_brand", "{}"), "dorsk_brand", RefusalCode::dorsk_not_paired,
                       "dorsk-not-paired");
        for (auto code :
             {"dorsk_not_created", "dorsk_print_limit", "dorsk_trim_no_tag", "dorsk_untrusted_url",
              "dorsk_code_missing", "dorsk_server_moved_bad", "dorsk_server_moved", "dorsk_not_paired"})
            sent[code].insert(family_of("dorsk_publish"));
        sent["not_found"].insert(family_of("dorsk_publish"));
    }
    // Codes the page knows that no command sends: a send the page itself holds back while an
    // earlier one of the album is still running.
    const std::set<std::string_view> no_sender{"dorsk_final_pending",
                                               // the chooser's folder listing, a route of serve mode
                                               // (ServePage.FolderListingRefusals)
                                               "no_such_folder", "not_readable", "not_absolute",
                                               // a read-only, refused or full destination, from its
                                               // error number (TransferCommand.RefusalCodesComeFromTheKind)
                                               "transfer_read_only", "transfer_denied", "transfer_full"};
    for (const auto& row : code_rows)
        EXPECT_TRUE(sent.contains(row.name) || no_sender.contains(row.name))
            << row.name << " is sent by no case";
    const std::map<std::string_view, std::set<std::string>> expected{
        {"lib_switched", {"items", "tags", "library", "actions", "cull"}},
        {"not_found", {"items", "actions", "library", "dorsk"}},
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
        {"drive_empty_name", {"drive"}},
        {"drive_bad_name", {"drive"}},
        {"drive_no_photos", {"drive"}},
        {"drive_no_emails", {"drive"}},
        {"drive_bad_email", {"drive"}},
        {"drive_not_signed_in", {"drive"}},
        {"drive_bad_subfolder", {"drive"}},
        {"drive_bad_input", {"drive"}},
        {"capture_unsupported", {"actions"}},
        {"capture_overlap", {"actions"}},
        {"cull_pack_busy", {"cull"}},
        {"cull_pack_failed", {"cull"}},
        {"cull_pack_offline", {"cull"}},
        {"cull_unsupported", {"cull"}},
        {"dorsk_not_paired", {"dorsk"}},
        {"dorsk_not_created", {"dorsk"}},
        {"dorsk_untrusted_url", {"dorsk"}},
        {"dorsk_bad_request", {"dorsk"}},
        {"dorsk_bad_title", {"dorsk"}},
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
        {"not_a_folder", {"actions"}},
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
