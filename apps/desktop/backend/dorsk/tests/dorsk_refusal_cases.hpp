/*
 * Drives the Dorsk commands into their refusals one after another, checks the code and text of
 * each reply, and notes in the caller's SentCodes which command family sent it. Each refusal is
 * set up just before its call, by scripting the fake service, by a bad argument or by changing
 * local state, and much of that state stays in place, so the order within a function matters. The
 * account part uses the road and state it is given, while the other two build a rig and have
 * `compose` register the commands on it. An ASSERT that fails leaves only the function it is in.
 */
#pragma once
// The Dorsk refusals for the whole table of codes, against the fake service: the pairing's, the
// finished-photo review's, and the albums'. The account's run on a road that has every family; the
// review and the albums each on a paired road of their own, which `compose` gives every family.
#include "dorsk/feature.hpp"
#include "dorsk/refusals.hpp"
#include "dorsk_final_support.hpp"
#include "dorsk_support.hpp"
#include "refusal_cases_support.hpp"

#include "kesta/cloud/dorsk_command_records.hpp"
#include "kesta/cloud/memory_store.hpp"
#include "kesta/cloud/store.hpp"
#include "kesta/dorsk/store.hpp"

#include <fmt/core.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace kesta::app::testing::refusals {

// Registers every family on a road as the transports do and answers the Dorsk feature composed
// there; null when the registration failed.
using ComposeDorsk = std::function<dorsk::DorskFeature*(Road&)>;

// The account commands, each refusal of the pairing in turn, then an unpairing while a job runs;
// `state` is the Dorsk feature's composed on `road`.
inline void dorsk_account_refusals(Road& road, Dorsk& state, SentCodes& sent) {
    fakes::FakeDorsk fake;
    // Every client the feature makes from here on keeps its pairing in the road's own memory item,
    // which is how the failing save further down reaches it. The function holds the road by
    // reference, so the road must outlive the state's use of it.
    state.make_client = [&road] {
        cloud::DorskConfig config;
        config.clock = std::make_shared<InstantClock>();
        return std::make_shared<cloud::DorskClient>(
            std::make_unique<cloud::testing::MemoryStore>(road.dorsk_item), std::move(config));
    };
    fake.add_invite("USED", fakes::Invite::Used);
    fake.add_invite("OLD", fakes::Invite::Expired);
    fake.add_invite("GONE", fakes::Invite::Revoked);
    fake.add_invite("OK1", fakes::Invite::Valid);
    // The JSON is joined from plain strings without escaping, so a code or name given here must
    // not hold a quote or a backslash.
    auto pair = [&](std::string code, std::string name = "Máy") {
        return road.call("dorsk_pair_invite", R"({"serverUrl":")" + fake.base() + R"(","inviteCode":")" +
                                                  code + R"(","deviceName":")" + name + R"("})");
    };
    expect_refusal(pair("USED"), "dorsk_pair_invite", dorsk_codes::invite_used, "dorsk-invite-used");
    // "NONE" was never added to the fake, so this is the unknown invite, as opposed to the used,
    // expired and revoked ones.
    expect_refusal(pair("NONE"), "dorsk_pair_invite", dorsk_codes::invite_invalid, "dorsk-invite-invalid");
    expect_refusal(pair("OLD"), "dorsk_pair_invite", dorsk_codes::invite_expired, "dorsk-invite-expired");
    expect_refusal(pair("GONE"), "dorsk_pair_invite", dorsk_codes::invite_revoked, "dorsk-invite-revoked");
    // One character over 200. The invite is unknown too, yet the name is what gets refused, so the
    // name is looked at before the answer about the invite counts.
    expect_refusal(pair("NONE", std::string(201, 'x')), "dorsk_pair_invite", dorsk_codes::pair_name,
                   "dorsk-pair-name");
    // Needs the one valid invite: the service has to accept the pairing before there is anything
    // to save. The flag is taken back right after so that the later calls do not meet it.
    road.dorsk_item->fail_save = true;
    expect_refusal(pair("OK1"), "dorsk_pair_invite", dorsk_codes::pair_keychain, "dorsk-pair-keychain");
    road.dorsk_item->fail_save = false;
    // Kept for the last pairing, since nothing here lifts the limit again.
    fake.limit_pairing(0);
    expect_refusal(pair("NONE"), "dorsk_pair_invite", dorsk_codes::pair_rate_limited,
                   "dorsk-pair-rate-limited");
    {
        // A job entry with no thread behind it is enough to make the feature busy. It is written
        // under the lock that guards `job` and cleared after the call, so the caller does not get
        // back a state that looks occupied.
        std::lock_guard lock(state.job_mu);
        state.job = Dorsk::Job{1, std::make_shared<std::atomic<bool>>(false)};
    }
    expect_refusal(road.call("dorsk_unpair", "{}"), "dorsk_unpair", dorsk_codes::busy, "dorsk-busy");
    state.job.reset();
    // One command stands for its family in these notes, so `dorsk_busy` is filed under the pairing
    // command although the unpairing sent it.
    for (auto code :
         {"dorsk_invite_used", "dorsk_invite_invalid", "dorsk_invite_expired", "dorsk_invite_revoked",
          "dorsk_pair_name", "dorsk_pair_keychain", "dorsk_pair_rate_limited", "dorsk_busy"})
        sent[code].insert(family_of("dorsk_pair_invite"));
}

// The finished-photo review.
inline void dorsk_final_refusals(const ComposeDorsk& compose, SentCodes& sent) {
    FinalRig rig;
    Road& r = rig.dorsk.road;
    // `compose` answers null when the registration failed; going on would only call commands that
    // are not there.
    ASSERT_TRUE(compose(r));
    const std::string album = fmt::format(R"("albumId":{})", rig.album);
    const std::string base = "/studio/albums/" + rig.remote + "/final";
    // Comes before the first finished photo is made: with an empty folder there is nothing to
    // send.
    expect_refusal(r.call("dorsk_final_send", r.with_lib(album)), "dorsk_final_send",
                   dorsk_codes::final_nothing, "dorsk-final-nothing");
    // With one photo present the send gets past the check above and reaches the service, whose
    // "not_ready" answer is then turned into the refusal.
    rig.final_jpeg("a.jpg", 40, 30);
    rig.fake().script("POST", base + "/send", fakes::Answer::error(409, "not_ready", "chưa sẵn sàng"));
    expect_refusal(r.call("dorsk_final_send", r.with_lib(album)), "dorsk_final_send",
                   dorsk_codes::final_not_ready, "dorsk-final-not-ready");
    // Here the send is refused on what the review's state says, phase "final" with an approval
    // time, so only the GET is scripted and no answer for the send itself.
    rig.fake().script("GET", base,
                      fakes::Answer::json(200, R"({"albumId":"x","phase":"final","round":1,"approvedAt":5,)"
                                               R"("counts":{"total":0,"ok":0,"changes":0,"updated":0,)"
                                               R"("none":0},"unread":0,"photos":[]})"));
    expect_refusal(r.call("dorsk_final_send", r.with_lib(album)), "dorsk_final_send",
                   dorsk_codes::final_approved, "dorsk-final-approved");
    rig.fake().script("POST", base + "/reopen", fakes::Answer::error(409, "conflict", "not approved"));
    expect_refusal(r.call("dorsk_final_reopen", r.with_lib(album)), "dorsk_final_reopen",
                   dorsk_codes::final_not_approved, "dorsk-final-not-approved");
    // Nothing in this function stores evidence, so any photo id and version will do.
    expect_refusal(r.call("dorsk_final_evidence", r.with_lib(album + R"(,"photoId":"fp-1","version":1)")),
                   "dorsk_final_evidence", dorsk_codes::final_no_evidence, "dorsk-final-no-evidence");
    for (auto code : {"dorsk_final_nothing", "dorsk_final_not_ready", "dorsk_final_approved",
                      "dorsk_final_not_approved", "dorsk_final_no_evidence"})
        sent[code].insert(family_of("dorsk_final_send"));
}

// The request checks of a new album, the album's refusals, then the service's refusals of a
// publish by their codes, the server move last (it moves the client); an unpaired road last.
inline void dorsk_album_refusals(const ComposeDorsk& compose, SentCodes& sent) {
    FinalRig rig;
    Road& r = rig.dorsk.road;
    // The pointer is kept, unlike in the review above, because the feature has to be started and
    // its access codes are swapped further down.
    dorsk::DorskFeature* feature = compose(r);
    ASSERT_TRUE(feature);
    feature->start();
    const auto ids = r.library.add_items(2);
    const auto create = [&](const cloud::CreateRequest& req, const std::vector<std::int64_t>& with) {
        return r.call("dorsk_create_album", r.with_lib(fmt::format(R"("ids":{},"req":{})", ids_json(with),
                                                                   json::to_json(req).value())));
    };
    // A request that passes every check. Each row of the table spoils one thing in it, so the code
    // that comes back can only be due to that change.
    cloud::CreateRequest good;
    good.album.title = "Cưới Lan & Minh";
    good.album.selection_rule.kind = "none";
    good.album.permissions.download = "off";
    good.album.theme = "light";
    using Change = std::function<void(cloud::CreateRequest&)>;
    // A row holds the expected code, the change to the request and the photo ids. Two rows leave
    // the request alone and spoil the ids: none at all, and 5001 copies of one id, which shows
    // that repeats count towards the limit. The tag and welcome rows sit one over 20 and 2000.
    const std::vector<std::tuple<Code, Change, std::vector<std::int64_t>>> checks{
        {dorsk_codes::bad_request, [](auto& q) { q.cover_item_id = 999999; }, ids},
        {dorsk_codes::bad_title, [](auto& q) { q.album.title = " "; }, ids},
        {dorsk_codes::title_hidden, [](auto& q) { q.album.title = "a\u200bb"; }, ids},
        {dorsk_codes::no_photos, [](auto&) {}, {}},
        {dorsk_codes::too_many, [](auto&) {}, std::vector<std::int64_t>(5001, ids[0])},
        {dorsk_codes::bad_code, [](auto& q) { q.album.access_code = "ab"; }, ids},
        {dorsk_codes::bad_rule, [](auto& q) { q.album.selection_rule.kind = "some"; }, ids},
        {dorsk_codes::bad_package, [](auto& q) { q.album.package.extra_price = -1; }, ids},
        {dorsk_codes::bad_tags,
         [](auto& q) { q.album.permissions.tags.assign(21, cloud::TagOption{"t", "Tag", std::nullopt}); },
         ids},
        {dorsk_codes::bad_welcome, [](auto& q) { q.album.welcome = std::string(2001, 'a'); }, ids},
    };
    for (const auto& [code, change, with] : checks) {
        // A fresh copy for each row, so that changes do not pile up and an earlier fault cannot
        // answer for a later one.
        auto req = good;
        change(req);
        expect_refusal(create(req, with), "dorsk_create_album", code, std::string(code_text(code)));
        sent[code_name(code)].insert(family_of("dorsk_create_album"));
    }
    const auto publish = [&](std::int64_t album) {
        return r.call("dorsk_publish", r.with_lib(fmt::format(R"("albumId":{},"force":false)", album)));
    };
    // An album in the library without a remote id: it is found, but the service has no album to
    // publish. The next call differs in that no such row exists at all.
    const auto draft = rig.add_album("{}", std::nullopt);
    expect_refusal(publish(draft), "dorsk_publish", dorsk_codes::not_created, "dorsk-not-created");
    expect_refusal(publish(424242), "dorsk_publish", RefusalCode::not_found, "not found: dorsk album 424242");
    expect_refusal(
        r.call("dorsk_set_print_limit", r.with_lib(fmt::format(R"("albumId":{},"limit":5001)", rig.album))),
        "dorsk_set_print_limit", dorsk_codes::print_limit, "dorsk-print-limit");
    // A tag of one space counts as no tag.
    const auto blank_tag = rig.add_album(R"({"kesta":{"pickedTag":" "}})", std::nullopt);
    expect_refusal(r.call("dorsk_trim_preview", r.with_lib(fmt::format(R"("albumId":{})", blank_tag))),
                   "dorsk_trim_preview", dorsk_codes::trim_no_tag, "dorsk-trim-no-tag");
    // The service published, but its link is not this album's.
    const std::string at = "/studio/albums/" + rig.remote + "/publish";
    // Gives the album a known slug, which the 22 letters in the scripted link cannot match. The
    // link is otherwise plausible: it starts with the fake's own address and comes with a 200. The
    // doubled braces are fmt's way to write one.
    r.library.core_lib.exec(fmt::format("UPDATE dorsk_albums SET slug='s9' WHERE id={}", rig.album));
    rig.fake().script("POST", at,
                      fakes::Answer::json(200, fmt::format(R"({{"status":"published","url":"{}/g/)"
                                                           R"(abcdefghijklmnopqrstuv","readyCount":1,)"
                                                           R"("pendingCount":0}})",
                                                           rig.fake().base())));
    expect_refusal(publish(rig.album), "dorsk_publish", dorsk_codes::untrusted_url, "dorsk-untrusted-url");
    // Three of the four share status 403, so the code in the body must decide the refusal and not
    // the status.
    const std::pair<fakes::Answer, Code> refused[] = {
        {fakes::Answer::error(503, "maintenance", "đang bảo trì"), dorsk_codes::maintenance},
        {fakes::Answer::error(403, "quota_albums", "hết album"), dorsk_codes::quota_albums},
        {fakes::Answer::error(403, "quota_bytes", "hết dung lượng"), dorsk_codes::quota_bytes},
        {fakes::Answer::error(403, "quota_studio", "hết hạn mức"), dorsk_codes::quota_studio},
    };
    for (const auto& [reply, code] : refused) {
        rig.fake().script("POST", at, reply);
        expect_refusal(publish(rig.album), "dorsk_publish", code, std::string(code_text(code)));
        sent[code_name(code)].insert(family_of("dorsk_publish"));
    }
    // A failure of the service that no table names carries the code of its kind.
    const std::tuple<fakes::Answer, Code, std::string> kinds[] = {
        {fakes::Answer::error(502, ""), dorsk_codes::server_error,
         "máy chủ Zelvik Dorsk báo lỗi 502: HTTP 502"},
        {fakes::Answer::error(414, ""), dorsk_codes::too_large, "máy chủ Zelvik Dorsk báo lỗi 414: HTTP 414"},
        {fakes::Answer::error(404, "not_found", "không thấy"), dorsk_codes::service_refused,
         "máy chủ Zelvik Dorsk báo lỗi 404: không thấy"},
        {fakes::Answer::json(200, "<html>"), dorsk_codes::bad_reply, ""},
        {fakes::Answer::cut(), dorsk_codes::unreachable, ""},
    };
    for (const auto& [reply, code, text] : kinds) {
        // Drops what the round before left, so that an unused answer of one row cannot meet the
        // publish of the next.
        rig.fake().clear_scripts();
        rig.fake().script("POST", at, reply, 20);
        const Reply refused = publish(rig.album);
        if (!text.empty()) {
            expect_refusal(refused, "dorsk_publish", code, text);
        } else {
            EXPECT_FALSE(refused.ok);
            // Stops here if the reply has no code, since the next line reads it.
            ASSERT_TRUE(refused.code) << code_name(code);
            EXPECT_EQ(code_name(*refused.code), code_name(code));
        }
        sent[code_name(code)].insert(family_of("dorsk_publish"));
    }
    rig.fake().clear_scripts();
    // An album with a code the keychain has lost: its job ends with a coded done report.
    feature->state().access_codes = std::make_shared<cloud::AccessCodes>([](std::string_view) {
        // Each call makes a store over a new, empty item, so nothing saved through one can be read
        // through another: every lookup finds the code gone.
        return std::make_unique<cloud::testing::MemoryStore>(std::make_shared<cloud::testing::MemoryItem>());
    });
    cloud::CreateRequest coded = good;
    coded.album.access_code = "2468";
    // Writes the album straight into the library instead of using the create command, so the code
    // "2468" is never handed to the access codes, while the settings say the album has one.
    const auto lost = kesta::core::dorsk::dorsk_create_album(*r.library.core_lib, rig.fake().base(), "Mã",
                                                             cloud::album_settings(coded), ids);
    ASSERT_TRUE(lost);
    // The command itself succeeds; the lost code shows only when the job it started reports its
    // end.
    ASSERT_TRUE(r.call("dorsk_retry_failed", r.with_lib(fmt::format(R"("albumId":{})", *lost))).ok);
    std::optional<json::Value> done;
    // Waits for the job's end by looking at the recorded events every 10 ms, at most 6000 times,
    // which is about a minute. It leaves as soon as a done event is found, and the ASSERT after it
    // keeps a timeout from reading an empty value.
    for (int i = 0; i < 6000 && !done; ++i) {
        for (const auto& e : r.sink->events())
            if (e.name == "dorsk://done")
                done = e.payload;
        if (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(done);
    // The values are compared as JSON text, so the quotes belong to the expected string.
    EXPECT_EQ(json::to_json(*done->find("error")).value(), R"("dorsk-code-missing")");
    EXPECT_EQ(json::to_json(*done->find("code")).value(), R"("dorsk_code_missing")");
    // The bad move goes first: the publish after it still has to reach the fake and be told of the
    // second, acceptable move.
    rig.fake().move_to("https://elsewhere.example");
    expect_refusal(publish(rig.album), "dorsk_publish", dorsk_codes::server_moved_bad,
                   "dorsk-server-moved-bad");
    rig.fake().move_to("https://studio-b.dorsk.test");
    expect_refusal(publish(rig.album), "dorsk_publish", dorsk_codes::server_moved, "dorsk-server-moved");
    // Without a pairing, before any request.
    DorskRoad unpaired(false);
    ASSERT_TRUE(compose(unpaired.road));
    expect_refusal(unpaired.road.call("dorsk_brand", "{}"), "dorsk_brand", dorsk_codes::not_paired,
                   "dorsk-not-paired");
    // A pairing the keyring cannot give: what stands in the way, never "not paired".
    using Reason = cloud::CloudError::Keychain::Reason;
    // All four reasons give the same text, so the code alone tells them apart and each has to be
    // checked.
    for (const auto& [reason, code] : {std::pair{Reason::Locked, RefusalCode::keyring_locked},
                                       std::pair{Reason::NoService, RefusalCode::keyring_missing},
                                       std::pair{Reason::NoKeyring, RefusalCode::keyring_no_default},
                                       std::pair{Reason::Failed, RefusalCode::keyring_failed}}) {
        // Still the unpaired road: the failing read must be reported before the lack of a pairing
        // is. The flag may stay set, as this road is not used again.
        unpaired.road.dorsk_item->fail_load = true;
        unpaired.road.dorsk_item->fail_reason = reason;
        expect_refusal(unpaired.road.call("dorsk_brand", "{}"), "dorsk_brand", code,
                       "lỗi kho khoá bảo mật: keyring đọc lỗi (mã -1)");
        sent[code_name(code)].insert(family_of("dorsk_brand"));
    }
    // These were checked above one by one, outside the loops that note their codes themselves, and
    // are filed under the publish command for the whole family.
    for (auto code :
         {"dorsk_not_created", "dorsk_print_limit", "dorsk_trim_no_tag", "dorsk_untrusted_url",
          "dorsk_code_missing", "dorsk_server_moved_bad", "dorsk_server_moved", "dorsk_not_paired"})
        sent[code].insert(family_of("dorsk_publish"));
    sent["not_found"].insert(family_of("dorsk_publish"));
}

} // namespace kesta::app::testing::refusals
