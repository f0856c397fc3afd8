// The library registry commands through the command road over a temporary data folder whose
// default library is the open one: what each command answers, what libraries.json and the data
// folder hold afterwards, the switch's exchange of the open library with its event, and the
// refusals that must leave the registry and the open library as they were. Then the registry
// object's locks, and the open-source notices.
#include "commands/libraries.hpp"

#include "background/hooks.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/base/testing/paths.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/schema.hpp"
#include "library/library_icon.hpp"
#include "library/library_registry.hpp"
#include "library/state.hpp"

#include "family_context.hpp"
#include "icon_fixtures.hpp"
#include "library_commands_support.hpp"

#include <gtest/gtest.h>

#include <latch>

#include <cstdlib>
#include <fstream>
#include <thread>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::error_of;
using kesta::app::testing::Road;
namespace fs = std::filesystem;

namespace {

// The road with the registry commands and background threads that are only recorded.
struct RegistryRoad : Road {
    // The spawn hook records the thread's name and reports success without running the body, so a
    // switch starts no real background work during these tests.
    RegistryRoad() {
        EXPECT_TRUE(register_library_commands(router, kesta::app::testing::family_context(*this)));
        auto hooks = std::make_shared<BackgroundHooks>();
        hooks->spawn = [this](ThreadGroup&, std::string name, StopBody) -> Result<void, std::string> {
            // Commands may arrive from several threads at once, as in the concurrent switch test,
            // so the list is guarded. A test must not hold this mutex while it waits for a command
            // that spawns.
            std::lock_guard lk(spawn_mu);
            spawned.push_back(std::move(name));
            return {};
        };
        app.manage(hooks);
    }

    fs::path data() const { return state->data_dir; }
    // Joins the name as given, without the cleaning that create_library does, so pass the name
    // under which the library was saved.
    fs::path lib_file(std::string_view name) const {
        return libraries::libraries_dir(data()) / (std::string(name) + ".sqlite");
    }
    // Reads the file again on each call, so the result is what is saved at that moment.
    libraries::Registry registry() const { return libraries::load(data()); }
    // The cast is unchecked and relies on this road's app carrying RecordingServices; a test with
    // other services has to build its own app.
    RecordingServices& services() { return static_cast<RecordingServices&>(app.services()); }
    // The paths handed to the trash, in order.
    std::vector<std::string> trashed() {
        std::vector<std::string> out;
        for (const auto& call : services().calls("trash"))
            out.push_back(*call.as_object()->at("path").as_string());
        return out;
    }

    Reply create(std::string_view name) {
        // The arguments are built as a JSON value and not as text, so names with quotes or other
        // special characters need no escaping.
        return call_value("create_library", json::Value(json::Object{{"name", json::Value(name)}}));
    }
    Reply with_path(std::string_view command, const fs::path& path) {
        return call_value(command, json::Value(json::Object{{"path", json::Value(path.string())}}));
    }
    // Asks through the command, so the result has the current flag and the icons that the bare
    // registry lacks. An unreadable reply records a failure and gives an empty list, which is why
    // callers check the size before indexing.
    std::vector<libraries::LibraryInfo> list() {
        Reply r = call("list_libraries", R"({"lib":""})");
        EXPECT_TRUE(r.ok);
        auto infos = json::from_value<std::vector<libraries::LibraryInfo>>(r.body);
        EXPECT_TRUE(infos.has_value());
        return infos ? *infos : std::vector<libraries::LibraryInfo>{};
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& i : list())
            out.push_back(i.name);
        return out;
    }
    std::vector<kesta::app::testing::RecordingSink::Event> events_named(std::string_view name) {
        std::vector<kesta::app::testing::RecordingSink::Event> out;
        for (auto& e : sink->events())
            if (e.name == name)
                out.push_back(e);
        return out;
    }

    std::mutex spawn_mu;
    std::vector<std::string> spawned;
};

// A file that is missing or cannot be opened reads as an empty string. Tests that compare texts
// rely on this, and one that needs the file to exist must check for it separately.
std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent folders and replaces earlier content. The stream closes at the end of the
// statement, so the content can be read at once.
void put_file(const fs::path& p, std::string_view content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

// The recording services whose trash refuses every file after the first `allowed`.
class RefusingTrash final : public ShellServices {
public:
    // `allowed` counts successful moves: with 1, the first file goes through and the second is
    // refused.
    explicit RefusingTrash(std::size_t allowed) : allowed_(allowed) {}

    void message_box(const MessageBox& box) override { inner.message_box(box); }
    bool confirm(const MessageBox& box) override { return inner.confirm(box); }
    std::vector<fs::path> open_dialog(const FileDialog& d) override { return inner.open_dialog(d); }
    std::optional<fs::path> save_dialog(const FileDialog& d) override { return inner.save_dialog(d); }
    Result<void, std::string> clipboard_set_text(std::string_view t) override {
        return inner.clipboard_set_text(t);
    }
    Result<void, std::string> clipboard_set_image(std::span<const std::uint8_t> png) override {
        return inner.clipboard_set_image(png);
    }
    Result<void, std::string> clipboard_set_files(std::span<const fs::path> files) override {
        return inner.clipboard_set_files(files);
    }
    std::optional<std::string> clipboard_text() override { return inner.clipboard_text(); }
    kesta::Result<void, std::string> notify(std::string_view title, std::string_view body) override {
        return inner.notify(title, body);
    }
    Result<bool, std::string> autostart_enabled() override { return inner.autostart_enabled(); }
    Result<void, std::string> set_autostart(bool on) override { return inner.set_autostart(on); }
    Result<void, std::string> open_path(const fs::path& p) override { return inner.open_path(p); }
    Result<void, std::string> open_url(std::string_view url) override { return inner.open_url(url); }
    Result<void, std::string> reveal(const fs::path& p) override { return inner.reveal(p); }
    Result<void, std::string> launch_with(const fs::path& a, std::span<const fs::path> f) override {
        return inner.launch_with(a, f);
    }
    Result<void, std::string> trash(const fs::path& p) override {
        // The check comes before the decrement because the counter is unsigned and would wrap at
        // zero. A refused file is not passed on, so the recorded calls list the successful moves
        // alone.
        if (allowed_ == 0)
            return fail("Unable to find or create trash directory for " + p.string());
        --allowed_;
        return inner.trash(p);
    }
    std::vector<std::string> window_labels() override { return inner.window_labels(); }
    Result<void, std::string> window_op(std::string_view label, WindowOp op) override {
        return inner.window_op(label, op);
    }

    // Public, so that a test can read the recorded calls from it.
    RecordingServices inner;

private:
    std::size_t allowed_;
};

} // namespace

TEST(LibraryRegistryCreate, CleansTheNameAndRegistersAClosedLibrary) {
    RegistryRoad road;
    // Cleaning drops the outer spaces, the leading dots and the characters * and ?, which leaves
    // "MyWedding" for both the entry and the file name.
    Reply r = road.create("  ..My*Wedding?  ");
    ASSERT_TRUE(r.ok) << error_of(r);

    const fs::path file = road.lib_file("MyWedding");
    auto info = json::from_value<libraries::LibraryInfo>(r.body);
    ASSERT_TRUE(info.has_value());
    // Compares the whole record: the key derived from the path, the cleaned name, not current, and
    // no icon.
    EXPECT_EQ(*info,
              (libraries::LibraryInfo{libraries::lib_key(file), "MyWedding", file.string(), false, {}}));
    // An absent icon is left out of the reply instead of being sent as null.
    EXPECT_FALSE(r.body.as_object()->contains("icon"));

    // The database exists with its schema and is closed again: no write-ahead log is left open.
    EXPECT_EQ(core::testing::sqlite3_cli(file, "PRAGMA user_version"), std::to_string(core::kSchemaVersion));
    // SQLite removes the write-ahead log when the last connection closes cleanly, so a leftover
    // would mean that a connection is still open.
    EXPECT_FALSE(fs::exists(file.string() + "-wal"));

    // Saved, not current: the open library stays the default one.
    auto saved = json::from_json<libraries::Registry>(file_text(road.data() / "libraries.json"));
    // Read from the file directly, so the check sees what was stored rather than what loading
    // makes of it. The default library is entry 0, the new one entry 1.
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(saved->libraries.size(), 2u);
    EXPECT_EQ(saved->libraries[1], (libraries::Entry{"MyWedding", file}));
    EXPECT_EQ(saved->current, libraries::default_library(road.data()));
    auto list = road.list();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list[0].current);
    EXPECT_FALSE(list[1].current);
    // Compares pointers: the open context is the same object, not the same library opened again.
    EXPECT_EQ(road.state->ctx(), road.ctx);
}

TEST(LibraryRegistryCreate, RefusalsSaveNothing) {
    RegistryRoad road;
    ASSERT_TRUE(road.create("Wedding").ok);
    // A file without an entry. It is reported with a different message from a taken name, and
    // refusing it keeps the existing file from being taken over as a new library.
    put_file(road.lib_file("Loose"), "not registered");
    const std::string before = file_text(road.data() / "libraries.json");

    struct Case {
        std::string name;
        std::string error;
    };
    // The first two names have nothing left after cleaning. "wEDDING" differs from a saved name in
    // ASCII case alone, and "zelvik" does so from the default library, which counts as a taken
    // name too.
    for (const Case& c : {
             Case{"....", "Tên kho ảnh không hợp lệ"},
             Case{" *?|<> ", "Tên kho ảnh không hợp lệ"},
             Case{"wEDDING", "Đã có kho ảnh tên \"wEDDING\""},
             Case{"zelvik", "Đã có kho ảnh tên \"zelvik\""},
             Case{"Loose", "Đã có file kho ảnh \"Loose\""},
         }) {
        Reply r = road.create(c.name);
        EXPECT_EQ(error_of(r), c.error) << c.name;
    }
    // A comparison of the whole text, so even a rewrite with the same entries in another layout
    // would show.
    EXPECT_EQ(file_text(road.data() / "libraries.json"), before);
    EXPECT_EQ(
        error_of(road.call("create_library", "{}")),
        "invalid args `name` for command `create_library`: command create_library missing required key name");
}

TEST(LibraryRegistryCreate, OnlyAsciiLettersFoldAndLongNamesAreCut) {
    RegistryRoad road;
    ASSERT_TRUE(road.create("Đám cưới").ok);
    // Another capital with a diacritic is another name.
    Reply r = road.create("đám cưới");
    ASSERT_TRUE(r.ok) << error_of(r);

    // 80 letters are cut to 64. The reply, the file on disk and the later listing must all carry
    // the cut name.
    const std::string long_name(80, 'x');
    r = road.create(long_name);
    ASSERT_TRUE(r.ok) << error_of(r);
    EXPECT_EQ(*r.body.as_object()->at("name").as_string(), std::string(64, 'x'));
    EXPECT_TRUE(fs::exists(road.lib_file(std::string(64, 'x'))));
    // The default library comes first, then the others in the order they were created.
    EXPECT_EQ(road.names(),
              (std::vector<std::string>{"Zelvik", "Đám cưới", "đám cưới", std::string(64, 'x')}));
}

TEST(LibraryRegistryCreate, AFailedSaveTakesTheNewDatabaseAway) {
    RegistryRoad road;
    // libraries.json as a folder: it reads as no registry and cannot be replaced.
    fs::create_directories(road.data() / "libraries.json");
    // The database is created before the registry is saved, so a failed save has to remove it
    // again. The text comes from the failed file operation, so the test requires no more than that
    // there is one.
    Reply r = road.create("Wedding");
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(error_of(r).empty());
    for (std::string_view suffix : {"", "-wal", "-shm"})
        EXPECT_FALSE(fs::exists(road.lib_file("Wedding").string() + std::string(suffix))) << suffix;

    // Nothing blocks the name afterwards.
    fs::remove(road.data() / "libraries.json");
    // If the database had stayed behind, this second attempt would be refused as an existing
    // library file.
    r = road.create("Wedding");
    ASSERT_TRUE(r.ok) << error_of(r);
    EXPECT_EQ(road.names(), (std::vector<std::string>{"Zelvik", "Wedding"}));
}

TEST(LibraryRegistryDelete, TheOpenLibraryIsRefusedWhateverTheRegistrySays) {
    RegistryRoad road;
    ASSERT_TRUE(road.create("Wedding").ok);
    // The registry names another library as current; the open one is still the default.
    auto reg = road.registry();
    // Makes the saved current library and the open one differ. A delete that trusted the file
    // would let the open library go.
    reg.current = road.lib_file("Wedding");
    ASSERT_TRUE(libraries::save(road.data(), reg));

    const fs::path open = libraries::default_library(road.data());
    EXPECT_EQ(error_of(road.with_path("delete_library", open)), "cannot delete the library that is open");
    EXPECT_EQ(error_of(road.with_path("delete_library", road.data() / "nowhere.sqlite")),
              "library not found");
    // Equal to the edited registry, so neither refusal rewrote the file.
    EXPECT_EQ(road.registry(), reg);
    EXPECT_TRUE(road.trashed().empty());
}

TEST(LibraryRegistryDelete, TheRegistryIsSavedBeforeTheFilesGoToTheTrash) {
    RegistryRoad road;
    ASSERT_TRUE(road.create("Wedding").ok);
    ASSERT_TRUE(road.create("Empty").ok);
    const fs::path file = road.lib_file("Wedding");
    // The icon and the -shm file are placed by hand, since a freshly created and closed library
    // has neither. No -wal exists, and the expected list below shows that an absent file is
    // skipped.
    put_file(libraries::icon_path(file), "\x89PNG icon");
    put_file(file.string() + "-shm", "shm");
    auto reg = road.registry();
    // The library to be deleted is also the saved current one, so the delete has to clear that
    // field as well as the entry.
    reg.current = file;
    ASSERT_TRUE(libraries::save(road.data(), reg));

    // A trailing separator names the same library.
    Reply r = road.with_path("delete_library", file.string() + "/");
    ASSERT_TRUE(r.ok) << error_of(r);
    EXPECT_TRUE(r.body.is_null());
    // The order is fixed: the database first, then the icon, then the side file.
    EXPECT_EQ(road.trashed(), (std::vector<std::string>{file.string(), libraries::icon_path(file).string(),
                                                        file.string() + "-shm"}));
    auto saved = json::from_json<libraries::Registry>(file_text(road.data() / "libraries.json"));
    ASSERT_TRUE(saved.has_value());
    // Parsed straight from the file, because loading a registry can fill in the default library as
    // the current one and hide that the field was cleared.
    EXPECT_FALSE(saved->current.has_value());
    EXPECT_EQ(road.names(), (std::vector<std::string>{"Zelvik", "Empty"}));

    // Files already gone: only the entry goes.
    for (std::string_view suffix : {"", "-wal", "-shm"})
        fs::remove(road.lib_file("Empty").string() + std::string(suffix));
    ASSERT_TRUE(road.with_path("delete_library", road.lib_file("Empty")).ok);
    // Still the three files of "Wedding": nothing was handed to the trash for "Empty".
    EXPECT_EQ(road.trashed().size(), 3u);
    EXPECT_EQ(road.names(), (std::vector<std::string>{"Zelvik"}));
}

TEST(LibraryRegistryDelete, AContextStillHeldByRunningWorkKeepsItsLibrary) {
    RegistryRoad road;
    ASSERT_TRUE(road.create("Wedding").ok);
    // After this switch the default library is no longer the open one, so the refusal below comes
    // from the context still being alive and not from the check for the open library.
    ASSERT_TRUE(road.with_path("switch_library", road.lib_file("Wedding")).ok);

    // road.ctx stands for a job still running on the default library after the switch.
    const fs::path old = libraries::default_library(road.data());
    EXPECT_EQ(error_of(road.with_path("delete_library", old)), "Kho ảnh đang bận, hãy thử lại sau");
    EXPECT_EQ(road.names(), (std::vector<std::string>{"Zelvik", "Wedding"}));
    EXPECT_TRUE(road.trashed().empty());

    // Lets go of the test's own hold on the old context; the same request then succeeds.
    road.ctx.reset();
    Reply r = road.with_path("delete_library", old);
    ASSERT_TRUE(r.ok) << error_of(r);
    EXPECT_FALSE(road.trashed().empty());
    // The default library cannot leave the list: the next load lists it again, first.
    EXPECT_EQ(road.names(), (std::vector<std::string>{"Zelvik", "Wedding"}));
}

TEST(LibraryRegistryDelete, ARefusingTrashStopsAtTheFirstFileAfterTheRegistryWasSaved) {
    // Builds the app by hand because RegistryRoad is tied to RecordingServices. The library's own
    // folder serves as the data folder, which makes its file the default library.
    core::testing::TestLibrary open_lib;
    auto services = std::make_shared<RefusingTrash>(1);
    App app(std::make_shared<QueueLoop>(), services);
    BlockingPool pool{
        {.max_threads = 1, .keep_alive = std::chrono::seconds(10), .thread_name = "t-blocking"}};
    CommandRouter router(app, pool);
    AppState::Parts parts;
    parts.data_dir = open_lib.dir.path();
    // The open library must have a context, or the delete below would have nothing to compare its
    // path with.
    parts.current = new_ctx(open_lib.lib, "Zelvik", open_lib.file());
    auto state = std::make_shared<AppState>(std::move(parts));
    app.manage(state);
    ASSERT_TRUE(register_library_commands(router, std::make_shared<const LibraryContext>(app)));
    // Sends one command and waits for its reply. The promise lives on this stack frame and the
    // responder refers to it, so the function must not return before the answer has arrived; get()
    // sees to that.
    auto call = [&](std::string_view name, json::Value args) {
        std::promise<Reply> answered;
        auto fut = answered.get_future();
        router.call(CallContext{"main", "main", true}, name, std::move(args),
                    Responder([&answered](Reply r) { answered.set_value(std::move(r)); }));
        return fut.get();
    };

    ASSERT_TRUE(call("create_library", json::Value(json::Object{{"name", json::Value("Wedding")}})).ok);
    const fs::path file = libraries::libraries_dir(state->data_dir) / "Wedding.sqlite";
    // A closed library leaves no side files, so both are written here to give the trash a second
    // and a third file to deal with.
    put_file(file.string() + "-wal", "log");
    put_file(file.string() + "-shm", "index");
    Reply r = call("delete_library", json::Value(json::Object{{"path", json::Value(file.string())}}));
    // With one move allowed, the database goes, the -wal file is refused and the -shm file is not
    // tried. The message names the file that stopped it.
    EXPECT_EQ(error_of(r),
              "move to Trash: Unable to find or create trash directory for " + file.string() + "-wal");
    // The database went, its log stays with the index; the registry no longer lists it.
    EXPECT_EQ(services->inner.calls("trash").size(), 1u);
    EXPECT_TRUE(fs::exists(file.string() + "-wal"));
    // The entry is gone although the trash failed. In the opposite order, a failure halfway would
    // leave a listed library whose database is already in the trash.
    auto reg = libraries::load(state->data_dir);
    ASSERT_EQ(reg.libraries.size(), 1u);
    EXPECT_EQ(reg.libraries[0].name, "Zelvik");
}

TEST(LibraryRegistrySwitch, ExchangesTheOpenLibraryAndTellsEveryWindow) {
    RegistryRoad road;
    ASSERT_TRUE(road.create("Wedding").ok);
    const fs::path file = road.lib_file("Wedding");
    // A watcher slot of the old library; the switch empties it.
    road.ctx->runtime.watchers.lock()->emplace(7, nullptr);

    // A switch saves the choice, exchanges the open context, empties the old library's watchers,
    // tells the windows and starts the new library's background work; the checks below take these
    // results one by one.
    Reply r = road.with_path("switch_library", file);
    ASSERT_TRUE(r.ok) << error_of(r);
    EXPECT_TRUE(r.body.is_null());

    auto now = road.state->ctx();
    EXPECT_EQ(now->path, file);
    EXPECT_EQ(now->name, "Wedding");
    // Read through road.ctx, which still holds the old context; the state has already moved on to
    // the new one.
    EXPECT_TRUE(road.ctx->runtime.watchers.lock()->empty());
    auto events = road.events_named("library-switched");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, json::Value(json::Object{{"key", json::Value(libraries::lib_key(file))},
                                                          {"name", json::Value("Wedding")},
                                                          {"path", json::Value(file.string())}}));
    {
        // The inner scope releases the mutex before the second switch below. Its spawn hook takes
        // the same mutex, so holding it any longer would leave that command waiting for ever.
        std::lock_guard lk(road.spawn_mu);
        EXPECT_EQ(road.spawned, std::vector<std::string>{"open-library"});
    }
    EXPECT_EQ(road.registry().current, file);
    auto list = road.list();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_FALSE(list[0].current);
    EXPECT_TRUE(list[1].current);
    EXPECT_EQ(list[1].key, now->key);

    // The library already open is opened again and started again.
    ASSERT_TRUE(road.with_path("switch_library", file).ok);
    // `now` keeps the earlier context alive, so the new one cannot land at the same address and
    // the comparison of pointers is reliable.
    EXPECT_NE(road.state->ctx(), now);
    EXPECT_EQ(road.events_named("library-switched").size(), 2u);
}

TEST(LibraryRegistrySwitch, FailuresLeaveTheOpenLibraryCurrent) {
    RegistryRoad road;
    ASSERT_TRUE(road.create("Future").ok);
    const fs::path future = road.lib_file("Future");
    ASSERT_EQ(core::testing::sqlite3_cli(future, "PRAGMA user_version=9"), "");
    const auto before = road.registry();

    EXPECT_EQ(error_of(road.with_path("switch_library", future)),
              "database schema version 9 is newer than this app supports");
    // Letter case names another library.
    fs::path other_case = road.data() / "libraries" / "future.sqlite";
    EXPECT_EQ(error_of(road.with_path("switch_library", other_case)), "Không có kho ảnh này trong danh sách");

    // The new library has to be opened before anything is saved or exchanged. In another order, a
    // failed open would leave the registry, the context or the windows pointing at a library that
    // is not open.
    EXPECT_EQ(road.state->ctx(), road.ctx);
    EXPECT_EQ(road.registry(), before);
    EXPECT_TRUE(road.events_named("library-switched").empty());
    std::lock_guard lk(road.spawn_mu);
    EXPECT_TRUE(road.spawned.empty());
}

TEST(LibraryRegistrySwitch, AMissingFileBecomesANewEmptyLibrary) {
    RegistryRoad road;
    ASSERT_TRUE(road.create("Gone").ok);
    const fs::path file = road.lib_file("Gone");
    // Removes the database but leaves its entry, and the entry is all that the switch asks for:
    // opening creates the file anew.
    fs::remove(file);
    ASSERT_TRUE(road.with_path("switch_library", file).ok);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(road.state->ctx()->path, file);
}

TEST(LibraryRegistrySwitch, ConcurrentSwitchesEndWithTheSavedLibraryOpen) {
    RegistryRoad road;
    ASSERT_TRUE(road.create("A").ok);
    ASSERT_TRUE(road.create("B").ok);
    // Several rounds, because a single one may happen to run the two switches one after the other.
    for (int round = 0; round < 4; ++round) {
        // Both calls leave together, whichever thread the system starts first.
        std::latch start(2);
        std::thread a([&] {
            start.arrive_and_wait();
            // An EXPECT, since a failing ASSERT would leave the thread's lambda alone and not the
            // test.
            EXPECT_TRUE(road.with_path("switch_library", road.lib_file("A")).ok);
        });
        std::thread b([&] {
            start.arrive_and_wait();
            EXPECT_TRUE(road.with_path("switch_library", road.lib_file("B")).ok);
        });
        // Both threads refer to the latch and the road, so they must end before the round does and
        // before the results are compared.
        a.join();
        b.join();
        // Either library may win. Saving the choice and exchanging the context must act as one
        // step, otherwise A could end up saved while B is open, and the next start would open the
        // wrong one.
        EXPECT_EQ(road.registry().current, road.state->ctx()->path) << "round " << round;
        // The last event names the library that stayed open.
        EXPECT_EQ(road.events_named("library-switched").back().payload.as_object()->at("key"),
                  json::Value(road.state->ctx()->key));
    }
}

TEST(LibraryRegistryList, ReadsDamagedOrForeignRegistriesAsTheirUsableEntries) {
    struct Case {
        std::string label;
        std::string text; // "{libs}" stands for the libraries folder
        std::vector<std::string> names;
    };
    // An entry counts when its path lies in the libraries folder. "Out" is dropped while its
    // neighbour "In" is kept, though no In.sqlite exists on disk. "Up" begins with the right
    // folder, but its two ".." steps lead out of it, so comparing the start of the path would not
    // be enough.
    for (const Case& c : {
             Case{"missing", "", {"Zelvik"}},
             Case{"malformed", "{\"current\": ", {"Zelvik"}},
             Case{"outside",
                  R"({"current":null,"libraries":[{"name":"Out","path":"/tmp/Out.sqlite"},)"
                  R"({"name":"In","path":"{libs}/In.sqlite"}]})",
                  {"Zelvik", "In"}},
             Case{"dot-dot",
                  R"({"current":null,"libraries":[{"name":"Up","path":"{libs}/../../Up.sqlite"}]})",
                  {"Zelvik"}},
         }) {
        RegistryRoad road;
        std::string text = c.text;
        const std::string libs = libraries::libraries_dir(road.data()).string();
        // Fills in the real folder, which is not known until the road exists; 6 is the length of
        // "{libs}".
        for (auto at = text.find("{libs}"); at != std::string::npos; at = text.find("{libs}"))
            text.replace(at, 6, libs);
        // An empty text stands for no file at all, not for an empty one.
        if (!text.empty())
            put_file(road.data() / "libraries.json", text);
        auto list = road.list();
        std::vector<std::string> names;
        for (const auto& i : list)
            names.push_back(i.name);
        EXPECT_EQ(names, c.names) << c.label;
        // Stops before list[0] is read. The default library is expected in every case, even when
        // nothing in the file could be used.
        ASSERT_FALSE(list.empty());
        EXPECT_TRUE(list[0].current) << c.label;
        // Listing never writes the registry.
        EXPECT_EQ(file_text(road.data() / "libraries.json"), text) << c.label;
    }
}

TEST(LibraryRegistryIcon, SetsAndClearsTheIconOfARegisteredLibrary) {
    RegistryRoad road;
    ASSERT_TRUE(road.create("Wedding").ok);
    const fs::path file = road.lib_file("Wedding");
    const fs::path picture = road.data() / "face.png";
    kesta::app::testing::write_png(picture, kesta::app::testing::picture(100, 60, [](auto x, auto) {
                                       return kesta::app::testing::Pixel{static_cast<std::uint8_t>(x), 0, 0,
                                                                         255};
                                   }));

    // Takes the icon of the second entry, "Wedding", out of a reply holding the whole list. A list
    // of another size also gives no icon, so the "no icon" checks below rely on the reply having
    // both entries.
    auto icon_of = [](const Reply& r) {
        auto infos = json::from_value<std::vector<libraries::LibraryInfo>>(r.body);
        EXPECT_TRUE(infos.has_value());
        return infos && infos->size() == 2 ? (*infos)[1].icon : std::nullopt;
    };
    // The command answers the full list again, as list_libraries does, so the caller gets the new
    // icon without a second request.
    Reply r = road.call_value("set_library_icon",
                              json::Value(json::Object{{"path", json::Value(file.string())},
                                                       {"source", json::Value(picture.string())}}));
    ASSERT_TRUE(r.ok) << error_of(r);
    auto icon = icon_of(r);
    ASSERT_TRUE(icon.has_value());
    EXPECT_TRUE(icon->starts_with("data:image/png;base64,"));
    EXPECT_TRUE(fs::exists(libraries::icon_path(file)));

    // Null source removes it; a second removal is no error.
    for (int i = 0; i < 2; ++i) {
        // The first pass removes the file, the second finds nothing to remove; both answer the
        // list without an icon.
        r = road.call_value("set_library_icon", json::Value(json::Object{{"path", json::Value(file.string())},
                                                                         {"source", json::Value()}}));
        ASSERT_TRUE(r.ok) << error_of(r);
        EXPECT_FALSE(icon_of(r).has_value());
    }
    EXPECT_FALSE(fs::exists(libraries::icon_path(file)));

    // `source` is left out here and the answer is still about the path, so a missing source is not
    // an argument error.
    r = road.call_value("set_library_icon", json::Value(json::Object{
                                                {"path", json::Value((road.data() / "x.sqlite").string())}}));
    EXPECT_EQ(error_of(r), "library not found");
}

TEST(LibraryRegistryIcon, FiftyLibrariesWithIconsListInAFewMegabytes) {
    // Every listing carries every icon; with a studio's worth of libraries it must stay a reply the
    // page can take on each switch. The source is photo-like: smooth light with some texture.
    RegistryRoad road;
    const fs::path picture = road.data() / "photo.png";
    kesta::app::testing::write_png(picture, kesta::app::testing::picture(900, 600, [](auto x, auto y) {
                                       // `wave` runs from 0 to 15 and changes from pixel to pixel,
                                       // adding up to 7 to red and up to 5 to green. Without it
                                       // the smooth gradient would compress far better than a
                                       // photo and the size check would prove little.
                                       auto wave = static_cast<std::uint8_t>(((x * 7) ^ (y * 13)) & 15);
                                       return kesta::app::testing::Pixel{
                                           static_cast<std::uint8_t>(x * 255 / 900 + wave / 2),
                                           static_cast<std::uint8_t>(y * 200 / 600 + wave / 3),
                                           static_cast<std::uint8_t>(180 - x * 100 / 900), 255};
                                   }));
    for (int i = 1; i <= 50; ++i) {
        std::string name = "Studio " + std::to_string(i);
        ASSERT_TRUE(road.create(name).ok) << name;
        // Calls the library function and not the command, which would build a reply with every
        // icon so far on each of the 50 rounds.
        ASSERT_TRUE(libraries::set_icon(road.lib_file(name), picture)) << name;
    }
    Reply r = road.call("list_libraries", R"({"lib":""})");
    ASSERT_TRUE(r.ok);
    auto infos = json::from_value<std::vector<libraries::LibraryInfo>>(r.body);
    ASSERT_TRUE(infos);
    ASSERT_EQ(infos->size(), 51u);
    // Starts at 1 because the default library at index 0 was given no icon.
    for (std::size_t i = 1; i < infos->size(); ++i)
        EXPECT_TRUE((*infos)[i].icon.has_value()) << (*infos)[i].name;
    // The bound leaves about 100,000 bytes for each of the 50 entries. Base64 turns three bytes
    // into four characters, so that is roughly 75,000 bytes of PNG.
    EXPECT_LT(json::write_value(r.body).size(), 5'000'000u);
}

// Holders of the registry read and rewrite libraries.json one at a time: no rewrite is lost.
TEST(LibraryRegistryObject, HoldersRewriteTheFileOneAtATime) {
    kesta::TempDir dir;
    LibraryRegistry registry(dir.path());
    constexpr int kThreads = 6;
    constexpr int kEach = 5;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&registry, t] {
            for (int i = 0; i < kEach; ++i) {
                // `file` is held to the end of the loop body, so load, create and save happen
                // under one lock. If it were released after the load, two threads could start from
                // the same list and the later save would drop the other's entry.
                auto file = registry.hold();
                auto reg = file->load();
                // Thread and round number make each name unique, so no create is refused as a
                // duplicate. The new entry goes into reg.libraries, which the next line saves.
                ASSERT_TRUE(file->create(reg.libraries, "T" + std::to_string(t) + " " + std::to_string(i)));
                ASSERT_TRUE(file->save(reg));
            }
        });
    for (auto& t : threads)
        t.join();
    const auto reg = registry.read();
    // 6 threads with 5 libraries each, plus the default one: 31 entries. A smaller number means
    // that a rewrite was lost.
    EXPECT_EQ(reg.libraries.size(), 1u + kThreads * kEach);
    EXPECT_EQ(reg.current, libraries::default_library(dir.path()));
}

// The switch comes before the registry, the registry before a library's own locks, and a library
// runtime's tables take nothing while held; out of order the process stops at once.
TEST(LibraryRegistryObjectDeathTest, LocksNestInRankOrder) {
    // In this style gtest starts the test program again for each death check and runs the test up
    // to that point, so the setup above the check must be repeatable.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    kesta::TempDir dir;
    LibraryRegistry registry(dir.path());
    {
        // The permitted order, taken once in full: switch, registry, then the locks that opening a
        // library and reading its volume status need. The scope releases them all before the
        // forbidden orders are tried.
        auto switching = registry.switching();
        auto file = registry.hold();
        auto lib = core::Library::open(dir / "a.sqlite");
        ASSERT_TRUE(lib) << lib.error().text();
        EXPECT_TRUE((*lib)->folders().init_volume_status());
    }
    // The statement runs in a child process, so the lock it takes and the abort do not touch this
    // one.
    EXPECT_DEATH(
        {
            auto file = registry.hold();
            auto switching = registry.switching();
        },
        "lock order violated: taking library_switch while holding registry");
    // A bare runtime is enough, since the watchers table carries its rank without an open library.
    LibRuntime runtime;
    EXPECT_DEATH(
        {
            auto watchers = runtime.watchers.lock();
            auto file = registry.hold();
        },
        "lock order violated: taking registry while holding watchers");
}

TEST(Notices, TheCommandAnswersTheEmbeddedNotices) {
    RegistryRoad road;
    Reply r = road.call("third_party_notices", "{}");
    ASSERT_TRUE(r.ok) << error_of(r);
    const std::string expected = file_text(fs::path(KESTA_SOURCE_DIR) / "apps" / "desktop" / "backend" /
                                           "resources" / "third-party-notices.txt");
    // file_text gives an empty string for a missing file, so without this check a wrong path and
    // an empty reply would count as a match.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(r.body, json::Value(expected));
    EXPECT_NE(expected.find("SQLite"), std::string::npos);
}

TEST(Notices, SizeLimitAndUtf8) {
    // The limit is inclusive: exactly kMaxNoticesBytes is accepted and one byte more is refused.
    const std::string at_limit(kMaxNoticesBytes, 'a');
    auto ok = notices_text(at_limit);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->size(), kMaxNoticesBytes);
    EXPECT_EQ(notices_text(at_limit + "a").error(), "THIRD_PARTY_NOTICES.txt too large");
    EXPECT_EQ(notices_text("").value(), "");
    // 0xC3 opens a two-byte UTF-8 sequence, and here the text ends before the second byte. Such
    // text is refused as a whole, not cut or repaired.
    EXPECT_EQ(notices_text("caf\xc3").error(), "stream did not contain valid UTF-8");
}
