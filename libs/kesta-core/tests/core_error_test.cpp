/*
 * Tests the CoreError type, which wraps several kinds of failure behind one interface. An error is
 * made from a payload such as IoError or FolderOffline, or by a named factory, and is then read
 * through kind(), text() and debug(). get<T>() gives access to the payload itself.
 */
#include "kesta/core/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

using namespace kesta::core;

TEST(CoreError, DisplayTextsOfEveryKind) {
    struct Case {
        CoreError error;
        CoreError::Kind kind;
        std::string text;
    };
    // Kind and text are checked separately because the text does not always identify the kind:
    // folder_locked and same_library have kinds of their own but read "invalid argument: ...". The
    // SQLite code 2067 does not appear in the text, and an empty not-found message keeps its
    // prefix.
    const Case cases[] = {
        {IoError::os(ENOENT), CoreError::Kind::Io, "io: No such file or directory (os error 2)"},
        {IoError::unexpected_eof(), CoreError::Kind::Io, "io: failed to fill whole buffer"},
        {CoreError::sqlite("UNIQUE constraint failed: tags.name", 2067), CoreError::Kind::Sqlite,
         "sqlite: UNIQUE constraint failed: tags.name"},
        {WatchError{"inotify limit"}, CoreError::Kind::Watch, "watcher: inotify limit"},
        {kesta::json::Error{"missing field `a` at line 1 column 2"}, CoreError::Kind::Json,
         "json: missing field `a` at line 1 column 2"},
        {CoreError::invalid_argument("rating must be 0..5"), CoreError::Kind::InvalidArgument,
         "invalid argument: rating must be 0..5"},
        {CoreError::not_found("item 7"), CoreError::Kind::NotFound, "not found: item 7"},
        {CoreError::not_found(""), CoreError::Kind::NotFound, "not found: "},
        {FolderOffline{"/Volumes/Card"}, CoreError::Kind::FolderOffline,
         "folder offline or unreadable: /Volumes/Card"},
        {SchemaTooNew{12}, CoreError::Kind::SchemaTooNew,
         "database schema version 12 is newer than this app supports"},
        {CoreError::folder_locked(), CoreError::Kind::FolderLocked, "invalid argument: folderLocked"},
        {CoreError::same_library(), CoreError::Kind::SameLibrary, "invalid argument: same library"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind) << c.text;
        EXPECT_EQ(c.error.text(), c.text);
    }
}

TEST(CoreError, FolderOfflineShowsInvalidUtf8AsReplacement) {
    // The literal is split because b is a hex digit and would otherwise be taken into the \xff
    // escape. The byte 0xFF is never valid UTF-8, so it becomes U+FFFD, bytes EF BF BD, while the
    // b after it survives.
    CoreError e = FolderOffline{std::filesystem::path("/m/a\xff"
                                                      "b")};
    EXPECT_EQ(e.text(), "folder offline or unreadable: /m/a\xEF\xBF\xBD"
                        "b");
}

TEST(CoreError, IoKeepsTheKindOfTheError) {
    CoreError eof = IoError::unexpected_eof();
    // get returns a pointer, so the test stops here on null before the lines below dereference it.
    ASSERT_NE(eof.get<IoError>(), nullptr);
    EXPECT_TRUE(eof.get<IoError>()->is_unexpected_eof());
    EXPECT_EQ(eof.get<IoError>()->code, IoErrc::unexpected_eof);

    CoreError os = IoError::os(EACCES);
    EXPECT_FALSE(os.get<IoError>()->is_unexpected_eof());
    // The system's EACCES compares equal to the portable std::errc value, so callers need not test
    // raw errno numbers.
    EXPECT_EQ(os.get<IoError>()->code, std::errc::permission_denied);
}

TEST(CoreError, DebugFormNamesTheKind) {
    // Quotes inside the message are escaped in the debug form.
    EXPECT_EQ(CoreError::not_found("item \"7\"").debug(), "NotFound(\"item \\\"7\\\"\")");
    EXPECT_EQ(CoreError(SchemaTooNew{8}).debug(), "SchemaTooNew(8)");
    // Unlike text(), the debug form also shows the SQLite code.
    EXPECT_EQ(CoreError::sqlite("boom", 1).debug(), "Sqlite(SqliteError { code: 1, message: \"boom\" })");
}
