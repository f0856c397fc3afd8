/*
 * Checks what pick_library asks for before it gives a library: no app password, a matching name or
 * else the current entry, and a database that is a regular file. state() makes a new Kesta for
 * each call, so only the files in the data folder and the given name decide the answer. Failures
 * are told apart by kind and mostly by exact text, Refused for the lock and NotFound for an
 * unknown name or an absent database. The last test covers how a core error turns into a
 * ToolError.
 */
#include "state_support.hpp"

using namespace kesta::mcp;
using namespace kesta::mcp::testing;

namespace {

const std::string kLocked =
    "Zelvik Ateln has an app password, so the assistant cannot read the library. The user can turn it off in "
    "Zelvik Ateln (Preferences > Password) to use the assistant.";

Kesta state(const DataDir& d, std::optional<std::string> library = std::nullopt) {
    return Kesta(KestaOptions{.data_dir = d.path(), .library = std::move(library)});
}

} // namespace

TEST(PickLibrary, AppLockGate) {
    struct Case {
        const char* what;
        // Optional, because no file and an empty file differ: the first is unlocked, the second
        // locked.
        std::optional<std::string> text; // none: no file
        bool locked;
    };
    // The gate is open with no file, or with well-formed JSON that has no hash or a null one.
    // Other values count as a password, even false, 0 and "". Text that doesn't parse is refused
    // too, so a file caught half written keeps the library closed. The array is open because it
    // only holds the word and has no such key.
    const std::vector<Case> cases = {
        {"no file", std::nullopt, false},
        {"hash null", R"({"hash":null})", false},
        {"hash empty", R"({"hash":""})", true},
        {"hash false", R"({"hash":false})", true},
        {"hash 0", R"({"hash":0})", true},
        {"hash set", R"({"hash":"$argon2id$x","hint":"cat"})", true},
        {"hint without hash", R"({"hint":"cat"})", false},
        {"an array", R"(["hash"])", false},
        {"white space after", "{\"hash\":null} \n", false},
        {"empty file", "", true},
        {"half written", R"({"hash":"$arg)", true},
        {"trailing text", R"({"hash":null} x)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DataDir d;
        d.make_library("library.sqlite");
        if (c.text)
            d.write("app-lock.json", *c.text);
        auto picked = state(d).pick_library();
        if (c.locked) {
            ASSERT_FALSE(picked.has_value());
            EXPECT_EQ(picked.error().kind(), ToolError::Refused);
            EXPECT_EQ(picked.error().message(), kLocked);
        } else {
            ASSERT_TRUE(picked.has_value()) << picked.error().message();
            EXPECT_EQ(picked->name, "Zelvik");
        }
    }
    DataDir d;
    d.make_library("library.sqlite");
    // Something is there but can't be read as a file, which must lock and not pass for "no file".
    std::filesystem::create_directory(d / "app-lock.json");
    auto unreadable = state(d).pick_library();
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error().message(), kLocked);
}

TEST(PickLibrary, ChoosesByNameOrTheCurrentOne) {
    DataDir d;
    d.make_library("library.sqlite");
    d.make_library("libraries/a.sqlite");
    d.make_library("libraries/b.sqlite");
    const std::string dir = d.path().native();
    // Two entries share one name and a third bears the default's own name, so the order of the
    // list has to decide. The current path, b.sqlite, belongs to two of the entries.
    d.write("libraries.json", R"({"current":")" + dir + R"(/libraries/b.sqlite","libraries":[)" +
                                  R"({"name":"Wedding","path":")" + dir +
                                  R"(/libraries/a.sqlite"},{"name":"Wedding","path":")" + dir +
                                  R"(/libraries/b.sqlite"},{"name":"Zelvik","path":")" + dir +
                                  R"(/libraries/b.sqlite"}]})");
    struct Case {
        // Without a value the current library is meant; an empty string is a name like any other
        // and finds nothing.
        std::optional<std::string> name;
        std::string chosen; // the file's name, or the NotFound text
    };
    // Case doesn't matter, but the dotted capital I (bytes C4 B0) is not taken for a plain I.
    // Names are not trimmed, so the leading space in " Wedding" makes it unknown.
    const std::vector<Case> cases = {
        {std::nullopt, "b.sqlite"},
        {"wedding", "a.sqlite"},      // the first of two of one name
        {"zelvik", "library.sqlite"}, // the default comes first
        {"ZELVIK", "library.sqlite"},
        {"ZELV\xC4\xB0K", R"(no library named "ZELVİK" in Zelvik Ateln)"},
        {" Wedding", R"(no library named " Wedding" in Zelvik Ateln)"},
        {"", R"(no library named "" in Zelvik Ateln)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.value_or("(current)"));
        auto picked = state(d, c.name).pick_library();
        // The ending tells the two uses of chosen apart, since none of the error texts ends in
        // .sqlite.
        if (c.chosen.ends_with(".sqlite")) {
            ASSERT_TRUE(picked.has_value()) << picked.error().message();
            EXPECT_EQ(picked->path.filename(), c.chosen);
        } else {
            ASSERT_FALSE(picked.has_value());
            EXPECT_EQ(picked.error().kind(), ToolError::NotFound);
            EXPECT_EQ(picked.error().message(), c.chosen);
        }
    }
}

TEST(PickLibrary, TheDatabaseMustBeARegularFile) {
    DataDir d;
    auto empty = state(d).pick_library();
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().kind(), ToolError::NotFound);
    EXPECT_EQ(empty.error().message(), R"(library "Zelvik" has no database yet: open Zelvik Ateln once)");

    // A test for mere existence would pass here, but a folder is no database.
    std::filesystem::create_directory(d / "library.sqlite");
    EXPECT_FALSE(state(d).pick_library().has_value());
    std::filesystem::remove(d / "library.sqlite");

    // A link is followed to the file it names.
    const auto real = d.make_library("libraries/real.sqlite");
    std::filesystem::create_symlink(real, d / "library.sqlite");
    EXPECT_TRUE(state(d).pick_library().has_value());
    // The link itself is still there, so the check has to look at its target.
    std::filesystem::remove(real);
    EXPECT_FALSE(state(d).pick_library().has_value());

    // Nothing was written in the data folder.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(d.path()))
        names.push_back(e.path().filename());
    // Directory iteration has no fixed order. The dangling link is still listed as
    // "library.sqlite", and "libraries" is the folder that held the removed target.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"libraries", "library.sqlite"}));
}

TEST(PickLibrary, ACoreErrorBecomesFailedWithItsText) {
    ToolError e = kesta::core::CoreError::not_found("item 42");
    EXPECT_EQ(e.kind(), ToolError::Failed);
    // The number is held as well as the name, so a value put in ahead of Failed would be noticed.
    EXPECT_EQ(static_cast<int>(e.kind()), 3);
    EXPECT_EQ(e.message(), "not found: item 42");
}
