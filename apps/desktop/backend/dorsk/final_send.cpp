/*
 * Sends an album's new and edited finished photos to the service for review. The scan's candidates
 * go through in chunks: each chunk is encoded on several threads, registered, uploaded and
 * confirmed, and a photo that fails on its own is noted while the others go on. One Send object
 * gathers the results of all chunks. Only after the last chunk are the ready photos sent as a
 * round, then marked as sent in the library, and then the review is read back. An error of a
 * registration or confirmation request stops the send before any round is opened.
 */
#include "dorsk/final_send.hpp"

#include "dorsk/errors.hpp"
#include "dorsk/feature.hpp"
#include "dorsk/final_review.hpp"
#include "dorsk/refusals.hpp"
#include "dorsk/state.hpp"

#include "kesta/base/clock.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/try.hpp"
#include "kesta/cloud/dorsk_client.hpp"
#include "kesta/cloud/links.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/dorsk/store.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <set>

namespace kesta::app::dorsk {

using cloud::CloudError;
using core::dorsk_final::FinalFile;
using core::dorsk_final::FinalFileState;
using decode::web::VariantKind;

inline constexpr std::string_view kUnreadable = "không đọc được ảnh: {}";
inline constexpr std::string_view kNoHash = "chưa tính được mã nhận diện file";

// ---- Encoding ---------------------------------------------------------------------------------

std::size_t final_encoder_count(std::optional<long> processors, std::size_t chunk) {
    // Leaves two processors free, up to six encoders: 3 processors give 1, 4 give 2, 8 give 6 and
    // 16 still give 6. An unknown or non-positive count gives 2. The chunk size then caps the
    // number, so a chunk of one photo uses one thread, and an empty chunk still yields 1.
    std::size_t n = 2;
    if (processors && *processors > 0)
        n = *processors <= 3 ? 1 : static_cast<std::size_t>(std::min<long>(*processors - 2, 6));
    return std::max<std::size_t>(1, std::min(n, chunk));
}

std::vector<Encoded> encode_chunk(std::span<const std::string> paths,
                                  const std::optional<decode::Watermark>& watermark, std::size_t threads,
                                  const FinalSendSeams& seams) {
    // A send cannot be cancelled; the encoder still wants a flag to look at.
    static const std::atomic<bool> never{false};
    // Shared by the encoder threads, which append in the order they finish; each result therefore
    // carries the index of its path.
    FinalResults results;
    results.results.reserve(paths.size());
    auto encode_closure = [&](std::size_t i) {
        Encoded out = fail(std::string());
        // An exception becomes the failure of this one photo. If it left the closure, no result
        // would be stored for the index and the exception would reach the code running the thread.
        try {
            if (seams.encode) {
                out = seams.encode(paths[i], watermark);
            } else {
                constexpr VariantKind kinds[] = {VariantKind::grid, VariantKind::view};
                out = encode_variants(paths[i], kinds, watermark, never);
            }
        } catch (const std::exception& e) {
            out = fail(std::string(e.what()));
        } catch (...) {
            out = fail(std::string("unknown exception"));
        }
        // Taken only once the encoding is over, so the threads wait for each other just for the
        // append.
        std::lock_guard lock(results.mu);
        results.results.emplace_back(i, std::move(out));
    };
    each_index_on_threads(paths.size(), threads, "dorsk-final", encode_closure, seams.start);

    // Back to the order of the paths, on which the caller relies: it matches result i with photo i
    // of the chunk.
    std::stable_sort(results.results.begin(), results.results.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Encoded> out;
    out.reserve(paths.size());
    std::size_t at = 0;
    // Walks paths and sorted results together so that each path gets exactly one entry. With
    // results for 0 and 2 out of three paths, the output is result 0, "no result", result 2. A
    // second result for the same index would be skipped when the next index comes up.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        while (at < results.results.size() && results.results[at].first < i)
            ++at;
        if (at < results.results.size() && results.results[at].first == i)
            out.push_back(std::move(results.results[at++].second));
        else
            out.push_back(fail(std::string("no result"))); // never silently dropped
    }
    return out;
}

// ---- Records and errors -----------------------------------------------------------------------

std::optional<cloud::FinalPhotoInput> final_input(const FinalFile& file, std::int64_t sort_order,
                                                  const Made& made) {
    // A missing and an empty hash are treated alike: the photo cannot be registered, and the chunk
    // reports it with kNoHash.
    if (!file.hash || file.hash->empty())
        return std::nullopt;
    cloud::FinalPhotoInput in;
    in.kesta_item_id = file.item_id;
    in.quick_hash = *file.hash;
    in.file_name = file.name;
    in.sort_order = sort_order;
    in.thumbhash = made.thumbhash;
    in.variants.reserve(made.variants.size());
    // Size and digest are taken from the very bytes that are uploaded later, so the registration
    // describes exactly what follows it.
    for (const auto& v : made.variants)
        in.variants.push_back(
            cloud::VariantInput{v.kind, v.format, v.width, v.height, v.bytes.size(),
                                cloud::sha256_hex(std::as_bytes(std::span(v.bytes.data(), v.bytes.size())))});
    in.rel_dir = file.rel_dir;
    in.source_kesta_item_id = file.source_item_id;
    return in;
}

std::optional<decode::Watermark> album_watermark(const json::Value& settings) {
    // Settings that are not an object, hold no "watermark" or hold one that does not parse all
    // give none.
    const json::Value* mark = settings.is_object() ? settings.find("watermark") : nullptr;
    if (!mark)
        return std::nullopt;
    auto read = json::from_value<decode::Watermark>(*mark);
    if (!read)
        return std::nullopt;
    return std::move(*read);
}

// ---- The send ---------------------------------------------------------------------------------

namespace {

// Points into the scan's file list, which must outlive the send. The sort order is the file's
// place in the whole scan, not among the candidates.
struct Candidate {
    const FinalFile* file = nullptr;
    std::int64_t sort_order = 0;
};

// One candidate of a chunk that encoded and has its registration.
struct Entry {
    // Points into the candidate list, which is complete before the first chunk starts; growing it
    // during a send would leave this dangling.
    const Candidate* candidate = nullptr;
    Made made;
    cloud::FinalPhotoInput input;
};

using SlotMap = std::map<std::int64_t, cloud::FinalSlots>;

SlotMap slot_map(std::vector<cloud::FinalSlots> slots) {
    SlotMap out;
    for (auto& s : slots)
        out.insert_or_assign(s.kesta_item_id, std::move(s)); // a later slot replaces an earlier one
    return out;
}

struct Success {
    const Candidate* candidate = nullptr;
    std::string photo_id;
};

// Lives for one whole send, across all chunks. Failures, ready photos and already sent ones pile
// up in its public members, and send_final_with decides from them how the send ends.
class Send {
public:
    Send(cloud::DorskClient& client, std::string remote_id)
        : client_(client), remote_id_(std::move(remote_id)) {}

    // Notes the failure and returns, so the rest of the chunk goes on.
    void fail_one(const Candidate& c, std::string error, std::optional<FileErrorKind> kind = std::nullopt) {
        outcome.failed.push_back(FinalFailed{c.file->name, c.file->rel_dir, std::move(error), kind});
    }

    // One chunk to its end; a registration or confirmation error ends the whole send.
    Result<void, Failure> chunk(std::span<const Candidate> chunk,
                                const std::optional<decode::Watermark>& watermark,
                                const FinalSendSeams& seams) {
        std::vector<std::string> paths;
        paths.reserve(chunk.size());
        for (const auto& c : chunk)
            paths.push_back(c.file->path);
        const auto processors = seams.processors ? seams.processors() : online_processors();
        auto encoded = encode_chunk(paths, watermark, final_encoder_count(processors, chunk.size()), seams);

        std::vector<Entry> entries;
        entries.reserve(chunk.size());
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            // An encoding failure costs only this photo; its kind, when there is one, is
            // translated for the report beside the text.
            if (!encoded[i]) {
                const EncodeError& e = encoded[i].error();
                fail_one(chunk[i], fmt::format(fmt::runtime(kUnreadable), e.text),
                         e.kind ? file_error_kind(*e.kind) : std::nullopt);
                continue;
            }
            auto input = final_input(*chunk[i].file, chunk[i].sort_order, *encoded[i]);
            if (!input) {
                fail_one(chunk[i], std::string(kNoHash));
                continue;
            }
            // The input was built first because the encoded bytes are moved into the entry here.
            entries.push_back(Entry{&chunk[i], std::move(*encoded[i]), std::move(*input)});
        }
        encoded.clear();
        if (entries.empty())
            return {};

        // Pointers into `entries`, taken only now that it is filled; a later push_back could move
        // the elements away from under them.
        std::vector<Entry*> all;
        for (auto& e : entries)
            all.push_back(&e);
        KESTA_TRY(slots, upsert(all));
        std::vector<Success> successes;
        std::vector<Entry*> retry;
        // In this first pass a photo whose upload ticket ran out lands in `retry` instead of among
        // the failures.
        pass(all, slots, true, successes, retry);
        if (!retry.empty()) {
            // Registered once more from the bytes already made, with tickets of their own.
            for (Entry* e : retry)
                if (auto input = final_input(*e->candidate->file, e->candidate->sort_order, e->made))
                    e->input = std::move(*input);
            KESTA_TRY(again, upsert(retry));
            // Stays empty: with `first` false an expired ticket counts as an ordinary upload
            // error, so a photo is registered at most twice.
            std::vector<Entry*> no_retry;
            pass(retry, again, false, successes, no_retry);
        }
        // One confirmation for the photos of both passes.
        return confirm(successes);
    }

    Result<void, Failure> confirm(const std::vector<Success>& successes) {
        if (successes.empty())
            return {};
        std::vector<std::string> ids;
        ids.reserve(successes.size());
        for (const auto& s : successes)
            ids.push_back(s.photo_id);
        auto confirmed = client_.final_confirm(remote_id_, ids);
        if (!confirmed)
            return fail(send_err(confirmed.error()));
        // Points into the reply, which stays alive until the end of the method. If an id came
        // twice, emplace would keep the first record, whereas slot_map keeps the last.
        std::map<std::string, const cloud::FinalReady*, std::less<>> by_id;
        for (const auto& r : *confirmed)
            by_id.emplace(r.photo_id, &r);
        for (const auto& s : successes) {
            auto it = by_id.find(s.photo_id);
            if (it == by_id.end()) {
                fail_one(*s.candidate, std::string(kNotConfirmed));
                continue;
            }
            const cloud::FinalReady& r = *it->second;
            // The order of the tests decides: "ready" wins whatever else is listed, and missing
            // variants are a failure even when the status is "sent".
            if (r.status == "ready") {
                ready.push_back(s);
            } else if (!r.missing.empty()) {
                // Two missing variants of kinds "grid" and "view" in the same format F read "grid
                // F, view F".
                std::string list;
                for (const auto& m : r.missing)
                    list += (list.empty() ? "" : ", ") + m.kind + " " + m.format;
                fail_one(*s.candidate, std::string(kMissingVariants) + list);
            } else if (r.status == "sent") {
                // Not part of the coming round; the photo is only marked as sent in the library.
                already_sent.push_back(s.candidate);
            } else {
                fail_one(*s.candidate, std::string(kMissingVariants));
            }
        }
        return {};
    }

    FinalSendOutcome outcome;
    std::vector<Success> ready;
    std::vector<const Candidate*> already_sent;

private:
    // Registers the entries in one request and returns the slots keyed by the library's item id,
    // the key by which pass() finds them again. The inputs are copied because the entries keep
    // theirs for that lookup.
    Result<SlotMap, Failure> upsert(const std::vector<Entry*>& entries) {
        std::vector<cloud::FinalPhotoInput> inputs;
        inputs.reserve(entries.size());
        for (const Entry* e : entries)
            inputs.push_back(e->input);
        auto slots = client_.final_upsert(remote_id_, inputs);
        if (!slots)
            return fail(send_err(slots.error()));
        return slot_map(std::move(*slots));
    }

    // Uploads what the slots ask for and sorts the entries into failures, retries and successes.
    void pass(const std::vector<Entry*>& entries, const SlotMap& slots, bool first,
              std::vector<Success>& successes, std::vector<Entry*>& retry) {
        // Grow in step: owners[i] is the entry that tasks[i] uploads for. An entry appears once
        // per variant asked for, so several results can concern one photo.
        std::vector<cloud::UploadTask> tasks;
        std::vector<Entry*> owners;
        for (Entry* e : entries) {
            auto slot = slots.find(e->input.kesta_item_id);
            // Left for the last loop, which reports the photo as not registered.
            if (slot == slots.end())
                continue;
            for (const auto& up : slot->second.uploads) {
                // A variant the service does not ask for is passed over; an entry with nothing to
                // upload still ends as a success and goes on to the confirmation.
                if (up.state != "needed" || !up.upload)
                    continue;
                const auto& variants = e->made.variants;
                auto v = std::find_if(variants.begin(), variants.end(), [&](const MadeVariant& m) {
                    return m.kind == up.kind && m.format == up.format;
                });
                if (v == variants.end())
                    continue;
                // The task borrows the ticket from the slot map and the bytes from the entry, so
                // both must stay in place until upload_many returns.
                tasks.push_back(cloud::UploadTask{&*up.upload, std::span<const std::uint8_t>(v->bytes)});
                owners.push_back(e);
            }
        }
        std::map<const Entry*, std::string> errors;
        std::set<const Entry*> expired;
        if (!tasks.empty()) {
            const std::function<void(std::uint64_t)> no_progress = [](std::uint64_t) {};
            static const std::atomic<bool> never{false};
            auto results = client_.upload_many(tasks, &no_progress, &never);
            for (std::size_t i = 0; i < results.size() && i < owners.size(); ++i) {
                if (results[i])
                    continue;
                // try_emplace keeps the first error of a photo when several of its variants fail.
                if (first && results[i].error().is<CloudError::TicketExpired>())
                    expired.insert(owners[i]);
                else
                    errors.try_emplace(owners[i], results[i].error().display_text());
            }
        }
        // Each entry ends in exactly one group. A real upload error outranks an expired ticket: if
        // one variant failed and another expired, the photo fails and is not registered again.
        for (Entry* e : entries) {
            auto slot = slots.find(e->input.kesta_item_id);
            if (slot == slots.end())
                fail_one(*e->candidate, std::string(kNotRegistered));
            else if (auto err = errors.find(e); err != errors.end())
                fail_one(*e->candidate, err->second);
            else if (expired.contains(e))
                retry.push_back(e);
            else
                successes.push_back(Success{e->candidate, slot->second.photo_id});
        }
    }

    cloud::DorskClient& client_;
    std::string remote_id_;
};

// Lists the files to mark as sent: the ready ones except those the service held back, then the
// ones it already had. `held` only views the ids in not_ready, which must outlive the call.
std::vector<FinalFile> files_of(std::span<const Success> ready, std::span<const std::string> not_ready,
                                std::span<const Candidate* const> already_sent) {
    const std::set<std::string_view> held(not_ready.begin(), not_ready.end());
    std::vector<FinalFile> out;
    for (const auto& r : ready)
        if (!held.contains(r.photo_id))
            out.push_back(*r.candidate->file);
    for (const Candidate* c : already_sent)
        out.push_back(*c->file);
    return out;
}

} // namespace

Result<FinalSendOutcome, Failure> send_final(const DorskFeature& feature, core::Library& lib,
                                             std::int64_t album_id, const FinalSendSeams& seams) {
    // Without a client that may send, this ends before the library or the network is used for the
    // album.
    KESTA_TRY(paired, sending_client(feature));
    return send_final_with(*paired.client, lib, album_id, feature.events().final_progress, seams);
}

Result<FinalSendOutcome, Failure> send_final_with(cloud::DorskClient& client, core::Library& lib,
                                                  std::int64_t album_id,
                                                  const Event<FinalProgress>& progress_event,
                                                  const FinalSendSeams& seams) {
    KESTA_TRY(remote, album_remote(lib, album_id));
    // A review that cannot be read does not stop the send; an approved one does.
    if (auto state = client.final_get(remote.remote_id); state && state->approved_at)
        return fail(Failure::of(dorsk_codes::final_approved));
    const auto watermark = album_watermark(remote.album.settings);

    // The time is clamped so that a clock set before the epoch does not hand the scan a negative
    // value.
    auto scan = core::dorsk::dorsk_final_scan(lib, album_id, kFinalDir, std::max<std::int64_t>(0, now_ms()));
    if (!scan)
        return fail(store_err(scan.error()));
    std::vector<Candidate> candidates;
    // The index counts the skipped files too: for New, an unchanged file and Changed, the sort
    // orders are 0 and 2, which keeps each photo's place in the folder's full order.
    for (std::size_t i = 0; i < scan->files.size(); ++i) {
        const auto state = scan->files[i].state;
        if (state == FinalFileState::New || state == FinalFileState::Changed)
            candidates.push_back(Candidate{&scan->files[i], static_cast<std::int64_t>(i)});
    }
    if (candidates.empty())
        return fail(Failure::of(dorsk_codes::final_nothing));

    Send send(client, remote.remote_id);
    FinalProgress progress{album_id, 0, candidates.size()};
    for (std::size_t at = 0; at < candidates.size(); at += kFinalChunk) {
        const std::span<const Candidate> chunk(candidates.data() + at,
                                               std::min(kFinalChunk, candidates.size() - at));
        // An error here leaves at once, before anything is marked in the library, so photos of
        // earlier chunks also count as new or changed in the next scan.
        KESTA_CHECK(send.chunk(chunk, watermark, seams));
        // Counts photos dealt with, failed ones included, so the progress reaches the total even
        // when some could not be sent.
        progress.done += chunk.size();
        progress_event.emit(progress);
    }

    // No round is opened without a ready photo. Photos the service already had are then just
    // marked, and here a refusal by the library is returned, since marking is all this call did
    // for them. With failures alone, the first one becomes the error, as "name: reason".
    if (send.ready.empty()) {
        if (!send.already_sent.empty()) {
            auto files = files_of({}, {}, send.already_sent);
            if (auto marked = core::dorsk::dorsk_final_mark_sent(lib, album_id, files); !marked)
                return fail(store_err(marked.error()));
            return std::move(send.outcome);
        }
        if (!send.outcome.failed.empty()) {
            const auto& first = send.outcome.failed.front();
            return fail(Failure(first.file_name + ": " + first.error));
        }
        return std::move(send.outcome);
    }

    std::vector<std::string> ids;
    ids.reserve(send.ready.size());
    for (const auto& r : send.ready)
        ids.push_back(r.photo_id);
    // Opens one round for the ready photos of all chunks together, which is why it waits until the
    // loop is done.
    auto sent = client.final_send(remote.remote_id, std::span<const std::string>(ids), std::nullopt);
    if (!sent)
        return fail(send_err(sent.error()));

    // The round is open on the service whatever happens now: a recording the library refuses is
    // tried once more and then only logged, so the user is not told a send failed that the
    // client already has; the files stay new or changed and are registered again next time.
    const auto files = files_of(send.ready, sent->not_ready, send.already_sent);
    if (!files.empty()) {
        auto marked = core::dorsk::dorsk_final_mark_sent(lib, album_id, files);
        if (!marked)
            marked = core::dorsk::dorsk_final_mark_sent(lib, album_id, files);
        if (!marked)
            warn_final(fmt::format("dorsk: ghi ảnh hoàn thiện đã gửi: {}", marked.error().text()), album_id);
    }
    // Comes after the marking, so the client states are copied onto files already recorded as
    // sent. A failed read back is only logged and does not change the result.
    if (auto synced = sync_final(lib, client, album_id, remote.remote_id); !synced)
        warn_final(
            fmt::format("dorsk: đọc lại phần hoàn thiện sau khi gửi: {}", synced.error().display_text()),
            album_id);

    // Filled in only on this path; when photos were merely marked as already sent, the outcome is
    // returned without the service's count and round.
    send.outcome.sent = sent->sent;
    send.outcome.round = sent->round;
    return std::move(send.outcome);
}

} // namespace kesta::app::dorsk
