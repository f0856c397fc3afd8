#pragma once
// The card store: one pretty-printed JSON record per card under "<store>/cards", saying which
// card files were copied where and verified, and the card's copy runs. Every load reads the file
// anew; a damaged record is set aside as "<name>.json.bad", never deleted.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kesta/base/json.hpp>
#include <kesta/base/result.hpp>
#include <kesta/ingest/card.hpp>
#include <kesta/ingest/error.hpp>

namespace kesta::ingest::store {

using error::IoError;

struct FileRecord {
    std::uint64_t size = 0;
    std::int64_t mtime_ms = 0;
    std::string hash;
    std::vector<std::string> dests;
    std::vector<bool> verified; // parallel to dests: read back and matched
    std::int64_t at_ms = 0;
    // Parallel to dests: read back, whether it matched or not. Empty in records written before
    // copies said so, where `verified` keeps its old meaning (empty: every copy verified).
    std::vector<bool> read_back = {};
    friend bool operator==(const FileRecord&, const FileRecord&) = default;
};

// What a record knows of one copy.
enum class CopyState : std::uint8_t { NotReadBack, Verified, Mismatch };
CopyState copy_state(const FileRecord& record, std::size_t i);
// Sets copy i's state, both lists written out to the length of dests first, so that a record of
// the old form keeps what it said of the other copies.
void set_copy_state(FileRecord& record, std::size_t i, CopyState state);

struct RunLog {
    std::int64_t started_ms = 0;
    std::int64_t finished_ms = 0;
    std::string show;
    std::uint64_t copied = 0;
    std::uint64_t skipped = 0;
    std::uint64_t errors = 0;
    std::vector<std::string> reports;
    friend bool operator==(const RunLog&, const RunLog&) = default;
};

struct CardRecord {
    std::string fingerprint; // as the card scan gives it, unfiltered
    std::string label;
    std::vector<std::string> cameras;
    std::int64_t first_seen_ms = 0;
    std::map<std::string, FileRecord> files; // by the card file's rel
    std::vector<RunLog> runs;                // oldest first
    friend bool operator==(const CardRecord&, const CardRecord&) = default;
};

// Ordered: a later state is a better one.
enum class CardState : std::uint8_t { New = 0, Partial = 1, OneCopy = 2, Safe = 3 };

struct CardStatus {
    CardState state = CardState::New;
    std::uint64_t total = 0;
    std::uint64_t copied = 0;
    std::uint64_t safe = 0;
    std::uint64_t missing_bytes = 0;
    std::uint64_t dest_offline = 0;
    // Not safe, in at least two places, no copy known wrong, but not read back: copy again with
    // read-back on to confirm them.
    std::uint64_t unread = 0;
    // Not safe, and a copy that is there was read back and did not match the card (or could not be
    // read): copy again with read-back on to replace it.
    std::uint64_t mismatched = 0;
    std::optional<std::int64_t> last_ingest_ms;
    std::optional<std::string> last_show;
    friend bool operator==(const CardStatus&, const CardStatus&) = default;
};

// The parent folders are created, then the bytes replace the file through an unpredictably named
// sibling that is synced and renamed (write_file_atomic): nothing is left behind on failure and
// the old file stays whole. The one writer of the ingest's small files.
Result<void, IoError> write_atomic(const std::filesystem::path& path, std::string_view bytes);

// The record as its file holds it: strict (a field given twice, a missing one, a wrong type or
// range, text after the object fail), unknown keys skipped.
Result<CardRecord, json::Error> parse_record(std::string_view text);
// The file's form: two-space pretty JSON, every field, files in byte order of their keys.
Result<std::string, json::Error> record_text(const CardRecord& record);

class Store {
public:
    // How a record's bytes reach its file; tests put a recording layer in front of `write_atomic`.
    using Writer = std::function<Result<void, IoError>(const std::filesystem::path&, std::string_view)>;

    // `folder` is the "ingest" folder of the data folder.
    explicit Store(std::filesystem::path folder, Writer writer = {});

    const std::filesystem::path& folder() const { return folder_; }
    // "<folder>/cards/<fingerprint's ASCII letters and digits>.json", so one path component.
    std::filesystem::path path_of(std::string_view fingerprint) const;

    // Never fails: an unreadable file gives a fresh record and is left alone; a damaged one is
    // moved to "<name>.json.bad" (replacing an older one) and gives a fresh record. A fresh
    // record reaches the disk only at the next save.
    CardRecord load(const card::CardInfo& card) const;
    // Saves of one card never overlap, whoever calls; saves of different cards do not wait for
    // each other. Copies of a Store share these locks.
    Result<void, IoError> save(const CardRecord& record) const;

private:
    struct Locks;
    std::filesystem::path folder_;
    std::shared_ptr<Locks> locks_;
    Writer writer_;
};

// The card against its record. Never fails: one stat (links followed) per recorded copy; a copy
// that is missing below a media root counts as offline when its volume is not mounted.
CardStatus card_status(const card::CardInfo& card, const CardRecord& record);
CardStatus card_status(const card::CardInfo& card, const CardRecord& record,
                       const platform::CardVolumes& volumes);

} // namespace kesta::ingest::store

template <>
struct kesta::json::Record<kesta::ingest::store::FileRecord> {
    using F = kesta::ingest::store::FileRecord;
    static constexpr std::string_view name = "FileRecord";
    static constexpr auto fields = StaticList{
        req("size", &F::size),   req("mtimeMs", &F::mtime_ms),   req("hash", &F::hash),
        req("dests", &F::dests), dflt("verified", &F::verified), dflt("readBack", &F::read_back),
        req("atMs", &F::at_ms),
    };
};

template <>
struct kesta::json::Record<kesta::ingest::store::RunLog> {
    using R = kesta::ingest::store::RunLog;
    static constexpr std::string_view name = "RunLog";
    static constexpr auto fields = StaticList{
        req("startedMs", &R::started_ms), req("finishedMs", &R::finished_ms), req("show", &R::show),
        req("copied", &R::copied),        req("skipped", &R::skipped),        req("errors", &R::errors),
        req("reports", &R::reports),
    };
};

template <>
struct kesta::json::Record<kesta::ingest::store::CardRecord> {
    using C = kesta::ingest::store::CardRecord;
    static constexpr std::string_view name = "CardRecord";
    static constexpr auto fields = StaticList{
        req("fingerprint", &C::fingerprint),   req("label", &C::label), dflt("cameras", &C::cameras),
        req("firstSeenMs", &C::first_seen_ms), req("files", &C::files), dflt("runs", &C::runs),
    };
};

template <>
struct kesta::json::Enum<kesta::ingest::store::CardState> {
    using S = kesta::ingest::store::CardState;
    static constexpr std::string_view name = "CardState";
    static constexpr auto variants =
        names<S>({{S::New, "new"}, {S::Partial, "partial"}, {S::OneCopy, "oneCopy"}, {S::Safe, "safe"}});
};

// The form a card's status takes when the application reports the card; nulls when no run.
template <>
struct kesta::json::Record<kesta::ingest::store::CardStatus> {
    using S = kesta::ingest::store::CardStatus;
    static constexpr std::string_view name = "CardStatus";
    static constexpr auto fields = StaticList{
        req("state", &S::state),
        req("total", &S::total),
        req("copied", &S::copied),
        req("safe", &S::safe),
        req("missingBytes", &S::missing_bytes),
        req("destOffline", &S::dest_offline),
        req("unread", &S::unread),
        req("mismatched", &S::mismatched),
        opt("lastIngestMs", &S::last_ingest_ms),
        opt("lastShow", &S::last_show),
    };
};
