/*
 * Checks the report written after a card has been copied: a text for people and a CSV with one row
 * per file. Fixed builders supply a card, its record, the options and the run's summary; each test
 * changes a few fields and compares the output of render_text or render_csv, in full or by the
 * lines that matter. The last test has write put such pairs into real folders and reads them back.
 * Times are printed in the process time zone, so the tests that render a report first set it to
 * UTC.
 */
#include "card_builder.hpp"

#include <kesta/base/file_text.hpp>
#include <kesta/base/temp_dir.hpp>
#include <kesta/ingest/local_time.hpp>
#include <kesta/ingest/report.hpp>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

namespace kesta::ingest::report {
namespace {

namespace fs = std::filesystem;
using store::CardRecord;
using store::CardState;
using store::FileRecord;

// Works from the calendar alone, without the process time zone. One minute and two seconds into
// 1970 gives (0 * 60 + 1) * 60,000 + 2,000 = 62,000.
std::int64_t utc_ms(int y, int mo, int d, int h, int mi, int s) {
    return ((days_from_civil(y, mo, d) * 24 + h) * 60 + mi) * 60'000 + s * 1000;
}

// Appears both as the start line of the text and as "083015" in the names of the report files.
const std::int64_t kStart = utc_ms(2024, 6, 1, 8, 30, 15);

CardInfo fixed_card() {
    CardInfo c;
    c.label = "CARD_A";
    c.fingerprint = "v0123456789abcdef";
    c.cameras = {"Canon EOS R5", "Canon EOS R6"};
    c.first_ms = utc_ms(2024, 6, 1, 7, 0, 0);
    c.last_ms = utc_ms(2024, 6, 1, 8, 0, 0);
    c.volume.protocol = "USB";
    c.volume.usb_link_mbps = 480;
    // The fields are name, size, modification time and time taken. Size and modification time are
    // what tie a file to its entry in fixed_record, so change them in both places.
    c.files = {
        {"DCIM/100/IMG_0001.JPG", 5'000'000, 1000, utc_ms(2024, 6, 1, 7, 0, 0)},
        {"DCIM/100/IMG_0002.CR3", 20, 2000, utc_ms(2024, 6, 1, 7, 30, 0)},
        {"=SUM(A1),x", 3, 3000, utc_ms(2024, 6, 1, 7, 45, 0)},
        {"DCIM/100/CLIP.MP4", 7, 4000, utc_ms(2024, 6, 1, 8, 0, 0), false, card::CardFileKind::Video},
    };
    c.photos = 3;
    c.videos = 1;
    c.skipped_other = 2;
    // Deliberately different from the sum of the sizes above, 5,000,030: the text shows 1.23 GB,
    // which proves that it prints this field and does not add up the files. A GB here is
    // 1,000,000,000 bytes.
    c.bytes = 1'234'567'890;
    return c;
}

CardRecord fixed_record() {
    CardRecord r;
    // Size, modification time, hash, the copies, and one verified flag per copy in the same order.
    // read_back is left empty in this builder.
    r.files["DCIM/100/IMG_0001.JPG"] = {
        5'000'000, 1000, "00112233aabbccdd", {"/mnt/a/x.jpg", "/mnt/b/x.jpg"}, {true, true}};
    r.files["DCIM/100/IMG_0002.CR3"] = {20, 2000, "1111", {"/mnt/a/y,1.cr3", "/mnt/b/y.cr3"}, {true, false}};
    // Recorded, but the card's file has changed since.
    r.files["=SUM(A1),x"] = {3, 9999, "2222", {"/mnt/a/z"}, {true}};
    // With no verified flags at all the CSV says "khi chep" for the file, rather than one word per
    // copy.
    r.files["DCIM/100/CLIP.MP4"] = {7, 4000, "3333", {"/mnt/a/c.mp4"}, {}};
    return r;
}

RunOptions fixed_options() {
    RunOptions o;
    o.show = "Cưới Lan & Minh";
    o.client = "Lan";
    o.dests = {"/mnt/a", "/mnt/b"};
    o.verify = true;
    o.backup_later = true;
    // The golden text still shows the pictures as taken from 07:00 to 08:00, so the report prints
    // the card's times as they are given and does not add this offset again.
    o.clock_offset_s = -3600;
    o.segments = {{utc_ms(2024, 6, 1, 7, 0, 0), "Gia tiên"}, {utc_ms(2024, 6, 1, 7, 40, 0), "Lễ"}};
    return o;
}

RunSummary fixed_summary() {
    RunSummary s;
    s.status.state = CardState::Partial;
    s.status.total = 4;
    // The two copied in this run and the one skipped make 3 of 4, which is where the conclusion's
    // "còn 1 file" comes from.
    s.status.copied = 3;
    s.copied = 2;
    s.skipped = 1;
    s.errors = {{"=SUM(A1),x", error::IngestErrKind::readCard, "", std::nullopt, std::nullopt}};
    // Printed as 12.3 seconds. The end time, 08:30:27.345, loses its fraction, and the speed of
    // 87.6 is rounded to 88.
    s.elapsed_ms = 12'345;
    s.mbps = 87.6;
    s.started_ms = kStart;
    s.finished_ms = kStart + 12'345;
    s.cancelled = true;
    return s;
}

TEST(IngestReport, GoldenTextAndCsv) {
    testing::ScopedTz tz("UTC");
    // No card_done_ms is set in the summary, so the plan line reads "xong lúc chưa", and its count
    // of background copies is 0.
    const std::string text = render_text(fixed_card(), fixed_options(), fixed_summary());
    EXPECT_EQ(
        text,
        "BIÊN BẢN CHÉP THẺ — Zelvik Ateln\n"
        "================================\n"
        "Show:            Cưới Lan & Minh\n"
        "Khách:           Lan\n"
        "Thẻ:             CARD_A (vân tay v0123456789abcdef)\n"
        "Máy ảnh:         Canon EOS R5, Canon EOS R6\n"
        "Ngày chụp:       2024-06-01 07:00:00 → 2024-06-01 08:00:00\n"
        "Đầu đọc:         USB, USB 480 Mb/s\n"
        "Bắt đầu:         2024-06-01 08:30:15\n"
        "Kết thúc:        2024-06-01 08:30:27\n"
        "Thời gian:       12.3 giây, trung bình 88 MB/s\n"
        "Đích 1:          /mnt/a\n"
        "Đích 2:          /mnt/b\n"
        "Kiểm tra:        XXH3-64 tính khi đọc thẻ; đọc lại file đích và so hash\n"
        "Cách chép:       ổ 1 trước (đọc thẻ xong lúc chưa), ổ 2 chép nền từ ổ 1, so hash với thẻ: 0 file\n"
        "Lệch giờ máy:    -3600 giây (đã cộng vào giờ trong tên file, đoạn, XMP)\n"
        "Đoạn:            Gia tiên (từ 2024-06-01 07:00:00); Lễ (từ 2024-06-01 07:40:00)\n"
        "\n"
        "Tổng file trên thẻ: 4 (1.23 GB), 3 ảnh, 1 video\n"
        "Đã chép lượt này:   2\n"
        "Đã có từ trước:     1\n"
        "Lỗi:                1\n"
        "File hệ thống của máy ảnh không chép: 2\n"
        "\n"
        "KẾT LUẬN: CHƯA AN TOÀN: còn 1 file chưa chép.\n"
        "Lượt chép đã bị huỷ giữa chừng.\n"
        "\n"
        "FILE LỖI:\n"
        "  =SUM(A1),x: đọc thẻ\n"
        "\n"
        "Danh sách từng file và hash: file .csv cùng tên.\n");

    // The third file is 3000 on the card but 9999 in the record, so the entry no longer counts:
    // hash and copies stay blank and the row says "chua chep". In the second row the flags {true,
    // false} become "dat/chua", and the comma in one path puts that field in quotes.
    EXPECT_EQ(render_csv(fixed_card(), fixed_record()),
              "file_tren_the,co_byte,gio_chup,xxh3_64,ban_chep_1,ban_chep_2,da_kiem\n"
              "DCIM/100/IMG_0001.JPG,5000000,2024-06-01 "
              "07:00:00,00112233aabbccdd,/mnt/a/x.jpg,/mnt/b/x.jpg,dat/dat\n"
              "DCIM/100/IMG_0002.CR3,20,2024-06-01 07:30:00,1111,\"/mnt/a/y,1.cr3\",/mnt/b/y.cr3,dat/chua\n"
              "\"'=SUM(A1),x\",3,2024-06-01 07:45:00,,,,chua chep\n"
              "DCIM/100/CLIP.MP4,7,2024-06-01 08:00:00,3333,/mnt/a/c.mp4,,khi chep\n");
}

TEST(IngestReport, OptionalLinesAndConclusions) {
    testing::ScopedTz tz("UTC");
    CardInfo card = fixed_card();
    card.cameras.clear();
    // The start of the date range is still set; losing one end is enough to drop the whole line.
    card.last_ms.reset();
    card.volume.protocol.clear();
    card.volume.usb_link_mbps.reset();
    card.skipped_other = 0;
    RunOptions options = fixed_options();
    options.client.clear();
    options.segments.clear();
    // A positive offset has to be printed with its plus sign, while the golden text covers a
    // negative one.
    options.clock_offset_s = 45;
    options.verify = false;
    options.dests = {"/mnt/a"}; // backup later with one destination: no plan line
    RunSummary summary = fixed_summary();
    summary.errors.clear();
    summary.cancelled = false;
    summary.card_removed = true;

    struct Case {
        CardState state;
        const char* conclusion;
    };
    for (const Case& c :
         {Case{CardState::New, "CHƯA AN TOÀN: chưa chép file nào."},
          Case{CardState::OneCopy, "CHƯA AN TOÀN: mọi file mới có 1 bản (hoặc chưa kiểm xong). Cần 2 nơi."},
          // Read-back off: safe as the store counts it, but never said to be checked.
          Case{CardState::Safe, "AN TOÀN ĐỂ ĐỊNH DẠNG LẠI THẺ: mọi file đã có ở 2 nơi (bản chép chưa được "
                                "đọc lại để so hash)."}}) {
        summary.status.state = c.state;
        const std::string text = render_text(card, options, summary);
        // The line breaks around the conclusion are part of the search, so it must fill its line
        // exactly and be followed at once by the note on the removed card.
        EXPECT_NE(text.find(std::string("\nKẾT LUẬN: ") + c.conclusion + "\nThẻ bị rút ra giữa chừng.\n\n"),
                  std::string::npos)
            << text;
        for (const char* gone : {"Khách:", "Máy ảnh:", "Ngày chụp:", "Cách chép:", "Đoạn:", "FILE LỖI",
                                 "File hệ thống", "huỷ", "; đọc lại"})
            EXPECT_EQ(text.find(gone), std::string::npos) << gone;
        EXPECT_NE(text.find("Kiểm tra:        XXH3-64 tính khi đọc thẻ; không đọc lại file đích\n"),
                  std::string::npos);
        // With read-back off the text must not claim anywhere that the copies were checked, not
        // even for a card that counts as safe.
        EXPECT_EQ(text.find("đã kiểm"), std::string::npos);
        // Without a protocol and a speed the reader line stays and shows "?", unlike the optional
        // lines above, which vanish.
        EXPECT_NE(text.find("Đầu đọc:         ?\n"), std::string::npos);
        EXPECT_NE(text.find("Lệch giờ máy:    +45 giây"), std::string::npos);
    }

    // With read-back on, a safe card's copies were checked.
    options.verify = true;
    summary.status.state = CardState::Safe;
    EXPECT_NE(render_text(card, options, summary)
                  .find("\nKẾT LUẬN: AN TOÀN ĐỂ ĐỊNH DẠNG LẠI THẺ: mọi file đã có ở 2 nơi và đã kiểm.\n"),
              std::string::npos);

    // Two destinations, backup later and a finished card phase: its time and the backed-up count.
    options.dests = {"/mnt/a", "/mnt/b"};
    // Five seconds after 08:30:15, shown in the plan line in place of "chưa".
    summary.card_done_ms = kStart + 5000;
    summary.backed_up = 4;
    EXPECT_NE(render_text(card, options, summary).find("(đọc thẻ xong lúc 2024-06-01 08:30:20)"),
              std::string::npos);
    EXPECT_NE(render_text(card, options, summary).find("so hash với thẻ: 4 file\n"), std::string::npos);
}

// Each copy's own read-back in the CSV, a copy this run found wrong and wrote again as "da sua", and
// in the text a count and a line per repaired copy; a card in two places that was not read back, or
// whose copy does not match, is concluded as such rather than as "only one copy".
TEST(IngestReport, RepairsReadBackAndTheirConclusions) {
    testing::ScopedTz tz("UTC");
    CardInfo card = fixed_card();
    card.files.resize(3);
    card.files[2].mtime_ms = 9999;
    CardRecord record;
    // Flags go by position with the copies. Verified and read back gives "dat", neither gives
    // "chua", and read back but not verified gives "khong khop".
    const auto rec = [](std::vector<std::string> dests, std::vector<bool> verified, std::vector<bool> read) {
        FileRecord r{1, 0, "aa", std::move(dests), std::move(verified), 0};
        r.read_back = std::move(read);
        return r;
    };
    record.files["DCIM/100/IMG_0001.JPG"] = rec({"/mnt/a/x.jpg", "/mnt/b/x.jpg"}, {true, true}, {true, true});
    record.files["DCIM/100/IMG_0002.CR3"] =
        rec({"/mnt/a/y.cr3", "/mnt/b/y.cr3"}, {false, false}, {false, false});
    record.files["=SUM(A1),x"] = rec({"/mnt/a/z", "/mnt/b/z"}, {false, true}, {true, true});
    for (auto& [rel, r] : record.files) {
        const auto it = std::find_if(card.files.begin(), card.files.end(),
                                     [&](const card::CardFile& f) { return f.rel == rel; });
        r.size = it->size;
        r.mtime_ms = it->mtime_ms;
    }
    // A repair is matched by file and by copy: the first copy turns from "dat" into "da sua", and
    // the second keeps "dat".
    const std::vector<engine::Repair> repaired = {{"DCIM/100/IMG_0001.JPG", "/mnt/a/x.jpg", 0}};
    EXPECT_EQ(render_csv(card, record, repaired),
              "file_tren_the,co_byte,gio_chup,xxh3_64,ban_chep_1,ban_chep_2,da_kiem\n"
              "DCIM/100/IMG_0001.JPG,5000000,2024-06-01 07:00:00,aa,/mnt/a/x.jpg,/mnt/b/x.jpg,da sua/dat\n"
              "DCIM/100/IMG_0002.CR3,20,2024-06-01 07:30:00,aa,/mnt/a/y.cr3,/mnt/b/y.cr3,chua/chua\n"
              "\"'=SUM(A1),x\",3,2024-06-01 07:45:00,aa,/mnt/a/z,/mnt/b/z,khong khop/dat\n");

    RunSummary summary = fixed_summary();
    summary.errors.clear();
    summary.cancelled = false;
    summary.repaired = repaired;
    const std::string text = render_text(card, fixed_options(), summary);
    EXPECT_NE(text.find("Lỗi:                0\nBản chép đã sửa:    1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nBẢN CHÉP ĐÃ SỬA (đọc lại không khớp thẻ, đã chép lại và đọc lại khớp):\n"
                        "  DCIM/100/IMG_0001.JPG: /mnt/a/x.jpg\n"),
              std::string::npos)
        << text;
    // With nothing repaired the count line is left out, whereas the error count is still printed
    // at 0.
    summary.repaired.clear();
    EXPECT_EQ(render_text(card, fixed_options(), summary).find("Bản chép đã sửa"), std::string::npos);

    struct Case {
        std::uint64_t unread, mismatched, copied, safe;
        const char* conclusion;
    };
    // The columns are unread, mismatched, copied and safe, for three files. In the first two rows
    // safe and unread add up to 3, so the missing read-back is the only thing wanting. In the
    // third a mismatch outweighs the unread copy. In the last they add up to just 2, so a file
    // lacks its second copy and the general conclusion is used.
    const Case cases[] = {
        {3, 0, 3, 0, "CHƯA AN TOÀN: mọi file đã có ở 2 nơi nhưng bản chép chưa được đọc lại để so hash."},
        {1, 0, 3, 2, "CHƯA AN TOÀN: mọi file đã có ở 2 nơi nhưng bản chép chưa được đọc lại để so hash."},
        {1, 1, 3, 1, "CHƯA AN TOÀN: 1 file có bản chép không khớp với thẻ."},
        {1, 0, 3, 1, "CHƯA AN TOÀN: mọi file mới có 1 bản (hoặc chưa kiểm xong). Cần 2 nơi."},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so that no count is carried over from the one before.
        summary.status = {};
        summary.status.state = CardState::OneCopy;
        summary.status.total = 3;
        summary.status.copied = c.copied;
        summary.status.safe = c.safe;
        summary.status.unread = c.unread;
        summary.status.mismatched = c.mismatched;
        const std::string t = render_text(card, fixed_options(), summary);
        EXPECT_NE(t.find(std::string("\nKẾT LUẬN: ") + c.conclusion + "\n"), std::string::npos) << t;
    }
}

TEST(IngestReport, CsvFieldGuardsFormulasAndQuotes) {
    // Spreadsheets may take a cell that begins with one of these signs as a formula; the
    // apostrophe makes it plain text. Only the first character matters, so "a=b" is left alone.
    // Commas, quotes and line breaks need quotes around the field, and the apostrophe goes inside
    // them, as the carriage return case shows.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain.jpg", "plain.jpg"},
        {"", ""},
        {"=SUM(A1),x", "\"'=SUM(A1),x\""},
        {"=1+1", "'=1+1"},
        {"+a", "'+a"},
        {"-a", "'-a"},
        {"@a", "'@a"},
        {"\ta", "'\ta"},
        {"\ra", "\"'\ra\""},
        {"a=b", "a=b"},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(csv_field(in), want) << in;
}

TEST(IngestReport, WritesIntoEveryShowFolderItCan) {
    testing::ScopedTz tz("UTC");
    TempDir dir;
    CardInfo card = fixed_card();
    card.label = "A/B:C\\D<E>?";
    RunSummary summary = fixed_summary();
    // A plain file where a show folder's parent should be: that folder cannot be created.
    testing::write_text(dir.path() / "blocked", "x");
    // The folder that must fail comes first, which shows that write carries on with the others.
    // The remaining ones do not exist yet and have to be created along with their parents.
    summary.show_dirs = {(dir.path() / "blocked" / "show").string(),
                         (dir.path() / "d1" / "new" / "show").string(), (dir.path() / "d2").string()};
    const auto paths = write(card, fixed_options(), summary, fixed_record());

    const std::string base = "Biên bản chép thẻ A-B-C-D-E-- 2024-06-01 083015";
    // Paths come back in the order of the folders, the text before its CSV, with nothing for the
    // folder that failed.
    const std::vector<std::string> want = {
        (dir.path() / "d1" / "new" / "show" / (base + ".txt")).string(),
        (dir.path() / "d1" / "new" / "show" / (base + ".csv")).string(),
        (dir.path() / "d2" / (base + ".txt")).string(),
        (dir.path() / "d2" / (base + ".csv")).string(),
    };
    EXPECT_EQ(paths, want);
    // The checks below index into the list, so a shorter one must end the test here.
    ASSERT_EQ(paths.size(), 4u);
    // Each text names the folder left without its pair, and why.
    const std::string blocked = (dir.path() / "blocked" / "show").string();
    const std::vector<Unwritten> unwritten = {
        {blocked, "ghi: " + blocked + ": Not a directory (os error 20)"}};
    const std::string text = read_file_text(paths[2]).value();
    // The written text equals a rendering given the list of failed folders, and the copy in the
    // other folder is the same to the byte.
    EXPECT_EQ(text, render_text(card, fixed_options(), summary, unwritten));
    EXPECT_EQ(read_file_text(paths[0]).value(), text);
    EXPECT_NE(text.find("\nKHÔNG GHI ĐƯỢC BIÊN BẢN VÀO:\n  " + blocked + ": ghi: " + blocked +
                        ": Not a directory (os error 20)\n"),
              std::string::npos)
        << text;
    // The note about the failed folder is placed before the closing line, which stays last.
    EXPECT_TRUE(text.ends_with("\nDanh sách từng file và hash: file .csv cùng tên.\n"));
    EXPECT_EQ(read_file_text(paths[3]).value(), render_csv(card, fixed_record()));

    // A report of the same name is never replaced: a second run of a card with the same label in
    // the same second leaves its own pair beside the first, and a lone CSV of a third pair's name
    // moves that pair on as a whole.
    summary.copied = 99;
    const fs::path show = dir.path() / "d1" / "new" / "show";
    EXPECT_EQ(
        write(card, fixed_options(), summary, fixed_record()),
        (std::vector<std::string>{(show / (base + "_2.txt")).string(), (show / (base + "_2.csv")).string(),
                                  (dir.path() / "d2" / (base + "_2.txt")).string(),
                                  (dir.path() / "d2" / (base + "_2.csv")).string()}));
    EXPECT_EQ(read_file_text(paths[0]).value(), text);
    EXPECT_NE(read_file_text(show / (base + "_2.txt")).value().find("Đã chép lượt này:   99\n"),
              std::string::npos);
    testing::write_text(show / (base + "_3.csv"), "someone else's");
    summary.show_dirs = {show.string()};
    EXPECT_EQ(
        write(card, fixed_options(), summary, fixed_record()),
        (std::vector<std::string>{(show / (base + "_4.txt")).string(), (show / (base + "_4.csv")).string()}));
    // The pair moved on to _4 together; a text left at _3 would seem to belong to the CSV already
    // there.
    EXPECT_FALSE(fs::exists(show / (base + "_3.txt")));
    EXPECT_EQ(read_file_text(show / (base + "_3.csv")).value(), "someone else's");
    for (const auto& e : fs::directory_iterator(show))
        EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path(); // no temporary left

    // An empty label leaves two blanks before the date.
    card.label.clear();
    // A new folder, so that no earlier report can push the name on to a numbered one.
    summary.show_dirs = {(dir.path() / "d3").string()};
    const auto empty = write(card, fixed_options(), summary, fixed_record());
    ASSERT_EQ(empty.size(), 2u);
    EXPECT_EQ(fs::path(empty[0]).filename().string(), "Biên bản chép thẻ  2024-06-01 083015.txt");
}

} // namespace
} // namespace kesta::ingest::report
