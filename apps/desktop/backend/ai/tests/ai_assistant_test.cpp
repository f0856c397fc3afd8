// The assistant registration: the AI client's configuration file rewritten with its entry (backups,
// links, modes, numbers kept as written), the status read back from it, the pasted texts, and the
// three commands through the road over a client folder and a fake MCP program of the test's own.
#include "ai/ai_assistant.hpp"
#include "ai/assistant.hpp"
#include "ai/feature.hpp"

#include "library_commands_support.hpp"

#include "kesta/base/file_text.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/base/testing/log_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace ai_assistant_test {

using namespace kesta;
using namespace kesta::app;

namespace fs = std::filesystem;
namespace ai = kesta::app::ai_assistant;
using ai::Link;
using ::testing::HasSubstr;

// The open truncates, so a second put on the same path replaces the content, which the tests use
// to damage a file midway. The stream is a temporary: it is flushed and closed at the end of the
// statement, before the code under test reads the file.
void put(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// An unreadable file comes back as its error message in angle brackets, so a comparison of
// contents fails with the reason printed and needs no check of its own.
std::string got(const fs::path& file) {
    auto t = read_file_text(file);
    return t ? *t : "<" + t.error().message() + ">";
}

// The mask drops the file type bits, so a regular file gives 0600 and not 0100600. stat follows
// links, so a link reports its target's mode. A failed stat gives 0, which no expectation here
// accepts.
unsigned mode_of(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The names in a folder, sorted.
std::set<std::string> names(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    // With the error code passed in, a folder that is absent or cannot be opened gives an end
    // iterator instead of an exception, and the result is an empty set.
    for (const auto& e : fs::directory_iterator(dir, ec))
        out.insert(e.path().filename().string());
    return out;
}

// The stamp is a text and not a number, so tests can also build names whose stamp is no number
// ("abc", "6x"). With an empty stamp the result is the prefix that finds backups whose stamp the
// test cannot know.
std::string backup(std::string_view stamp) {
    return std::string(ai::kConfigFile) + ".zelvik-backup-" + std::string(stamp);
}

// Sets (or, for null, unsets) a variable for the scope and puts the old value back.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string before the change, because setenv and unsetenv may
        // invalidate the pointer getenv returned. An unset variable leaves old_ empty, so the
        // destructor unsets it again instead of leaving an empty text.
        if (const char* old = std::getenv(name))
            old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~EnvVar() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    // Held as a pointer and read again in the destructor, so the name must outlive the object; the
    // tests pass literals.
    const char* name_;
    std::optional<std::string> old_;
};

// A client folder in a temporary tree, with a program path whose data folder holds a space.
struct Client {
    // Declared first: the paths below are built from it in declaration order, and the folder is
    // deleted after they are gone.
    TempDir tmp{"kesta-ai"};
    fs::path dir = tmp / "config" / "Claude";
    fs::path file = dir / ai::kConfigFile;
    fs::path data = tmp / "Data Folder";
    fs::path server = tmp / "app" / "zelvik-kesta-mcp";
    // The default rights, edits only, are the same as in entry_json below, so c.entry() and
    // c.entry_json() without rights describe one entry. Changing one default alone breaks the
    // comparisons.
    ai::Entry entry(ai::Rights r = {true, false}) const { return {server, ai::server_args(data, r)}; }
    // The expected text is put together by hand and not by the JSON writer, so the layout is
    // tested too: two spaces a level, "args" before "command", flags after the data folder.
    // `indent` is what stands before the entry's own key, four spaces inside "mcpServers". Paths
    // go in unescaped, which holds while the temporary path has no quote or backslash.
    std::string entry_json(std::string_view indent, ai::Rights r = {true, false}) const {
        std::string args = std::string(indent) + "    \"--data-dir\",\n" + std::string(indent) + "    \"" +
                           data.string() + "\"";
        if (r.edits)
            args += ",\n" + std::string(indent) + "    \"--allow-edits\"";
        if (r.client_comments)
            args += ",\n" + std::string(indent) + "    \"--allow-client-comments\"";
        return std::string(indent) + "\"zelvik-kesta\": {\n" + std::string(indent) + "  \"args\": [\n" +
               args + "\n" + std::string(indent) + "  ],\n" + std::string(indent) + "  \"command\": \"" +
               server.string() + "\"\n" + std::string(indent) + "}";
    }
};

TEST(AiAssistantConfig, ConnectingOverAnEmptyFileBacksItUpAndWritesOnlyTheEntry) {
    // Blank content counts as an empty object, not as damage: whitespace alone is accepted here,
    // while "not json" is refused in the damaged cases below.
    for (const char* content : {"", " \r\n\t "}) {
        Client c;
        put(c.file, content);
        ASSERT_TRUE(ai::write_config(c.dir, c.entry(), 7));
        EXPECT_EQ(got(c.file), "{\n  \"mcpServers\": {\n" + c.entry_json("    ") + "\n  }\n}\n");
        // Even a blank file is backed up, byte for byte, with its "\r\n\t" intact.
        EXPECT_EQ(got(c.dir / backup("7")), content);
        EXPECT_EQ(mode_of(c.dir / backup("7")), 0600u);
        // Comparing the whole set of names also proves that the write left no temporary file
        // behind.
        EXPECT_EQ(names(c.dir), (std::set<std::string>{std::string(ai::kConfigFile), backup("7")}));
    }
}

// Another program's members come back with their values: numbers as they were written (no u64 or
// double holds these), texts in UTF-8, other servers whole with their keys.
TEST(AiAssistantConfig, OtherMembersAndServersKeepTheirValuesAndNumberTexts) {
    Client c;
    // The keys stand out of order on purpose: the file comes back sorted by name (empty, limit,
    // mcpServers, ratio, title). The old "zelvik-kesta" entry carries an "extra" member to show
    // that our entry is replaced whole and not merged.
    const std::string original = R"({"ratio": 0.10000000000000000555, "limit": 12345678901234567890123,
 "title": "Ảnh cưới\t", "empty": [], "mcpServers": {"other": {"command": "/usr/bin/x",
 "env": {"API_KEY": "sk-123"}}, "zelvik-kesta": {"command": "/old", "extra": true}}})";
    put(c.file, original);
    ::chmod(c.file.c_str(), 0644);
    ASSERT_TRUE(ai::write_config(c.dir, c.entry(), 1));
    // The expected text is cut where our entry goes, so both writes share it: connected is head, a
    // comma, the entry and tail; disconnected is head followed directly by tail.
    const std::string head =
        "{\n  \"empty\": [],\n  \"limit\": 12345678901234567890123,\n  \"mcpServers\": {\n"
        "    \"other\": {\n      \"command\": \"/usr/bin/x\",\n      \"env\": {\n"
        "        \"API_KEY\": \"sk-123\"\n      }\n    }";
    const std::string tail =
        "\n  },\n  \"ratio\": 0.10000000000000000555,\n  \"title\": \"Ảnh cưới\\t\"\n}\n";
    EXPECT_EQ(got(c.file), head + ",\n" + c.entry_json("    ") + tail);
    // The backup holds another server's key: it is private whatever the original's mode.
    EXPECT_EQ(got(c.dir / backup("1")), original);
    EXPECT_EQ(mode_of(c.dir / backup("1")), 0600u);

    // No entry means disconnect: only "zelvik-kesta" leaves "mcpServers", and the other server and
    // the long numbers survive a second read and write.
    ASSERT_TRUE(ai::write_config(c.dir, std::nullopt, 2));
    EXPECT_EQ(got(c.file), head + tail);
    // The mode set before the first write has come through two replacements of the file.
    EXPECT_EQ(mode_of(c.file), 0644u);
}

TEST(AiAssistantConfig, ADamagedFileIsNeverTouched) {
    // Each text is unusable in its own way: a top level that is no object, "mcpServers" present
    // with a wrong type (null is not the same as absent), no JSON at all, a second value after the
    // first, and a number beyond a double's range. The last differs from the long numbers of the
    // test above, which exceed only the precision and are kept.
    const char* damaged[] = {"[]",    R"({"mcpServers":null})", R"({"mcpServers":[]})", "not json",
                             "{} {}", R"({"a":1e999})"};
    for (const char* content : damaged) {
        SCOPED_TRACE(content);
        Client c;
        log::testing::LogCapture log;
        put(c.file, content);
        EXPECT_EQ(ai::read_config(c.dir).outcome, ai::ConfigRead::Outcome::Broken);
        EXPECT_EQ(ai::status(c.dir, true, c.server).link, Link::BrokenConfig);
        // A disconnect must refuse as a connect does: rewriting a file that could not be
        // understood would lose what it holds.
        for (const auto& entry : {std::optional<ai::Entry>(c.entry()), std::optional<ai::Entry>()}) {
            auto r = ai::write_config(c.dir, entry, 3);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), ai::SetupError::of(ai::SetupError::Kind::ConfigBroken));
            EXPECT_EQ(r.error().message, "ai-config-broken");
        }
        EXPECT_EQ(got(c.file), content);
        // No backup appears either, so the refusal comes before anything is written to the folder.
        EXPECT_EQ(names(c.dir), std::set<std::string>{std::string(ai::kConfigFile)});
        // One warning for each of the two refused writes. read_config and status met the same
        // damage before them and add no warning, so reading the status again and again does not
        // fill the log.
        EXPECT_EQ(log.messages(log::Level::Warn, ai::kLogTarget),
                  std::vector<std::string>(2, "ai assistant config: ai-config-broken"));
    }
    // A folder where the file should be cannot be read as one: damaged too.
    Client c;
    fs::create_directories(c.file);
    EXPECT_EQ(ai::status(c.dir, false, c.server).link, Link::BrokenConfig);
}

TEST(AiAssistantConfig, DisconnectingWithoutAFileCreatesNothing) {
    Client c;
    // With nothing to remove, the disconnect succeeds without making the folder. That matters
    // because the folder's presence is what moves the status from NoClaude to Disconnected, as the
    // next lines show.
    ASSERT_TRUE(ai::write_config(c.dir, std::nullopt, 1));
    EXPECT_FALSE(fs::exists(c.dir));
    EXPECT_EQ(ai::status(c.dir, false, c.server).link, Link::NoClaude);
    fs::create_directories(c.dir);
    ASSERT_TRUE(ai::write_config(c.dir, std::nullopt, 1));
    EXPECT_TRUE(fs::is_empty(c.dir));
    EXPECT_EQ(ai::status(c.dir, false, c.server).link, Link::Disconnected);

    // Without "mcpServers" the file gains an empty one, and the old text is kept aside.
    put(c.file, R"({"theme":"dark"})");
    ASSERT_TRUE(ai::write_config(c.dir, std::nullopt, 9));
    EXPECT_EQ(got(c.file), "{\n  \"mcpServers\": {},\n  \"theme\": \"dark\"\n}\n");
    EXPECT_EQ(got(c.dir / backup("9")), R"({"theme":"dark"})");
}

// A linked configuration stays a link; the file it points at is replaced, keeping its mode, and no
// temporary file is left in either folder.
TEST(AiAssistantConfig, ALinkStaysALinkAndItsTargetIsReplacedWithItsMode) {
    Client c;
    // The target lives outside the client folder, so the test can tell which of the two folders
    // gets the backup and which file is replaced.
    const fs::path elsewhere = c.tmp / "dotfiles" / "claude.json";
    put(elsewhere, "{}");
    ::chmod(elsewhere.c_str(), 0640);
    fs::create_directories(c.dir);
    fs::create_symlink(elsewhere, c.file);
    ASSERT_TRUE(ai::write_config(c.dir, c.entry(), 5));
    // symlink_status looks at the link itself; status would follow it, and a link replaced by a
    // plain file would go unnoticed.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(c.file)));
    EXPECT_EQ(fs::read_symlink(c.file), elsewhere);
    EXPECT_EQ(got(elsewhere), "{\n  \"mcpServers\": {\n" + c.entry_json("    ") + "\n  }\n}\n");
    EXPECT_EQ(mode_of(elsewhere), 0640u);
    // The backup goes beside the link, in the client folder, and not beside the target, whose
    // folder still holds one file.
    EXPECT_EQ(names(c.dir), (std::set<std::string>{std::string(ai::kConfigFile), backup("5")}));
    EXPECT_EQ(names(elsewhere.parent_path()), std::set<std::string>{"claude.json"});
    EXPECT_EQ(got(c.dir / backup("5")), "{}");
    EXPECT_EQ(ai::status(c.dir, true, c.server).link, Link::Connected);
}

// The newest three backups by the number in their names stay; names that are no backup of ours are
// never touched; a backup that cannot be deleted is logged and the write still succeeds.
TEST(AiAssistantConfig, AWriteKeepsTheThreeNewestBackups) {
    Client c;
    log::testing::LogCapture log;
    put(c.file, "{}");
    // "+3" reads as the number 3, so with the write's own 100 and the folder "0" the stamps are 0,
    // 1, 2, 3, 4, 5 and 100. The newest three, 100, 5 and 4, stay; 3, 2 and 1 are deleted. "abc"
    // and "6x" are no numbers, and the long one is 2^128, one more than a stamp can hold, so these
    // stay as foreign names.
    for (const char* stamp :
         {"1", "2", "+3", "4", "5", "abc", "6x", "340282366920938463463374607431768211456"})
        put(c.dir / backup(stamp), stamp);
    // Stamp 0 is the oldest, so its deletion is tried. Being a folder, it fails with the one
    // warning expected below, and the write still reports success.
    put(c.dir / backup("0") / "inside", ""); // a folder of a backup's name
    put(c.dir / "notes.txt", "");
    ASSERT_TRUE(ai::write_config(c.dir, c.entry(), 100));
    EXPECT_EQ(names(c.dir), (std::set<std::string>{std::string(ai::kConfigFile), backup("100"), backup("5"),
                                                   backup("4"), backup("abc"), backup("6x"),
                                                   backup("340282366920938463463374607431768211456"),
                                                   backup("0"), "notes.txt"}));
    EXPECT_THAT(log.messages(log::Level::Warn, ai::kLogTarget),
                ::testing::ElementsAre("ai assistant: old backup not removed: Is a directory (os error 21)"));
    // A stamp has 128 bits, and its largest value is 2^128 - 1. Both ends are checked: all ones,
    // and zero, which must give "0" and not an empty text.
    EXPECT_EQ(ai::stamp_text(~ai::Stamp{0}), "340282366920938463463374607431768211455");
    EXPECT_EQ(ai::stamp_text(0), "0");
}

// A link that points nowhere cannot be resolved: the system's text, and the link left as it was.
TEST(AiAssistantConfig, AFailedWriteLeavesTheFileAndSaysTheSystemsText) {
    Client c;
    log::testing::LogCapture log;
    fs::create_directories(c.dir);
    // The folder "gone" is never made, so resolving the link fails with the system's error 2.
    fs::create_symlink(c.tmp / "gone" / "claude.json", c.file);
    auto r = ai::write_config(c.dir, c.entry(), 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ai::SetupError::system("No such file or directory (os error 2)"));
    EXPECT_EQ(fs::read_symlink(c.file), c.tmp / "gone" / "claude.json");
    // Only the link is there: the failure left neither a backup nor a temporary file.
    EXPECT_EQ(names(c.dir), std::set<std::string>{std::string(ai::kConfigFile)});
    EXPECT_EQ(log.messages(log::Level::Warn, ai::kLogTarget),
              std::vector<std::string>{"ai assistant config: No such file or directory (os error 2)"});
}

// Two writes in one millisecond keep both backups: a later one never overwrites an earlier one.
TEST(AiAssistantConfig, ABackupNeverReplacesAnother) {
    Client c;
    put(c.file, "{}");
    // Stamp 8 is already taken, so the write moves on to the next free number and its backup lands
    // at 9.
    put(c.dir / backup("8"), "older");
    ASSERT_TRUE(ai::write_config(c.dir, c.entry(), 8));
    EXPECT_EQ(got(c.dir / backup("8")), "older");
    EXPECT_EQ(got(c.dir / backup("9")), "{}");
}

TEST(AiAssistantStatus, TheLinkAndRightsComeFromTheEntry) {
    Client c;
    // The program only has to be there as a file for server_ready; nothing in these tests runs it.
    put(c.server, "#!/bin/sh\n");
    // Connected needs a command equal to our own program path; every other value under our key
    // counts as Moved, even one without a command or one that is no object. The rights are read
    // from "args" by exact text whatever the command is, so in the second case
    // "--allow-edits=true" is ignored and the other flag still counts.
    struct Case {
        const char* what;
        std::string entry;
        Link link;
        ai::Rights rights;
    } cases[] = {
        {"ours",
         R"({"command":")" + c.server.string() + R"(","args":["--allow-client-comments"]})",
         Link::Connected,
         {false, true}},
        {"another copy keeps its rights; a flag with a value does not count",
         R"({"command":"/opt/old/zelvik-kesta-mcp","args":["--allow-edits=true","--allow-client-comments"]})",
         Link::Moved,
         {false, true}},
        {"no command", R"({"args":["--allow-edits"]})", Link::Moved, {true, false}},
        {"not an object", R"("zelvik-kesta-mcp")", Link::Moved, {false, false}},
    };
    for (const auto& k : cases) {
        put(c.file, R"({"mcpServers":{"zelvik-kesta":)" + k.entry + "}}");
        const ai::Status s = ai::status(c.dir, false, c.server);
        EXPECT_EQ(s.link, k.link) << k.what;
        EXPECT_EQ(s.rights, k.rights) << k.what;
        EXPECT_EQ(s.config_path, c.file);
        EXPECT_TRUE(s.server_ready);
        EXPECT_FALSE(s.temporary);
    }
    fs::remove(c.server);
    fs::create_directories(c.server); // a folder is no program
    EXPECT_FALSE(ai::status(c.dir, false, c.server).server_ready);
}

TEST(AiAssistantStatus, TemporaryPlacesAreTheTwoMacPlacesOnly) {
    // Under /Volumes the app bundle must come directly below the volume's name: with an
    // "Applications" folder between them the answer is false, and so it is for the bare volume
    // with or without a slash. "AppTranslocation" as the last part of a path is not enough.
    const std::pair<const char*, bool> cases[] = {
        {"/private/var/folders/x/AppTranslocation/ABC/d/Zelvik.app/Contents/MacOS/zelvik-kesta-mcp", true},
        {"/Volumes/Zelvik/Zelvik.app/Contents/MacOS/zelvik-kesta-mcp", true},
        {"/Volumes/Zelvik/Zelvik.app", true},
        {"/Volumes/Zelvik/Applications/Zelvik.app/zelvik-kesta-mcp", false},
        {"/Volumes/Zelvik", false},
        {"/Volumes/Zelvik/", false},
        {"/usr/lib/zelvik-kesta/zelvik-kesta-mcp", false},
        {"/home/u/AppTranslocation", false},
        {"zelvik-kesta-mcp", false},
    };
    for (auto [path, want] : cases)
        EXPECT_EQ(ai::runs_from_temporary_place(path), want) << path;
}

TEST(AiAssistantStatus, ProgramPathArgumentsAndSnippets) {
    // Only the folder of the given executable counts; its file name is replaced by the program's.
    // With no folder to take, as for "" or a bare name, the bare program name is the result.
    EXPECT_EQ(ai::server_path("/opt/zk/bin/zelvik-kesta"), fs::path("/opt/zk/bin/zelvik-kesta-mcp"));
    EXPECT_EQ(ai::server_path(""), fs::path("zelvik-kesta-mcp"));
    EXPECT_EQ(ai::server_path("zelvik-kesta"), fs::path("zelvik-kesta-mcp"));
    EXPECT_EQ(ai::server_path().filename(), "zelvik-kesta-mcp");
    // Without an argument the path must be absolute: it is written into another program's
    // configuration, where a relative one would depend on that program's working folder.
    EXPECT_TRUE(ai::server_path().is_absolute());

    EXPECT_EQ(ai::server_args("/d", {}), (std::vector<std::string>{"--data-dir", "/d"}));
    EXPECT_EQ(ai::server_args("/d", {true, true}),
              (std::vector<std::string>{"--data-dir", "/d", "--allow-edits", "--allow-client-comments"}));
    // The byte 0xFF never occurs in UTF-8, so it becomes U+FFFD (EF BF BD). The arguments are thus
    // valid text for JSON, though the changed path no longer names the original folder.
    EXPECT_EQ(ai::server_args("/d/\xff", {false, true}),
              (std::vector<std::string>{"--data-dir", "/d/\xEF\xBF\xBD", "--allow-client-comments"}));

    // A folder with a space and quotes shows where escaping happens: `args` holds the plain text,
    // while the TOML and JSON texts write each quote as \".
    const ai::Snippets s = ai::snippets("/opt/zk/zelvik-kesta-mcp", "/home/u/My \"Data\"", {true, false});
    EXPECT_EQ(s.command, "/opt/zk/zelvik-kesta-mcp");
    EXPECT_EQ(s.args, (std::vector<std::string>{"--data-dir", "/home/u/My \"Data\"", "--allow-edits"}));
    EXPECT_EQ(s.toml, "[mcp_servers.zelvik-kesta]\ncommand = \"/opt/zk/zelvik-kesta-mcp\"\n"
                      "args = [\"--data-dir\", \"/home/u/My \\\"Data\\\"\", \"--allow-edits\"]\n");
    // The JSON text ends without a line break, unlike the file write_config writes and unlike the
    // TOML text above.
    EXPECT_EQ(s.json,
              "{\n  \"mcpServers\": {\n    \"zelvik-kesta\": {\n      \"args\": [\n"
              "        \"--data-dir\",\n        \"/home/u/My \\\"Data\\\"\",\n        \"--allow-edits\"\n"
              "      ],\n      \"command\": \"/opt/zk/zelvik-kesta-mcp\"\n    }\n  }\n}");
    // Checks only that "json" is the first key the page receives; the contents are covered above.
    EXPECT_EQ(json::to_json(s).value().substr(0, 9), R"({"json":")");
}

// The three commands through the road, with a fake program beside a fake executable.
struct AssistantRoad : kesta::app::testing::Road {
    AssistantRoad() {
        // The executable is never created: only its folder is used, and the program looked for
        // beside it is then exactly c.server. Tests decide whether the program exists by putting
        // that file or not.
        feature = std::make_shared<ai_bridge::AiFeature>(FeatureContext(app), ai_bridge::EditFollowUps{},
                                                         ai_bridge::AiSeams{c.tmp / "app" / "zelvik-kesta"});
        EXPECT_TRUE(register_ai_assistant_commands(router, *feature));
        // Commands register the road's own data folder, not c.data, so expectations on their
        // output use this one.
        state_data = state->data_dir.string();
    }
    // A plain text body, such as an error key, comes back without quotes; any other body comes
    // back as JSON.
    std::string text(const Reply& r) {
        return r.body.as_string() ? *r.body.as_string() : json::to_json(r.body).value();
    }
    // The snippets run on the main loop, which the test turns.
    Reply call(std::string_view name, std::string_view args) {
        std::optional<Reply> answer;
        // The reply may arrive on another thread than the one polling below, so `answer` is
        // touched only under this lock.
        std::mutex mu;
        router.call(CallContext{"main", "main", true}, name, json::parse_value(args).value(),
                    Responder([&](Reply r) {
                        std::lock_guard lk(mu);
                        answer = std::move(r);
                    }));
        // 6000 rounds of 10 ms bound the wait at about a minute, so a command that never answers
        // fails the test instead of hanging it.
        for (int i = 0; i < 6000; ++i) {
            // Turned before the lock is taken: the responder may run inside drain on this very
            // thread, and it takes the same mutex, so holding it here would deadlock.
            static_cast<QueueLoop&>(app.loop()).drain();
            std::lock_guard lk(mu);
            if (answer)
                return std::move(*answer);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << name << " did not answer";
        return {};
    }

    Client c;
    // Must follow `c`, whose folder it points at. Members go in reverse order, so the variable is
    // put back before the folder is deleted. The commands then find c.dir as the client's folder.
    EnvVar xdg{"XDG_CONFIG_HOME", (c.tmp / "config").c_str()};
    std::shared_ptr<ai_bridge::AiFeature> feature;
    std::string state_data;
};

TEST(AiAssistantCommands, ConnectWritesTheEntryAndDisconnectRemovesIt) {
    AssistantRoad road;
    put(road.c.server, "#!/bin/sh\n");
    const std::string status_connected =
        R"({"link":"connected","rights":{"edits":true,"clientComments":false},"configPath":)" +
        json::to_json(json::Value(road.c.file.string())).value() +
        R"(,"serverReady":true,"temporary":false})";

    Reply set = road.call("ai_assistant_set", R"({"rights":{"edits":true}})");
    ASSERT_TRUE(set.ok) << road.text(set);
    EXPECT_EQ(json::write_value(set.body), kesta::app::testing::Road::J(status_connected));
    const std::string written = got(road.c.file);
    // Keys are written sorted, so "args" comes first.
    EXPECT_LT(written.find("\"args\""), written.find("\"command\""));
    EXPECT_THAT(written,
                HasSubstr("\"--data-dir\",\n        " + json::to_json(json::Value(road.state_data)).value() +
                          ",\n        \"--allow-edits\"\n"));
    Reply status = road.call("ai_assistant_status", "{}");
    ASSERT_TRUE(status.ok) << road.text(status);
    // The status is read anew from the file and equals the reply of the set, so the page can use
    // either.
    EXPECT_EQ(status.body, set.body);

    Reply off = road.call("ai_assistant_set", R"({"rights":null})");
    ASSERT_TRUE(off.ok) << road.text(off);
    EXPECT_EQ(*off.body.find("link")->as_string(), "disconnected");
    EXPECT_EQ(got(road.c.file), "{\n  \"mcpServers\": {}\n}\n");
    std::vector<fs::path> backups;
    for (const auto& e : fs::directory_iterator(road.c.dir))
        if (e.path().filename().string().starts_with(backup("")))
            backups.push_back(e.path());
    // One backup after two writes: the connect found no file and had nothing to keep, and only the
    // disconnect saved the text it replaced. The stamp is not known to the test, hence the search
    // by prefix.
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(mode_of(backups.front()), 0600u);
    EXPECT_EQ(got(backups.front()), written);

    // Absent rights disconnect too; the snippets touch no file.
    EXPECT_TRUE(road.call("ai_assistant_set", "{}").ok);
    // Rights also come as an array in field order, edits and then client comments, so [false,true]
    // gives only the second flag.
    Reply snip = road.call("ai_assistant_snippets", R"({"rights":[false,true]})");
    ASSERT_TRUE(snip.ok) << road.text(snip);
    EXPECT_EQ(*snip.body.find("command")->as_string(), road.c.server.string());
    EXPECT_EQ(json::write_value(*snip.body.find("args")),
              json::write_value(
                  json::Value(json::Array{"--data-dir", road.state_data, "--allow-client-comments"})));
}

TEST(AiAssistantCommands, ConnectNeedsTheProgramInAPlaceOfItsOwn) {
    AssistantRoad road;
    // An empty object is a connect with no rights, not a disconnect; only null or absent rights
    // disconnect. Here it reaches the check for the program, which fails before the client folder
    // is made.
    Reply missing = road.call("ai_assistant_set", R"({"rights":{}})");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(road.text(missing), "ai-server-missing");
    EXPECT_EQ(missing.code, ai_bridge::server_missing);
    EXPECT_FALSE(fs::exists(road.c.dir));
    Reply status = road.call("ai_assistant_status", "{}");
    ASSERT_TRUE(status.ok);
    EXPECT_EQ(*status.body.find("serverReady")->as_bool(), false);
    EXPECT_EQ(*status.body.find("link")->as_string(), "noClaude");
    // Disconnecting needs no program.
    put(road.c.file, R"({"mcpServers":{"zelvik-kesta":{"command":"/x"}}})");
    EXPECT_EQ(*road.call("ai_assistant_status", "{}").body.find("link")->as_string(), "moved");
    ASSERT_TRUE(road.call("ai_assistant_set", R"({"rights":null})").ok);
    EXPECT_EQ(got(road.c.file), "{\n  \"mcpServers\": {}\n}\n");

    // A program run from a translocated copy cannot register.
    const fs::path moved = road.c.tmp / "AppTranslocation" / "X1" / "zelvik-kesta";
    // The program does exist beside the moved executable, so the refusal below can come only from
    // the place and not from a missing file.
    put(moved.parent_path() / "zelvik-kesta-mcp", "");
    road.feature->set_executable(moved);
    Reply temporary = road.call("ai_assistant_set", R"({"rights":{"edits":true}})");
    EXPECT_EQ(road.text(temporary), "ai-app-temporary");
    EXPECT_EQ(temporary.code, ai_bridge::app_temporary);
    EXPECT_EQ(*road.call("ai_assistant_status", "{}").body.find("temporary")->as_bool(), true);

    // The executable still sits in the temporary place, yet the error is about the file: a
    // disconnect does not check the place.
    put(road.c.file, "[]");
    Reply broken = road.call("ai_assistant_set", R"({"rights":null})");
    EXPECT_EQ(road.text(broken), "ai-config-broken");
    EXPECT_EQ(broken.code, ai_bridge::config_broken);
}

TEST(AiAssistantCommands, BadRightsAndAMissingHomeAreRefused) {
    AssistantRoad road;
    put(road.c.server, "");
    // A wrong type, a member of a wrong type (1 is no boolean) and an array longer than the two
    // fields are refused while the arguments are read, before any file is touched.
    for (const char* args :
         {R"({"rights":"yes"})", R"({"rights":{"edits":1}})", R"({"rights":[true,true,true]})"}) {
        Reply r = road.call("ai_assistant_set", args);
        EXPECT_FALSE(r.ok) << args;
        EXPECT_THAT(road.text(r), HasSubstr("invalid args `rights` for command `ai_assistant_set`")) << args;
    }
    EXPECT_THAT(road.text(road.call("ai_assistant_set", R"({"rights":"yes"})")), HasSubstr("struct Rights"));
    // The snippets need rights, whereas ai_assistant_set takes their absence as a disconnect.
    EXPECT_THAT(road.text(road.call("ai_assistant_snippets", "{}")), HasSubstr("rights"));
    EXPECT_FALSE(fs::exists(road.c.dir));

    // Hides the road's own setting. With neither variable there is no folder to look in, so
    // status, connect and disconnect all fail alike, while the snippets, which use no
    // configuration file, still answer.
    EnvVar no_xdg("XDG_CONFIG_HOME", nullptr);
    EnvVar no_home("HOME", nullptr);
    EXPECT_EQ(road.text(road.call("ai_assistant_status", "{}")), "unknown path");
    EXPECT_EQ(road.text(road.call("ai_assistant_set", R"({"rights":{"edits":true}})")), "unknown path");
    EXPECT_EQ(road.text(road.call("ai_assistant_set", R"({"rights":null})")), "unknown path");
    EXPECT_TRUE(road.call("ai_assistant_snippets", R"({"rights":{"edits":true}})").ok);
    {
        // With only HOME set, the folder is .config/Claude below it. The inner object puts HOME
        // back to unset at the end of the block, and the outer ones then restore the real values
        // in reverse order.
        EnvVar home("HOME", road.c.tmp.path().c_str());
        Reply r = road.call("ai_assistant_status", "{}");
        ASSERT_TRUE(r.ok) << road.text(r);
        EXPECT_EQ(*r.body.find("configPath")->as_string(),
                  (road.c.tmp / ".config" / "Claude" / ai::kConfigFile).string());
    }
}

} // namespace ai_assistant_test
