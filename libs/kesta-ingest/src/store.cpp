// The card store: record files, their strict reading and atomic saves, and the card status.
#include <kesta/ingest/store.hpp>

#include <algorithm>
#include <mutex>

#include <sys/stat.h>

#include <kesta/base/atomic_file.hpp>
#include <kesta/base/clock.hpp>
#include <kesta/base/damaged_file.hpp>
#include <kesta/base/file_text.hpp>

#include "kesta/base/path_text.hpp"

namespace kesta::ingest::store {
namespace {

namespace fs = std::filesystem;

bool ascii_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

CardRecord fresh_record(const card::CardInfo& card) {
    CardRecord r;
    r.fingerprint = card.fingerprint;
    r.label = card.label;
    r.cameras = card.cameras;
    r.first_seen_ms = now_ms();
    return r;
}

// The mount points and media roots, asked once per status and only when a copy is missing.
class OfflineTest {
public:
    explicit OfflineTest(const platform::CardVolumes& volumes) : volumes_(volumes) {}

    // The copy lies below a media root, and the root's next component on its way is not mounted.
    bool offline(const std::string& copy) {
        load();
        const auto parts = path_components(copy);
        for (const auto& root : roots_) {
            // Compared by whole components, so a path under /media2 is not taken as lying under
            // /media; the root itself doesn't count as below it.
            if (parts.size() <= root.size() || !std::equal(root.begin(), root.end(), parts.begin()))
                continue;
            // With the root /run/media/u, a copy at /run/media/u/DISK/a.jpg belongs to the volume
            // /run/media/u/DISK. If that is mounted, the copy is really absent rather than
            // offline.
            const auto volume = std::vector<std::string_view>(parts.begin(), parts.begin() + root.size() + 1);
            for (const auto& m : mounts_)
                if (path_components(m) == volume)
                    return false;
            return true;
        }
        return false;
    }

private:
    void load() {
        if (loaded_)
            return;
        loaded_ = true;
        root_paths_ = volumes_.media_roots();
        // The views in roots_ point into root_paths_, which must be complete before this loop and
        // unchanged after it.
        for (const auto& r : root_paths_)
            roots_.push_back(path_components(r.native()));
        for (auto& m : volumes_.mounts())
            mounts_.push_back(std::move(m.mount_point));
    }

    const platform::CardVolumes& volumes_;
    bool loaded_ = false;
    std::vector<fs::path> root_paths_; // owns what roots_ views
    std::vector<std::vector<std::string_view>> roots_;
    std::vector<std::string> mounts_;
};

} // namespace

struct Store::Locks {
    std::mutex mu;
    // One per record path ever saved or repaired; a handful per session.
    std::map<std::string, std::unique_ptr<std::mutex>> by_path;

    // `mu` guards only the map and is released on return; the caller then locks the path's own
    // mutex, so a slow save doesn't hold up other records. Entries are never removed, so the
    // reference stays valid as long as this object.
    std::mutex& of(const fs::path& p) {
        std::lock_guard lock(mu);
        auto& slot = by_path[p.native()];
        if (!slot)
            slot = std::make_unique<std::mutex>();
        return *slot;
    }
};

Result<void, IoError> write_atomic(const fs::path& path, std::string_view bytes) {
    // A bare file name has no parent, and then there is no directory to create.
    if (const fs::path parent = path.parent_path(); !parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec)
            return fail(IoError{ec, {}});
    }
    if (auto w = write_file_atomic(path, bytes); !w)
        return fail(IoError{w.error(), {}});
    return {};
}

Result<CardRecord, json::Error> parse_record(std::string_view text) {
    return json::from_json<CardRecord>(text);
}

Result<std::string, json::Error> record_text(const CardRecord& record) {
    return json::to_json_pretty(record);
}

Store::Store(fs::path folder, Writer writer)
    : folder_(std::move(folder)), locks_(std::make_shared<Locks>()), writer_(std::move(writer)) {}

// Only ASCII letters and digits are kept, so "ab-12" gives cards/ab12.json and a fingerprint can't
// bring in a path separator.
fs::path Store::path_of(std::string_view fingerprint) const {
    std::string name;
    for (char c : fingerprint)
        if (ascii_alnum(c))
            name.push_back(c);
    name += ".json";
    return folder_ / "cards" / name;
}

CardRecord Store::load(const card::CardInfo& card) const {
    const fs::path path = path_of(card.fingerprint);
    // The first read takes no lock, so the usual case of a sound record doesn't wait for a save. A
    // missing or unreadable file gives a fresh record, which is not written here.
    auto text = read_file_text(path);
    if (!text)
        return fresh_record(card);
    if (auto rec = parse_record(*text))
        return std::move(*rec);
    // Read again under the save lock, so a save that replaced the file since the first read is
    // never mistaken for the damage and set aside.
    std::lock_guard lock(locks_->of(path));
    text = read_file_text(path);
    if (!text)
        return fresh_record(card);
    if (auto rec = parse_record(*text))
        return std::move(*rec);
    // A record that cannot be set aside is still replaced by a fresh one: the card must import.
    (void)set_aside_damaged(path);
    return fresh_record(card);
}

Result<void, IoError> Store::save(const CardRecord& record) const {
    const fs::path path = path_of(record.fingerprint);
    // Held through rendering and writing, so saves of one record follow each other and `load`
    // can't set the file aside in the middle.
    std::lock_guard lock(locks_->of(path));
    // A record that can't be rendered fails before anything touches the old file.
    auto text = record_text(record);
    if (!text)
        return fail(IoError{std::make_error_code(std::errc::invalid_argument), text.error().message});
    return writer_ ? writer_(path, *text) : write_atomic(path, *text);
}

CopyState copy_state(const FileRecord& record, std::size_t i) {
    // An index past the end of a list counts as not set.
    const bool verified = i < record.verified.size() && record.verified[i];
    // In the older form, both lists empty means Verified for every copy; with `verified` filled,
    // an unset entry only says that the copy was not read back.
    if (record.read_back.empty())
        return record.verified.empty() || verified ? CopyState::Verified : CopyState::NotReadBack;
    if (verified)
        return CopyState::Verified;
    // Read back but not verified means the content differed.
    return i < record.read_back.size() && record.read_back[i] ? CopyState::Mismatch : CopyState::NotReadBack;
}

void set_copy_state(FileRecord& record, std::size_t i, CopyState state) {
    // Both lists are rebuilt in full, because a filled read_back changes how all entries are read.
    // An older record with two destinations and empty lists, its copy 1 set to Mismatch, becomes
    // verified {true, false} and read_back {true, true}, so copy 0 stays Verified.
    const std::size_t n = std::max(record.dests.size(), i + 1);
    std::vector<bool> verified(n), read(n);
    for (std::size_t k = 0; k < n; ++k) {
        const CopyState s = k == i ? state : copy_state(record, k);
        verified[k] = s == CopyState::Verified;
        read[k] = s != CopyState::NotReadBack;
    }
    // Replaced only now, as copy_state read the old lists during the loop.
    record.verified = std::move(verified);
    record.read_back = std::move(read);
}

CardStatus card_status(const card::CardInfo& card, const CardRecord& record) {
    return card_status(card, record, platform::CardVolumes::system());
}

CardStatus card_status(const card::CardInfo& card, const CardRecord& record,
                       const platform::CardVolumes& volumes) {
    CardStatus st;
    st.total = card.files.size();
    if (!record.runs.empty()) {
        st.last_ingest_ms = record.runs.back().finished_ms;
        st.last_show = record.runs.back().show;
    }
    // Must come before the final comparison: with no files, 0 safe of 0 would read as Safe.
    if (card.files.empty())
        return st;
    // Nothing was ever recorded, so the whole card is missing and no destination is looked at.
    if (record.files.empty()) {
        for (const auto& f : card.files)
            st.missing_bytes += f.size;
        return st;
    }
    OfflineTest offline_test(volumes);
    for (const auto& f : card.files) {
        const auto it = record.files.find(f.rel);
        // An entry for a file of another size or time describes different content, so its copies
        // don't count.
        if (it == record.files.end() || it->second.size != f.size || it->second.mtime_ms != f.mtime_ms) {
            st.missing_bytes += f.size;
            continue;
        }
        const FileRecord& fr = it->second;
        std::uint64_t present = 0, confirmed = 0, wrong = 0;
        bool offline = false;
        for (std::size_t i = 0; i < fr.dests.size(); ++i) {
            const std::string& dest = fr.dests[i];
            if (dest.find('\0') != std::string::npos)
                continue; // the system would see a shorter path than the record names
            struct stat sb{};
            if (::stat(dest.c_str(), &sb) == 0) {
                // A copy of the wrong size, such as a cut-off one, is neither present nor offline.
                if (static_cast<std::uint64_t>(sb.st_size) != f.size)
                    continue;
                ++present;
                const CopyState copy = copy_state(fr, i);
                confirmed += copy == CopyState::Verified;
                wrong += copy == CopyState::Mismatch;
            } else if (offline_test.offline(dest)) {
                offline = true;
            }
        }
        if (present >= 1)
            ++st.copied;
        else
            st.missing_bytes += f.size;
        // Each file falls into at most one of these counts. Two present copies with one confirmed
        // and one wrong make it mismatched; two confirmed ones make it safe even if a third is
        // wrong.
        if (present >= 2 && confirmed >= 2)
            ++st.safe;
        else if (wrong > 0)
            ++st.mismatched;
        else if (present >= 2)
            ++st.unread;
        // Counted apart from the chain above: a file with one copy present and another on an
        // unmounted volume is both copied and offline.
        if (present < 2 && offline)
            ++st.dest_offline;
    }
    // Tested from strongest to weakest, since a safe file is also a copied one. Of 5 files with 5
    // copied and 3 safe the state is OneCopy; with none copied it keeps its initial value.
    if (st.safe == st.total)
        st.state = CardState::Safe;
    else if (st.copied == st.total)
        st.state = CardState::OneCopy;
    else if (st.copied > 0)
        st.state = CardState::Partial;
    return st;
}

} // namespace kesta::ingest::store
