// The folder-lock commands through the command road over a real library: the answers and their
// precedence, what reaches the lock rows, the wait after a wrong password (through a recording
// sleeper, never the wall clock), one password operation at a time, the `lib` check, and stored
// hashes whose costs are out of bounds.
#include "commands/folder_lock.hpp"
#include "web-host/families.hpp"

#include "families_support.hpp"
#include "library/applock.hpp"
#include "library_commands_support.hpp"

#include <argon2.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::error_of;
using kesta::app::testing::kSwitched;
using kesta::app::testing::Road;

namespace {

// Records each wait; while `hold` is set a wait blocks until the test releases it.
class Sleeps {
public:
    // Each wait takes the next number, starting at 1, and under hold returns only once that many
    // releases have been given, so waits end in the order they began. Without hold it returns at
    // once, still leaving a begin and an end entry.
    void sleep(std::chrono::milliseconds d) {
        std::unique_lock lk(mu_);
        if (throw_next_) {
            // The flag clears itself, so just one call fails. It throws before anything is logged
            // or counted, so a failed wait leaves no entry and takes no number.
            throw_next_ = false;
            throw std::runtime_error("sleeper failed");
        }
        log_.push_back("begin " + std::to_string(d.count()));
        cv_.notify_all();
        const std::size_t mine = ++begun_;
        // Waiting gives up the mutex, which lets the test read the log or release while this call
        // is blocked.
        cv_.wait(lk, [&] { return !hold_ || released_ >= mine; });
        log_.push_back("end " + std::to_string(d.count()));
        cv_.notify_all();
    }

    // Nothing turns this off again: after it, each new wait needs a release of its own.
    void hold() {
        std::lock_guard lk(mu_);
        hold_ = true;
    }
    void throw_next() {
        std::lock_guard lk(mu_);
        throw_next_ = true;
    }
    // Releases are counted, not signalled, so one given before its wait begins is not lost.
    void release_one() {
        std::lock_guard lk(mu_);
        ++released_;
        cv_.notify_all();
    }
    // Waits until `n` waits have begun (a guard against a hang, not a timing).
    bool wait_begun(std::size_t n, std::chrono::milliseconds at_most = std::chrono::seconds(60)) {
        std::unique_lock lk(mu_);
        // The count of begun waits never falls, so waits that have already ended still satisfy
        // this. A false result means fewer than `n` began in the whole time allowed, which is how
        // a test shows that a wait did not start.
        return cv_.wait_for(lk, at_most, [&] { return begun_ >= n; });
    }
    std::vector<std::string> log() {
        std::lock_guard lk(mu_);
        return log_;
    }

private:
    std::mutex mu_;
    // Shared by sleepers waiting for a release and by the test waiting for a begin, so a
    // notification must wake all of them.
    std::condition_variable cv_;
    std::vector<std::string> log_;
    std::size_t begun_ = 0, released_ = 0;
    bool hold_ = false, throw_next_ = false;
};

// Virtual folders A ⊃ B ⊃ C and a root D, one item in each.
struct LockRoad : Road {
    // Registers the families with the recording sleeper in place, then builds the folders parent
    // first, because each child row needs its parent's id.
    LockRoad() {
        FamilySeams seams;
        // The callback keeps a pointer to this object, so the road has to stay where it was built
        // for as long as commands may run.
        seams.library.lock_sleep = [this](std::chrono::milliseconds d) { sleeps.sleep(d); };
        // A fatal gtest assertion returns from its function, which a constructor does not allow,
        // so a failed registration is only reported here.
        EXPECT_TRUE(kesta::app::testing::register_families(*this, std::move(seams)));
        a = folder("A", 0);
        b = folder("B", a);
        c = folder("C", b);
        d = folder("D", 0);
        for (auto vf : {a, b, c, d})
            library.core_lib.exec(fmt::format("INSERT INTO vfolder_items(vfolder_id, item_id) VALUES({}, {})",
                                              vf, library.add_item()));
    }

    // Parent 0 stands for a root folder and is stored as NULL. The name goes into the SQL text as
    // it is, so it must not contain a single quote. The returned id relies on the new row having
    // the highest one.
    std::int64_t folder(std::string_view name, std::int64_t parent) {
        library.core_lib.exec(
            fmt::format("INSERT INTO vfolders(name, parent_id, created_ms) VALUES('{}', {}, 0)", name,
                        parent ? std::to_string(parent) : "NULL"));
        return library.core_lib.query_int("SELECT max(id) FROM vfolders");
    }

    // The lock rows as "id|hint|unlocked|hash", by id.
    std::vector<std::string> rows() {
        // The hash is part of the text, so comparing two snapshots also reveals a changed
        // password, not just a changed hint or state.
        return library.core_lib.query_texts("SELECT vfolder_id || '|' || hint || '|' || unlocked || '|' || "
                                            "hash FROM vfolder_locks ORDER BY vfolder_id");
    }
    std::string hint_of(std::int64_t id) {
        auto h = library.core_lib.query_texts(
            fmt::format("SELECT hint FROM vfolder_locks WHERE vfolder_id={}", id));
        // A missing row gets its own text, because an empty string is a valid stored hint.
        return h.empty() ? "<no row>" : h.front();
    }
    // Counts from the start of the road, so callers compare it with a running total or an earlier
    // reading. Events of the same name that carry a payload are left out.
    std::size_t changed_events() {
        std::size_t n = 0;
        for (const auto& e : sink->events())
            n += e.name == "library-changed" && e.payload.is_null();
        return n;
    }

    // A call sent now, answered later.
    std::future<Reply> send(std::string_view name, std::string args_json) {
        // The promise is shared with the responder, so it outlives this function when the answer
        // comes after the return.
        auto answered = std::make_shared<std::promise<Reply>>();
        auto fut = answered->get_future();
        auto args = json::from_json<json::Value>(args_json);
        EXPECT_TRUE(args) << args_json;
        router.call(CallContext{"main", "main", true}, name, args ? std::move(*args) : json::Value(),
                    Responder([answered](Reply r) { answered->set_value(std::move(r)); }));
        return fut;
    }

    Sleeps sleeps;
    std::int64_t a = 0, b = 0, c = 0, d = 0;
};

// Gives success and error as text, so a late answer compares like a direct one. It takes the value
// out of the future, so call it once for each; the time limit turns a hang into a failed
// comparison.
std::string ready(std::future<Reply>& f) {
    if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        return "<no answer>";
    Reply r = f.get();
    return r.ok ? json::to_json(r.body).value() : "error: " + error_of(r);
}

} // namespace

TEST(FolderLockCommands, AnswersFollowTheLockStateAndItsPrecedence) {
    LockRoad road;
    const auto A = road.a, B = road.b, D = road.d;
    const std::string wrong = "error: wrong";
    struct Step {
        std::string cmd;
        std::string args;
        std::string answer;
        std::size_t sleeps; // waits recorded so far
        bool told;          // "library-changed" sent
    };
    // The steps are one continuous history: each relies on the locks left by those before it, and
    // a new step with a wrong password raises the wait total of all that follow. Note that B,
    // inside locked A, still answers notOn, since only a folder's own lock counts, and that
    // locking D now succeeds and sends the event although D has no lock.
    const Step steps[] = {
        {"vfolder_locks", "{}", "[]", 0, false},
        {"vfolder_lock_set", fmt::format(R"({{"id":{},"password":"","hint":""}})", D), "error: empty", 0,
         false},
        {"vfolder_lock_set", fmt::format(R"({{"id":{},"password":"pa","hint":"gợi ý","old":null}})", A),
         "null", 0, true},
        // The lock and the old password come before the new password's own faults.
        {"vfolder_lock_set", fmt::format(R"({{"id":{},"password":"","hint":""}})", A), "error: alreadyOn", 0,
         false},
        {"vfolder_lock_set", fmt::format(R"({{"id":{},"password":"","hint":"","old":"x"}})", B),
         "error: notOn", 0, false},
        {"vfolder_lock_set", fmt::format(R"({{"id":{},"password":"","hint":"","old":""}})", A), wrong, 1,
         false},
        {"vfolder_unlock", fmt::format(R"({{"id":{},"password":"nope"}})", A), wrong, 2, false},
        // An empty password is a wrong one here, with the same wait.
        {"vfolder_unlock", fmt::format(R"({{"id":{},"password":""}})", A), wrong, 3, false},
        {"vfolder_unlock", fmt::format(R"({{"id":{},"password":"pa"}})", B), "error: notOn", 3, false},
        {"vfolder_lock_remove", fmt::format(R"({{"id":{},"password":"pa"}})", D), "error: notOn", 3, false},
        {"vfolder_lock_now", fmt::format(R"({{"id":{}}})", D), "null", 3, true},
        {"vfolder_lock_now", fmt::format(R"({{"id":{}}})", A), "null", 3, true},
        {"vfolder_unlock", fmt::format(R"({{"id":{},"password":"pa"}})", A), "null", 3, true},
        {"vfolder_locks", "{}",
         Road::J(fmt::format(R"([{{"vfolderId":{},"hint":"gợi ý","unlocked":true}}])", A)), 3, false},
        // Unlocking an open folder checks the password again.
        {"vfolder_unlock", fmt::format(R"({{"id":{},"password":"nope"}})", A), wrong, 4, false},
        {"vfolder_unlock", fmt::format(R"({{"id":{},"password":"pa"}})", A), "null", 4, true},
        // A new password locks the folder again.
        {"vfolder_lock_set", fmt::format(R"({{"id":{},"password":"pb","hint":"mới","old":"pa"}})", A), "null",
         4, true},
        {"vfolder_locks", "{}",
         Road::J(fmt::format(R"([{{"vfolderId":{},"hint":"mới","unlocked":false}}])", A)), 4, false},
        {"vfolder_lock_set", R"({"id":999,"password":"pc","hint":""})",
         "error: invalid argument: virtual folder 999 not found", 4, false},
        {"vfolder_lock_set", fmt::format(R"({{"id":{},"password":"pd","hint":""}})", D), "null", 4, true},
        {"vfolder_lock_remove", fmt::format(R"({{"id":{},"password":"pa"}})", D), wrong, 5, false},
        {"vfolder_lock_remove", fmt::format(R"({{"id":{},"password":"pd"}})", D), "null", 5, true},
        // A deleted open folder takes its lock row with it.
        {"vfolder_unlock", fmt::format(R"({{"id":{},"password":"pb"}})", A), "null", 5, true},
        {"delete_vfolder", fmt::format(R"({{"id":{}}})", A), "null", 5, true},
        {"vfolder_locks", "{}", "[]", 5, false},
    };
    std::size_t told = 0;
    for (const auto& s : steps) {
        const std::string what = s.cmd + " " + s.args;
        EXPECT_EQ(road.answer(s.cmd, s.args), s.answer) << what;
        // Each wait logs a begin and an end, so the third wrong password, with a total of 3, must
        // leave 6 entries.
        EXPECT_EQ(road.sleeps.log().size(), 2 * s.sleeps) << what;
        told += s.told;
        EXPECT_EQ(road.changed_events(), told) << what;
    }
    for (const auto& entry : road.sleeps.log())
        EXPECT_TRUE(entry.ends_with(" 800")) << entry;
}

// Covers missing arguments and wrong types, including an `old` that may be left out but must not
// be a number. Only the start of each message is compared, leaving the parser's own detail free to
// change.
TEST(FolderLockCommands, ArgumentsAreReadBeforeAnyWork) {
    LockRoad road;
    const struct {
        std::string cmd, args, prefix;
    } cases[] = {
        {"vfolder_unlock", R"({"password":"p"})", "invalid args `id` for command `vfolder_unlock`: "},
        {"vfolder_unlock", R"({"id":"1","password":"p"})",
         "invalid args `id` for command `vfolder_unlock`: "},
        {"vfolder_lock_remove", R"({"id":1})", "invalid args `password` for command `vfolder_lock_remove`: "},
        {"vfolder_lock_set", R"({"id":1,"password":"p"})",
         "invalid args `hint` for command `vfolder_lock_set`: "},
        {"vfolder_lock_set", R"({"id":1,"password":"p","hint":3})",
         "invalid args `hint` for command `vfolder_lock_set`: "},
        {"vfolder_lock_set", R"({"id":1,"password":"p","hint":"","old":5})",
         "invalid args `old` for command `vfolder_lock_set`: "},
        {"vfolder_lock_now", R"({})", "invalid args `id` for command `vfolder_lock_now`: "},
    };
    for (const auto& c : cases) {
        const std::string got = road.answer(c.cmd, c.args);
        EXPECT_TRUE(got.starts_with("error: " + c.prefix)) << c.cmd << " " << c.args << ": " << got;
    }
    // No row, no wait and no event together show that the calls were refused before reaching the
    // library or the password check.
    EXPECT_TRUE(road.rows().empty());
    EXPECT_TRUE(road.sleeps.log().empty());
    EXPECT_EQ(road.changed_events(), 0u);
}

TEST(FolderLockCommands, HintsAreStoredCleaned) {
    LockRoad road;
    const std::string letters200(200, 'x');
    const struct {
        // The last case fixes the order of cleaning: 110 spaces and 20 letters are first cut to
        // 120 characters, leaving 10 letters, and only then trimmed. Trimming first would keep all
        // 20. The first case shows that control characters are dropped, not replaced by spaces.
        std::string hint, stored;
    } cases[] = {
        {"  word\n\tsecond  ", "wordsecond"},
        {letters200, std::string(120, 'x')},
        {"     ", ""},
        {std::string(110, ' ') + std::string(20, 'y'), std::string(10, 'y')},
    };
    for (const auto& c : cases) {
        // Built as a value instead of JSON text, so the raw newline and tab need no escaping.
        json::Object args{
            {"id", json::Value(road.d)}, {"password", json::Value("p")}, {"hint", json::Value(c.hint)}};
        // Without this the second case would answer alreadyOn, because the call passes no old
        // password.
        road.library.core_lib.exec("DELETE FROM vfolder_locks");
        Reply r = road.call_value("vfolder_lock_set", json::Value(std::move(args)));
        EXPECT_TRUE(r.ok) << c.hint;
        EXPECT_EQ(road.hint_of(road.d), c.stored) << c.hint;
    }
}

TEST(FolderLockCommands, WrongAnswersWaitInTurnWhileOtherCommandsDoNot) {
    LockRoad road;
    ASSERT_EQ(
        road.answer("vfolder_lock_set", fmt::format(R"({{"id":{},"password":"pa","hint":""}})", road.a)),
        "null");
    ASSERT_EQ(
        road.answer("vfolder_lock_set", fmt::format(R"({{"id":{},"password":"pd","hint":""}})", road.d)),
        "null");
    // Set only after both locks exist; from here each wrong password blocks until the test
    // releases it.
    road.sleeps.hold();
    auto first = road.send("vfolder_unlock", fmt::format(R"({{"id":{},"password":"x"}})", road.a));
    // The second call may be sent only when the first is known to be inside its wait; otherwise
    // either could take the turn first.
    ASSERT_TRUE(road.sleeps.wait_begun(1));
    auto second = road.send("vfolder_unlock", fmt::format(R"({{"id":{},"password":"y"}})", road.d));

    // The first wait holds ONE_AT_A_TIME: the second call neither verifies nor waits meanwhile.
    const bool free = road.state->folder_lock_one.try_lock();
    // Give the mutex back at once if it was free, or the second call would block on the test
    // itself.
    if (free)
        road.state->folder_lock_one.unlock();
    EXPECT_FALSE(free);
    // A passing run spends the full 500 ms here, since it has to see that nothing begins.
    EXPECT_FALSE(road.sleeps.wait_begun(2, std::chrono::milliseconds(500)));
    // Lock Now and the list pass by the waiting password operations.
    EXPECT_EQ(road.answer("vfolder_lock_now", fmt::format(R"({{"id":{}}})", road.a)), "null");
    EXPECT_EQ(road.answer("vfolder_locks", "{}"),
              Road::J(fmt::format(R"([{{"vfolderId":{},"hint":"","unlocked":false}},)"
                                  R"({{"vfolderId":{},"hint":"","unlocked":false}}])",
                                  road.a, road.d)));
    EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    // One release covers wait 1 only. The second call then begins as wait 2 and stays blocked
    // until the next release.
    road.sleeps.release_one();
    EXPECT_EQ(ready(first), "error: wrong");
    ASSERT_TRUE(road.sleeps.wait_begun(2));
    EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    road.sleeps.release_one();
    EXPECT_EQ(ready(second), "error: wrong");
    // Strict begin and end pairs prove that the waits never overlapped; two at once would show two
    // begins in a row.
    EXPECT_EQ(road.sleeps.log(), (std::vector<std::string>{"begin 800", "end 800", "begin 800", "end 800"}));
}

TEST(FolderLockCommands, AFailedOperationLetsGoOfTheTurn) {
    LockRoad road;
    ASSERT_EQ(
        road.answer("vfolder_lock_set", fmt::format(R"({{"id":{},"password":"pa","hint":""}})", road.a)),
        "null");
    // The wrong password below reaches the sleeper while the operation holds the turn, so the
    // exception has to release it on the way out. If it did not, the correct password after it
    // would never be answered.
    road.sleeps.throw_next();
    const std::string failed =
        road.answer("vfolder_unlock", fmt::format(R"({{"id":{},"password":"x"}})", road.a));
    EXPECT_EQ(failed, "error: task: sleeper failed");
    EXPECT_EQ(road.answer("vfolder_unlock", fmt::format(R"({{"id":{},"password":"pa"}})", road.a)), "null");
}

TEST(FolderLockCommands, AKeyOfAnotherLibraryChangesNothing) {
    LockRoad road;
    ASSERT_EQ(
        road.answer("vfolder_lock_set", fmt::format(R"({{"id":{},"password":"pa","hint":"h"}})", road.a)),
        "null");
    // Leaves the folder open, so that a Lock Now slipping past the key check would show up as a
    // changed row.
    ASSERT_EQ(road.answer("vfolder_unlock", fmt::format(R"({{"id":{},"password":"pa"}})", road.a)), "null");
    const auto before = road.rows();
    const std::size_t told = road.changed_events();
    const std::string other = "\"lib\":\"2c4ca715b3ef6561\"";
    // The passwords for A are correct, so only the library key can be the reason for refusal. In
    // these formats a doubled brace prints one brace, so the first entry becomes an object holding
    // just `lib`.
    const std::string calls[][2] = {
        {"vfolder_locks", fmt::format("{{{}}}", other)},
        {"vfolder_lock_set",
         fmt::format(R"({{{},"id":{},"password":"pb","hint":"","old":"pa"}})", other, road.a)},
        {"vfolder_lock_set", fmt::format(R"({{{},"id":{},"password":"pb","hint":""}})", other, road.d)},
        {"vfolder_unlock", fmt::format(R"({{{},"id":{},"password":"pa"}})", other, road.a)},
        {"vfolder_lock_remove", fmt::format(R"({{{},"id":{},"password":"pa"}})", other, road.a)},
        {"vfolder_lock_now", fmt::format(R"({{{},"id":{}}})", other, road.a)},
    };
    for (const auto& [cmd, args] : calls)
        EXPECT_EQ(road.answer(cmd, args), "error: " + kSwitched) << cmd;
    EXPECT_EQ(road.rows(), before);
    EXPECT_EQ(road.changed_events(), told);
    // No wait was recorded, so the key is checked before any password is.
    EXPECT_TRUE(road.sleeps.log().empty());
    // The current key passes.
    EXPECT_EQ(road.answer("vfolder_lock_now", road.with_lib(fmt::format(R"("id":{})", road.a))), "null");
}

TEST(FolderLockCommands, StoredCostsOutOfBoundsAreWrongWithoutHashing) {
    LockRoad road;
    const std::string real = hash_password("mật khẩu").value();
    // Pins the exact cost text, because the replacements below search for these parts and would
    // throw if one were absent.
    ASSERT_TRUE(real.starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));
    auto splice = [&](std::string_view from, std::string_view to) {
        std::string s = real;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // Hashing any of these would take gigabytes or minutes; the answer comes without it.
    for (const auto& crafted :
         {splice("m=19456", "m=4194304"), splice("t=2", "t=1000"), splice("p=1", "p=64")}) {
        // Written straight to the store, since the command would make a hash with its own costs.
        // Argon2 counts memory in KiB, so m=4194304 asks for 4 GiB.
        ASSERT_TRUE(road.library.core_lib->locks().set_vfolder_lock(road.b, crafted, ""));
        EXPECT_EQ(road.answer("vfolder_unlock", fmt::format(R"({{"id":{},"password":"mật khẩu"}})", road.b)),
                  "error: wrong")
            << crafted;
    }
    // Three refusals with two entries each: a hash rejected for its costs still brings the usual
    // wait.
    EXPECT_EQ(road.sleeps.log().size(), 6u);

    // Other parameters within the bounds are read from the string.
    std::string encoded(256, '\0');
    const std::string password = "mật khẩu", salt = "muối-16-bytes!!!";
    // Two passes, 64 MiB, one lane and a 32-byte hash: costs unlike the 19456 KiB of the app's own
    // hashes, so the unlock below succeeds only if verification takes them from the stored string.
    ASSERT_EQ(argon2id_hash_encoded(2, 65536, 1, password.data(), password.size(), salt.data(), salt.size(),
                                    32, encoded.data(), encoded.size()),
              ARGON2_OK);
    // The C function ends its text with a NUL inside the 256-byte buffer; the rest is cut off so
    // that it does not get stored.
    encoded.resize(encoded.find('\0'));
    ASSERT_TRUE(encoded.starts_with("$argon2id$v=19$m=65536,t=2,p=1$"));
    ASSERT_TRUE(road.library.core_lib->locks().set_vfolder_lock(road.b, encoded, ""));
    EXPECT_EQ(road.answer("vfolder_unlock", fmt::format(R"({{"id":{},"password":"mật khẩu"}})", road.b)),
              "null");
    // Checks the id, the empty hint and the open state, and leaves out the hash. B's row comes
    // first because no other folder is locked here.
    EXPECT_EQ(road.rows().front().substr(0, fmt::format("{}||1|", road.b).size()),
              fmt::format("{}||1|", road.b));
}
