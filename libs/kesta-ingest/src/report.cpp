/*
 * Writes the report of one card run, a Vietnamese text and a CSV listing of every file, into each
 * show directory. `write` derives one base name from the card's label and the start time, renders
 * both bodies once and claims a free pair of names in each directory. Bytes go first into a
 * flushed temporary file beside the target, so a report's name never shows half-written content. A
 * directory that fails doesn't stop the others: it is collected, and the text reports already
 * placed are rendered again to name it.
 */
#include <kesta/ingest/report.hpp>

#include <kesta/base/atomic_file.hpp>
#include <kesta/base/claim_name.hpp>
#include <kesta/base/utf8.hpp>
#include <kesta/ingest/local_time.hpp>
#include <kesta/ingest/template.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace kesta::ingest::report {
namespace {

namespace fs = std::filesystem;

std::string when(std::int64_t ms) {
    return time_text(local_time(ms));
}

// The label with blanks after it up to `width` characters, so the values line up.
std::string padded(std::string_view label, std::size_t width) {
    std::string out(label);
    // Counts characters, not bytes: "Thẻ:" is 4 characters and gets 13 blanks at width 17, though
    // it takes more bytes. A label already at the width or beyond it gets no blank.
    for (std::size_t n = utf8::scalar_count(label); n < width; ++n)
        out += ' ';
    return out;
}

void line(std::string& out, std::string_view label, std::size_t width, std::string_view value) {
    out += padded(label, width);
    out += value;
    out += '\n';
}

// A safe card of a record written before copies said whether they were read back is still safe,
// but with read-back off nothing was read back: the conclusion says so rather than "checked".
std::string conclusion(const store::CardStatus& status, bool read_back) {
    switch (status.state) {
    case store::CardState::New:
        return "CHƯA AN TOÀN: chưa chép file nào.";
    case store::CardState::Partial:
        // The comparison keeps the difference from going below zero: 10 files with 7 copied leaves
        // 3.
        return fmt::format("CHƯA AN TOÀN: còn {} file chưa chép.",
                           status.total > status.copied ? status.total - status.copied : 0);
    case store::CardState::OneCopy:
        // A mismatch is told first, as it matters more than a missing read-back. card_status gives
        // OneCopy whenever every file has some copy but not all are safe, so files with two
        // unconfirmed copies land here too.
        if (status.mismatched > 0)
            return fmt::format("CHƯA AN TOÀN: {} file có bản chép không khớp với thẻ.", status.mismatched);
        // Every file not safe is in two places: what is missing is their read-back.
        if (status.unread > 0 && status.safe + status.unread >= status.total)
            return "CHƯA AN TOÀN: mọi file đã có ở 2 nơi nhưng bản chép chưa được đọc lại để so hash.";
        // Here at least one file is neither safe nor in two places: with 10 files, 7 safe and 2
        // unread, one has a single copy.
        return "CHƯA AN TOÀN: mọi file mới có 1 bản (hoặc chưa kiểm xong). Cần 2 nơi.";
    case store::CardState::Safe:
        return read_back ? "AN TOÀN ĐỂ ĐỊNH DẠNG LẠI THẺ: mọi file đã có ở 2 nơi và đã kiểm."
                         : "AN TOÀN ĐỂ ĐỊNH DẠNG LẠI THẺ: mọi file đã có ở 2 nơi (bản chép chưa được đọc "
                           "lại để so hash).";
    }
    return {};
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += sep;
        out += parts[i];
    }
    return out;
}

std::error_code last_error() {
    return std::error_code(errno, std::generic_category());
}

// `bytes` in a new file of unpredictable name in `dir`, flushed and closed; else why not.
Result<fs::path, std::error_code> temp_with(const fs::path& dir, const std::string& bytes) {
    // Made in the target directory itself, so the later rename stays within one file system.
    // mkstemp fills in the X's in place, hence the writable string.
    std::string tmpl = (dir / ".zelvik-report.XXXXXX").string();
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return fail(last_error());
    // Readable as the copies beside it are, not only by this user as mkstemp leaves it.
    std::error_code why;
    // With a umask of 022 the mode becomes 0644. The chain stops at the first step that fails and
    // keeps its error.
    if (::fchmod(fd, 0666 & ~process_umask()) != 0)
        why = last_error();
    else if (auto e = write_all(fd, bytes))
        why = e;
    else if (::fsync(fd) != 0)
        why = last_error();
    // The descriptor is closed on every path, but a close error counts only if nothing failed
    // before it, so the first cause is the one returned.
    if (::close(fd) != 0 && !why)
        why = last_error();
    // A failed attempt leaves no temporary file behind; on success the caller owns the file and
    // must place or remove it.
    if (why) {
        ::unlink(tmpl.c_str());
        return fail(why);
    }
    return fs::path(tmpl);
}

// Places `tmp` under `name` only when nothing stands there. A taken name leaves `tmp` to the
// caller; a failed claim removes it.
enum class Placed { Done, Taken, Failed };
Placed place(const fs::path& tmp, const fs::path& name) {
    // Offers a single candidate and nothing for any other `k`: the numbering belongs to
    // claim_pair, which has to move both files to the next number together.
    auto claimed = claim_free_name(tmp, [&](int k) { return k == 1 ? std::optional(name) : std::nullopt; });
    if (claimed)
        return Placed::Done;
    if (claimed.error().value() == EEXIST)
        return Placed::Taken;
    ::unlink(tmp.c_str());
    return Placed::Failed;
}

// The report pair in `dir` under the first base name, `base` then `base`_2, _3 …, whose text and
// CSV names are both free; never replacing a file, so two runs of cards with one label that
// start in the same second keep both their reports. The paths written, the text first.
std::vector<std::string> claim_pair(const fs::path& dir, const std::string& base, const std::string& text,
                                    const std::string& csv, std::error_code& why) {
    // Two paths mean success. With fewer, `why` holds the reason, and a single path means the text
    // was placed but its CSV was not.
    std::vector<std::string> written;
    for (int n = 1; n <= 99'999; ++n) {
        const std::string name = n == 1 ? base : fmt::format("{}_{}", base, n);
        const fs::path txt_path = dir / (name + ".txt"), csv_path = dir / (name + ".csv");
        std::error_code ec;
        // symlink_status doesn't follow links, so a dangling link also counts as a taken name.
        // This test only saves writing temporary files in vain; `place` makes the real decision,
        // as another run may take the name in between.
        if (fs::exists(fs::symlink_status(txt_path, ec)) || fs::exists(fs::symlink_status(csv_path, ec)))
            continue;
        auto txt_tmp = temp_with(dir, text);
        if (!txt_tmp) {
            why = txt_tmp.error();
            return written;
        }
        const Placed t = place(*txt_tmp, txt_path);
        if (t == Placed::Taken) {
            ::unlink(txt_tmp->c_str());
            continue;
        }
        if (t == Placed::Failed) {
            why = last_error();
            return written;
        }
        // Recorded as soon as it is placed, so that a text whose CSV fails is still returned, and
        // `write` can later rewrite it with the failure named.
        written.push_back(txt_path.string());
        auto csv_tmp = temp_with(dir, csv);
        if (!csv_tmp) {
            why = csv_tmp.error();
            return written;
        }
        const Placed c = place(*csv_tmp, csv_path);
        if (c == Placed::Done) {
            written.push_back(csv_path.string());
            return written;
        }
        if (c == Placed::Taken) {
            // Another run took the CSV's name meanwhile: both files move on to the next number.
            ::unlink(csv_tmp->c_str());
            ::unlink(txt_path.c_str());
            // The withdrawn text must leave the list too, or the next number would add to a path
            // that no longer exists and the pair would count three.
            written.pop_back();
            continue;
        }
        why = last_error();
        return written;
    }
    // Reached only when all 99,999 numbers were passed over.
    why = std::make_error_code(std::errc::file_exists);
    return written;
}

// The text report `path` (this run's own, just placed) holds `text` instead: a new file renamed
// over it.
void rewrite(const fs::path& path, const std::string& text) {
    // Errors are dropped here: if the new text can't be written or renamed, the first version
    // stays in place, complete but without the list of failed directories.
    auto tmp = temp_with(path.parent_path(), text);
    if (tmp && ::rename(tmp->c_str(), path.c_str()) != 0)
        ::unlink(tmp->c_str());
}

} // namespace

// Called once without `unwritten` for the first write, and again with it when some directory
// failed. Lines for absent data are left out rather than printed blank.
std::string render_text(const CardInfo& card, const RunOptions& options, const RunSummary& summary,
                        const std::vector<Unwritten>& unwritten) {
    // Two columns, one for the heading block and one for the totals. The longest totals label,
    // "Tổng file trên thẻ:", has 19 characters, so 20 leaves one blank before its value; a longer
    // label needs a larger width.
    constexpr std::size_t head = 17, totals = 20;
    std::string out;
    out += "BIÊN BẢN CHÉP THẺ — Zelvik Ateln\n";
    // As long as the title above it, 32 characters, so the two have to change together.
    out += std::string(32, '=') + '\n';
    line(out, "Show:", head, options.show);
    if (!options.client.empty())
        line(out, "Khách:", head, options.client);
    line(out, "Thẻ:", head, fmt::format("{} (vân tay {})", card.label, card.fingerprint));
    if (!card.cameras.empty())
        line(out, "Máy ảnh:", head, joined(card.cameras, ", "));
    // Both ends are needed; a card with only one known time gets no line.
    if (card.first_ms && card.last_ms)
        line(out, "Ngày chụp:", head, fmt::format("{} → {}", when(*card.first_ms), when(*card.last_ms)));
    std::string reader = card.volume.protocol.empty() ? "?" : card.volume.protocol;
    if (card.volume.usb_link_mbps)
        reader += fmt::format(", USB {} Mb/s", *card.volume.usb_link_mbps);
    line(out, "Đầu đọc:", head, reader);
    line(out, "Bắt đầu:", head, when(summary.started_ms));
    line(out, "Kết thúc:", head, when(summary.finished_ms));
    // Milliseconds are shown as seconds with one decimal: 12345 becomes "12.3".
    line(out, "Thời gian:", head,
         fmt::format("{:.1f} giây, trung bình {:.0f} MB/s", static_cast<double>(summary.elapsed_ms) / 1000.0,
                     summary.mbps));
    for (std::size_t i = 0; i < options.dests.size(); ++i)
        line(out, fmt::format("Đích {}:", i + 1), head, options.dests[i]);
    // The hash taken while reading the card is stated in both cases; `verify` decides only whether
    // the destination files were read back.
    line(out, "Kiểm tra:", head,
         std::string("XXH3-64 tính khi đọc thẻ") +
             (options.verify ? "; đọc lại file đích và so hash" : "; không đọc lại file đích"));
    // The background copy from the first disk to the second is described only with exactly two
    // destinations. A missing card_done_ms shows as "chưa", not yet.
    if (options.backup_later && options.dests.size() == 2)
        line(out, "Cách chép:", head,
             fmt::format("ổ 1 trước (đọc thẻ xong lúc {}), ổ 2 chép nền từ ổ 1, so hash với thẻ: {} file",
                         summary.card_done_ms ? when(*summary.card_done_ms) : "chưa", summary.backed_up));
    // `{:+}` prints the sign for positive values too, so 90 reads "+90" and the direction of the
    // correction is plain.
    if (options.clock_offset_s != 0)
        line(out, "Lệch giờ máy:", head,
             fmt::format("{:+} giây (đã cộng vào giờ trong tên file, đoạn, XMP)", options.clock_offset_s));
    if (!options.segments.empty()) {
        std::vector<std::string> parts;
        for (const auto& s : options.segments)
            parts.push_back(fmt::format("{} (từ {})", s.name, when(s.start_ms)));
        line(out, "Đoạn:", head, joined(parts, "; "));
    }
    out += '\n';
    // Gigabytes are decimal: 64,000,000,000 bytes print as "64.00 GB".
    line(out, "Tổng file trên thẻ:", totals,
         fmt::format("{} ({:.2f} GB), {} ảnh, {} video", card.files.size(),
                     static_cast<double>(card.bytes) / 1e9, card.photos, card.videos));
    line(out, "Đã chép lượt này:", totals, fmt::format("{}", summary.copied));
    line(out, "Đã có từ trước:", totals, fmt::format("{}", summary.skipped));
    // The error count is printed even at 0, unlike the repaired count below, which appears only
    // when there is something to tell.
    line(out, "Lỗi:", totals, fmt::format("{}", summary.errors.size()));
    if (!summary.repaired.empty())
        line(out, "Bản chép đã sửa:", totals, fmt::format("{}", summary.repaired.size()));
    if (card.skipped_other != 0)
        out += fmt::format("File hệ thống của máy ảnh không chép: {}\n", card.skipped_other);
    out += fmt::format("\nKẾT LUẬN: {}\n", conclusion(summary.status, options.verify));
    if (summary.cancelled)
        out += "Lượt chép đã bị huỷ giữa chừng.\n";
    if (summary.card_removed)
        out += "Thẻ bị rút ra giữa chừng.\n";
    // A run stopped mid-copy by a whole-run error: which destination failed and why; one refused
    // before it copied anything says so.
    if (summary.fatal && summary.refused)
        out += fmt::format("Lượt chép bị từ chối, chưa chép file nào: {}\n", summary.fatal->vi_text());
    else if (summary.fatal)
        out += fmt::format("Lượt chép dừng vì lỗi: {}\n", summary.fatal->vi_text());
    if (!unwritten.empty()) {
        out += "\nKHÔNG GHI ĐƯỢC BIÊN BẢN VÀO:\n";
        for (const auto& u : unwritten)
            out += fmt::format("  {}: {}\n", u.dir, u.why);
    }
    if (!summary.errors.empty()) {
        out += "\nFILE LỖI:\n";
        for (const auto& e : summary.errors)
            out += fmt::format("  {}: {}\n", e.rel, e.vi_text());
    }
    if (!summary.repaired.empty()) {
        out += "\nBẢN CHÉP ĐÃ SỬA (đọc lại không khớp thẻ, đã chép lại và đọc lại khớp):\n";
        for (const auto& r : summary.repaired)
            out += fmt::format("  {}: {}\n", r.rel, r.path);
    }
    // Holds because claim_pair gives both files the same base name and number.
    out += "\nDanh sách từng file và hash: file .csv cùng tên.\n";
    return out;
}

std::string csv_field(std::string_view text) {
    std::string s;
    // A spreadsheet may take a cell that starts with one of these characters as a formula, so an
    // apostrophe is put in front to keep it text.
    if (!text.empty() && std::string_view("+-=@\t\r").find(text.front()) != std::string_view::npos)
        s += '\'';
    s += text;
    // Quoted only when a comma, quote or line break needs it, with inner quotes doubled. `=a,b`
    // first becomes `'=a,b` and then `"'=a,b"`.
    if (s.find_first_of(",\"\r\n") == std::string::npos)
        return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string render_csv(const CardInfo& card, const store::CardRecord& record,
                       const std::vector<engine::Repair>& repaired) {
    std::string out = "file_tren_the,co_byte,gio_chup,xxh3_64,ban_chep_1,ban_chep_2,da_kiem\n";
    for (const auto& f : card.files) {
        const auto it = record.files.find(f.rel);
        // The record entry counts only if size and modification time still match the card, the
        // same test card_status uses. Otherwise the camera has reused the name for another file,
        // or changed it, and the row keeps empty hash and copy columns with "chua chep".
        const bool recorded =
            it != record.files.end() && it->second.size == f.size && it->second.mtime_ms == f.mtime_ms;
        std::string hash, first, second, checked = "chua chep";
        if (recorded) {
            const auto& r = it->second;
            hash = r.hash;
            // Only the first two destinations have a column; the last column still gives a state
            // for each further one.
            if (!r.dests.empty())
                first = csv_field(r.dests[0]);
            if (r.dests.size() > 1)
                second = csv_field(r.dests[1]);
            if (r.verified.empty() && r.read_back.empty()) {
                checked = "khi chep"; // a record of the old form, written with read-back off
            } else {
                checked.clear();
                // Without read_back the entry is of the older form and `verified` alone sets the
                // number of states. Otherwise each destination gets one, even where `verified` is
                // shorter.
                const std::size_t n =
                    r.read_back.empty() ? r.verified.size() : std::max(r.dests.size(), r.verified.size());
                for (std::size_t i = 0; i < n; ++i) {
                    // A repair made in this run takes precedence over the stored state, so the row
                    // shows that the copy had to be redone.
                    const bool fixed =
                        std::any_of(repaired.begin(), repaired.end(),
                                    [&](const engine::Repair& x) { return x.rel == f.rel && x.dest == i; });
                    const store::CopyState copy = store::copy_state(r, i);
                    // One word per copy, joined by slashes: a confirmed first copy and a repaired
                    // second one give "dat/da sua".
                    checked +=
                        std::string(i ? "/" : "") + (fixed                                ? "da sua"
                                                     : copy == store::CopyState::Verified ? "dat"
                                                     : copy == store::CopyState::Mismatch ? "khong khop"
                                                                                          : "chua");
                }
            }
        }
        out += fmt::format("{},{},{},{},{},{},{}\n", csv_field(f.rel), f.size, when(f.shot_ms), hash, first,
                           second, checked);
    }
    return out;
}

std::vector<std::string> write(const CardInfo& card, const RunOptions& options, const RunSummary& summary,
                               const store::CardRecord& record) {
    // The start time, not the time of writing, goes into the name, so the reports of one run carry
    // the same time in every directory.
    const LocalTime t = local_time(summary.started_ms);
    // The label names files on every destination: nothing a portable disk refuses.
    std::string label = card.label;
    // The cast matters: bytes of UTF-8 letters may be negative as plain char. A label "A/B"
    // becomes "A-B", so it can't add a directory level.
    for (char& c : label)
        if (c == '/' || c == '\\' || naming::refused_by_portable_disks(static_cast<unsigned char>(c)))
            c = '-';
    const std::string base = fmt::format("Biên bản chép thẻ {} {:04}-{:02}-{:02} {:02}{:02}{:02}", label,
                                         t.year, t.month, t.day, t.hour, t.minute, t.second);
    const std::string text = render_text(card, options, summary);
    const std::string csv = render_csv(card, record, summary.repaired);

    std::vector<std::string> written;
    std::vector<Unwritten> unwritten;
    for (const auto& dir : summary.show_dirs) {
        std::error_code why;
        fs::create_directories(dir, why);
        if (!why) {
            // Whatever was placed is kept in `written`, but only a full pair counts as success; a
            // directory with just the text is also listed as unwritten.
            const auto pair = claim_pair(dir, base, text, csv, why);
            written.insert(written.end(), pair.begin(), pair.end());
            if (pair.size() == 2)
                continue;
        }
        unwritten.push_back(
            {dir, error::IngestErr::io(error::IngestErrKind::write, fs::path(dir), why).vi_text()});
    }
    // A destination that could not take its pair (full, gone, read-only) is named in the others'.
    if (!unwritten.empty()) {
        // Rendered again only after all directories were tried, so each surviving text names every
        // failure. The CSV files hold no such list and stay as they are.
        const std::string named = render_text(card, options, summary, unwritten);
        for (const auto& path : written)
            if (path.ends_with(".txt"))
                rewrite(path, named);
    }
    return written;
}

} // namespace kesta::ingest::report
