// The run's shared records: option normalisation, the card tag, the claimed-name listings, and
// whether the card the run started on is still there.
#include <kesta/ingest/engine.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>
#include <sys/statfs.h>

#include <kesta/base/utf8.hpp>

#include "saturate.hpp"

namespace kesta::ingest::engine {

// Small shared pieces of a run: clamped options, the alphanumeric card tag, cached folder listings
// for name claims, and the state object with its test for a vanished card. A RunState uses the
// claim set handed to it or makes its own, so runs that join one ClaimRegistry see each other's
// claimed names. mark_card has to run before card_gone can notice a swapped device or a missing
// mount.
std::uint64_t effective_workers(const RunOptions& options, const CardInfo& card) {
    // A count of 0, from the options or the card, becomes 1; with none the copy phase would start
    // no thread.
    return std::clamp<std::uint64_t>(options.workers.value_or(card.workers), 1, kMaxWorkers);
}

std::uint64_t effective_chunk(const RunOptions& options) {
    if (!options.chunk)
        return kDefaultChunk;
    return std::clamp(*options.chunk, kMinChunk, kMaxChunk);
}

// Keeps the first ten ASCII letters and digits, so "ab:12-cd" gives "ab12cd"; a short input gives
// a shorter or empty tag.
std::string tag_of(std::string_view fingerprint) {
    std::string out;
    for (char c : fingerprint) {
        if (out.size() == 10)
            break;
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            out.push_back(c);
    }
    return out;
}

std::int64_t offset_ms(const RunOptions& options) {
    return ingest::detail::seconds_to_ms(options.clock_offset_s);
}

namespace detail {

bool& run_lock_held() noexcept {
    thread_local bool held = false;
    return held;
}

void second_run_lock() {
    std::fputs("ingest run: a second run lock taken while one is held\n", stderr);
    std::abort();
}

} // namespace detail

// Reads a folder once and then answers from the cache, so files created later do not show up here;
// plan() pairs it with an lstat for that reason.
const std::unordered_map<std::string, std::vector<std::string>>& Taken::listing(const std::string& folder) {
    std::string key = folder;
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    auto [it, added] = listings.try_emplace(key);
    if (!added)
        return it->second;
    std::error_code ec;
    for (std::filesystem::directory_iterator dir(key, ec), end; !ec && dir != end; dir.increment(ec)) {
        const std::string name = dir->path().filename().string();
        // Keyed by the folded name with the real spellings kept, so "A.JPG" and "a.jpg" share one
        // entry and a caller can tell them apart.
        it->second[utf8::to_lower_full(utf8::lossy(name))].push_back(name);
    }
    return it->second;
}

std::shared_ptr<RunLocked<Taken>> ClaimRegistry::join() {
    std::lock_guard lock(mu_);
    // Held weakly: once the last run lets go of the set, the next join starts with an empty one.
    auto set = current_.lock();
    if (!set) {
        set = std::make_shared<RunLocked<Taken>>();
        current_ = set;
    }
    return set;
}

RunState::RunState(const CardInfo& card_, const RunOptions& options_, std::atomic<bool>& cancel_,
                   const EventSink& sink_, CardRecord record_, std::shared_ptr<RunLocked<Taken>> claims_)
    : tag(tag_of(card_.fingerprint)), card(card_), options(options_), cancel(cancel_), sink(sink_),
      chunk(effective_chunk(options_)), record(std::move(record_)),
      claims(claims_ ? std::move(claims_) : std::make_shared<RunLocked<Taken>>()), taken(*claims) {}

void RunState::mark_card(const platform::CardVolumes& card_volumes) {
    volumes = &card_volumes;
    struct stat st{};
    if (::stat(card.root.c_str(), &st) != 0)
        return;
    CardMark mark;
    mark.dev = static_cast<std::uint64_t>(st.st_dev);
    std::error_code ec;
    const std::string canonical = std::filesystem::canonical(card.root, ec).string();
    if (!ec)
        for (const auto& m : card_volumes.mounts())
            if (m.mount_point == canonical)
                mark.mount_point = canonical;
    card_mark = std::move(mark);
}

bool RunState::card_gone() const {
    struct stat st{};
    if (::stat(card.root.c_str(), &st) != 0)
        return true;
    // stat may answer from cached attributes for a while after a FUSE daemon died; statfs always
    // asks the file system.
    struct statfs fs{};
    if (::statfs(card.root.c_str(), &fs) != 0 &&
        (errno == ENOTCONN || errno == ENODEV || errno == EIO || errno == ENXIO))
        return true;
    if (!card_mark)
        return false;
    // After an unmount the bare mount folder can still answer stat, but from the parent file
    // system's device.
    if (static_cast<std::uint64_t>(st.st_dev) != card_mark->dev)
        return true;
    if (!card_mark->mount_point || !volumes)
        return false;
    const auto mounts = volumes->mounts();
    // An unreadable mount table proves nothing either way.
    return !mounts.empty() && std::none_of(mounts.begin(), mounts.end(), [&](const platform::MountEntry& m) {
        return m.mount_point == *card_mark->mount_point;
    });
}

} // namespace kesta::ingest::engine
