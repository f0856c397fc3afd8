// The upload history file: what reads as a list, what reads as nothing, and the exact text and
// mode a push leaves behind.
#include "drive/history.hpp"

#include "kesta/base/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace kesta;
using kesta::app::drive::HistoryEntry;

namespace drive_history_test {

namespace fs = std::filesystem;

// Runs the history functions against a fresh temporary folder for each case. Raw text goes in and
// out through write and read, while load and push call the code under test, so a test can plant a
// file by hand and look at the entries, or push entries and look at the bytes. The entry and
// objects helpers build the same items from the same numbers, one as values and one as JSON, which
// lets the two sides be compared. The later tests follow one upload's line from unfinished to
// settled and then remove another.
struct HistoryDir {
    TempDir dir{"kesta-drive-history"};
    fs::path file() const { return dir / "drive-history.json"; }
    // The stream is a temporary, closed at the end of the statement, so the text is in the file
    // before a load follows.
    void write(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }
    std::string read() const {
        std::ifstream in(file(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<HistoryEntry> load() const { return app::drive::load_history(dir.path()); }
    // ASSERT_TRUE needs a void function and leaves only this one when it fails; the calling test
    // goes on.
    void push(HistoryEntry e) const {
        auto pushed = app::drive::push_history(dir.path(), std::move(e));
        ASSERT_TRUE(pushed) << pushed.error();
    }
};

// The number goes into every field that is set, so two entries with different numbers never
// compare equal. The unfinished mark is left at its default.
HistoryEntry entry(int i) {
    return {"Upload " + std::to_string(i), "https://drive.test/f/" + std::to_string(i), 1'700'000'000'000 + i,
            static_cast<std::uint64_t>(i)};
}

// Element i is the JSON form of entry(i), so position and number agree. The dates rise along the
// list, which makes the last element the latest by date.
std::string objects(int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i)
        out += (i ? "," : "") + std::string(R"({"name":"Upload )") + std::to_string(i) +
               R"(","link":"https://drive.test/f/)" + std::to_string(i) + R"(","dateMs":)" +
               std::to_string(1'700'000'000'000 + i) + R"(,"count":)" + std::to_string(i) + "}";
    return out + "]";
}

TEST(DriveHistory, PushKeepsTheNewestFifty) {
    // No file, a list exactly full and a list already over the limit.
    for (int held : {0, 50, 60}) {
        SCOPED_TRACE(held);
        HistoryDir h;
        if (held)
            h.write(objects(held));
        h.push(entry(1000));
        const auto list = h.load();
        // The new entry and the first 49 held ones make fifty: entry(0) to entry(48) stay and the
        // rest fall off the end. Newest therefore means nearest the front, not latest by date, as
        // entry(49) has a later date than those kept.
        ASSERT_EQ(list.size(), held ? 50u : 1u);
        EXPECT_EQ(list.front(), entry(1000));
        if (held) {
            EXPECT_EQ(list[1], entry(0));
            EXPECT_EQ(list.back(), entry(48));
        }
    }
}

TEST(DriveHistory, DamagedFilesReadAsEmpty) {
    const std::string good = R"({"name":"a","link":"l","dateMs":1,"count":2})";
    // One bad element voids the whole list, even beside a good one. Numbers are judged by their
    // written form too: 2.0 is refused although it is whole, and 9223372036854775808 is one more
    // than an i64 holds. The array form takes exactly four elements, so three and five both fail.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"count -1", R"([{"name":"a","link":"l","dateMs":1,"count":-1}])"},
        {"dateMs with exponent", R"([{"name":"a","link":"l","dateMs":1.5e12,"count":1}])"},
        {"dateMs with fraction", R"([{"name":"a","link":"l","dateMs":2.0,"count":1}])"},
        {"dateMs past i64", R"([{"name":"a","link":"l","dateMs":9223372036854775808,"count":1}])"},
        {"missing link", R"([{"name":"a","dateMs":1,"count":1}])"},
        {"name twice", R"([{"name":"a","name":"b","link":"l","dateMs":1,"count":1}])"},
        {"name not a string", R"([{"name":1,"link":"l","dateMs":1,"count":1}])"},
        {"short array", R"([["a","l",1]])"},
        {"long array", R"([["a","l",1,2,3]])"},
        {"one bad of two", "[" + good + R"(,{"name":"b"}])"},
        {"not an array", good},
        {"trailing text", "[" + good + "] x"},
        {"two arrays", "[][]"},
        {"not JSON", "[{"},
        {"a number element", "[1]"},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        HistoryDir h;
        h.write(text);
        EXPECT_TRUE(h.load().empty());
        // A damaged file does not block a push: the list starts again with the new entry alone and
        // the old text is replaced.
        h.push(entry(7));
        EXPECT_EQ(h.load(), std::vector<HistoryEntry>{entry(7)});
    }
}

TEST(DriveHistory, AcceptedForms) {
    HistoryDir h;
    EXPECT_TRUE(h.load().empty()); // no file
    // Keys may come in any order, an unknown key is skipped with all it contains, and both element
    // forms may share a list. The array gives name, link, dateMs and count by position, here with
    // the largest i64 and the largest u64, so neither number may pass through a double on the way.
    h.write(" \t\r\n[\n" +
            std::string(R"( {"count":3,"extra":{"k":[1]},"dateMs":-5,"link":"l","name":"x"},)") +
            R"(["y","m",9223372036854775807,18446744073709551615]] )" + "\n");
    const std::vector<HistoryEntry> expected{{"x", "l", -5, 3},
                                             {"y", "m", 9223372036854775807, 18446744073709551615u}};
    EXPECT_EQ(h.load(), expected);
    h.write("[]");
    EXPECT_TRUE(h.load().empty());
}

TEST(DriveHistory, WrittenTextAndMode) {
    HistoryDir h;
    // The planted line is compact and has an unknown key. A push writes the whole list anew from
    // the entries it read, so the old line comes back indented and without extra.
    h.write(R"([{"name":"old \"one\"","link":"l","dateMs":-1,"count":0,"extra":1}])");
    h.push({"Cưới\\An\n", "https://drive.test/f?a=1&b=2", 1'734'600'000'000, 12});
    // Letters outside ASCII and the & of the link stay as they are; only the quote, the backslash
    // and the newline are escaped. No newline ends the file, and a finished entry has no
    // unfinished key.
    EXPECT_EQ(h.read(), "[\n"
                        "  {\n"
                        "    \"name\": \"Cưới\\\\An\\n\",\n"
                        "    \"link\": \"https://drive.test/f?a=1&b=2\",\n"
                        "    \"dateMs\": 1734600000000,\n"
                        "    \"count\": 12\n"
                        "  },\n"
                        "  {\n"
                        "    \"name\": \"old \\\"one\\\"\",\n"
                        "    \"link\": \"l\",\n"
                        "    \"dateMs\": -1,\n"
                        "    \"count\": 0\n"
                        "  }\n"
                        "]");
    struct stat st{};
    ASSERT_EQ(::stat(h.file().c_str(), &st), 0);
    // The mask drops the file type bits. What is left must be read and write for the owner alone,
    // whatever mode the planted file had.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing but the file is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(h.dir.path()), fs::directory_iterator()), 1);
}

// A push does not create its folder: it reports failure and leaves nothing behind.
TEST(DriveHistory, PushIntoAMissingFolderFails) {
    HistoryDir h;
    EXPECT_FALSE(app::drive::push_history(h.dir / "missing", entry(2)));
    EXPECT_FALSE(fs::exists(h.dir / "missing"));
}

} // namespace drive_history_test

namespace drive_history_test {

// An upload's line while it runs, and what its end leaves of it.
TEST(DriveHistory, AnUnfinishedUploadIsListedUntilItsLastFileIsIn) {
    HistoryDir h;
    h.push(entry(1));
    // The mark is written only when it is true, so the finished line below it keeps the four-key
    // form.
    h.push({"Đang đẩy", "https://drive.test/f/run", 1'700'000'000'500, 0, true});
    EXPECT_EQ(h.read(), "[\n"
                        "  {\n"
                        "    \"name\": \"Đang đẩy\",\n"
                        "    \"link\": \"https://drive.test/f/run\",\n"
                        "    \"dateMs\": 1700000000500,\n"
                        "    \"count\": 0,\n"
                        "    \"unfinished\": true\n"
                        "  },\n"
                        "  {\n"
                        "    \"name\": \"Upload 1\",\n"
                        "    \"link\": \"https://drive.test/f/1\",\n"
                        "    \"dateMs\": 1700000000001,\n"
                        "    \"count\": 1\n"
                        "  }\n"
                        "]");
    ASSERT_EQ(h.load().size(), 2u);
    EXPECT_TRUE(h.load()[0].unfinished);
    EXPECT_FALSE(h.load()[1].unfinished);

    // An end that leaves files to go: the line keeps its place and date and takes the count.
    h.push(entry(2));
    // The date 9 is there to be ignored: the line keeps 1'700'000'000'500 and only its count goes
    // from 0 to 7. It also stays behind entry(2), which was pushed after it.
    ASSERT_TRUE(app::drive::settle_history(h.dir.path(), "https://drive.test/f/run",
                                           {"Đang đẩy", "https://drive.test/f/run", 9, 7, true}));
    const HistoryEntry halfway{"Đang đẩy", "https://drive.test/f/run", 1'700'000'000'500, 7, true};
    EXPECT_EQ(h.load(), (std::vector<HistoryEntry>{entry(2), halfway, entry(1)}));
    // The end with the last file in: the finished entry takes the line's place at the front.
    const HistoryEntry done{"Đang đẩy", "https://drive.test/f/run", 1'700'000'009'000, 12, false};
    // This time the given date is taken and the line moves from second place to first. The old
    // line goes, so the link is still listed once.
    ASSERT_TRUE(app::drive::settle_history(h.dir.path(), done.link, done));
    EXPECT_EQ(h.load(), (std::vector<HistoryEntry>{done, entry(2), entry(1)}));
    // A line can be taken away; a link the history does not name changes nothing.
    ASSERT_TRUE(app::drive::remove_history(h.dir.path(), entry(2).link));
    EXPECT_EQ(h.load(), (std::vector<HistoryEntry>{done, entry(1)}));
    // The raw text is compared, since equal entries alone would not show that the file was left as
    // it was. An unknown link still counts as success.
    const auto before = h.read();
    ASSERT_TRUE(app::drive::remove_history(h.dir.path(), "https://drive.test/f/none"));
    EXPECT_EQ(h.read(), before);
}

TEST(DriveHistory, TheUnfinishedMarkIsABooleanGivenOnce) {
    // The number 1 does not stand for true, and a repeated key is refused even when both values
    // agree.
    for (const std::string& bad :
         {std::string(R"([{"name":"a","link":"l","dateMs":1,"count":0,"unfinished":1}])"),
          std::string(
              R"([{"name":"a","link":"l","dateMs":1,"count":0,"unfinished":true,"unfinished":true}])")}) {
        SCOPED_TRACE(bad);
        HistoryDir h;
        h.write(bad);
        EXPECT_TRUE(h.load().empty());
    }
    HistoryDir h;
    // A written false reads the same as no mark at all, though a push never writes it.
    h.write(R"([{"name":"a","link":"l","dateMs":1,"count":0,"unfinished":false}])");
    EXPECT_EQ(h.load(), (std::vector<HistoryEntry>{{"a", "l", 1, 0, false}}));
}

} // namespace drive_history_test
