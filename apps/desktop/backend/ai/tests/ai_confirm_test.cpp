// The AI edit's confirmation: the bridge handler on a thread of its own, the main window's two
// commands through the router, the follow-up of an applied edit and the exit's decline.
#include "ai/ai_confirm.hpp"
#include "ai/app_side.hpp"
#include "ai/feature.hpp"
#include "desktop/edit_after.hpp"
#include "library/applock.hpp"
#include "road/event_bus.hpp"
#include "road/router.hpp"

#include "kesta/ai/bridge.hpp"
#include "kesta/base/temp_dir.hpp"

#include "library_commands_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

namespace kesta::ai::bridge {
// Failures print the reply as the client would read it.
inline void PrintTo(const Reply& reply, std::ostream* os) {
    *os << reply_line(reply);
}
} // namespace kesta::ai::bridge

namespace kesta::app::ai_confirm_tests {

using namespace std::chrono_literals;
using ai_bridge::AiBridgeState;
using ai_bridge::AiFeature;
using ai_bridge::AppSide;
using ai_bridge::PendingSlot;
using BridgeReply = ::kesta::ai::bridge::Reply;
using testing::Road;

// The reply texts are compared word for word, since the client receives them as they stand.
const std::string kTimeout = "the user did not answer in time";
const std::string kDecline = "the user pressed Decline";

BridgeReply done(std::uint64_t n) {
    return BridgeReply::Done{n};
}
BridgeReply declined(const std::string& why) {
    return BridgeReply::Declined{why};
}
BridgeReply error(const std::string& why) {
    return BridgeReply::Error{why};
}

// The request is normalized here, so the handler gets the form it works on: the label " Red " sent
// below appears as "red" on the card. Text that cannot be parsed records a failure and gives an
// empty request, so the test goes on without reading a missing value.
ai::EditRequest request(std::string_view json) {
    auto r = json::from_json<::kesta::ai::EditRequest>(json);
    EXPECT_TRUE(r.has_value()) << json;
    return r ? r->normalized() : ::kesta::ai::EditRequest{};
}

// What the composition hands the feature after an applied edit: the road's recorded Dorsk stars
// and sidecar writers, on the App's threads.
ai_bridge::EditFollowUps follow_ups(testing::Road& road) {
    // Both functions keep their own copy of these effects, so they stay usable after this call
    // returns. The thread pool is held by pointer, though, so the road must outlive the feature
    // that gets them.
    const EditAfterEffects after{.sidecars = road.app.state<SidecarWriters>(),
                                 .stars = road.stars,
                                 .threads = &road.app.threads().threads()};
    return {
        .stars = [after](const std::shared_ptr<LibCtx>& ctx,
                         std::vector<std::int64_t> ids) { after.stars_after(ctx, std::move(ids)); },
        .sidecars = [after](const std::shared_ptr<LibCtx>& ctx,
                            std::vector<std::int64_t> ids) { after.sidecars_after(ctx, std::move(ids)); }};
}

// The application after setup, with the assistant feature's bridge but no server, an app lock
// (open), fake clocks and the window "main". Requests run on threads of their own, as the bridge's
// connection threads run them.
class ConfirmRig {
public:
    // `with_state` false leaves the application without an open library; `main_window` false
    // leaves it without a window to show the card in or to mark for attention.
    explicit ConfirmRig(bool with_state = true, bool main_window = true) : road(with_state, true, services) {
        // Managed before the commands are declared and called, so the router's gate finds this
        // lock and a test can close it through `lock`.
        road.app.manage(lock);
        feature = std::make_shared<AiFeature>(FeatureContext(road.app), follow_ups(road));
        auto registered = feature->declare(road.router);
        EXPECT_TRUE(registered) << registered.error();
        if (main_window)
            services->add_window("main");
        slot = feature->pending();
        // The clocks read the members at every call, so a test can set `wall` between two
        // requests. They hold `this`, so the rig must stay where it was built.
        side.emplace(*feature, ai_bridge::Clocks{[this] { return mono; }, [this] { return wall; }});
    }

    BridgeReply handle(std::string_view json, std::chrono::milliseconds wait = 60s,
                       std::string library = "Test") {
        // The deadline counts from the fake clock, which stands still unless a test moves it. A
        // negative wait therefore gives a deadline already passed, and the call returns on the
        // test's own thread.
        return side->handle(library, request(json), mono + wait);
    }
    std::future<BridgeReply> ask(std::string json, std::chrono::milliseconds wait = 60s,
                                 std::string library = "Test") {
        // The async policy forces a thread of its own: a deferred call would start only at get(),
        // and wait_card would look for a card nobody had sent. The arguments are captured by value
        // because ask returns before the request has used them.
        return std::async(std::launch::async, [this, json = std::move(json), wait, library] {
            return handle(json, wait, library);
        });
    }

    // The main window's calls run on the main loop, which the test turns by hand.
    kesta::app::Reply sync(std::string_view name, std::string_view args = "{}") {
        // No lock is needed: drain runs the command and its responder on this thread, so the reply
        // is there when drain returns.
        std::optional<kesta::app::Reply> got;
        road.router.call(CallContext{"main", "main", true}, name, json::from_json<json::Value>(args).value(),
                         Responder([&got](kesta::app::Reply r) { got = std::move(r); }));
        static_cast<QueueLoop&>(road.app.loop()).drain();
        EXPECT_TRUE(got.has_value()) << name;
        return got ? *got : kesta::app::Reply{};
    }
    // Gives "null" when no card waits, which the tests compare as text.
    std::string pending() { return json::to_json(sync("ai_confirm_pending").body).value(); }
    void answer(std::uint64_t id, bool approve) {
        // The doubled braces are fmt's escape for single ones; id 2 with approval gives
        // {"id":2,"approve":true}.
        auto r = sync("ai_confirm_answer", fmt::format(R"({{"id":{},"approve":{}}})", id, approve));
        EXPECT_TRUE(r.ok);
        EXPECT_TRUE(r.body.is_null()) << "an answer always answers null";
    }
    // Waits until the card numbered `id` is in the slot (a guard against a hang, not a timing).
    void wait_card(std::uint64_t id) {
        // The id is compared and not just the presence of a card, so an earlier card still in the
        // slot does not end the wait too soon.
        for (int i = 0; i < 60000; ++i) {
            if (auto c = slot->card(); c && c->id == id)
                return;
            std::this_thread::sleep_for(1ms);
        }
        FAIL() << "card " << id << " never came";
    }
    // The events the main window heard, as "name payload".
    std::vector<std::string> events() {
        std::vector<std::string> out;
        for (const auto& e : road.sink->events())
            out.push_back(e.name + " " + json::to_json(e.payload).value());
        return out;
    }
    std::vector<std::string> event_names() { return road.event_names(); }
    std::size_t attention() { return services->calls("request_attention").size(); }

    // Declared before `road`, whose constructor takes it. The same object records the attention
    // calls that attention() counts.
    std::shared_ptr<RecordingServices> services = std::make_shared<RecordingServices>();
    TempDir lock_dir{"ai-confirm-lock"};
    std::shared_ptr<AppLock> lock = AppLock::load(lock_dir.path() / "app-lock.json");
    Road road;
    std::shared_ptr<AiFeature> feature;
    std::shared_ptr<PendingSlot> slot;
    // Starting far above zero keeps deadlines positive when a test asks with a negative wait.
    std::chrono::steady_clock::time_point mono = std::chrono::steady_clock::time_point{} + 1000h;
    // The base of every expiry in this file: a wait of 42.5 s gives 1766100000123 + 42500 =
    // 1766100042623.
    std::chrono::system_clock::time_point wall = std::chrono::system_clock::time_point{} + 1766100000123ms;
    std::optional<AppSide> side;
};

TEST(AiConfirmHandle, RefusalsShowNoCardAndTakeNoId) {
    ConfirmRig rig;
    const auto id = rig.road.library.add_item({.name = "a.jpg"});
    const std::string rating = fmt::format(R"({{"op":"setRating","ids":[{}],"rating":4}})", id);
    auto lock = rig.lock;

    // One case for each check made before a card: the lock, the library's name, the request
    // itself, and the items it names. Each must answer with its own error.
    struct Case {
        const char* what;
        std::string json;
        std::string library;
        bool locked;
        std::string text;
    } cases[] = {
        {"locked", rating, "Test", true, "Zelvik Ateln is locked. Ask the user to unlock it first."},
        {"name differs in case", rating, "test", false,
         R"(the library open in Zelvik Ateln is "Test", not "test". Ask the user to switch library.)"},
        {"prepare refuses", R"({"op":"setRating","ids":[],"rating":4})", "Test", false,
         "give at least one item id"},
        {"unknown item", R"({"op":"setRating","ids":[999],"rating":4})", "Test", false,
         "item 999 does not exist"},
    };
    for (const auto& c : cases) {
        // Set for every case, open or closed, so the first case's lock does not hide the errors of
        // the later ones.
        lock->set_locked(c.locked);
        EXPECT_EQ(rig.handle(c.json, 60s, c.library), error(c.text)) << c.what;
    }
    lock->set_locked(false);
    // A refused request leaves no trace: no event, no window marked, no card to fetch and no
    // change in the library.
    EXPECT_TRUE(rig.event_names().empty());
    EXPECT_EQ(rig.attention(), 0u);
    EXPECT_EQ(rig.pending(), "null");
    EXPECT_EQ(rig.road.library.rating(id), 0);

    // The next request that reaches the user is the first card.
    EXPECT_EQ(rig.handle(rating, -1s), declined(kTimeout));
    EXPECT_EQ(rig.events().back(), "ai-confirm-closed 1");
}

TEST(AiConfirmHandle, WithoutApplicationState) {
    ConfirmRig rig(false);
    // The answer is given before the request is examined: item 1 does not exist here, and the
    // error speaks of the library.
    EXPECT_EQ(rig.handle(R"({"op":"setRating","ids":[1],"rating":4})"),
              error("Zelvik Ateln has no library open yet."));
    EXPECT_TRUE(rig.event_names().empty());
}

TEST(AiConfirmHandle, PassedDeadlineSendsTheCardAndClosesItAtOnce) {
    ConfirmRig rig;
    const auto a = rig.road.library.add_item({.name = "a.jpg"});
    // Minus five seconds counts as no time left, so the expiry equals the wall clock,
    // 1766100000123, and does not lie before it.
    EXPECT_EQ(rig.handle(fmt::format(R"({{"op":"setColorLabel","ids":[{}],"label":" Red "}})", a), -5s),
              declined(kTimeout));
    // The card's keys in the writer's order; the deadline already passed, so it expires now.
    const std::string card = fmt::format(
        R"({{"id":1,"preview":{{"op":"setColorLabel","library":"Test","count":1,"names":["a.jpg"],"tags":[],)"
        R"("rating":null,"label":"red","folder":null}},"expiresAtMs":1766100000123}})");
    // The card is announced even though it ends at once, so the window sees each closing after its
    // opening.
    EXPECT_EQ(rig.events(),
              (std::vector<std::string>{"ai-confirm " + testing::Road::J(card), "ai-confirm-closed 1"}));
    // The event's payload is compared through J; the order of the keys is checked here on the
    // card's own type, written directly.
    EXPECT_EQ(json::to_json(::kesta::ai::Pending{
                                1,
                                {::kesta::ai::EditOp::SetColorLabel, "Test", 1, {"a.jpg"}, {}, {}, "red", {}},
                                1766100000123})
                  .value(),
              card)
        << "the card as the page receives it, keys in order";
    EXPECT_EQ(rig.attention(), 1u);
    EXPECT_EQ(rig.pending(), "null");
}

TEST(AiConfirmHandle, ExpiryIsTheWallClockPlusTheRemainingTime) {
    ConfirmRig rig;
    const auto a = rig.road.library.add_item();
    auto asked = rig.ask(fmt::format(R"({{"op":"setRating","ids":[{}],"rating":2}})", a), 42'500ms);
    rig.wait_card(1);
    EXPECT_EQ(rig.slot->card()->expires_at_ms, 1766100000123 + 42'500);
    rig.answer(1, false);
    EXPECT_EQ(asked.get(), declined(kDecline));
    EXPECT_EQ(rig.road.library.rating(a), 0) << "nothing reaches the library unless allowed";
    // A decline ends with the closing event: nothing tells the window to read the library again,
    // because nothing changed.
    EXPECT_EQ(rig.event_names(), (std::vector<std::string>{"ai-confirm", "ai-confirm-closed"}));

    // A wall clock before the epoch counts from 0.
    rig.wall = std::chrono::system_clock::time_point{} - 10s;
    // Ten seconds before the epoch plus three would be -7000; the clock is taken as 0 first, so
    // the expiry is 3000.
    auto early = rig.ask(fmt::format(R"({{"op":"setRating","ids":[{}],"rating":2}})", a), 3s);
    rig.wait_card(2);
    EXPECT_EQ(rig.slot->card()->expires_at_ms, 3000);
    rig.answer(2, false);
    EXPECT_EQ(early.get(), declined(kDecline));
}

TEST(AiConfirmHandle, AllowedRatingIsAppliedAndFollowedUp) {
    ConfirmRig rig;
    const auto a = rig.road.library.add_item({.name = "a.jpg"});
    auto asked = rig.ask(fmt::format(R"({{"op":"setRating","ids":[{}],"rating":4}})", a));
    rig.wait_card(1);
    EXPECT_NE(rig.pending(), "null") << "a card the main window missed can be fetched";
    rig.answer(1, true);
    EXPECT_EQ(asked.get(), done(1));
    EXPECT_EQ(rig.road.library.rating(a), 4);
    // The newest entry of the library's log must name the assistant and not the user, so its edits
    // can be told apart later.
    EXPECT_EQ(rig.road.library.core_lib.query_texts("SELECT actor FROM events ORDER BY rowid DESC LIMIT 1"),
              std::vector<std::string>{"ai:mcp"});
    // The order matters: the card closes first, then the item's details and the library are
    // announced as changed.
    EXPECT_EQ(rig.event_names(), (std::vector<std::string>{"ai-confirm", "ai-confirm-closed",
                                                           "detail-changed", "library-changed"}));
    ASSERT_EQ(rig.events().size(), 4u);
    EXPECT_EQ(rig.events()[2], fmt::format(R"(detail-changed {{"ids":[{}]}})", a));
    EXPECT_EQ(rig.services->calls("request_attention"),
              std::vector<json::Value>{json::Value(json::Object{{"label", json::Value("main")}})});
    EXPECT_EQ(rig.pending(), "null") << "the request took its card out";
    // The follow-ups run on the App's threads and may outlast the reply, so both are awaited
    // first, and their records are then read under the mutex those threads write them with.
    rig.road.effects.wait_finished(2);
    std::lock_guard lk(rig.road.effects.mu);
    EXPECT_EQ(rig.road.effects.star_calls, (std::vector<std::vector<std::int64_t>>{{a}}));
    EXPECT_EQ(rig.road.effects.xmp_batches, (std::vector<std::vector<std::int64_t>>{{a}}));
    ASSERT_EQ(rig.road.effects.started.size(), 2u);
    // The follow-up works on the context the edit was applied to.
    EXPECT_EQ(rig.road.effects.started[0].ctx, rig.road.ctx);
}

TEST(AiConfirmHandle, OnlyARatingSendsDorskStars) {
    ConfirmRig rig;
    auto& lib = rig.road.library;
    const auto a = lib.add_item({.name = "a.jpg"});
    const auto vf = rig.road.ctx->lib->vfolders().create_vfolder(std::nullopt, "Picks").value().id;
    // The cases share one library and depend on their order: removeTags takes off the tag that
    // addTags set, and removeFromFolder takes out what addToFolder put in. Run alone, each removal
    // would change 0 items and not 1.
    struct Case {
        std::string json;
        std::uint64_t changed;
        bool stars;
    } cases[] = {
        {fmt::format(R"({{"op":"addTags","ids":[{}],"tags":["x"]}})", a), 1, false},
        {fmt::format(R"({{"op":"removeTags","ids":[{}],"tags":["x"]}})", a), 1, false},
        {fmt::format(R"({{"op":"setRating","ids":[{}],"rating":5}})", a), 1, true},
        {fmt::format(R"({{"op":"setColorLabel","ids":[{}],"label":"blue"}})", a), 1, false},
        {fmt::format(R"({{"op":"addToFolder","folderId":{},"ids":[{}]}})", vf, a), 1, false},
        {fmt::format(R"({{"op":"removeFromFolder","folderId":{},"ids":[{}]}})", vf, a), 1, false},
    };
    // Every case takes one card, so the running number is also the id the next card will have.
    std::uint64_t id = 0;
    for (const auto& c : cases) {
        const std::size_t before = rig.road.effects.started_kinds().size();
        auto asked = rig.ask(c.json);
        rig.wait_card(++id);
        rig.answer(id, true);
        EXPECT_EQ(asked.get(), done(c.changed)) << c.json;
        auto kinds = rig.road.effects.started_kinds();
        // The record grows over the whole test; dropping what stood there before this request
        // leaves only its own follow-ups. For the rating that is stars and xmp, for each other
        // case xmp alone.
        kinds.erase(kinds.begin(), kinds.begin() + static_cast<std::ptrdiff_t>(before));
        EXPECT_EQ(kinds,
                  c.stars ? (std::vector<std::string>{"stars", "xmp"}) : std::vector<std::string>{"xmp"})
            << c.json;
    }
}

TEST(AiConfirmHandle, AnEditThatChangedNothingStillRefreshes) {
    ConfirmRig rig;
    const auto a = rig.road.library.add_item();
    // The item never had this tag, so the approved edit is done with 0 changes. The window is
    // still told to refresh, just as after a real change.
    auto asked = rig.ask(fmt::format(R"({{"op":"removeTags","ids":[{}],"tags":["never"]}})", a));
    rig.wait_card(1);
    rig.answer(1, true);
    const BridgeReply r = asked.get();
    EXPECT_EQ(r, done(0));
    // A reply is one line of JSON, and its line break is part of what is sent.
    EXPECT_EQ(::kesta::ai::bridge::reply_line(r), "{\"status\":\"done\",\"changed\":0}\n");
    EXPECT_EQ(rig.event_names(), (std::vector<std::string>{"ai-confirm", "ai-confirm-closed",
                                                           "detail-changed", "library-changed"}));
}

TEST(AiConfirmHandle, AnswersThatAreNotTheWaitingCardsDoNothing) {
    ConfirmRig rig;
    const auto a = rig.road.library.add_item();
    const std::string json = fmt::format(R"({{"op":"setRating","ids":[{}],"rating":3}})", a);
    EXPECT_EQ(rig.handle(json, -1s), declined(kTimeout)); // card 1 came and went

    auto asked = rig.ask(json);
    rig.wait_card(2);
    // The stray answers say yes, so one that wrongly reached card 2 would set the rating to 3 and
    // show up in the final check.
    rig.answer(1, true); // the old card's
    rig.answer(7, true); // no card's
    // The card is still there after both, and answer() has checked that each got a plain null: the
    // window cannot tell a late answer from one that counted.
    EXPECT_EQ(rig.slot->card()->id, 2u) << "the card stays until its request takes it out";
    // Two answers before the request wakes: the first decides.
    rig.answer(2, false);
    rig.answer(2, true);
    EXPECT_EQ(asked.get(), declined(kDecline));
    EXPECT_EQ(rig.road.library.rating(a), 0);
    rig.answer(2, true); // after the wait ended
    EXPECT_EQ(rig.pending(), "null");
}

TEST(AiConfirmHandle, ANewCardEndsTheOneItReplaces) {
    ConfirmRig rig;
    const auto a = rig.road.library.add_item();
    auto first = rig.ask(fmt::format(R"({{"op":"setRating","ids":[{}],"rating":1}})", a));
    rig.wait_card(1);
    auto second = rig.ask(fmt::format(R"({{"op":"setRating","ids":[{}],"rating":2}})", a));
    // The slot holds one card, so a second request ends the first one's wait. Nobody answered it,
    // so it hears the same text as after a timeout. Waiting for it here needs no answer from the
    // test.
    EXPECT_EQ(first.get(), declined(kTimeout));
    rig.wait_card(2);
    EXPECT_EQ(rig.slot->card()->id, 2u) << "the replaced request leaves the new card in place";
    rig.answer(2, true);
    EXPECT_EQ(second.get(), done(1));
    EXPECT_EQ(rig.road.library.rating(a), 2);
    auto events = rig.events();
    // Each card is closed exactly once, although the first one's end involves both the request
    // that replaced it and the one that waited.
    EXPECT_EQ(std::count(events.begin(), events.end(), "ai-confirm-closed 1"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "ai-confirm-closed 2"), 1);
}

TEST(AiConfirmHandle, EndsOfTheWaitThatApplyNothing) {
    struct Case {
        const char* what;
        // Runs on the test's thread while card 1 waits. Each case must end the wait itself, or the
        // get below blocks until the deadline.
        std::function<void(ConfirmRig&, std::int64_t item)> during;
        BridgeReply reply;
    } cases[] = {
        {"library switched, then allowed",
         [](ConfirmRig& rig, std::int64_t) {
             // The same library opened again is another context.
             rig.road.state->replace_ctx(new_ctx(rig.road.ctx->lib, "Test", rig.road.ctx->path));
             rig.answer(1, true);
         },
         error("the user switched library before answering; nothing was changed")},
        {"library switched, then declined",
         [](ConfirmRig& rig, std::int64_t) {
             // A decline gives the usual text even after a switch; the switched library is
             // reported only for an approval.
             rig.road.state->replace_ctx(new_ctx(rig.road.ctx->lib, "Test", rig.road.ctx->path));
             rig.answer(1, false);
         },
         declined(kDecline)},
        {"item trashed, then allowed",
         [](ConfirmRig& rig, std::int64_t item) {
             // The request passed its checks before the card was shown. The item goes to the Trash
             // afterwards, so the error shows that the edit is checked again once it is allowed.
             const std::int64_t ids[] = {item};
             ASSERT_TRUE(rig.road.ctx->lib->edits().set_trashed(ids, true));
             rig.answer(1, true);
         },
         error("item 1 is in the Trash")},
        {"application exits",
         [](ConfirmRig& rig, std::int64_t) { (void)rig.feature->stop(Deadline::clock::now() + 30s); },
         declined(kDecline)},
    };
    for (const auto& c : cases) {
        ConfirmRig rig;
        const auto a = rig.road.library.add_item();
        // The expected error names "item 1", so the first item must have that number.
        ASSERT_EQ(a, 1);
        auto asked = rig.ask(fmt::format(R"({{"op":"setRating","ids":[{}],"rating":4}})", a));
        rig.wait_card(1);
        c.during(rig, a);
        EXPECT_EQ(asked.get(), c.reply) << c.what;
        EXPECT_EQ(rig.road.library.rating(a), 0) << c.what;
        EXPECT_EQ(rig.event_names(), (std::vector<std::string>{"ai-confirm", "ai-confirm-closed"})) << c.what;
        // An edit that was not applied starts neither the stars nor the sidecar writers.
        EXPECT_TRUE(rig.road.effects.started_kinds().empty()) << c.what;
    }
}

TEST(AiConfirmHandle, WithoutAMainWindowOnlyAFetchedCardIsAnswered) {
    ConfirmRig rig(true, false);
    const auto a = rig.road.library.add_item();
    const std::string json = fmt::format(R"({{"op":"setRating","ids":[{}],"rating":4}})", a);
    // Without a window the request is not refused: its card waits like any other, here for no time
    // at all, and takes number 1.
    EXPECT_EQ(rig.handle(json, 0ms), declined(kTimeout));
    // A main window that opens during the wait fetches the card.
    auto asked = rig.ask(json);
    rig.wait_card(2);
    EXPECT_NE(rig.pending(), "null");
    rig.answer(2, true);
    EXPECT_EQ(asked.get(), done(1));
    EXPECT_EQ(rig.attention(), 0u) << "no window to mark";
}

TEST(AiConfirmCommands, TheLockGateRefusesBoth) {
    ConfirmRig rig;
    auto lock = rig.lock;
    lock->set_locked(true);
    using Call = std::pair<const char*, const char*>;
    // Both calls are well formed, so the lock alone can be the reason for the refusal.
    for (auto [name, args] :
         {Call{"ai_confirm_pending", "{}"}, Call{"ai_confirm_answer", R"({"id":1,"approve":true})"}}) {
        auto r = rig.sync(name, args);
        EXPECT_FALSE(r.ok) << name;
        EXPECT_EQ(testing::error_of(r), "Zelvik Ateln is locked") << name;
    }
    // Opened again first, because the lock's refusal would hide the errors of the arguments: a
    // missing id, a missing answer, an id given as text and an answer given as a number.
    lock->set_locked(false);
    for (auto args :
         {R"({"approve":true})", R"({"id":1})", R"({"id":"1","approve":true})", R"({"id":1,"approve":1})"})
        EXPECT_FALSE(rig.sync("ai_confirm_answer", args).ok) << args;
}

// The start-up step with a real server on loopback, reached through the client the MCP server uses.
TEST(AiConfirmBridge, StartServesTheUserAndTheExitStopsIt) {
    ConfirmRig rig;
    const auto a = rig.road.library.add_item();
    TempDir data{"ai-confirm-data"};

    // A second App with a feature of its own, on real clocks and without a router. It shares the
    // rig's state, so the edit still lands in rig.road.library.
    App app(std::make_shared<QueueLoop>(), rig.services);
    app.manage(rig.road.state);
    app.manage(std::make_shared<EventBus>());
    const auto feature = std::make_shared<AiFeature>(FeatureContext(app), follow_ups(rig.road));
    ASSERT_TRUE(feature->start_bridge(data.path()));
    auto state = feature->bridge();
    ASSERT_TRUE(state->server_running());
    // The second start reports success though its server does not stay: the file for clients is
    // absent in the new folder and still present in the first.
    ASSERT_TRUE(feature->start_bridge(data.path() / "app"))
        << "the bridge started already is kept; the new server stops again";
    EXPECT_FALSE(std::filesystem::exists(data.path() / "app" / "ai-bridge.json"));
    ASSERT_TRUE(std::filesystem::exists(data.path() / "ai-bridge.json"));
    // The client blocks until the reply comes, so it gets a thread of its own and this one is free
    // to answer.
    auto asked = std::async(std::launch::async, [&] {
        return ::kesta::ai::bridge::send_with_timeout(
            data.path(), "Test", request(fmt::format(R"({{"op":"setRating","ids":[{}],"rating":3}})", a)),
            ::kesta::ai::bridge::kEditReadTimeout);
    });
    for (int i = 0; i < 60000 && !state->pending->card(); ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(state->pending->card());
    // Answered in the slot directly, as this feature's commands are not declared on a router. Its
    // slot counts for itself, so the first card is 1.
    state->pending->answer(1, true);
    auto r = asked.get();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, done(1));
    EXPECT_EQ(rig.road.library.rating(a), 3);

    (void)feature->stop(Deadline::clock::now() + 30s);
    EXPECT_FALSE(state->server_running());
    // The file goes with the server, so a later client does not find the address of one that has
    // stopped.
    EXPECT_FALSE(std::filesystem::exists(data.path() / "ai-bridge.json"));
}

// The feature's stop at the exit: the waiting request hears "declined" before the server, which
// waits for every request in its handler, stops; one that reaches the slot later hears no answer
// at once instead of holding the stop.
TEST(AiConfirmBridge, TheStopDeclinesTheWaitingCardThenStopsTheServer) {
    ConfirmRig rig;
    const auto a = rig.road.library.add_item();
    TempDir data{"ai-confirm-stop"};
    App app(std::make_shared<QueueLoop>(), rig.services);
    app.manage(rig.road.state);
    const auto feature = std::make_shared<AiFeature>(FeatureContext(app), follow_ups(rig.road));
    ASSERT_TRUE(feature->start_bridge(data.path()));
    auto state = feature->bridge();
    auto asked = std::async(std::launch::async, [&] {
        return ::kesta::ai::bridge::send_with_timeout(
            data.path(), "Test", request(fmt::format(R"({{"op":"setRating","ids":[{}],"rating":4}})", a)),
            ::kesta::ai::bridge::kEditReadTimeout);
    });
    for (int i = 0; i < 60000 && !state->pending->card(); ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(state->pending->card());

    // The stop runs on another thread so that this one can put a limit on it.
    auto stopped =
        std::async(std::launch::async, [&] { return feature->stop(Deadline::clock::now() + 30s); });
    // Stopped the other way round, the server would wait for the card's whole deadline.
    ASSERT_EQ(stopped.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(stopped.get().empty());
    EXPECT_FALSE(state->server_running());
    auto r = asked.get();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, declined("the user pressed Decline"));
    EXPECT_EQ(rig.road.library.rating(a), 0);

    // After the stop no card waits: the slot answers at once.
    const auto before = std::chrono::steady_clock::now();
    // The deadline is a minute away, yet the reply is the timeout's text and not the decline's,
    // which only the card that was waiting at the stop receives.
    EXPECT_EQ(AppSide(*feature).handle(
                  "Test", request(fmt::format(R"({{"op":"setRating","ids":[{}],"rating":4}})", a)),
                  std::chrono::steady_clock::now() + 60s),
              declined("the user did not answer in time"));
    // Half of the request's minute: wide enough for a slow machine, and still too short for a
    // request that really waits.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
    EXPECT_FALSE(state->pending->card());
}

TEST(AiConfirmBridge, AFailedStartKeepsTheStateWithoutAServer) {
    TempDir data{"ai-confirm-fail"};
    // A plain file stands where the bridge needs a folder, so nothing can be created below it and
    // the start must fail whatever the user's rights.
    std::ofstream(data.path() / "file") << "x";
    App app(std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>());
    const auto feature = std::make_shared<AiFeature>(FeatureContext(app));
    auto r = feature->start_bridge(data.path() / "file" / "below");
    EXPECT_FALSE(r);
    // The state exists after the failure too, so callers can ask it whether a server runs without
    // checking first whether the start succeeded.
    auto state = feature->bridge();
    EXPECT_FALSE(state->server_running());
    // The exit's stop still runs through it.
    EXPECT_TRUE(feature->stop(Deadline::clock::now() + 30s).empty());
}

} // namespace kesta::app::ai_confirm_tests
