// The Dorsk album commands through the road against the loopback fake: creating an album and
// starting its job, publishing with the second pass, retry and cancel, the cover suggestion, the
// album list with codes, links, live counts and the job, the album's items, the print limit and
// deleting. The job's start goes through the commands' seam, so a test sees each start and can
// refuse one; the one end-to-end case runs the real album job.
#include "dorsk_commands_support.hpp"
#include "dorsk_support.hpp"

#include "dorsk/album_job.hpp"
#include "dorsk/codes.hpp"
#include "dorsk/dorsk_albums.hpp"
#include "dorsk/feature.hpp"

#include "kesta/cloud/dorsk_command_records.hpp"
#include "kesta/cloud/store.hpp"
#include "kesta/dorsk/store.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::testing;
using fakes::Answer;

namespace dorsk_album_commands_test {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The plainest request the command accepts. The title has blanks at both ends on purpose, so a
// test can see that the stored title is trimmed.
cloud::CreateRequest request(std::optional<std::string> code = std::nullopt) {
    cloud::CreateRequest r;
    r.album.title = "  Cưới Lan & Minh ";
    r.album.access_code = std::move(code);
    r.album.selection_rule.kind = "none";
    r.album.permissions.download = "off";
    r.album.theme = "light";
    return r;
}

// Uses the record's own JSON form, so the commands receive what a caller serialising the same
// record would send.
std::string to_text(const cloud::CreateRequest& r) {
    return json::to_json(r).value();
}

// A road whose access codes live in memory and whose job starts are recorded (and refused while
// `refuse` holds a text) instead of starting the album job.
struct AlbumRig : DorskRoad {
    // One recorded call of the start seam; equality is defaulted so that whole lists of starts can
    // be compared at once.
    struct Start {
        std::int64_t album = 0;
        bool zoom_only = false;
        friend bool operator==(const Start&, const Start&) = default;
    };
    cloud::testing::MemoryItems codes;
    // Rises with every keychain store opened for a code, which lets a test prove that a call did
    // not touch the keychain. Atomic, since the factory may run off the test's thread.
    std::atomic<int> code_stores{0};
    // Guards the recorded starts, which the seam may append to from a command's thread while a
    // test reads them.
    std::mutex mu;
    std::vector<Start> starts;
    // Set by a test between calls; the seam answers with this text as its failure until it is
    // reset.
    std::optional<std::string> refuse;

    // With seam set to false the commands keep their real job start, which the end-to-end test
    // needs. Without pairing, a test covers what needs no account or how a command refuses.
    explicit AlbumRig(bool paired = true, bool seam = true) : DorskRoad(paired) {
        // Each opened store refers to the item kept in codes under its account name, so a code
        // written by one command is found by the next although the store itself is new.
        state->access_codes = std::make_shared<cloud::AccessCodes>([this](std::string_view account) {
            ++code_stores;
            return std::make_unique<cloud::testing::MemoryStore>(codes.item(account));
        });
        if (seam) {
            dorsk::DorskSeams seams;
            seams.album_job_start.start = [this](dorsk::DorskFeature&, std::shared_ptr<LibCtx>,
                                                 std::int64_t album,
                                                 bool zoom_only) -> Result<void, Failure> {
                std::lock_guard lock(mu);
                // Recorded before the refusal is considered, so a refused start appears in the
                // list as well. Tests that count starts depend on this.
                starts.push_back({album, zoom_only});
                if (refuse)
                    return fail(Failure(*refuse));
                return {};
            };
            compose(std::move(seams));
        }
        // Names the commands this rig expects to be registered, so a missing registration shows up
        // at construction and not as a puzzling answer later.
        expect_dorsk_registered(*this, {"dorsk_create_album", "dorsk_publish", "dorsk_retry_failed",
                                        "dorsk_cancel", "dorsk_suggest_cover", "dorsk_albums",
                                        "dorsk_album_items", "dorsk_set_print_limit", "dorsk_delete_album"});
    }

    core::testing::TestLibrary& lib() { return road.library.core_lib; }
    // Returns a copy made under the lock, so the caller can compare it at leisure while the seam
    // stays free to append.
    std::vector<Start> started() {
        std::lock_guard lock(mu);
        return starts;
    }
    std::int64_t albums_recorded() { return lib().query_int("SELECT count(*) FROM dorsk_albums"); }
    // Evaluates an SQL expression on one album row and always yields text: NULL becomes "<null>",
    // a number its digits. An unknown album gives no row, and at(0) then throws and fails the
    // test.
    std::string album_text(std::string_view expr, std::int64_t album) {
        return lib()
            .query_texts(fmt::format(
                "SELECT CAST(coalesce({}, '<null>') AS TEXT) FROM dorsk_albums WHERE id={}", expr, album))
            .at(0);
    }
    // The slot held as a running job of `album` would hold it.
    std::shared_ptr<std::atomic<bool>> hold_job(std::int64_t album) {
        // The same flag is put into the slot and returned, so a test can see a cancel request
        // arrive through it. Nothing empties the slot by itself.
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(state->job_mu);
        state->job = Dorsk::Job{album, cancel};
        return cancel;
    }

    std::string create(const std::vector<std::int64_t>& ids, const std::string& req) {
        return road.answer("dorsk_create_album",
                           road.with_lib(fmt::format(R"("ids":{},"req":{})", ids_json(ids), req)));
    }
    // A draft album of the library, under the fake's address.
    std::int64_t draft(const std::vector<std::int64_t>& ids, std::string_view settings = "{}") {
        // Settings are given as JSON text and parsed here, so a test can store shapes that the
        // create command would not write.
        auto value = json::from_json<json::Value>(settings);
        EXPECT_TRUE(value.has_value());
        // Goes to the library directly and not through the command, so no job starts, no code is
        // stored and no event is sent.
        auto made = kesta::core::dorsk::dorsk_create_album(*lib(), fake.base(), "Album", *value, ids);
        EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().text());
        // A failed creation has already failed the expectation above; -1 then keeps the test
        // running with an id that matches no album.
        return made.value_or(-1);
    }
    // An album the fake holds, recorded as the job leaves it; answers the local id.
    std::int64_t created(const std::vector<std::int64_t>& ids, std::string* remote_out = nullptr,
                         std::string_view settings = "{}") {
        // Builds the state in two halves: the local draft first, then an album on the service
        // whose id, slug and link are written into the draft's row.
        const std::int64_t id = draft(ids, settings);
        auto made = client().create_album(request().album);
        EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().display_text());
        // Without a remote album the draft's id is returned as it is, and remote_out stays
        // untouched.
        if (!made)
            return id;
        // Written by SQL because no job runs in these tests. The status "uploading" leaves a later
        // change to "published" visible.
        lib().exec(
            fmt::format("UPDATE dorsk_albums SET remote_id='{}', slug='{}', url='{}', status='uploading' "
                        "WHERE id={}",
                        made->id, made->slug, made->url, id));
        if (remote_out)
            *remote_out = made->id;
        return id;
    }
    // Puts all photos of the album into one state at once; a test that needs a mixture changes
    // single rows afterwards.
    void photo_states(std::int64_t album, std::string_view state) {
        lib().exec(fmt::format("UPDATE dorsk_photos SET state='{}' WHERE album_id={}", state, album));
    }
    // Counts by method and by a part of the path; the empty default part matches every path of
    // that method.
    std::size_t requests(std::string_view method, std::string_view path_part = "") {
        std::size_t n = 0;
        for (const auto& r : fake.log())
            n += r.method == method && has(r.path, std::string(path_part));
        return n;
    }
};

// An item with its sides set in the library, as a scan would have read them.
std::int64_t picture(TestLibrary& lib, std::int64_t rating, std::int64_t w, std::int64_t h,
                     core::testing::ItemSpec spec = {}) {
    // The rating argument overrides whatever the spec carries, so the spec is left to say what
    // else is special about the item.
    spec.rating = rating;
    const std::int64_t id = lib.add_item(spec);
    // Width and height are set on the row afterwards; an item added without this step serves as
    // the one with no known size.
    lib.core_lib.exec(fmt::format("UPDATE items SET width={}, height={} WHERE id={}", w, h, id));
    return id;
}

// ---- the cover rule ---------------------------------------------------------------------------

TEST(SuggestCover, ScoreTable) {
    // The rows fit 100 points per rating step, 30 for landscape or square, 10 more for a ratio
    // inside the band, and a third of the megapixels up to 10. For 3000x2000 unrated that is 30 +
    // 10 + 2 = 42. The band includes 1.3 and 1.8 but neither 1.2 nor 1.9.
    struct Case {
        std::int64_t rating, w, h, score;
    };
    const Case cases[] = {
        {3, 1500, 1000, 340}, // a 1.5 landscape
        {3, 1000, 1500, 300}, // the same picture upright: no shape points
        {9, 1300, 1000, 540}, // rating held to 5; 1.3 lies inside the band
        {-2, 1800, 1000, 40}, // rating held to 0; 1.8 lies inside the band
        {0, 1900, 1000, 30},  // wide beyond the band
        {0, 1000, 1000, 30},  // square counts as landscape
        {0, 8000, 5000, 50},  // 40 megapixels: size points stop at 10
        {0, 6000, 5000, 40},  // 30 megapixels give the same 10
        {0, 3000, 2000, 42},  // 6 megapixels: 2 points, cut to a whole number
        {0, 2999, 1000, 30},  // 2.999 megapixels: 0.999 points cut to 0
    };
    // The inputs are printed with a failure, since the score alone would not tell which row it
    // was.
    for (const auto& c : cases)
        EXPECT_EQ(dorsk_cmd::cover_score(c.rating, c.w, c.h), c.score)
            << c.rating << " " << c.w << "x" << c.h;
}

TEST(SuggestCover, BestCandidateWinsAndUnfitItemsNeverDo) {
    AlbumRig rig(false);
    auto& L = rig.road.library;
    const auto portrait = picture(L, 3, 1000, 1500);
    // Same rating and same pixels as the portrait, so the shape decides: 340 against 300.
    const auto landscape = picture(L, 3, 1500, 1000);
    // From here on each unfit item is rated 5, and all but the sizeless one have landscape sides
    // worth 540 points. One that slipped past the filter would beat the expected 340 and show up
    // as the answer.
    const auto video = picture(L, 5, 1500, 1000);
    // A duration is what marks the item as a video here; its picture sides stay as they are.
    L.core_lib.exec(fmt::format("UPDATE items SET duration_ms=4000 WHERE id={}", video));
    const auto trashed = picture(L, 5, 1500, 1000, {.trashed_at_ms = 1});
    const auto missing = picture(L, 5, 1500, 1000, {.missing = true});
    const auto companion = picture(L, 5, 1500, 1000, {.companion_of = portrait});
    const auto locked = picture(L, 5, 1500, 1000);
    // Added without sides, so there is no shape or size to score; the top rating alone must not
    // make it a candidate.
    const auto sizeless = L.add_item({.rating = 5});
    L.lock_in_vfolder({locked});
    const auto suggest = [&](const std::vector<std::int64_t>& ids) {
        return rig.road.answer("dorsk_suggest_cover",
                               rig.road.with_lib(fmt::format(R"("ids":{})", ids_json(ids))));
    };
    EXPECT_EQ(suggest({portrait, landscape, video, trashed, missing, companion, locked, sizeless}),
              std::to_string(landscape));
    // With both fit pictures taken out, the answer is null rather than the least bad of the rest.
    EXPECT_EQ(suggest({video, trashed, missing, companion, locked, sizeless}), "null");
    EXPECT_EQ(suggest({}), "null");
    EXPECT_EQ(suggest({999}), "null") << "an unknown id is skipped";
    // The library is compared before the ids matter: the reply is the switched error and not null.
    EXPECT_EQ(rig.road.answer("dorsk_suggest_cover", R"({"ids":[1],"lib":"other"})"), "error: " + kSwitched);
}

// Groups come in the order of the given ids.
TEST(SuggestCover, EqualScoresKeepTheEarlierGroup) {
    AlbumRig rig(false);
    // Both score 240, so nothing but the order can decide. The later id is passed first and must
    // win, which rules out a tie broken by the lower id.
    const auto first = picture(rig.road.library, 2, 1500, 1000);
    const auto second = picture(rig.road.library, 2, 1500, 1000);
    EXPECT_EQ(rig.road.answer("dorsk_suggest_cover",
                              rig.road.with_lib(fmt::format(R"("ids":[{},{}])", second, first))),
              std::to_string(second));
}

// ---- dorsk_create_album -----------------------------------------------------------------------

TEST(DorskAlbumCommands, CreateRecordsTheDraftKeepsTheCodeInTheKeychainAndStartsTheJob) {
    AlbumRig rig;
    // Three items, so the count of queued photos further down shows that each item got its own
    // row.
    const auto ids = rig.road.library.add_items(3);
    const std::string reply = rig.create(ids, to_text(request("1234")));
    // The reply is the bare album id; an error text would make stoll throw and end the test here.
    const std::int64_t album = std::stoll(reply);
    // Exactly one start, for this album, and a full job rather than a zoom-only one.
    EXPECT_EQ(rig.started(), (std::vector<AlbumRig::Start>{{album, false}}));
    EXPECT_EQ(rig.road.event_names(), std::vector<std::string>{"library-changed"});
    EXPECT_EQ(rig.album_text("title", album), "Cưới Lan & Minh");
    EXPECT_EQ(rig.album_text("server_url", album), rig.fake.base());
    EXPECT_EQ(rig.album_text("status", album), "draft");
    // The column must hold no code. The inner coalesce lets NULL and empty text pass alike, since
    // either means that nothing was stored in the clear.
    EXPECT_EQ(rig.album_text("coalesce(access_code, '')", album), "");
    const std::string settings = rig.album_text("settings_json", album);
    // The settings keep only the fact that a code exists. The list later uses this flag to decide
    // whether to ask the keychain.
    EXPECT_TRUE(has(settings, R"("hasAccessCode":true)")) << settings;
    // Searches the whole settings text, so a code left in any nested key is found too.
    EXPECT_FALSE(has(settings, "1234")) << settings;
    EXPECT_EQ(rig.lib().query_int(fmt::format("SELECT count(*) FROM dorsk_photos WHERE album_id={} AND "
                                              "state='queued'",
                                              album)),
              3);

    // The code comes back only when asked for; the job slot is free.
    const std::string plain = rig.road.answer("dorsk_albums", "{}");
    EXPECT_TRUE(has(plain, R"("accessCode":null)")) << plain;
    EXPECT_TRUE(has(plain, R"("busy":false)")) << plain;
    // An explicit false must act like the missing key above: no code in the reply.
    EXPECT_TRUE(has(rig.road.answer("dorsk_albums", R"({"withCodes":false})"), R"("accessCode":null)"));
    const std::string coded = rig.road.answer("dorsk_albums", R"({"withCodes":true})");
    EXPECT_TRUE(has(coded, R"("accessCode":"1234")")) << coded;
}

TEST(DorskAlbumCommands, CreateRequestDefaultsAndArgumentErrors) {
    AlbumRig rig;
    const auto ids = rig.road.library.add_items(2);
    // Serialised on its own, so that the requests below can be put together by hand with keys
    // missing, added or of the wrong type.
    const std::string album = json::to_json(request().album).value();

    // No `kesta`: the default options; an unknown key is ignored; a null cover stores none.
    const std::int64_t made =
        std::stoll(rig.create(ids, fmt::format(R"({{"album":{},"extra":1,"coverItemId":null}})", album)));
    // The tag names come from the request's defaults, as this request has no "kesta" part of its
    // own.
    EXPECT_EQ(rig.album_text("json_extract(settings_json,'$.kesta.pickedTag')", made), "Khách thả tim");
    EXPECT_EQ(rig.album_text("json_extract(settings_json,'$.kesta.printTag')", made), "Ảnh phóng");
    // A null cover leaves nothing at that path, which the helper shows as "<null>".
    EXPECT_EQ(rig.album_text("json_extract(settings_json,'$.coverItemId')", made), "<null>");

    // Refused by the frame before any check: nothing recorded, nothing started.
    const std::string bad_args[] = {
        fmt::format(R"({{"album":{},"coverItemId":1.5}})", album),
        "[]",
        fmt::format("[{0},{{}},null,null,null,1]", album),
        R"({"kesta":{}})",
    };
    // The bad requests are a fractional cover id, an empty array, an array with one value too many
    // and an object without its album. In each case the error has to name the `req` argument.
    for (const auto& req : bad_args)
        EXPECT_TRUE(rig.create(ids, req).starts_with("error: invalid args `req`")) << req;
    // A record may also be given as an array of its values in order. Here only the album is given,
    // and the remaining values take their defaults.
    const std::string array_form = rig.create(ids, "[" + album + "]");
    EXPECT_FALSE(array_form.starts_with("error: ")) << "the array form of one value: " << array_form;
    // The ids are read before the request: with both wrong, the error names `ids`.
    EXPECT_TRUE(rig.road.answer("dorsk_create_album", rig.road.with_lib(R"("ids":[1.5],"req":{})"))
                    .starts_with("error: invalid args `ids`"));
}

TEST(DorskAlbumCommands, CreateRefusalsRecordNothing) {
    AlbumRig unpaired(false);
    const auto ids = unpaired.road.library.add_items(2);
    // One more than the 5000 photos allowed. The ids need not exist, because the count is checked
    // before anything is looked up.
    std::vector<std::int64_t> many(5001);
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i] = static_cast<std::int64_t>(i + 1);
    EXPECT_EQ(unpaired.create(many, to_text(request())), "error: dorsk-too-many") << "checked before pairing";
    // With an acceptable number of ids the same unpaired rig gets one step further and is stopped
    // by the missing account.
    EXPECT_EQ(unpaired.create(ids, to_text(request())), "error: dorsk-not-paired");
    EXPECT_EQ(unpaired.road.answer("dorsk_create_album", fmt::format(R"({{"lib":"other","ids":{},"req":{}}})",
                                                                     ids_json(ids), to_text(request()))),
              "error: " + kSwitched);
    // Checked once after all three refusals, so it covers each of them.
    EXPECT_EQ(unpaired.albums_recorded(), 0);
    EXPECT_TRUE(unpaired.road.event_names().empty());

    AlbumRig rig;
    const auto mine = rig.road.library.add_items(2);
    // The slot is held for an album unrelated to the request: a running job blocks every new
    // album, not just its own.
    rig.hold_job(77);
    EXPECT_EQ(rig.create(mine, to_text(request())), "error: dorsk-busy");
    EXPECT_EQ(rig.albums_recorded(), 0);
    // The refusal comes before the draft is written, unlike a start that is refused later, which
    // leaves the draft behind.
    EXPECT_TRUE(rig.started().empty());
    EXPECT_TRUE(rig.road.event_names().empty());
}

TEST(DorskAlbumCommands, CreateLeavesLockedItemsOut) {
    AlbumRig rig;
    const auto ids = rig.road.library.add_items(3);
    // Locks the middle one of three, so the expected answer also shows that the others keep their
    // order.
    rig.road.library.lock_in_vfolder({ids[1]});
    auto req = request();
    // The locked item is asked for as the cover too, which is a second way it could get into the
    // album.
    req.cover_item_id = ids[1];
    const std::int64_t album = std::stoll(rig.create(ids, to_text(req)));
    EXPECT_EQ(rig.road.answer("dorsk_album_items", fmt::format(R"({{"albumId":{}}})", album)),
              ids_json({ids[0], ids[2]}));
    EXPECT_EQ(rig.album_text("json_extract(settings_json,'$.coverItemId')", album), "<null>")
        << "a locked cover is never kept";

    // Only locked items: no album at all.
    const auto before = rig.albums_recorded();
    // Once the locked item is taken out nothing is left, and the request is refused as if no
    // photos had been given.
    EXPECT_EQ(rig.create({ids[1]}, to_text(request())), "error: dorsk-no-photos");
    EXPECT_EQ(rig.albums_recorded(), before);
}

TEST(DorskAlbumCommands, CreateWhoseStartOrCodeFailsLeavesWhatTheStepsSay) {
    AlbumRig rig;
    const auto ids = rig.road.library.add_items(2);

    // A job started meanwhile: the draft stays and the list was told.
    rig.refuse = "dorsk-busy";
    // The slot was free when the command checked it and the start itself refuses. This is the late
    // case, where the draft is already recorded.
    EXPECT_EQ(rig.create(ids, to_text(request())), "error: dorsk-busy");
    EXPECT_EQ(rig.albums_recorded(), 1);
    EXPECT_EQ(rig.road.event_names(), std::vector<std::string>{"library-changed"});
    rig.refuse.reset();

    // A code the keychain does not keep: the new album is forgotten again, and nothing starts.
    const std::size_t starts = rig.started().size();
    // Every keychain item refuses writes from now on.
    rig.state->access_codes = std::make_shared<cloud::AccessCodes>([](std::string_view) {
        auto item = std::make_shared<cloud::testing::MemoryItem>();
        // Saving is the step that fails, so the album row already exists when the error appears
        // and has to be undone.
        item->fail_save = true;
        return std::make_unique<cloud::testing::MemoryStore>(item);
    });
    const std::string reply = rig.create(ids, to_text(request("9876")));
    EXPECT_TRUE(has(reply, "keyring")) << reply;
    // Forgetting an album is a change of status: the row remains and is marked "deleted". The
    // count of one is the failed album, as the earlier draft keeps its own status.
    EXPECT_EQ(rig.lib().query_int("SELECT count(*) FROM dorsk_albums WHERE status='deleted'"), 1);
    EXPECT_EQ(rig.started().size(), starts);
    // The single event belongs to the first create in this test.
    EXPECT_EQ(rig.road.event_names().size(), 1u) << "no event for a create that failed";
}

// The real album job behind the command: the list hears of the album first, then the job reports.
TEST(DorskAlbumCommands, CreateRunsTheAlbumJobToItsDoneEvent) {
    // The second argument leaves the seam out, so the command starts the real job against the
    // loopback service.
    AlbumRig rig(true, false);
    // The feature has to be running before the create, since the job behind the command is real
    // here.
    rig.feature().start();
    const auto ids = rig.road.library.add_items(3);
    const std::int64_t album = std::stoll(rig.create(ids, to_text(request("4321"))));
    // Waits for the event itself and not for a fixed time: at most 6000 steps of 10 ms, about a
    // minute. A job that hangs then fails the assertion below instead of blocking the run.
    for (int i = 0; i < 6000 && rig.count("dorsk://done") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto names = rig.road.event_names();
    ASSERT_EQ(rig.count("dorsk://done"), 1u);
    // The front of the list must be the library event, so a window knows the album before progress
    // about it arrives.
    EXPECT_EQ(names.front(), "library-changed");
    const auto progress = std::find(names.begin(), names.end(), "dorsk://progress");
    const auto done = std::find(names.begin(), names.end(), "dorsk://done");
    // If no progress was reported, the first search gives the end iterator, which lies behind the
    // done event, and the comparison fails as it should.
    EXPECT_LT(progress, done);
    for (const auto& e : rig.road.sink->events()) {
        if (e.name == "dorsk://done") {
            // The done event carries the local album id, the same number that the create command
            // answered.
            EXPECT_EQ(json::to_json(*e.payload.find("albumLocalId")).value(), std::to_string(album));
        }
    }
}

// ---- dorsk_publish, dorsk_retry_failed, dorsk_cancel ------------------------------------------

TEST(DorskAlbumCommands, PublishAnswersTheLinkAndStartsThePassTwoOnlyWhenPhotosWait) {
    AlbumRig rig;
    // Two photos, so one can be finished while the other is moved through the states.
    const auto ids = rig.road.library.add_items(2);
    std::string remote;
    const std::int64_t album = rig.created(ids, &remote);
    const std::string slug = rig.album_text("slug", album);
    // The reply is a JSON string, hence the quotes. The link is put together from the server
    // address, "/g/" and the slug.
    const std::string link = "\"" + rig.fake.base() + "/g/" + slug + "\"";
    const auto publish = [&] {
        return rig.road.answer("dorsk_publish", fmt::format(R"({{"albumId":{},"force":true}})", album));
    };

    // One photo in the state given, the other done: only a photo that waits for its second pass
    // starts a zoom-only job.
    struct Case {
        std::string_view state;
        bool starts;
    };
    // A running total over all the cases, because the rig's list of starts is not cleared between
    // them.
    std::size_t starts = 0;
    for (const Case& c :
         {Case{"done", false}, Case{"queued", false}, Case{"ready", true}, Case{"zoom_queued", true}}) {
        SCOPED_TRACE(c.state);
        // Both photos are set back to "done" first, which removes the state left by the case
        // before; then only the photo with the lowest id is changed.
        rig.photo_states(album, "done");
        rig.lib().exec(
            fmt::format("UPDATE dorsk_photos SET state='{}' WHERE id=(SELECT min(id) FROM dorsk_photos "
                        "WHERE album_id={})",
                        c.state, album));
        // The same album is published four times in a row, so publishing an album that is already
        // published must answer the link again.
        EXPECT_EQ(publish(), link);
        EXPECT_EQ(rig.album_text("status", album), "published");
        // The flag adds 0 or 1, so the expected totals are 0, 0, 1 and 2.
        starts += c.starts;
        const auto started = rig.started();
        ASSERT_EQ(started.size(), starts);
        if (c.starts) {
            // The second value is zoom_only: after publishing, the job runs the second pass alone.
            EXPECT_EQ(started.back(), (AlbumRig::Start{album, true}));
        }
    }

    // A refused start is only told on standard error.
    rig.refuse = "dorsk-busy";
    ::testing::internal::CaptureStderr();
    // The last case left a photo in "zoom_queued", so this publish tries to start a job and meets
    // the refusal. The reply is still the link, because the album itself was published.
    const std::string reply = publish();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply, link);
    EXPECT_TRUE(has(err, fmt::format("[dorsk] pass 2 after publish {}: dorsk-busy", album))) << err;
}

TEST(DorskAlbumCommands, PublishRefusals) {
    AlbumRig rig;
    const auto ids = rig.road.library.add_items(1);
    // A draft has no remote id yet, so there is nothing on the service to publish and no request
    // is made for it.
    const std::int64_t draft = rig.draft(ids);
    std::string remote;
    const std::int64_t album = rig.created(ids, &remote);
    const auto publish = [&](std::int64_t id) {
        return rig.road.answer("dorsk_publish", fmt::format(R"({{"albumId":{},"force":true}})", id));
    };
    EXPECT_EQ(publish(draft), "error: dorsk-not-created");

    // The service published, but its link is not this album's: the library keeps its status.
    rig.fake.script(
        "POST", "/studio/albums/" + remote + "/publish",
        Answer::json(200, fmt::format(R"({{"status":"published","url":"{}/g/abcdefghijklmnopqrstuv",)"
                                      R"("readyCount":1,"pendingCount":0}})",
                                      rig.fake.base())));
    EXPECT_EQ(publish(album), "error: dorsk-untrusted-url");
    // The answer is checked before the library is written, so the row still has the status it had
    // before the call.
    EXPECT_EQ(rig.album_text("status", album), "uploading");
    EXPECT_TRUE(rig.started().empty());

    // These miss the flag, give it as null, use a fractional id, and use 2^63, which is one more
    // than int64 can hold. Neither field has a default or is rounded.
    for (const char* args :
         {R"({"albumId":1})", R"({"albumId":1,"force":null})", R"({"albumId":1.5,"force":true})",
          R"({"albumId":9223372036854775808,"force":true})"})
        EXPECT_TRUE(rig.road.answer("dorsk_publish", args).starts_with("error: ")) << args;
    // The single request is the scripted one. The draft and all the malformed calls were stopped
    // before reaching the service.
    EXPECT_EQ(rig.requests("POST", "/publish"), 1u);

    AlbumRig unpaired(false);
    EXPECT_EQ(unpaired.road.answer("dorsk_publish", R"({"albumId":1,"force":false})"),
              "error: dorsk-not-paired");
}

TEST(DorskAlbumCommands, RetryNeedsAPairingAndCancelOnlyFlagsTheJob) {
    AlbumRig unpaired(false);
    EXPECT_EQ(unpaired.road.answer("dorsk_retry_failed", R"({"albumId":3})"), "error: dorsk-not-paired");
    // Checked on the unpaired rig: the account is tested before a job is started.
    EXPECT_TRUE(unpaired.started().empty());

    AlbumRig rig;
    EXPECT_EQ(rig.road.answer("dorsk_retry_failed", R"({"albumId":424242})"), "null")
        << "an unknown album still starts: its job reports the library's error";
    rig.refuse = "dorsk-busy";
    EXPECT_EQ(rig.road.answer("dorsk_retry_failed", R"({"albumId":5})"), "error: dorsk-busy");
    // Both starts are listed, the refused one included, and neither is zoom-only: a retry runs the
    // full job.
    EXPECT_EQ(rig.started(), (std::vector<AlbumRig::Start>{{424242, false}, {5, false}}));

    // With no job in the slot a cancel is not an error, and asking twice is fine too.
    EXPECT_EQ(rig.road.answer("dorsk_cancel", "{}"), "null");
    EXPECT_EQ(rig.road.answer("dorsk_cancel", "{}"), "null");
    const auto flag = rig.hold_job(5);
    EXPECT_EQ(rig.road.answer("dorsk_cancel", "{}"), "null");
    // Cancelling sets the flag that the job shares with the slot. The job has to notice it, so the
    // slot is still taken right after the call.
    EXPECT_TRUE(flag->load());
    EXPECT_EQ(rig.state->busy_album(), 5) << "the slot is the job's to empty";
}

// ---- dorsk_albums and dorsk_album_items -------------------------------------------------------

TEST(AlbumDto, ListCarriesLinksLiveCountsCodesAndTheJob) {
    AlbumRig rig;
    // Five items, of which the draft takes all and the other albums one each, so every album has a
    // row of its own to be told apart by.
    const auto ids = rig.road.library.add_items(5);
    // A draft whose cover is also its first photo, a text "true" for the code flag and a stored code.
    const std::int64_t draft =
        rig.draft(ids, fmt::format(R"({{"coverItemId":{},"hasAccessCode":"true"}})", ids[0]));
    // The key is made from the library's key, the album id and its creation time. It is built here
    // the way the commands build it, so that the code is stored where they would look.
    const std::string draft_key = dorsk::code_key(
        rig.road.ctx->key, draft,
        rig.lib().query_int(fmt::format("SELECT created_ms FROM dorsk_albums WHERE id={}", draft)));
    // A code really is in the keychain. A null in the list therefore means that it was not asked
    // for, not that none was there.
    ASSERT_TRUE(dorsk::set_album_code(*rig.state, draft_key, "5555"));
    std::string remote_live, remote_far;
    const std::int64_t live = rig.created({ids[1]}, &remote_live);
    const std::int64_t far = rig.created({ids[2]}, &remote_far);
    // Moves the link to another address but leaves the slug and server_url alone, so only the
    // origin of the link is wrong.
    rig.lib().exec(fmt::format("UPDATE dorsk_albums SET url='http://127.0.0.1:9/g/'||slug WHERE id={}", far));
    const std::int64_t gone = rig.created({ids[3]});
    rig.lib().exec(fmt::format("UPDATE dorsk_albums SET status='deleted' WHERE id={}", gone));
    {
        // The live counts are shared state behind their own mutex. The block ends the lock before
        // the command is called, which would otherwise wait for it.
        std::lock_guard lock(rig.state->changes.mu);
        // The counts are held by remote id, not by the local one. The draft has no remote id and
        // so can have no entry.
        rig.state->changes.albums[remote_live] =
            DorskLiveCounts{.latest_seq = 0, .rev = 4, .hearts = 2, .prints = 1, .final = std::nullopt};
        rig.state->changes.albums[remote_far] =
            DorskLiveCounts{.latest_seq = 0, .rev = 0, .hearts = 0, .prints = 0, .final = std::nullopt};
    }
    rig.hold_job(live);
    // Storing the draft's code has already opened a store, so the check below compares with this
    // number and not with zero.
    const int stores_before = rig.code_stores;

    auto reply = rig.road.call("dorsk_albums", R"({"withCodes":true})");
    ASSERT_TRUE(reply.ok) << json::to_json(reply.body).value();
    // The list belongs to the reply, and the pointers gathered below point into it, so the reply
    // has to stay alive to the end of the test.
    const auto* list = reply.body.as_array();
    ASSERT_NE(list, nullptr);
    // Four albums were made and one of them is deleted, which leaves three.
    ASSERT_EQ(list->size(), 3u) << "a deleted album is not listed";
    std::map<std::int64_t, const json::Value*> by_id;
    for (const auto& a : *list)
        by_id[std::stoll(json::to_json(*a.find("id")).value())] = &a;
    // Gives one field of one album as JSON text, so null, numbers, strings and nested records are
    // all compared in the same way.
    const auto field = [&](std::int64_t id, std::string_view key) {
        return json::to_json(*by_id.at(id)->find(key)).value();
    };

    EXPECT_EQ(field(draft, "remoteId"), "null");
    EXPECT_EQ(field(draft, "live"), "null");
    // The draft's flag is the text "true", and a text is not enough.
    EXPECT_EQ(field(draft, "accessCode"), "null") << "only the JSON true asks the keychain";
    // The cover is also the first photo. Listed twice it would give 0, 0, 1; listed once there is
    // room for the third photo.
    EXPECT_EQ(field(draft, "coverIds"), ids_json({ids[0], ids[1], ids[2]}))
        << "the cover once, then photos, three at most";
    EXPECT_EQ(field(draft, "busy"), "false");

    // Busy is judged for each album against the one in the slot, so only the held album shows it.
    EXPECT_EQ(field(live, "busy"), "true");
    EXPECT_EQ(field(live, "live"), R"({"hearts":2,"prints":1,"unsent":true})")
        << "any positive revision is unsent before a round is fetched";
    EXPECT_EQ(field(live, "url"), "\"" + rig.fake.base() + "/g/" + rig.album_text("slug", live) + "\"");

    // A link is handed out only if it lies under the album's own server address; otherwise the
    // page gets null, while the stored row stays as it was.
    EXPECT_EQ(field(far, "url"), "null") << "a stored link off the album's server";
    // A revision of 0 is not unsent, and an entry of zeros is still written as a record, unlike
    // the draft's null.
    EXPECT_EQ(field(far, "live"), R"({"hearts":0,"prints":0,"unsent":false})");
    EXPECT_EQ(rig.code_stores, stores_before) << "no album with a true code flag: no keychain read";

    // The record's keys, in the order the page reads them.
    const auto& first = list->front();
    std::vector<std::string> keys;
    for (const auto& [k, v] : *first.as_object())
        keys.push_back(k);
    std::vector<std::string> expected = {"id",
                                         "remoteId",
                                         "serverUrl",
                                         "title",
                                         "slug",
                                         "url",
                                         "settings",
                                         "status",
                                         "lastSeq",
                                         "lastSyncMs",
                                         "createdMs",
                                         "publishedMs",
                                         "photoCount",
                                         "readyCount",
                                         "failedCount",
                                         "zoomDoneCount",
                                         "zoomFailedCount",
                                         "coverIds",
                                         "accessCode",
                                         "busy",
                                         "live",
                                         "cancelled"};
    // Only the expected names are sorted, so the comparison relies on the object giving its keys
    // in sorted order. What it proves is which keys exist, and that none is missing or extra.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys, expected) << "every key written, nulls included";
}

TEST(AlbumDto, EmptyLibraryAndBadArguments) {
    AlbumRig rig(false);
    EXPECT_EQ(rig.road.answer("dorsk_albums", "{}"), "[]");
    // A null flag counts as not given, which is the same as asking without codes.
    EXPECT_EQ(rig.road.answer("dorsk_albums", R"({"withCodes":null})"), "[]");
    // The flag must be a JSON boolean; neither 1 nor the text "true" is converted.
    for (const char* args : {R"({"withCodes":1})", R"({"withCodes":"true"})"})
        EXPECT_TRUE(rig.road.answer("dorsk_albums", args).starts_with("error: invalid args `withCodes`"))
            << args;
}

TEST(DorskAlbumCommands, AlbumItemsSkipPhotosWithoutAnItem) {
    AlbumRig rig(false);
    const auto ids = rig.road.library.add_items(3);
    const std::int64_t album = rig.draft(ids);
    // The photo of a deleted item keeps its row without the item.
    rig.lib().exec(
        fmt::format("UPDATE dorsk_photos SET item_id=NULL WHERE album_id={} AND item_id={}", album, ids[1]));
    EXPECT_EQ(rig.road.answer("dorsk_album_items", fmt::format(R"({{"albumId":{}}})", album)),
              ids_json({ids[0], ids[2]}));
    // Two photos standing for one item list it once, where it first stands. The store refuses a
    // second photo of one item in an album, so the table is rebuilt without that rule first.
    std::string table =
        rig.lib().query_texts("SELECT sql FROM sqlite_schema WHERE name='dorsk_photos'").at(0);
    // Must match the stored table definition to the letter, line break and indent included. The
    // assertion below stops the test if the definition changes, before erase would be called with
    // npos.
    const std::string unique = ",\n  UNIQUE(album_id, item_id)";
    ASSERT_NE(table.find(unique), std::string::npos) << table;
    table.erase(table.find(unique), unique.size());
    // Replaces the first occurrence, which is the table's name right after CREATE TABLE.
    table.replace(table.find("dorsk_photos"), std::string_view("dorsk_photos").size(), "dorsk_photos_loose");
    // Foreign keys are switched off for the swap, because with them on SQLite deletes the rows of
    // a dropped table first and acts on what refers to them. The rows are copied over by position,
    // which works since both tables have the same columns.
    rig.lib().exec("PRAGMA foreign_keys=OFF; " + table +
                   "; INSERT INTO dorsk_photos_loose SELECT * FROM dorsk_photos; DROP TABLE dorsk_photos; "
                   "ALTER TABLE dorsk_photos_loose RENAME TO dorsk_photos; PRAGMA foreign_keys=ON");
    // Now the first and third photos both stand for the first item and the second has none, so the
    // answer shrinks to a single id.
    rig.lib().exec(fmt::format("UPDATE dorsk_photos SET item_id={} WHERE album_id={} AND item_id={}", ids[0],
                               album, ids[2]));
    EXPECT_EQ(rig.road.answer("dorsk_album_items", fmt::format(R"({{"albumId":{}}})", album)),
              ids_json({ids[0]}));
    // An unknown album is an empty list, not an error.
    EXPECT_EQ(rig.road.answer("dorsk_album_items", R"({"albumId":987})"), "[]");
}

// ---- dorsk_set_print_limit --------------------------------------------------------------------

TEST(DorskAlbumCommands, PrintLimitIsCheckedSentAndStoredAsTheServiceAnswers) {
    AlbumRig rig;
    const auto ids = rig.road.library.add_items(1);
    std::string remote;
    const std::int64_t album = rig.created(ids, &remote);
    const auto set = [&](std::int64_t id, std::string_view limit) {
        return rig.road.answer("dorsk_set_print_limit",
                               fmt::format(R"({{"albumId":{},"limit":{}}})", id, limit));
    };
    // One above and one below the allowed range of 0 to 5000; both ends themselves are accepted
    // further down.
    EXPECT_EQ(set(album, "5001"), "error: dorsk-print-limit");
    EXPECT_EQ(set(album, "-1"), "error: dorsk-print-limit");
    // The range is checked here and not left to the service: no request was sent for either value.
    EXPECT_EQ(rig.requests("PATCH"), 0u);

    // Zero is a real limit, not a way of saying "none", and it has to be stored as the number 0.
    EXPECT_EQ(set(album, "0"), "0");
    EXPECT_EQ(rig.album_text("json_extract(settings_json,'$.album.printLimit')", album), "0");
    EXPECT_EQ(rig.count("dorsk-albums-changed"), 1u);
    EXPECT_EQ(set(album, "5000"), "5000");

    // The service answers another limit than was asked: its answer is what is told and stored.
    auto held = json::parse_value(rig.fake.album(remote).value_or("{}"));
    // Starts from the album as the service holds it, so the scripted reply is complete and differs
    // in the limit alone.
    ASSERT_TRUE(held.has_value());
    (*held)["printLimit"] = 40;
    rig.fake.script("PATCH", "/studio/albums/" + remote, Answer::json(200, json::write_value(*held)));
    // Asked for 60 and answered 40: the reply and the settings must both follow the service.
    EXPECT_EQ(set(album, "60"), "40");
    EXPECT_EQ(rig.album_text("json_extract(settings_json,'$.album.printLimit')", album), "40");
    // The scripted answer is used up by now, so the service answers for itself again. This also
    // puts a known number back before the next case.
    EXPECT_EQ(set(album, "5000"), "5000");

    // An answer without a limit does not say the client may print nothing (0): the limit is
    // unknown, told and stored as absent, the rest of the settings kept.
    held->as_object()->erase("printLimit");
    rig.fake.script("PATCH", "/studio/albums/" + remote, Answer::json(200, json::write_value(*held)));
    EXPECT_EQ(set(album, "12"), "null");
    // json_type gives SQL NULL for a path that does not exist, but the text "null" for a JSON
    // null. The check therefore shows that the key is gone, not set to null.
    EXPECT_EQ(rig.album_text("json_type(settings_json,'$.album.printLimit')", album), "<null>");
    // The object around the limit must survive when the key is taken out.
    EXPECT_EQ(rig.album_text("json_type(settings_json,'$.album')", album), "object");
    // One event for each accepted change so far: 0, 5000, 60, 5000 and 12. The two refused values
    // sent none.
    EXPECT_EQ(rig.count("dorsk-albums-changed"), 5u);
    EXPECT_EQ(set(album, "5000"), "5000");

    // The service refuses: nothing stored, no event.
    rig.fake.script("PATCH", "/studio/albums/" + remote, Answer::error(500, "internal", "boom"), 10);
    EXPECT_TRUE(set(album, "7").starts_with("error: "));
    // Still the value set before the failure. The library is written only after the service has
    // agreed.
    EXPECT_EQ(rig.album_text("json_extract(settings_json,'$.album.printLimit')", album), "5000");
    // The sixth event came from setting 5000 just before, so the refused change added none.
    EXPECT_EQ(rig.count("dorsk-albums-changed"), 6u);

    // A draft has no album on the service that could take a limit.
    EXPECT_EQ(set(rig.draft(ids), "3"), "error: dorsk-not-created");
}

// ---- dorsk_delete_album -----------------------------------------------------------------------

TEST(DorskAlbumCommands, DeleteForgetsTheAlbumAndItsCode) {
    AlbumRig rig;
    const auto ids = rig.road.library.add_items(1);
    std::string remote;
    const std::int64_t album = rig.created(ids, &remote);
    // Built from the row's creation time, like the key the delete command must arrive at to find
    // the same keychain item.
    const std::string key = dorsk::code_key(
        rig.road.ctx->key, album,
        rig.lib().query_int(fmt::format("SELECT created_ms FROM dorsk_albums WHERE id={}", album)));
    ASSERT_TRUE(dorsk::set_album_code(*rig.state, key, "1111"));

    // Already gone on the service.
    rig.fake.script("DELETE", "/studio/albums/" + remote, Answer::error(404, "not_found"));
    // A 404 means the goal is already reached, so the delete goes on with the local part and
    // answers as usual.
    EXPECT_EQ(rig.road.answer("dorsk_delete_album", fmt::format(R"({{"albumId":{}}})", album)), "null");
    EXPECT_EQ(rig.album_text("status", album), "deleted");
    // The code goes with the album; otherwise it would stay in the keychain with no album left to
    // use it.
    EXPECT_EQ(rig.codes.stored(key), std::nullopt);
    // This command answers its caller and does not send the event that a changed print limit does.
    EXPECT_EQ(rig.count("dorsk-albums-changed"), 0u);

    // An id the library does not know is an error that names the id, unlike the item list, which
    // answers with an empty one.
    EXPECT_TRUE(has(rig.road.answer("dorsk_delete_album", R"({"albumId":31337})"), "dorsk album 31337"));

    // Any other service failure changes nothing here.
    std::string other;
    const std::int64_t kept = rig.created(ids, &other);
    rig.fake.script("DELETE", "/studio/albums/" + other, Answer::error(500, "internal"), 10);
    EXPECT_TRUE(rig.road.answer("dorsk_delete_album", fmt::format(R"({{"albumId":{}}})", kept))
                    .starts_with("error: "));
    // The service is asked first. While it still holds the album, the local row is left alone so
    // that the delete can be tried again.
    EXPECT_EQ(rig.album_text("status", kept), "uploading");
}

TEST(DorskAlbumCommands, DeleteOfADraftNeedsNoAccountAndTheJobBlocksOnlyItsAlbum) {
    AlbumRig unpaired(false);
    const auto ids = unpaired.road.library.add_items(1);
    const std::int64_t draft = unpaired.draft(ids);
    // A draft exists only in the library, so there is no service to ask and no pairing is needed.
    EXPECT_EQ(unpaired.road.answer("dorsk_delete_album", fmt::format(R"({{"albumId":{}}})", draft)), "null");
    EXPECT_EQ(unpaired.album_text("status", draft), "deleted");

    AlbumRig rig;
    const auto mine = rig.road.library.add_items(1);
    // Two drafts of the same photo: one is held by the job and the other is free, with the same
    // library and the same slot.
    const std::int64_t a = rig.draft(mine), b = rig.draft(mine);
    rig.hold_job(a);
    EXPECT_EQ(rig.road.answer("dorsk_delete_album", fmt::format(R"({{"albumId":{}}})", a)),
              "error: dorsk-busy");
    // The refusal comes before anything is written, so the album that the job works on keeps its
    // status.
    EXPECT_EQ(rig.album_text("status", a), "draft");
    // The slot is still taken, but by another album, and that does not stand in the way of this
    // one.
    EXPECT_EQ(rig.road.answer("dorsk_delete_album", fmt::format(R"({{"albumId":{}}})", b)), "null");

    // A code that cannot be removed is the answer, and the album stays forgotten.
    const std::int64_t c = rig.draft(mine);
    const std::string key = dorsk::code_key(
        rig.road.ctx->key, c,
        rig.lib().query_int(fmt::format("SELECT created_ms FROM dorsk_albums WHERE id={}", c)));
    // Only this one item refuses to delete, set through the same in-memory store that the command
    // will open for that key.
    rig.codes.item(key)->fail_delete = true;
    const std::string reply = rig.road.answer("dorsk_delete_album", fmt::format(R"({{"albumId":{}}})", c));
    EXPECT_TRUE(has(reply, "keyring")) << reply;
    // The row is marked before the code is removed, so an error from the keychain does not bring
    // the album back.
    EXPECT_EQ(rig.album_text("status", c), "deleted");
}

// Only the main window may list albums: their codes travel in the clear.
TEST(DorskAlbumCommands, OtherWindowsAreRefusedTheAlbumList) {
    AlbumRig rig(false);
    // Two labels of different kinds, neither of them the main window's.
    for (const char* label : {"pin-1", "item-3"}) {
        std::promise<Reply> answered;
        auto fut = answered.get_future();
        // Calls the router directly because the window's label is what matters here, and it is set
        // in the call context.
        rig.road.router.call(CallContext{label, label, true}, "dorsk_albums", json::Value(json::Object{}),
                             Responder([&answered](Reply r) { answered.set_value(std::move(r)); }));
        // Waits with a limit, so a call that is never answered fails the test instead of hanging
        // in get().
        ASSERT_EQ(fut.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const Reply r = fut.get();
        EXPECT_FALSE(r.ok) << label;
        // The text must be the general refusal for this command, so the call was stopped by the
        // permission check and not by some other error.
        EXPECT_EQ(error_of(r), not_allowed_text("dorsk_albums")) << label;
    }
}

} // namespace dorsk_album_commands_test
