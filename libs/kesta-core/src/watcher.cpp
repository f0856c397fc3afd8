/*
 * Turns raw file-system events under one folder into WatchEvents for a receiver.
 * FolderWatcher::start opens the stream and launches a thread running Impl::loop, which feeds
 * events and errors to a Debouncer. At each tick, flush releases the events whose path has been
 * quiet long enough, and handle_batch filters and translates them and sends the results. The
 * Debouncer belongs to that thread alone and needs no lock; the destructor reaches the thread
 * through the stop flag and the stream's interrupt.
 */
#include "kesta/core/watcher.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/os_error.hpp"
#include "kesta/base/path_text.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/text.hpp"

#include <algorithm>
#include <atomic>
#include <span>
#include <string_view>
#include <thread>

namespace kesta::core {
namespace {

constexpr const char* kWatcherLog = "kesta_core::watcher";
// The root marker path_components puts first for an absolute path.
constexpr std::string_view kRootMarker = "/";

} // namespace

// Rejects hidden names and CaptureOne folders at any depth below the root, then judges the last
// name by its extension. A name without a usable extension is accepted, since it may be a folder.
bool is_wanted_path(const std::filesystem::path& root, const std::filesystem::path& path) {
    const std::string root_text = root.native();
    const std::string path_text = path.native();
    // "a//b/./c" names the same file as "a/b/c".
    const auto parts = path_components(path_text);
    std::span<const std::string_view> below(parts);
    // The root's own components are not judged, so a root inside a hidden folder still works: for
    // root "/u/.pics" and path "/u/.pics/a", only "a" is checked. A path outside the root is
    // checked whole.
    if (path_within(path_text, root_text))
        below = below.subspan(path_components(root_text).size());

    // Bytes compare the same as the text decoded with replacements: "." and "~" are single bytes
    // that no replaced sequence turns into, and "CaptureOne" is plain ASCII.
    for (std::string_view part : below) {
        if (part.front() == '.' && part != "." && part != "..")
            return false;
        if (ascii_iequals(part, "CaptureOne"))
            return false;
    }
    // The path is the root itself.
    if (below.empty())
        return true;
    std::string_view name = below.back();
    if (name == ".." || name == kRootMarker)
        return true;
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return true;
    std::string_view ext = name.substr(dot + 1);
    if (!utf8::is_valid(ext))
        return true;
    return is_media_ext(ext);
}

// Maps one debounced event to zero or more WatchEvents. A rescan request overrides the event's
// kind and paths, and is not filtered.
std::vector<WatchEvent> translate_event(const std::filesystem::path& root, const FsEvent& event) {
    std::vector<WatchEvent> out;
    if (event.need_rescan) {
        out.push_back(WatchEvent::rescan());
        return out;
    }
    auto each_wanted = [&](auto make) {
        for (const auto& p : event.paths)
            if (is_wanted_path(root, p))
                out.push_back(make(p));
    };
    switch (event.kind) {
    case FsKind::Create:
        each_wanted(WatchEvent::created);
        break;
    case FsKind::Modify:
        if (event.modify == ModifyKind::Name) {
            // Each end is filtered by itself, because a rename can cross the filter: ".new" to
            // "new" is reported as created, "new" to ".new" as removed, and a rename between two
            // unwanted names not at all.
            if (event.rename == RenameMode::Both && event.paths.size() == 2) {
                const bool from_ok = is_wanted_path(root, event.paths[0]);
                const bool to_ok = is_wanted_path(root, event.paths[1]);
                if (from_ok && to_ok)
                    out.push_back(WatchEvent::moved(event.paths[0], event.paths[1]));
                else if (from_ok)
                    out.push_back(WatchEvent::removed(event.paths[0]));
                else if (to_ok)
                    out.push_back(WatchEvent::created(event.paths[1]));
            } else if (event.rename == RenameMode::From) {
                // Only the old name is known, so for this folder the file is gone.
                each_wanted(WatchEvent::removed);
            } else {
                // Arrivals whose old name is unknown, and any other rename not handled above,
                // count as new files.
                each_wanted(WatchEvent::created);
            }
        } else {
            each_wanted(WatchEvent::modified);
        }
        break;
    case FsKind::Remove:
        each_wanted(WatchEvent::removed);
        break;
    // What happened can't be told from the event, so the receiver is asked to look again.
    case FsKind::Other:
        out.push_back(WatchEvent::rescan());
        break;
    case FsKind::Access:
    case FsKind::Any:
        break;
    }
    return out;
}

// Sends a batch's events in order. If the batch holds errors, events may have been missed, so one
// rescan goes out instead, however many errors there are.
void handle_batch(const std::filesystem::path& root, const FsBatch& batch, const WatchSender& sender) {
    if (!batch.errors.empty()) {
        for (const auto& e : batch.errors)
            log::warn(kWatcherLog, "watcher: {}", e);
        (void)sender.send(WatchEvent::rescan());
        return;
    }
    for (const auto& event : batch.events)
        for (auto& w : translate_event(root, event))
            (void)sender.send(std::move(w)); // a receiver that is gone drops the event
}

// --- Debouncer ---------------------------------------------------------------------------------

void Debouncer::push(FsEvent event, const std::string& key, std::uint32_t cookie, Instant now) {
    // Appends an event and restarts its path's quiet time. The two maps store positions in held_,
    // so entries must not be erased or reordered between flushes; a cancelled event is only marked
    // as not live.
    held_.push_back(Held{std::move(event), key, cookie, true});
    by_key_[key].push_back(held_.size() - 1);
    // Zero means that there is no other half to wait for.
    if (cookie != 0)
        by_cookie_[cookie] = held_.size() - 1;
    quiet_since_[key] = now;
}

// An index can be stale in by_key_: the event may have been cancelled, or a completed rename may
// have moved it to its new path's key. Both are checked here.
std::vector<std::size_t> Debouncer::live_for(const std::string& key) const {
    std::vector<std::size_t> out;
    if (auto it = by_key_.find(key); it != by_key_.end())
        for (std::size_t i : it->second)
            if (held_[i].live && held_[i].key == key)
                out.push_back(i);
    return out;
}

// Folds a raw event into those already held for its path, or holds it as a new one. Either way the
// path's quiet time restarts, so a file that is still being written stays held.
void Debouncer::add(const platform::RawEvent& raw, Instant now) {
    using platform::RawKind;
    const std::string key = raw.path.native();
    auto is_plain_modify = [](const FsEvent& e) {
        return e.kind == FsKind::Modify && e.modify != ModifyKind::Name;
    };
    // The path's held events from the Create that started them, when only modifications followed
    // it; empty otherwise.
    auto created_run = [&]() -> std::vector<std::size_t> {
        auto live = live_for(key);
        // Walks back from the newest event. A rename or removal ends the search, since a Create
        // before it belongs to an earlier stage of the path.
        for (std::size_t n = live.size(); n-- > 0;) {
            const FsEvent& e = held_[live[n]].event;
            if (e.kind == FsKind::Create)
                return {live.begin() + static_cast<std::ptrdiff_t>(n), live.end()};
            if (!is_plain_modify(e))
                break;
        }
        return {};
    };

    switch (raw.kind) {
    case RawKind::Rescan: {
        FsEvent e;
        e.kind = FsKind::Other;
        e.need_rescan = true;
        e.paths = {raw.path};
        // The empty key makes flush release this at the next tick, without a quiet period.
        push(std::move(e), std::string(), 0, now);
        return;
    }
    case RawKind::Create:
        push(FsEvent{FsKind::Create, ModifyKind::Any, RenameMode::Any, {raw.path}, false}, key, 0, now);
        return;
    case RawKind::Modify:
    case RawKind::Attrib: {
        const ModifyKind mk = raw.kind == RawKind::Modify ? ModifyKind::Data : ModifyKind::Metadata;
        auto live = live_for(key);
        if (!live.empty()) {
            // Only the newest held event is compared: Data, Data, Metadata holds two events, and
            // another Data after them makes a third. After a held Create, both kinds are absorbed.
            const FsEvent& last = held_[live.back()].event;
            // A file still being created, or changed the same way again: the held event says it.
            if ((is_plain_modify(last) && last.modify == mk) || !created_run().empty()) {
                quiet_since_[key] = now;
                return;
            }
        }
        push(FsEvent{FsKind::Modify, mk, RenameMode::Any, {raw.path}, false}, key, 0, now);
        return;
    }
    case RawKind::Delete: {
        // Only the run from the Create onwards is cancelled. With Remove, Create, Delete on one
        // path, the first Remove stays held and is still reported.
        auto run = created_run();
        if (!run.empty()) {
            // Created and removed again before anyone was told: nothing happened.
            for (std::size_t i : run)
                held_[i].live = false;
            quiet_since_[key] = now;
            return;
        }
        push(FsEvent{FsKind::Remove, ModifyKind::Any, RenameMode::Any, {raw.path}, false}, key, 0, now);
        return;
    }
    case RawKind::MovedFrom:
        // Held under its cookie until the matching MovedTo arrives. If the quiet time ends first,
        // it is released alone and reported as a removal.
        push(FsEvent{FsKind::Modify, ModifyKind::Name, RenameMode::From, {raw.path}, false}, key, raw.cookie,
             now);
        return;
    case RawKind::MovedTo: {
        // A missing or zero cookie match means that the old name is unknown, for instance when the
        // file came from outside the watched tree; the move is then held as an arrival.
        if (auto it = by_cookie_.find(raw.cookie); raw.cookie != 0 && it != by_cookie_.end()) {
            Held& h = held_[it->second];
            by_cookie_.erase(it);
            if (h.live && h.cookie == raw.cookie) {
                // The other half: one rename, old path then new, counted quiet from the new name.
                h.cookie = 0;
                h.event.rename = RenameMode::Both;
                h.event.paths.push_back(raw.path);
                h.key = key;
                // The entry keeps its place in held_, so its position is worked out from its
                // address. The old key's list still names it, which live_for filters out.
                by_key_[key].push_back(static_cast<std::size_t>(&h - held_.data()));
                quiet_since_[key] = now;
                return;
            }
        }
        push(FsEvent{FsKind::Modify, ModifyKind::Name, RenameMode::To, {raw.path}, false}, key, 0, now);
        return;
    }
    }
}

void Debouncer::add_error(std::string message) {
    errors_.push_back(std::move(message));
}

// Releases what is due at `now` and keeps the rest. Errors go first, in a batch of their own,
// because handle_batch skips the events of a batch that has errors.
std::vector<FsBatch> Debouncer::flush(Instant now) {
    std::vector<FsBatch> out;
    if (!errors_.empty()) {
        FsBatch b;
        b.errors = std::move(errors_);
        errors_.clear();
        out.push_back(std::move(b));
    }
    FsBatch events;
    std::vector<Held> kept;
    for (auto& h : held_) {
        if (!h.live)
            continue;
        bool due = h.key.empty();
        if (!due) {
            auto q = quiet_since_.find(h.key);
            // Events of one path share one clock, so they come due together. A key without a clock
            // counts as due, so its event can't stay held for good.
            due = q == quiet_since_.end() || now - q->second >= timeout_;
        }
        if (due)
            events.events.push_back(std::move(h.event));
        else
            kept.push_back(std::move(h));
    }
    // Positions have shifted, so both maps are rebuilt from the kept events. A rename half that
    // was released loses its cookie entry here, and a late MovedTo becomes an arrival.
    held_ = std::move(kept);
    by_key_.clear();
    by_cookie_.clear();
    // Clocks of paths with nothing held are dropped, or the map would grow with every path ever
    // seen.
    std::unordered_map<std::string, Instant> still_quiet;
    for (std::size_t i = 0; i < held_.size(); ++i) {
        by_key_[held_[i].key].push_back(i);
        if (held_[i].cookie != 0)
            by_cookie_[held_[i].cookie] = i;
        if (auto q = quiet_since_.find(held_[i].key); q != quiet_since_.end())
            still_quiet.insert(*q);
    }
    quiet_since_ = std::move(still_quiet);
    if (!events.events.empty())
        out.push_back(std::move(events));
    return out;
}

// Cancelled events stay in held_ until the next flush, so its size alone can't answer this.
bool Debouncer::empty() const {
    return errors_.empty() && std::none_of(held_.begin(), held_.end(), [](const Held& h) { return h.live; });
}

// --- FolderWatcher -----------------------------------------------------------------------------

struct FolderWatcher::Impl {
    platform::FileEventStream stream;
    std::filesystem::path root; // as the caller gave it: the root of is_wanted_path
    WatchSender sender;
    // Set by the destructor with release order and read by the loop with acquire order.
    std::atomic<bool> stop{false};
    std::thread thread;

    // The thread is not started here: start does that once the Impl has its final address.
    Impl(platform::FileEventStream s, std::filesystem::path r, WatchSender tx)
        : stream(std::move(s)), root(std::move(r)), sender(std::move(tx)) {}

    // Runs on the watcher's thread until stop is set. Events still held at that point are not
    // sent.
    void loop() {
        Debouncer debouncer;
        auto next_tick = std::chrono::steady_clock::now() + Debouncer::kTick;
        while (!stop.load(std::memory_order_acquire)) {
            auto now = std::chrono::steady_clock::now();
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - now);
            // Waits no longer than the next tick, so held events come due even when nothing new
            // arrives. A tick already past gives a negative wait, raised to 0.
            auto raw = stream.wait(std::max(wait, std::chrono::milliseconds(0)));
            // Read again because the wait may have taken most of a tick; the quiet time must count
            // from the arrival of the events.
            now = std::chrono::steady_clock::now();
            for (const auto& e : raw.events)
                debouncer.add(e, now);
            for (auto& e : raw.errors)
                debouncer.add_error(std::move(e));
            if (now < next_tick)
                continue;
            // Counted from now, not from the missed tick, so a slow batch is not followed by a
            // burst of catch-up ticks.
            next_tick = now + Debouncer::kTick;
            for (const auto& batch : debouncer.flush(now))
                handle_batch(root, batch, sender);
        }
    }
};

Result<FolderWatcher, CoreError> FolderWatcher::start(const std::filesystem::path& folder,
                                                      WatchSender sender) {
    return start(folder, std::move(sender), platform::FileEventStream::Options{});
}

// Opens the stream and adds the watch on the caller's thread, so their failures, like a failure to
// start the thread, come back as a WatchError.
Result<FolderWatcher, CoreError> FolderWatcher::start(const std::filesystem::path& folder, WatchSender sender,
                                                      platform::FileEventStream::Options options) {
    auto stream = platform::FileEventStream::open(options);
    if (!stream)
        return fail(CoreError(WatchError{os_error_text(stream.error())}));
    if (auto w = stream->watch_recursive(folder); !w)
        return fail(CoreError(WatchError{w.error()}));
    // On the heap because the thread keeps a plain pointer to it: the FolderWatcher may be moved
    // while the Impl stays where it is.
    auto impl = std::make_unique<Impl>(std::move(*stream), folder, std::move(sender));
    try {
        impl->thread = std::thread([p = impl.get()] { p->loop(); });
    } catch (const std::system_error& e) {
        return fail(CoreError(WatchError{e.what()}));
    }
    return FolderWatcher(std::move(impl));
}

FolderWatcher::FolderWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FolderWatcher::FolderWatcher(FolderWatcher&&) noexcept = default;
FolderWatcher& FolderWatcher::operator=(FolderWatcher&& o) noexcept {
    if (this != &o) {
        // Takes over the old Impl, so its thread is stopped and joined when `gone` is destroyed at
        // the end of this block. Plain assignment to impl_ would destroy a std::thread that is
        // still joinable, which ends the program.
        FolderWatcher gone(std::move(*this));
        impl_ = std::move(o.impl_);
    }
    return *this;
}

FolderWatcher::~FolderWatcher() {
    // Moved from: the thread now belongs to another FolderWatcher.
    if (!impl_)
        return;
    // Set before the interrupt, so that the loop finds it when the wait returns. The join must
    // finish before impl_ is freed, since the thread uses the stream, root and sender in it.
    impl_->stop.store(true, std::memory_order_release);
    impl_->stream.interrupt();
    if (impl_->thread.joinable())
        impl_->thread.join();
}

} // namespace kesta::core
