// The card scan: the walk, shot times, sort, counts, label, cameras and fingerprint.
#include <kesta/ingest/card.hpp>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <xxhash.h>

#include <kesta/base/ascii.hpp>
#include <kesta/base/os_error.hpp>
#include <kesta/base/utf8.hpp>
#include <kesta/decode/file_kind.hpp>
#include <kesta/decode/meta.hpp>
#include <kesta/ingest/local_time.hpp>
#include <kesta/platform/volumes.hpp>

#include "kesta/base/path_text.hpp"
#include "scoped_threads.hpp"

namespace kesta::ingest::card {
namespace {

namespace fs = std::filesystem;

// Leaves room for the added milliseconds: seconds up to this bound times 1000, plus 999, still fit
// in 64 signed bits.
constexpr std::int64_t kMaxSeconds = INT64_MAX / 1000 - 1;

// Times before 1970 or too large to multiply come back as 0; nanoseconds are cut, not rounded, so
// 5 s and 250,999,999 ns give 5250.
std::int64_t epoch_ms(std::int64_t sec, std::uint32_t nsec) {
    if (sec < 0 || sec > kMaxSeconds)
        return 0;
    return sec * 1000 + static_cast<std::int64_t>(nsec / 1'000'000);
}

// Applies to files and folders alike, so a skipped folder hides its whole subtree. The leading-dot
// test also drops "." and "..", without which the walk would queue the same folder forever.
bool skipped_name(std::string_view name) {
    return name.starts_with('.') || name == "$RECYCLE.BIN" || name == "System Volume Information";
}

// A whole number of one or more ASCII digits, optionally after a "+".
std::optional<std::int64_t> number(std::string_view s) {
    if (s.starts_with('+'))
        s.remove_prefix(1);
    return ascii_decimal<std::int64_t>(s, 9);
}

bool is_white_space(std::string_view one_code_point) {
    return utf8::trim(one_code_point).empty();
}

// Ends at the first white-space code point, so text that starts with a space gives an empty word;
// camera_name trims first for that reason.
std::string_view first_word(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t at = pos;
        utf8::next(s, pos);
        if (is_white_space(s.substr(at, pos - at)))
            return s.substr(0, at);
    }
    return s;
}

// Holds references to the caller's list and counter and adds to both, so they must outlive the
// walk and may already hold entries.
struct Walker {
    std::vector<CardFile>& files;
    std::uint64_t& other;

    // Takes the name twice: raw_name has the bytes as they stand on disk and is what the kernel is
    // asked for, while name is the cleaned UTF-8 text used to classify.
    void file(int dir_fd, const char* raw_name, std::string rel, std::string_view name) {
        const CardFileKind kind = classify(name);
        if (kind == CardFileKind::Other) {
            ++other; // counted, never opened
            return;
        }
        struct statx stx{};
        // Relative to the open folder and without following links. A file that fails here is left
        // out of the list and is not added to the counter either.
        if (::statx(dir_fd, raw_name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME,
                    &stx) != 0)
            return;
        CardFile f;
        f.rel = std::move(rel);
        f.size = stx.stx_size;
        f.mtime_ms = epoch_ms(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
        // Provisional: fill_shot_times replaces it when the photo, or a photo with the same stem,
        // carries a time of its own.
        f.shot_ms = f.mtime_ms;
        // The mask tells whether the file system reports this attribute at all; the bit counts
        // only when it does.
        const bool immutable =
            (stx.stx_attributes_mask & STATX_ATTR_IMMUTABLE) && (stx.stx_attributes & STATX_ATTR_IMMUTABLE);
        // Locked also means no write bit for owner, group or others: mode 0444 is locked, 0644 is
        // not.
        f.locked = immutable || (stx.stx_mode & 0222) == 0;
        f.kind = kind;
        files.push_back(std::move(f));
    }

    // Iterative, so a deep tree on a card cannot exhaust the stack; one folder open at a time.
    void walk(const fs::path& start, std::string start_rel) {
        std::vector<std::pair<fs::path, std::string>> pending;
        pending.emplace_back(start, std::move(start_rel));
        while (!pending.empty()) {
            auto [path, rel] = std::move(pending.back());
            pending.pop_back();
            // A folder that cannot be opened is passed over, and the scan goes on with the rest.
            DIR* dir = ::opendir(path.c_str());
            if (!dir)
                continue;
            const int fd = ::dirfd(dir);
            while (const dirent* e = ::readdir(dir)) {
                const std::string name = utf8::lossy(e->d_name);
                if (skipped_name(name))
                    continue;
                unsigned char type = e->d_type;
                // Some file systems leave the type out of the directory entry, so it is looked up.
                // Whatever is neither folder nor regular file becomes DT_LNK, which the branches
                // below ignore.
                if (type == DT_UNKNOWN) {
                    struct stat st{};
                    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                        continue;
                    type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
                }
                std::string child = rel.empty() ? name : rel + "/" + name;
                std::replace(child.begin(), child.end(), '\\', '/');
                // The folder to open is built from the raw entry name, so one whose name is not
                // valid UTF-8 can still be entered; child carries the cleaned text. Links are
                // neither entered nor listed.
                if (type == DT_DIR)
                    pending.emplace_back(path / e->d_name, std::move(child));
                else if (type == DT_REG)
                    file(fd, e->d_name, std::move(child), name);
            }
            ::closedir(dir);
        }
    }
};

std::string path_text(const fs::path& p) {
    return utf8::lossy(p.native());
}

} // namespace

// The result ends up in card.workers, and scan_card uses it as the number of threads reading photo
// metadata.
std::uint64_t workers_for(CardBus bus) {
    switch (bus) {
    case CardBus::sd:
    case CardBus::usb:
        return 1;
    case CardBus::cfExpress:
    case CardBus::internal:
        return 4;
    case CardBus::unknown:
        break;
    }
    return 2;
}

// The decoder's kinds come first; only names it does not place as photo, video or audio reach the
// sidecar extensions below. Accepts a bare name or a path with "/".
CardFileKind classify(std::string_view name) {
    using decode::FileKind;
    switch (decode::file_kind(name)) {
    case FileKind::Raw:
    case FileKind::Jpeg:
    case FileKind::Heif:
    case FileKind::Png:
    case FileKind::Tiff:
        return CardFileKind::Photo;
    case FileKind::Video:
        return CardFileKind::Video;
    case FileKind::Audio:
        return CardFileKind::Audio;
    default:
        break;
    }
    std::string_view last = name;
    if (auto slash = last.rfind('/'); slash != std::string_view::npos)
        last = last.substr(slash + 1);
    const auto dot = last.rfind('.');
    // A dot in first place marks a hidden name, not an extension, so ".xmp" is Other while "A.XMP"
    // is a sidecar. ".." needs its own test because its last dot is at position 1.
    if (last == ".." || dot == std::string_view::npos || dot == 0)
        return CardFileKind::Other;
    const std::string_view ext = last.substr(dot + 1);
    if (!utf8::is_valid(ext))
        return CardFileKind::Other;
    const std::string e = ascii_lower(ext);
    if (e == "xmp" || e == "thm" || e == "xml" || e == "lrf" || e == "srt")
        return CardFileKind::Sidecar;
    return CardFileKind::Other;
}

// Paths in the list are relative to root even when the walk starts deeper: root "/m/card" with
// folder "/m/card/DCIM" starts at "DCIM". With folder equal to root the prefix is empty.
void walk_card(const fs::path& root, const fs::path& folder, std::vector<CardFile>& files,
               std::uint64_t& other) {
    std::string rel;
    const std::string r = root.native(), f = folder.native();
    if (f.size() > r.size() && f.starts_with(r)) {
        rel = utf8::lossy(std::string_view(f).substr(r.size()));
        while (rel.starts_with('/'))
            rel.erase(0, 1);
        std::replace(rel.begin(), rel.end(), '\\', '/');
    }
    Walker{files, other}.walk(folder, std::move(rel));
}

// Joins files that belong to one shot: "DCIM/100/IMG_1.JPG" and "DCIM/100/img_1.xmp" both give
// {"DCIM/100", "img_1"}. The folder keeps its case, and equal stems in different folders stay
// apart.
std::pair<std::string, std::string> stem_key(std::string_view rel) {
    std::string_view folder, name = rel;
    if (auto slash = rel.rfind('/'); slash != std::string_view::npos) {
        folder = rel.substr(0, slash);
        name = rel.substr(slash + 1);
    }
    std::string_view stem = name;
    if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot != 0)
        stem = name.substr(0, dot);
    return {std::string(folder), utf8::to_lower_full(stem)};
}

// Reads "YYYY-MM-DD", then "T" or a space, then "HH:MM", with seconds, fraction and zone optional.
// The length test comes first, since the fixed positions after it are indexed unchecked.
std::optional<std::int64_t> parse_shot_time(std::string_view raw) {
    const std::string_view s = utf8::trim(raw);
    if (s.size() < 16 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != ' ') || s[13] != ':')
        return std::nullopt;
    const auto year = number(s.substr(0, 4)), month = number(s.substr(5, 2)), day = number(s.substr(8, 2)),
               hour = number(s.substr(11, 2)), minute = number(s.substr(14, 2));
    if (!year || *year < 1970 || *year > 2200 || !month || *month < 1 || *month > 12 || !day || *day < 1 ||
        *day > 31 || !hour || *hour > 23 || !minute || *minute > 59)
        return std::nullopt;
    std::int64_t second = 0;
    if (s.size() >= 19) {
        if (auto sec = number(s.substr(17, 2))) {
            // 60 is let through for a leap second and simply rolls into the next minute.
            if (*sec > 60)
                return std::nullopt;
            second = *sec;
        }
    }
    // The reading as if it were UTC: 1970-01-02 00:01:05 gives 86400 + 60 + 5 = 86465. The zone is
    // applied afterwards.
    const std::int64_t t =
        days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + second;

    bool local = s.size() < 20;
    if (!local) {
        std::string_view rest = s.substr(19);
        // The fraction is skipped, so results are whole seconds.
        if (rest.starts_with('.')) {
            rest.remove_prefix(1);
            while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9')
                rest.remove_prefix(1);
        }
        if (rest.empty()) {
            local = true;
        } else if (rest == "Z") {
            return t * 1000;
        } else if ((rest.front() == '+' || rest.front() == '-') && rest.size() >= 3) {
            // Minutes are taken from the end, so "+05:30" and "+0530" read alike.
            const auto hh = number(rest.substr(1, 2)), mm = number(rest.substr(rest.size() - 2));
            if (!hh || !mm)
                return std::nullopt;
            const std::int64_t sign = rest.front() == '+' ? 1 : -1;
            // A zone ahead of UTC is subtracted: 12:00 at "+02:00" is 43200 - 7200 = 36000 seconds
            // into the day, 10:00 UTC.
            return (t - sign * (*hh * 3600 + *mm * 60)) * 1000;
        } else {
            return std::nullopt;
        }
    }
    // The wall-clock reading as local time: the offset there, then the offset at the instant that
    // offset points to, which settles times near a change of offset.
    const std::int64_t o1 = utc_offset_s(t * 1000);
    // Take a zone going from +1 h to +2 h at 01:00 UTC and a reading of 01:30. The first lookup,
    // at 01:30 UTC, finds +2 h; the second, at 23:30 UTC the day before, finds +1 h, giving the
    // right 00:30 UTC.
    const std::int64_t o2 = utc_offset_s((t - o1) * 1000);
    return (t - o2) * 1000;
}

// Avoids saying the make twice: make "ACME Corp" with model "X1" gives "Acme X1", while model
// "Acme X1" stays as it is. Without a usable model there is no name, whatever the make.
std::optional<std::string> camera_name(const std::optional<std::string>& make,
                                       const std::optional<std::string>& model) {
    if (!model)
        return std::nullopt;
    const std::string_view m = utf8::trim(*model);
    if (m.empty())
        return std::nullopt;
    const std::string_view word = make ? first_word(utf8::trim(*make)) : std::string_view{};
    if (word.empty())
        return std::string(m);
    const std::string lw = ascii_lower(word);
    if (ascii_lower(m).starts_with(lw))
        return std::string(m);
    std::string name = lw;
    // lw is not empty here, so index 0 exists. Only an ASCII letter is raised; the first byte of a
    // longer UTF-8 character must stay untouched.
    name[0] = static_cast<char>(name[0] >= 'a' && name[0] <= 'z' ? name[0] - 'a' + 'A' : name[0]);
    name += ' ';
    name += m;
    return name;
}

// Works in two steps. Threads read the photos' metadata and only collect (position, time) pairs;
// files is changed after they are done, on the calling thread. The other kinds then take the time
// of a photo with the same stem_key, or keep their modification time.
void fill_shot_times(const fs::path& root, std::vector<CardFile>& files, std::uint64_t workers) {
    std::vector<std::size_t> work;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (files[i].kind == CardFileKind::Photo)
            work.push_back(i);

    std::atomic<std::size_t> next{0};
    std::mutex mu;
    std::vector<std::pair<std::size_t, std::int64_t>> results;
    const std::vector<CardFile>& list = files;
    detail::run_scoped(static_cast<std::size_t>(workers), "card-scan", [&] {
        std::vector<std::pair<std::size_t, std::int64_t>> mine;
        for (;;) {
            // Hands out each position once, so threads that meet quick files simply take more of
            // them.
            const std::size_t at = next.fetch_add(1);
            if (at >= work.size())
                break;
            const std::size_t pos = work[at];
            auto meta = decode::read_meta((root / list[pos].rel).string());
            // A photo without readable metadata or a capture time keeps its modification time and
            // lends nothing to its companions.
            if (!meta || !meta->taken_at)
                continue;
            if (auto ms = parse_shot_time(*meta->taken_at))
                mine.emplace_back(pos, *ms);
        }
        // Each thread gathers its own results and takes the lock once, at its end.
        std::lock_guard lock(mu);
        results.insert(results.end(), mine.begin(), mine.end());
    });

    std::map<std::pair<std::string, std::string>, std::int64_t> by_stem;
    for (const auto& [pos, ms] : results) {
        files[pos].shot_ms = ms;
        auto [it, added] = by_stem.emplace(stem_key(files[pos].rel), ms);
        // With two photos of one stem the earlier time wins, whichever thread finished first: 5000
        // and 4000 give their sidecar 4000. The photos themselves keep their own times.
        if (!added)
            it->second = std::min(it->second, ms);
    }
    if (by_stem.empty())
        return;
    for (auto& f : files) {
        if (f.kind == CardFileKind::Photo)
            continue;
        if (auto it = by_stem.find(stem_key(f.rel)); it != by_stem.end())
            f.shot_ms = it->second;
    }
}

std::string xxh3_hex(std::string_view bytes) {
    return fmt::format("{:016x}", static_cast<std::uint64_t>(XXH3_64bits(bytes.data(), bytes.size())));
}

// A mounted card goes by its volume name, which may be empty; a plain folder goes by its last path
// component. The file system root has none worth showing and gives an empty label.
std::string card_label(const fs::path& root, bool card_mount, const VolumeFacts& volume) {
    if (card_mount)
        return volume.name;
    const auto parts = path_components(root.native());
    if (parts.empty())
        return {};
    const std::string_view last = parts.back();
    if (last == "/" || last == "." || last == "..")
        return {};
    return utf8::lossy(last);
}

// The leading letter keeps the two forms apart, so a hash of a path can never equal one of a
// volume id.
std::string card_fingerprint(const fs::path& root, bool card_mount, const VolumeFacts& volume,
                             std::string_view label) {
    // Appended rather than "v" + temporary: g++ 12 takes that form for an overflowing copy.
    const auto tagged = [](char tag, const std::string& hex) {
        std::string out(1, tag);
        out += hex;
        return out;
    };
    // The label is not hashed here, so renaming the volume leaves the fingerprint as it was. The
    // path form below changes with either path or label.
    if (card_mount && volume.uuid)
        return tagged('v', xxh3_hex(*volume.uuid));
    auto canonical = platform::canonical_path(root);
    std::string text = path_text(canonical ? *canonical : root);
    text += '\n';
    text += label;
    return tagged('p', xxh3_hex(text));
}

Result<CardInfo, ScanError> scan_card(const fs::path& root) {
    return scan_card(root, CardVolumes::system());
}

// The steps depend on each other: the volume facts set the thread count, shot times must be final
// before the sort, and the photo positions sampled for cameras refer to the sorted list.
Result<CardInfo, ScanError> scan_card(const fs::path& given, const CardVolumes& volumes) {
    // Checked first, because system calls stop at the NUL and would look at a shorter path.
    if (given.native().find('\0') != std::string::npos)
        return fail(ScanError{std::make_error_code(std::errc::invalid_argument),
                              "file name contained an unexpected NUL byte"});
    // The card is known by what the path names, not how: through "..", "." or a link of another
    // name it is the same card with the same label, fingerprint and record.
    const auto real = platform::canonical_path(given);
    const fs::path root = real ? *real : given;
    struct stat st{};
    if (::stat(root.c_str(), &st) != 0) {
        // Saved at once, since later calls may overwrite errno.
        const int err = errno;
        return fail(ScanError{std::error_code(err, std::generic_category()), os_error_text(err)});
    }
    if (!S_ISDIR(st.st_mode))
        return fail(ScanError{std::make_error_code(std::errc::invalid_argument), "not a folder"});

    CardInfo card;
    // The caller's own spelling is kept here, while the work below uses the resolved root.
    card.root = given.native();
    walk_card(root, root, card.files, card.skipped_other);
    card.volume = volume_info(root, volumes);
    card.workers = workers_for(card.volume.bus);
    fill_shot_times(root, card.files, card.workers);

    // Equal times fall back to the path, so the order does not depend on how the folders happened
    // to be read or which thread finished first.
    std::stable_sort(card.files.begin(), card.files.end(), [](const CardFile& a, const CardFile& b) {
        if (a.shot_ms != b.shot_ms)
            return a.shot_ms < b.shot_ms;
        return a.rel < b.rel; // std::string compares bytes as unsigned char
    });

    std::vector<std::size_t> photos;
    for (std::size_t i = 0; i < card.files.size(); ++i) {
        const CardFile& f = card.files[i];
        card.bytes += f.size;
        if (f.kind == CardFileKind::Photo) {
            ++card.photos;
            photos.push_back(i);
        } else if (f.kind == CardFileKind::Video) {
            ++card.videos;
        }
        // Audio and sidecars count towards the bytes but do not stretch the card's time span.
        if (f.kind == CardFileKind::Photo || f.kind == CardFileKind::Video) {
            card.first_ms = std::min(card.first_ms.value_or(f.shot_ms), f.shot_ms);
            card.last_ms = std::max(card.last_ms.value_or(f.shot_ms), f.shot_ms);
        }
    }

    const bool card_mount = is_card_mount_point(root, volumes);
    card.label = card_label(root, card_mount, card.volume);

    if (const std::size_t n = photos.size(); n > 0) {
        // First, middle and last photo stand for the card, so a second camera is found without
        // opening every file again. Five photos give 0, 2 and 4; a single one is read three times
        // and listed once. The check for n > 0 keeps n - 1 from wrapping.
        for (std::size_t sample : {std::size_t{0}, n / 2, n - 1}) {
            auto meta = decode::read_meta((root / card.files[photos[sample]].rel).string());
            if (!meta)
                continue;
            auto name = camera_name(meta->make, meta->model);
            if (name && std::find(card.cameras.begin(), card.cameras.end(), *name) == card.cameras.end())
                card.cameras.push_back(std::move(*name));
        }
    }

    card.fingerprint = card_fingerprint(root, card_mount, card.volume, card.label);
    return card;
}

} // namespace kesta::ingest::card
