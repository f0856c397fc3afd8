#pragma once
// The Dorsk workflow's state, and access to the service for commands, jobs and threads: the shared
// client with the paired account, the name this computer pairs under, and the studio-name refresh.
#include "road/refusal.hpp"

#include "kesta/base/result.hpp"
#include "kesta/base/secret_string.hpp"
#include "kesta/cloud/dorsk_client.hpp"
#include "kesta/dorsk/dorsk.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

namespace kesta::cloud {
class AccessCodes;
} // namespace kesta::cloud

namespace kesta::app {

// What the Dorsk change feed last said of one album: its counts, and the final-review details
// only while the album is in the final phase.
struct DorskLiveCounts {
    struct Final {
        std::int64_t unread = 0;
        std::int64_t changes = 0;
        std::optional<std::int64_t> approved_at;
        std::optional<std::int64_t> last_message_at;
        std::optional<std::int64_t> last_review_at;
        friend bool operator==(const Final&, const Final&) = default;
    };
    std::int64_t latest_seq = 0;
    std::int64_t rev = 0;
    std::int64_t hearts = 0;
    std::int64_t prints = 0;
    std::optional<Final> final;
    friend bool operator==(const DorskLiveCounts&, const DorskLiveCounts&) = default;
};

// The change-feed cache of one run. `mu` is held only to read or change the fields, never during
// a request: one poll runs at a time (`polling`), and callers that come meanwhile wait on `done`
// for its result. The poll itself lives in dorsk/changes.cpp.
struct DorskChanges {
    std::mutex mu;
    std::condition_variable done;
    std::string server;
    std::optional<std::string> cursor;
    std::optional<std::chrono::steady_clock::time_point> pause_until;
    std::map<std::string, DorskLiveCounts, std::less<>> albums;

    bool polling = false;
    std::uint64_t polls_finished = 0;
    // The outcome of the last finished poll, for the callers that waited on it: the server it
    // polled, and the album → latest seq copy, or its error (a cloud::CloudError, which this
    // level does not know).
    std::string last_server;
    std::map<std::string, std::int64_t, std::less<>> last_seqs;
    std::shared_ptr<const void> last_error;

    // The monotonic clock of the pause; empty: steady_clock.
    std::function<std::chrono::steady_clock::time_point()> now;
};

// The last summary of new rounds made for each album (by remote id) with the two sequence numbers
// it was made for: the album's last fetched seq and the feed's newest. `mu` is never held during
// a request; two checks at once may both ask, the later store wins.
struct DorskSummaries {
    struct Entry {
        std::int64_t last_seq = 0;
        std::int64_t newest_seq = 0;
        core::dorsk::DorskSubmissionSummary summary;
    };
    std::mutex mu;
    std::map<std::string, Entry, std::less<>> by_album;
};

// The Dorsk workflow: the album job that runs now, the one client of the service and the star
// queue. Each field has its own mutex, held only to read or change the field (and, for the client,
// to build it, which sends nothing, and for the star fields, to start their thread); no code holds
// two, and none is held across a request or a database call. The composition builds it and hands
// it to the feature; the star finder's queue is the rating edit's (desktop/dorsk_stars.hpp).
struct Dorsk {
    struct Job {
        std::int64_t album_id = 0;
        std::shared_ptr<std::atomic<bool>> cancel;
        // Set (under job_mu) by dorsk_cancel: the studio stopped it, which its album keeps once the
        // job has ended. An exit or a library switch raises `cancel` alone.
        bool by_studio = false;
    };
    std::mutex job_mu;
    std::optional<Job> job;
    // Told (under job_mu) whenever the slot empties, for those waiting to start the next job.
    std::condition_variable_any job_ended;
    // Jobs dorsk_cancel has stopped (under job_mu): a resume asked before one of them does not take
    // up again what the studio stopped.
    std::uint64_t cancelled_jobs = 0;

    // True while a finished-photo send runs; taken and given back only through SendingClaim
    // (dorsk/final_review.hpp), so at most one send runs in the process.
    std::atomic<bool> sending{false};

    std::mutex client_mu;
    std::shared_ptr<cloud::DorskClient> shared_client;
    // How the client is built on first use; empty: the keychain item and the product's
    // configuration (tests hand in a store and a configuration of their own).
    std::function<std::shared_ptr<cloud::DorskClient>()> make_client;

    // Whole seconds since the epoch at which the last studio-name refresh started; 0 at start.
    std::atomic<std::uint64_t> last_name_refresh{0};
    // The clock of that rule, whole seconds since the epoch; empty: the system's.
    std::function<std::int64_t()> now_seconds;

    // "{library key}|{address}" of every legacy address rewrite done (or running) in this run.
    std::mutex legacy_mu;
    std::set<std::string> legacy_done;

    // Album access codes read from or written to the keychain in this run, by code key; none
    // marks an album known to have no code. Never emptied; the mutex is never held during a
    // keychain call.
    std::mutex codes_mu;
    std::map<std::string, std::optional<SecretString>, std::less<>> codes;
    // Where the codes are kept; empty: the system's keychain (tests hand in a store of their own).
    std::shared_ptr<const cloud::AccessCodes> access_codes;

    // Star sync. The stars the "dorsk-stars" sender has still to take, by album remote id and then
    // item id (a later value replaces a queued one), and whether a sender runs; both under `stars_mu`,
    // which no request is made under. Never saved: what is queued at exit is lost.
    std::mutex stars_mu;
    std::map<std::string, std::map<std::int64_t, std::int64_t>, std::less<>> pending_stars;
    bool stars_running = false;
    // The sender's gather wait, false when a stop was asked; empty: sleep_unless_stopped (tests
    // hand in one they drive).
    std::function<bool(std::stop_token, std::chrono::milliseconds)> stars_sleep;
    // The change feed's cache (its own lock; see DorskChanges).
    DorskChanges changes;
    // Summaries of new rounds for dorsk_check_new (their own lock; see DorskSummaries).
    DorskSummaries summaries;

    // The shared client, built once; threads that ask at the same time get the same one.
    std::shared_ptr<cloud::DorskClient> client();
    // The album id of the running job.
    std::optional<std::int64_t> busy_album();
};

} // namespace kesta::app

namespace kesta::app::dorsk {

class DorskFeature;

inline constexpr std::string_view kLogTarget = "zelvik_kesta_lib::dorsk";

struct Paired {
    std::shared_ptr<cloud::DorskClient> client;
    cloud::PairedAccount account;
};

// The client with the account as read, after a server move noted by the client has been followed
// in the current library; dorsk_not_paired without a pairing, the display text when it cannot be
// read.
Result<Paired, Failure> paired_client(const DorskFeature& feature);
// The form the upload paths call; the same as paired_client.
Result<Paired, Failure> sending_client(const DorskFeature& feature);

// "Zelvik Ateln – {HOST}", untrimmed, or the machine's host name when HOST is not set; "Zelvik
// Ateln" when the value is blank. `host_name` stands in for gethostname() in tests.
std::string default_device_name(const std::function<std::optional<std::string>()>& host_name = {});

// At most once a minute of the state's clock: a "dorsk-me" thread of the Dorsk feature asks the
// service for the studio and emits "dorsk-account-changed" when its name differs from `shown`.
// Never fails.
// Answers whether a thread was started.
bool refresh_studio_name(DorskFeature& feature, std::string_view shown);

} // namespace kesta::app::dorsk
