/*
 * Checks the per-card record store from end to end: where a record's file lies, what load returns
 * when it is missing, unreadable or damaged, what the JSON reader accepts, and the exact text a
 * save writes. Most tests work in a temporary folder of their own and look at both the returned
 * record and the names left on disk, since a stray temporary or a file set aside shows only there.
 * The last ones drive write_atomic into failures and run many saves of one card against a reader.
 */
#include "card_builder.hpp"

#include <kesta/base/clock.hpp>
#include <kesta/base/file_text.hpp>
#include <kesta/base/temp_dir.hpp>
#include <kesta/ingest/store.hpp>

#include <atomic>
#include <csignal>
#include <thread>

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace kesta::ingest::store {
namespace {

namespace fs = std::filesystem;
using testing::write_text;

// A missing folder gives an empty list through `ec`. Directory order is unspecified, so the names
// are sorted to compare with fixed lists.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string read(const fs::path& p) {
    return read_file_text(p).value();
}

// What load falls back on. The label differs from the "L" in the JSON texts below, so a test can
// tell a fresh record from one that was read.
card::CardInfo card_of(std::string fingerprint) {
    card::CardInfo c;
    c.fingerprint = std::move(fingerprint);
    c.label = "EOS_DIGITAL";
    c.cameras = {"Canon EOS R5", "Canon EOS R6"};
    return c;
}

// Holds the edges the text form must carry: the largest unsigned size, a negative time, empty
// strings and empty lists.
CardRecord full_record() {
    CardRecord r;
    r.fingerprint = "v0123456789abcdef";
    r.label = "EOS_DIGITAL";
    r.cameras = {"Canon EOS R5"};
    r.first_seen_ms = 1714550400000;
    // Inserted out of byte order; the file lists them sorted.
    r.files["DCIM/100/B.CR3"] = FileRecord{UINT64_MAX, 0, "", {}, {}, 0};
    // The last pair is the read-back flags, which the text places before `atMs`; the field order
    // here is not that of the JSON.
    r.files["DCIM/100/A.JPG"] = FileRecord{
        10, -5, "00000000000000ff", {"/d1/A.JPG", "/d2/A.JPG"}, {true, false}, 1714550500000, {true, true}};
    r.runs.push_back(RunLog{1, 2, "", 3, 4, 5, {}});
    return r;
}

// Compared byte for byte: two-space indent, empty lists on one line, no newline at the end. The
// size of B.CR3 has to appear with all its digits, which a detour through a double would lose.
constexpr std::string_view kFullText = R"({
  "fingerprint": "v0123456789abcdef",
  "label": "EOS_DIGITAL",
  "cameras": [
    "Canon EOS R5"
  ],
  "firstSeenMs": 1714550400000,
  "files": {
    "DCIM/100/A.JPG": {
      "size": 10,
      "mtimeMs": -5,
      "hash": "00000000000000ff",
      "dests": [
        "/d1/A.JPG",
        "/d2/A.JPG"
      ],
      "verified": [
        true,
        false
      ],
      "readBack": [
        true,
        true
      ],
      "atMs": 1714550500000
    },
    "DCIM/100/B.CR3": {
      "size": 18446744073709551615,
      "mtimeMs": 0,
      "hash": "",
      "dests": [],
      "verified": [],
      "readBack": [],
      "atMs": 0
    }
  },
  "runs": [
    {
      "startedMs": 1,
      "finishedMs": 2,
      "show": "",
      "copied": 3,
      "skipped": 4,
      "errors": 5,
      "reports": []
    }
  ]
})";

// A minimal valid record around one file entry.
std::string with_file(std::string_view file) {
    // Leaves out `cameras` and `runs`, which the reader takes as empty, so a refusal of this text
    // comes from the file entry put in.
    return R"({"fingerprint":"v1","label":"L","firstSeenMs":1,"files":{"a.jpg":)" + std::string(file) + "}}";
}
// Leaves out `verified` and `readBack`, the optional lists of a file entry.
constexpr std::string_view kFile = R"({"size":1,"mtimeMs":2,"hash":"h","dests":["/d/a.jpg"],"atMs":3})";

TEST(CardStore, PathKeepsOnlyAsciiLettersAndDigits) {
    const Store store("/data/ingest");
    // The colon, slash, dash and both bytes of é drop out and the case of letters stays:
    // "v:1a/b-céD" becomes v1abcD.
    EXPECT_EQ(store.path_of("v:1a/b-céD"), fs::path("/data/ingest/cards/v1abcD.json"));
    // Dots and slashes go too, so a fingerprint cannot lead the path out of the cards folder.
    EXPECT_EQ(store.path_of("../../etc/passwd"), fs::path("/data/ingest/cards/etcpasswd.json"));
    // The explicit length keeps the NUL in the string; from a plain literal it would end at "a".
    EXPECT_EQ(store.path_of(std::string("a\0b", 3)), fs::path("/data/ingest/cards/ab.json"));
    EXPECT_EQ(store.path_of(""), fs::path("/data/ingest/cards/.json"));
}

TEST(CardStore, MissingFileGivesAFreshRecordAndWritesNothing) {
    TempDir dir("kesta-store");
    const Store store(dir / "ingest");
    const auto before = now_ms();
    const CardRecord r = store.load(card_of("v:01"));
    // The fingerprint keeps its colon in the record; filtering applies to the file name alone.
    EXPECT_EQ(r.fingerprint, "v:01");
    EXPECT_EQ(r.label, "EOS_DIGITAL");
    EXPECT_EQ(r.cameras, (std::vector<std::string>{"Canon EOS R5", "Canon EOS R6"}));
    // A fresh record takes the current time, so it must lie between the clock readings before and
    // after the load.
    EXPECT_GE(r.first_seen_ms, before);
    EXPECT_LE(r.first_seen_ms, now_ms());
    EXPECT_TRUE(r.files.empty());
    EXPECT_TRUE(r.runs.empty());
    // Loading must not create even the store folder; that is left to the first save.
    EXPECT_FALSE(fs::exists(dir / "ingest"));
}

TEST(CardStore, UnreadableFileIsLeftAlone) {
    TempDir dir("kesta-store");
    const Store store(dir / "ingest");
    const fs::path path = store.path_of("v1");
    fs::create_directories(path); // a folder where the record belongs cannot be read
    const CardRecord r = store.load(card_of("v1"));
    EXPECT_TRUE(r.files.empty());
    EXPECT_TRUE(fs::is_directory(path));
    // A read that fails says nothing about the content, so the entry keeps its name and gets no
    // ".bad" beside it, unlike a record that was read and did not parse.
    EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"v1.json"});
}

TEST(CardStore, DamagedRecordIsSetAsideReplacingAnOlderOne) {
    // Missing fields, cut-off text, repeated keys, wrong types and trailing text each count as
    // damage. Numbers are strict: 1.0 is refused for an integer, and 9223372036854775808 is one
    // past the largest signed 64-bit value. A key repeated inside the record or a file entry is
    // refused, though a repeated file name under `files` is not. The last case has a run without
    // `reports`, which a run must have even though `runs` itself may be absent.
    const std::string cases[] = {
        "{}",
        R"({"fingerprint":"v1","label":"L","firstSeenMs":1,"files":{)",
        R"({"fingerprint":"v1","firstSeenMs":1,"files":{}})",
        R"({"fingerprint":"v1","label":"L","label":"M","firstSeenMs":1,"files":{}})",
        R"({"fingerprint":"v1","label":"L","firstSeenMs":1,"files":{},"files":{}})",
        R"({"fingerprint":"v1","label":5,"firstSeenMs":1,"files":{}})",
        R"({"fingerprint":"v1","label":"L","firstSeenMs":1.0,"files":{}})",
        R"({"fingerprint":"v1","label":"L","firstSeenMs":1,"files":[]})",
        R"({"fingerprint":"v1","label":"L","firstSeenMs":1,"files":{}} x)",
        R"({"fingerprint":"v1","label":"L","firstSeenMs":1,"files":{}}{})",
        R"([])",
        "",
        with_file(R"({"size":-1,"mtimeMs":2,"hash":"h","dests":[],"atMs":3})"),
        with_file(R"({"size":1.5,"mtimeMs":2,"hash":"h","dests":[],"atMs":3})"),
        with_file(R"({"size":1,"mtimeMs":2,"hash":"h","dests":[],"atMs":9223372036854775808})"),
        with_file(R"({"size":1,"mtimeMs":2,"hash":"h","atMs":3})"),
        with_file(R"({"size":1,"mtimeMs":2,"hash":"h","dests":[],"verified":[1],"atMs":3})"),
        with_file(R"({"size":1,"mtimeMs":2,"hash":"h","dests":[],"atMs":3,"atMs":3})"),
        R"({"fingerprint":"v1","label":"L","firstSeenMs":1,"files":{},"runs":[{"startedMs":1,"finishedMs":2,)"
        R"("show":"","copied":1,"skipped":0,"errors":0}]})",
    };
    for (const auto& text : cases) {
        TempDir dir("kesta-store");
        const Store store(dir / "ingest");
        const fs::path path = store.path_of("v1");
        write_text(path, text);
        // An earlier set-aside copy is already there, so the rename has to replace it; the
        // comparison at the end would otherwise find "older damage".
        write_text(fs::path(path.string() + ".bad"), "older damage");
        const CardRecord r = store.load(card_of("v1"));
        // The card's label, not the "L" of the text: nothing from a damaged record is carried
        // over, even where part of it could be read.
        EXPECT_EQ(r.label, "EOS_DIGITAL") << text;
        EXPECT_TRUE(r.files.empty()) << text;
        EXPECT_FALSE(fs::exists(path)) << text;
        EXPECT_EQ(read(path.string() + ".bad"), text);
    }
}

TEST(CardStore, ReaderDefaultsSkipsAndKeepsTheLastOfARepeatedFile) {
    struct Case {
        std::string text;
        std::function<void(const CardRecord&)> check;
    };
    const Case cases[] = {
        {with_file(kFile),
         [](const CardRecord& r) {
             EXPECT_TRUE(r.cameras.empty());
             EXPECT_TRUE(r.runs.empty());
             EXPECT_TRUE(r.files.at("a.jpg").verified.empty());
             EXPECT_EQ(r.files.at("a.jpg").dests, std::vector<std::string>{"/d/a.jpg"});
         }},
        // Keys in any order, unknown keys with nested values skipped, JSON space after the object.
        {R"({"files":{},"extra":{"a":[1,{"b":null}]},"firstSeenMs":-7,"label":"L","fingerprint":"v1"} )"
         "\t\r\n",
         [](const CardRecord& r) {
             // Negative times are valid, as for a date before 1970.
             EXPECT_EQ(r.first_seen_ms, -7);
             EXPECT_EQ(r.label, "L");
         }},
        {R"({"fingerprint":"v1","label":"L","firstSeenMs":1,"files":{"a.jpg":)" + std::string(kFile) +
             R"(,"a.jpg":{"size":9,"mtimeMs":2,"hash":"h","dests":[],"atMs":3}}})",
         [](const CardRecord& r) {
             // The later entry replaces the earlier one whole, so the size is 9 and not 1.
             ASSERT_EQ(r.files.size(), 1u);
             EXPECT_EQ(r.files.at("a.jpg").size, 9u);
         }},
    };
    for (const auto& c : cases) {
        auto r = parse_record(c.text);
        // Must stop the test on failure, because the check below dereferences the result.
        ASSERT_TRUE(r) << c.text << ": " << r.error().message;
        c.check(*r);
    }
    // Past the object, only the four JSON spaces may follow.
    EXPECT_FALSE(parse_record(std::string(with_file(kFile)) + "\f"));
}

TEST(CardStore, SavedTextIsTheGoldenPrettyFormAndReadsBackEqual) {
    TempDir dir("kesta-store");
    const Store store(dir / "ingest");
    const CardRecord r = full_record();
    ASSERT_TRUE(store.save(r));
    const fs::path path = store.path_of(r.fingerprint);
    EXPECT_EQ(read(path), kFullText);
    card::CardInfo card = card_of(r.fingerprint);
    // Equality covers the whole record, so a field that is written but not read back, or the
    // reverse, fails here.
    EXPECT_EQ(store.load(card), r);
    EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"v0123456789abcdef.json"});

    CardRecord empty;
    empty.fingerprint = "p1";
    // Empty lists and maps stay on one line as [] and {}, and no field is left out for being empty
    // or zero.
    EXPECT_EQ(record_text(empty).value(), R"({
  "fingerprint": "p1",
  "label": "",
  "cameras": [],
  "firstSeenMs": 0,
  "files": {},
  "runs": []
})");
}

TEST(CardStore, UnknownKeyIsGoneAfterTheNextSave) {
    TempDir dir("kesta-store");
    const Store store(dir / "ingest");
    const fs::path path = store.path_of("v1");
    write_text(path, R"({"fingerprint":"v1","label":"L","firstSeenMs":1,"files":{},"note":"x"})");
    const CardRecord r = store.load(card_of("v1"));
    EXPECT_EQ(r.label, "L");
    ASSERT_TRUE(store.save(r));
    // The reader skips a key it does not know and the record has no place for it, so saving what
    // was loaded drops it.
    EXPECT_EQ(read(path).find("note"), std::string::npos);
    EXPECT_EQ(store.load(card_of("v1")), r);
}

TEST(CardStore, SaveFailureNamesTheSystemError) {
    TempDir dir("kesta-store");
    // A plain file takes the folder's name, so the folders below it cannot be made. On Linux 20 is
    // ENOTDIR and 17 is EEXIST; either may be reported, depending on the step that meets the file.
    write_text(dir / "ingest", "a file where the store folder belongs");
    const Store store(dir / "ingest");
    auto saved = store.save(full_record());
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().text().ends_with("(os error 20)") ||
                saved.error().text().ends_with("(os error 17)"))
        << saved.error().text();
}

// Every file write of this process fails past `bytes` bytes while it lives.
class FileSizeLimit {
public:
    // Going past the limit raises SIGXFSZ, which by default ends the process; with the signal
    // ignored, the write returns EFBIG instead.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        // Starts from the old limits so that the hard one stays as it was. An unprivileged process
        // can raise its soft limit again only up to the hard one, and the destructor depends on
        // that.
        rlimit lim = old_;
        lim.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    // Lifts the limit before giving the signal its old handler back, so that no write can meet the
    // limit while the signal would end the process.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    // A copy would restore the old limit at its own end, while the first object is still meant to
    // hold it.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

TEST(CardStore, WriteAtomicCreatesFoldersAndLeavesNoTemporary) {
    TempDir dir("kesta-store");
    const fs::path target = dir / "ingest" / "deep" / "settings.json";
    ASSERT_TRUE(write_atomic(target, "{\"a\":1}"));
    EXPECT_EQ(read(target), "{\"a\":1}");
    // The second write replaces an existing file; the first had to make two missing folders.
    ASSERT_TRUE(write_atomic(target, "{\"a\":2}"));
    EXPECT_EQ(read(target), "{\"a\":2}");
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"settings.json"});

    {
        // A write that fails midway: the old file stays whole and no temporary remains.
        FileSizeLimit limit(64);
        // 4096 bytes against a limit of 64, so the failure comes from the write itself and not
        // from opening the file.
        auto w = write_atomic(target, std::string(4096, 'x'));
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error().code, std::error_code(EFBIG, std::system_category())) << w.error().text();
    }
    EXPECT_EQ(read(target), "{\"a\":2}");
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"settings.json"});

    // A rename that fails (a folder holds the name) leaves no temporary either.
    const fs::path taken = target.parent_path() / "taken.json";
    // A file cannot be renamed over a folder, so here the content is written in full and the last
    // step fails.
    fs::create_directories(taken / "inside");
    ASSERT_FALSE(write_atomic(taken, "x"));
    // Both names are expected: taken.json is the folder made above, still in place.
    EXPECT_EQ(names_in(target.parent_path()), (std::vector<std::string>{"settings.json", "taken.json"}));

    // A parent that cannot be made.
    auto blocked = write_atomic(target / "below.json", "x");
    ASSERT_FALSE(blocked);
    EXPECT_FALSE(blocked.error().text().empty());
}

TEST(CardStore, ConcurrentSavesOfOneCardNeverDamageIt) {
    TempDir dir("kesta-store");
    const Store store(dir / "ingest");
    const card::CardInfo card = card_of("v1");
    // Records of different sizes, so interleaved bytes could not pass for a whole file.
    auto record_of = [](int writer, int round) {
        CardRecord r;
        r.fingerprint = "v1";
        r.label = "writer " + std::to_string(writer);
        r.first_seen_ms = round;
        // Between 1 and 40 files, never none: writer 3 in round 25 gives 1 + (21 + 25) % 40 = 7.
        // The reader takes an empty list as a sign of damage, so a valid record must not have one.
        for (int i = 0; i < 1 + (writer * 7 + round) % 40; ++i)
            r.files["DCIM/" + std::to_string(i) + ".JPG"] =
                FileRecord{static_cast<std::uint64_t>(i), i, "h", {"/d/" + std::to_string(i)}, {true}, i};
        return r;
    };
    // The file must exist before the reader starts, since a missing one also loads as a fresh
    // record and would be counted as damage.
    ASSERT_TRUE(store.save(record_of(0, 0)));

    std::atomic<bool> done{false};
    std::atomic<int> bad_loads{0}, failed_saves{0};
    // Loads without pause while the writers replace the file, so a record visible before it was
    // complete could be caught half written.
    std::thread reader([&] {
        while (!done.load()) {
            const CardRecord r = store.load(card);
            if (r.files.empty()) // a fresh record: the loader found damage
                bad_loads.fetch_add(1);
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 16; ++w)
        writers.emplace_back([&, w] {
            for (int round = 0; round < 30; ++round)
                if (!store.save(record_of(w, round)))
                    failed_saves.fetch_add(1);
        });
    // Writers are joined before the flag is set, so the reader keeps loading through all the
    // saves; setting it earlier would let it leave while they still run.
    for (auto& t : writers)
        t.join();
    done.store(true);
    reader.join();

    EXPECT_EQ(bad_loads.load(), 0);
    EXPECT_EQ(failed_saves.load(), 0);
    // A ".bad" file would show that a load met damage, and any other name a temporary that one of
    // the 481 saves left behind.
    EXPECT_EQ(names_in(store.path_of("v1").parent_path()), std::vector<std::string>{"v1.json"});
}

} // namespace
} // namespace kesta::ingest::store
