/*
 * Polls the service's change feed page by page into a per-album cache, then derives album news
 * from what the cache holds. A poll claims the cache's polling flag, folds each reply into the
 * album map, and stores its outcome for callers that waited on it. Cursor, pause and albums belong
 * to one server and are dropped together when another is polled. Shared state sits behind the
 * cache's mutex, which is released for the duration of a request. One news list works from the
 * sequence map a poll returns, the other from the cached final details.
 */
#include "dorsk/changes.hpp"

#include "kesta/cloud/dorsk_client.hpp"

#include <mutex>

namespace kesta::app::dorsk {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point now_of(const DorskChanges& cache) {
    return cache.now ? cache.now() : Clock::now();
}

LatestSeqs seqs_of(const DorskChanges& cache) {
    LatestSeqs out;
    for (const auto& [id, counts] : cache.albums)
        out.emplace(id, counts.latest_seq);
    return out;
}

// Errors that carry no HTTP status give none, which equals neither 400 nor 429, so run_poll hands
// them on as real failures.
std::optional<std::uint16_t> status_of(const cloud::CloudError& e) {
    if (const auto* s = e.get<cloud::CloudError::Service>())
        return s->status;
    if (const auto* d = e.get<cloud::CloudError::DriveHttp>())
        return d->status;
    return std::nullopt;
}

// The requests of one poll; `lock` is held on entry and on return, never during a request.
std::optional<cloud::CloudError> run_poll(DorskChanges& cache, std::unique_lock<std::mutex>& lock,
                                          std::string_view server, const ChangeFetch& fetch) {
    // The pause goes with the rest, so a server change polls at once even if the previous server
    // had asked for a rest.
    if (cache.server != server) {
        cache.server = std::string(server);
        cache.albums.clear();
        cache.cursor.reset();
        cache.pause_until.reset();
    } else if (cache.pause_until && now_of(cache) < *cache.pause_until) {
        // Inside the pause this counts as success without a request, and the caller gets the
        // sequences already cached.
        return std::nullopt;
    }
    cache.pause_until.reset();
    // Progress is kept after each page, so a feed with more than 50 pages is continued by the next
    // poll from the stored cursor.
    for (int made = 1; made <= kMaxChangeRequests; ++made) {
        // The fetch gets a view into this local copy, which stays valid while the lock is released
        // and the cache is open to others.
        std::optional<std::string> cursor = cache.cursor;
        // The polling flag, not the mutex, keeps a second poll out during the request; final_news
        // can read the cache meanwhile.
        lock.unlock();
        auto reply = fetch(cursor ? std::optional<std::string_view>(*cursor) : std::nullopt);
        lock.lock();
        if (!reply) {
            auto status = status_of(reply.error());
            if (status == 400) {
                // The albums stay cached. The next poll starts without a cursor and overwrites
                // their entries as the feed repeats them.
                cache.cursor.reset();
                return std::nullopt;
            }
            if (status == 429) {
                cache.pause_until = now_of(cache) + kChangePause;
                return std::nullopt;
            }
            return std::move(reply.error());
        }
        // Each entry is replaced whole, so the last page naming an album wins, and one that has
        // left the final phase loses its final details.
        for (const auto& album : reply->albums)
            cache.albums.insert_or_assign(album.id, live_counts_of(album));
        // An empty cursor in a reply does not wipe the stored one, which would send the next poll
        // back to the start of the feed.
        if (!reply->cursor.empty())
            cache.cursor = reply->cursor;
        if (!reply->more)
            break;
    }
    return std::nullopt;
}

Result<LatestSeqs, cloud::CloudError> outcome_of(const DorskChanges& cache) {
    // The stored pointer is type-erased; the cast holds because poll_changes puts nothing but a
    // CloudError there. The error is copied, so several waiters can each take it.
    if (cache.last_error)
        return fail(*static_cast<const cloud::CloudError*>(cache.last_error.get()));
    return cache.last_seqs;
}

} // namespace

// Final details depend on the phase alone: a "final" album whose reply has no final record still
// gets them, with 0 changes and no approval time.
DorskLiveCounts live_counts_of(const cloud::ChangedAlbum& album) {
    DorskLiveCounts out{album.latest_seq, album.rev, album.heart_count, album.print_count, std::nullopt};
    if (album.phase == "final")
        out.final = DorskLiveCounts::Final{album.unread, album.final ? album.final->changes : 0,
                                           album.final ? album.final->approved_at : std::nullopt,
                                           album.last_message_at, album.last_review_at};
    return out;
}

Result<LatestSeqs, cloud::CloudError> poll_changes(DorskChanges& cache, std::string_view server,
                                                   const ChangeFetch& fetch) {
    std::unique_lock lock(cache.mu);
    while (cache.polling) {
        // Waiting on the counter rather than on the flag means a waiter still notices the end of
        // this poll when another one starts before it wakes. If the finished poll was for a
        // different server, the loop goes round and waits again or takes its own turn.
        const auto seen = cache.polls_finished;
        cache.done.wait(lock, [&] { return cache.polls_finished != seen; });
        if (cache.last_server == server)
            return outcome_of(cache);
    }
    cache.polling = true;
    std::optional<cloud::CloudError> failed;
    try {
        failed = run_poll(cache, lock, server, fetch);
    } catch (...) {
        cache.polling = false;
        ++cache.polls_finished;
        cache.last_server.clear();
        cache.done.notify_all();
        throw;
    }
    cache.polling = false;
    ++cache.polls_finished;
    cache.last_server = std::string(server);
    cache.last_seqs = seqs_of(cache);
    // The error is copied here because the original is moved out to this caller below.
    cache.last_error = failed ? std::make_shared<const cloud::CloudError>(*failed) : nullptr;
    cache.done.notify_all();
    if (failed)
        return fail(std::move(*failed));
    return cache.last_seqs;
}

Result<LatestSeqs, cloud::CloudError> poll_changes(DorskChanges& cache, cloud::DorskClient& client,
                                                   std::string_view server) {
    return poll_changes(cache, server,
                        [&](std::optional<std::string_view> cursor) { return client.changes(cursor); });
}

std::vector<std::pair<const core::dorsk::DorskAlbum*, std::int64_t>>
albums_with_news(std::span<const core::dorsk::DorskAlbum> albums, const LatestSeqs& latest) {
    std::vector<std::pair<const core::dorsk::DorskAlbum*, std::int64_t>> out;
    for (const auto& entry : albums_with_news_items(albums, latest))
        out.push_back(entry);
    return out;
}

std::vector<FinalNews> final_news(std::span<const core::dorsk::DorskAlbum> albums, DorskChanges& cache) {
    // The news walker reads feed entries; only albums with final details get one.
    ChangeView view;
    {
        // The lock covers only the copying; the news walk below runs on the private view.
        std::lock_guard lock(cache.mu);
        for (const auto& [id, counts] : cache.albums) {
            if (!counts.final)
                continue;
            cloud::ChangedAlbum entry;
            entry.id = id;
            entry.unread = counts.final->unread;
            entry.last_message_at = counts.final->last_message_at;
            entry.last_review_at = counts.final->last_review_at;
            entry.final = cloud::ChangedFinal{};
            entry.final->changes = counts.final->changes;
            entry.final->approved_at = counts.final->approved_at;
            view.emplace(id, std::move(entry));
        }
    }
    std::vector<FinalNews> out;
    for (auto& news : final_news_items(albums, view))
        out.push_back(news);
    return out;
}

} // namespace kesta::app::dorsk
