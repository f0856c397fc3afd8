/*
 * Takes encoded variants to the service and writes each photo's outcome to the library. Both
 * passes run on with_upload_threads, where the caller's thread produces batches and upload threads
 * push each one through upload_batch: register, send, retry expired tickets once, confirm. The
 * first pass fills its batches from the encoder channel and opens each confirmed photo in the
 * Pass2Queue; the second pass takes only opened photos from there. The threads share atomic
 * counters and mutex-guarded sets. A photo's first-pass record must be stored before it is opened,
 * and the second pass reports its end only after begin or drop has decided its phase.
 */
#include "dorsk/upload_passes.hpp"

#include "dorsk/errors.hpp"
#include "dorsk/refusals.hpp"

#include "kesta/base/json.hpp"
#include "kesta/base/pool.hpp"
#include "kesta/base/sha256.hpp"
#include "kesta/cloud/dorsk_client.hpp"
#include "kesta/cloud/dorsk_upload.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/dorsk/store.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>

namespace kesta::app::dorsk {

using core::dorsk::DorskPhoto;

namespace {

void put_state(core::Library& lib, std::int64_t photo_id, std::string_view state,
               std::optional<std::string_view> error = std::nullopt,
               std::optional<std::string_view> remote_id = std::nullopt,
               std::optional<std::string_view> variants = std::nullopt) {
    (void)core::dorsk::dorsk_set_photo_state(lib, photo_id, state, error, remote_id, variants);
}

// The counters are loaded one after another while upload threads may still change them, so a
// report can mix values from slightly different moments. The estimate is filled in only on
// request; the first "zoom" report and the "done" report go without one.
JobProgress pass_progress(std::int64_t album, std::string_view phase, const PassCounters& c,
                          std::uint64_t total, bool with_eta) {
    JobProgress p;
    p.album_local_id = album;
    p.phase = std::string(phase);
    p.done = c.done.load();
    p.failed = c.failed.load();
    p.total = total;
    p.bytes_sent = c.bytes_sent.load();
    p.bytes_total = c.bytes_total.load();
    if (with_eta)
        p.eta_sec = eta_seconds(c, total, std::chrono::steady_clock::now());
    return p;
}

struct UploadThreadArg {
    std::string name;
    std::function<void()> body;
};

// Takes ownership of the argument first, so it is freed when the body returns. The starter must
// not touch it once the thread exists.
void* upload_thread_entry(void* raw) {
    std::unique_ptr<UploadThreadArg> arg(static_cast<UploadThreadArg*>(raw));
    set_thread_name(arg->name);
    arg->body();
    return nullptr;
}

} // namespace

// Pace comes from photos done since the start, while failed ones only shorten what is left. With
// total 100, done 20, failed 5, done_at_start 0 and 40 s elapsed, a photo costs 2 s, 75 are left,
// and the result is 150.
std::optional<std::uint64_t> eta_seconds(const PassCounters& c, std::uint64_t total,
                                         std::chrono::steady_clock::time_point now) {
    const std::uint64_t done = c.done.load();
    const std::uint64_t failed = c.failed.load();
    const double elapsed = std::chrono::duration<double>(now - c.started).count();
    // Also keeps the unsigned subtraction below from wrapping and the division from meeting zero.
    if (done <= c.done_at_start || elapsed <= 1.0)
        return std::nullopt;
    const std::uint64_t finished = done + failed;
    // More photos finished than the total gives zero left instead of a wrapped, huge count.
    const std::uint64_t left = total > finished ? total - finished : 0;
    const double per_photo = elapsed / static_cast<double>(done - c.done_at_start);
    return static_cast<std::uint64_t>(std::llround(per_photo * static_cast<double>(left)));
}

// ---- One batch --------------------------------------------------------------------------------

std::optional<cloud::PhotoInput> photo_input(const WorkItem& item) {
    const auto& [photo, made] = item;
    if (!photo.item_id)
        return std::nullopt;
    cloud::PhotoInput in;
    in.kesta_item_id = *photo.item_id;
    in.quick_hash = photo.quick_hash;
    in.file_name = photo.file_name;
    in.sort_order = photo.sort_order;
    in.thumbhash = made.thumbhash;
    // Size and hash are computed from the very bytes that upload_batch later sends, so what is
    // announced and what is uploaded describe the same data.
    for (const auto& v : made.variants)
        in.variants.push_back({v.kind, v.format, v.width, v.height, v.bytes.size(),
                               sha256_hex(std::as_bytes(std::span(v.bytes)))});
    return in;
}

Result<std::map<std::int64_t, cloud::PhotoSlots>, cloud::CloudError>
upsert_slots(cloud::DorskClient& client, std::string_view remote_album,
             std::span<const std::pair<std::size_t, cloud::PhotoInput>> inputs,
             const std::atomic<bool>* cancel) {
    std::vector<cloud::PhotoInput> photos;
    photos.reserve(inputs.size());
    for (const auto& [_, in] : inputs)
        photos.push_back(in);
    auto slots = client.upsert_photos(remote_album, photos, cancel);
    if (!slots)
        return fail(std::move(slots.error()));
    std::map<std::int64_t, cloud::PhotoSlots> out;
    // The first slot entry wins if an item id comes back twice. An item the service leaves out has
    // no entry here, which upload_batch turns into a per-photo failure.
    for (auto& s : *slots)
        out.try_emplace(s.kesta_item_id, std::move(s));
    return out;
}

// Stored entries that match no new variant keep their place, and new ones go to the end. A record
// holding "grid" and "view" plus one new "zoom" variant becomes three entries; merging the same
// zoom again drops the old one first, so it stays at three.
std::string merged_variants(const std::optional<std::string>& stored,
                            std::span<const cloud::VariantInput> variants) {
    json::Array entries;
    if (stored)
        if (auto parsed = json::parse_value(*stored); parsed && parsed->is_array())
            entries = *parsed->as_array();
    auto text_is = [](const json::Object& o, std::string_view key, std::string_view want) {
        auto it = o.find(key);
        return it != o.end() && it->second.as_string() && *it->second.as_string() == want;
    };
    for (const auto& v : variants) {
        // An entry that is not an object, or whose kind or format is absent or not text, never
        // matches and is therefore kept as it was.
        std::erase_if(entries, [&](const json::Value& e) {
            const auto* o = e.as_object();
            return o && text_is(*o, "kind", v.kind) && text_is(*o, "format", v.format);
        });
        // "uploaded" can be written as true without a check because upload_batch merges only after
        // the service has called the photo "ready". That covers every announced variant, including
        // those the service did not ask for again.
        entries.emplace_back(json::Object{{"bytes", json::Value(v.bytes)},
                                          {"format", json::Value(v.format)},
                                          {"height", json::Value(v.height)},
                                          {"kind", json::Value(v.kind)},
                                          {"sha256", json::Value(v.sha256)},
                                          {"uploaded", json::Value(true)},
                                          {"width", json::Value(v.width)}});
    }
    return json::write_value(json::Value(std::move(entries)));
}

namespace {

using Kept = std::vector<std::pair<std::size_t, cloud::PhotoInput>>;

struct Uploaded {
    std::size_t kept = 0; // index into the kept inputs
    std::string remote_id;
};

// Lists the absent variants as "kind format" pairs joined by commas behind the fixed prefix; an
// empty list leaves the prefix alone.
std::string missing_text(const cloud::PhotoReady& ready) {
    std::string out(kMissingVariants);
    for (std::size_t i = 0; i < ready.missing.size(); ++i) {
        if (i)
            out += ", ";
        out += ready.missing[i].kind + " " + ready.missing[i].format;
    }
    return out;
}

} // namespace

// On success each item lands in exactly one of ready or failed, which lets callers move every
// photo out of its interim state. On an error the outcome collected so far is discarded, including
// per-photo failures already found, so callers must then settle the whole batch themselves.
Result<UploadOutcome, cloud::CloudError>
upload_batch(cloud::DorskClient& client, std::string_view remote_album, std::span<const WorkItem> items,
             const GroupMap& groups, PassCounters& counters, const std::function<void()>& on_bytes,
             const std::atomic<bool>& cancel) {
    UploadOutcome outcome;
    Kept kept;
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto in = photo_input(items[i]);
        if (!in) {
            outcome.failed.push_back({items[i].first, std::string(kItemGone), RefusalCode::not_found});
            continue;
        }
        // An item without a group entry is announced with scene and group_key unset, as is every
        // item of the second pass, whose map is empty.
        if (auto g = groups.find(in->kesta_item_id); g != groups.end()) {
            in->scene = g->second.scene;
            in->group_key = g->second.group_key;
        }
        // Each kept input carries its index into items, since skipped photos shift positions. If
        // item 1 of three is gone, kept[0] points to item 0 and kept[1] to item 2.
        kept.emplace_back(i, std::move(*in));
    }
    // A batch whose items are all gone announces nothing.
    if (kept.empty())
        return outcome;

    auto slots = upsert_slots(client, remote_album, kept, &cancel);
    if (!slots)
        return fail(std::move(slots.error()));

    // Holds the indexes into kept that this attempt handles, at first all of them. Continuing the
    // example, if only item 2's ticket expires, the second attempt has current = {1}: position 0
    // leads to kept[1], which leads to item 2.
    std::vector<std::size_t> current(kept.size());
    for (std::size_t k = 0; k < kept.size(); ++k)
        current[k] = k;
    std::vector<Uploaded> uploaded;
    const std::function<void(std::uint64_t)> progress = [&](std::uint64_t n) {
        counters.bytes_sent += n;
        if (on_bytes)
            on_bytes();
    };

    for (int attempt = 0; attempt < 2; ++attempt) {
        std::vector<cloud::UploadTask> tasks;
        std::vector<std::size_t> task_input; // index into `current`
        for (std::size_t c = 0; c < current.size(); ++c) {
            const auto& [item_index, in] = kept[current[c]];
            auto s = slots->find(in.kesta_item_id);
            if (s == slots->end())
                continue;
            for (const auto& slot : s->second.uploads) {
                // Variants the service does not need are not sent. A photo with no needed slot
                // creates no task and no error, so it goes straight on to confirmation.
                if (slot.state != "needed" || !slot.upload)
                    continue;
                const auto& made = items[item_index].second.variants;
                auto v = std::ranges::find_if(made, [&](const MadeVariant& m) {
                    return m.kind == slot.kind && m.format == slot.format;
                });
                if (v == made.end())
                    continue;
                // Added per attempt, so a variant that goes out a second time after an expired
                // ticket raises the total again.
                counters.bytes_total += v->bytes.size();
                // The task borrows: the ticket pointer reaches into slots and the span into items.
                // Neither may change until upload_many returns, which is why slots is replaced
                // only at the end of an attempt.
                tasks.push_back({&*slot.upload, std::span<const std::uint8_t>(v->bytes)});
                task_input.push_back(c);
            }
        }
        auto results = client.upload_many(tasks, &progress, &cancel);
        // Checked before the individual results are read, so that requests broken off by a cancel
        // are not recorded as failures of their photos.
        if (cancel.load())
            return fail(cloud::CloudError(cloud::CloudError::Cancelled{}));

        std::vector<std::optional<Failure>> errors(current.size());
        std::vector<bool> retry(current.size(), false);
        for (std::size_t t = 0; t < results.size() && t < task_input.size(); ++t) {
            if (results[t])
                continue;
            const std::size_t c = task_input[t];
            // On the second attempt an expired ticket counts as an ordinary error, which bounds
            // the loop. For a photo with several errors the first one is kept for its message.
            if (attempt == 0 && results[t].error().is<cloud::CloudError::TicketExpired>())
                retry[c] = true;
            else if (!errors[c])
                errors[c] = shown(results[t].error());
        }
        Kept again;
        std::vector<std::size_t> again_index;
        // A real error outranks a retry: if one variant's ticket expired and another failed for
        // good, the photo fails now, because sending the first again could not complete it.
        for (std::size_t c = 0; c < current.size(); ++c) {
            const std::size_t k = current[c];
            const auto& photo = items[kept[k].first].first;
            auto s = slots->find(kept[k].second.kesta_item_id);
            if (s == slots->end())
                outcome.failed.push_back({photo, std::string(kNotRegistered), dorsk_codes::service_refused});
            else if (errors[c])
                outcome.failed.push_back({photo, errors[c]->message, errors[c]->code});
            else if (retry[c]) {
                again.push_back(kept[k]);
                again_index.push_back(k);
            } else
                uploaded.push_back({k, s->second.photo_id});
        }
        if (again.empty())
            break;
        // Only the first attempt marks retries, so this runs once.
        auto fresh = upsert_slots(client, remote_album, again, &cancel);
        if (!fresh)
            return fail(std::move(fresh.error()));
        // Only the retried photos are in the fresh slots. That is enough, because the next attempt
        // looks up nothing else and the remote ids of the others were already copied into
        // uploaded.
        slots = std::move(fresh);
        current = std::move(again_index);
    }

    if (uploaded.empty())
        return outcome;
    std::vector<std::string> ids;
    ids.reserve(uploaded.size());
    for (const auto& u : uploaded)
        ids.push_back(u.remote_id);
    // Having sent the bytes is not yet success; only the "ready" status in this answer is. A
    // variant the service wanted but the batch did not contain was skipped above and can show up
    // here as missing.
    auto confirmed = client.confirm(remote_album, ids, &cancel);
    if (!confirmed)
        return fail(std::move(confirmed.error()));
    // The answers are matched by remote id, so their order does not matter, and a photo the answer
    // leaves out becomes a failure of its own.
    for (const auto& u : uploaded) {
        const auto& [item_index, in] = kept[u.kept];
        const auto& photo = items[item_index].first;
        auto r = std::ranges::find_if(*confirmed,
                                      [&](const cloud::PhotoReady& p) { return p.photo_id == u.remote_id; });
        if (r == confirmed->end())
            outcome.failed.push_back({photo, std::string(kNotConfirmed), dorsk_codes::service_refused});
        else if (r->status == "ready")
            outcome.ready.push_back(
                {u.remote_id, photo.id, merged_variants(photo.variants_json, in.variants)});
        else
            outcome.failed.push_back({photo, missing_text(*r), dorsk_codes::service_refused});
    }
    return outcome;
}

// ---- Upload threads ---------------------------------------------------------------------------

void with_upload_threads(std::string_view name, StartThreadFn start, const HandOver& run,
                         const std::function<void(const HandOver&)>& produce) {
    if (!start)
        start = &kesta::start_thread;
    auto [tx, rx] = bounded_channel<std::vector<WorkItem>>(kBatchChannel);
    std::mutex rx_mu; // the receiver is unique; the threads take turns waiting on it
    // Every thread gets a copy of this lambda, but the copies refer to the same channel, mutex and
    // run. Those references hold because all threads are joined before the function returns. Since
    // several threads call run at once, it has to guard whatever it shares.
    auto receive = [&rx, &rx_mu, &run] {
        for (;;) {
            std::optional<std::vector<WorkItem>> batch;
            {
                // The lock covers only the wait for a batch and ends before run. Held any longer,
                // it would let just one thread upload at a time.
                std::lock_guard lock(rx_mu);
                auto next = rx.recv();
                if (!next)
                    return;
                batch = std::move(*next);
            }
            run(std::move(*batch));
        }
    };
    std::vector<pthread_t> started;
    for (std::size_t i = 0; i < kUploadThreads; ++i) {
        auto* arg = new UploadThreadArg{std::string(name) + "-" + std::to_string(i), receive};
        auto handle = start(kJobThreadStack, false, &upload_thread_entry, arg);
        if (!handle) {
            delete arg; // the entry never ran
            // A thread that does not start only lowers the parallelism; the others still empty the
            // channel.
            continue;
        }
        started.push_back(*handle);
    }
    const HandOver hand_over = [&](std::vector<WorkItem> batch) {
        // With no receiver, four batches would fit in the channel and the fifth would block
        // forever, so the work is done right here.
        if (started.empty()) {
            run(std::move(batch));
            return;
        }
        // A full channel slows the producer down. With four batches being uploaded and four
        // waiting, 200 photos at 25 each, the ninth hand-over blocks until a thread takes the next
        // batch. The batch is used again after Full and Closed, so try_send may take it only when
        // it reports Sent.
        switch (tx.try_send(batch)) {
        case TrySend::Sent:
            return;
        case TrySend::Full:
            // The receiver lives until the threads are joined, so the wait ends with the batch sent.
            if (!tx.send(std::move(batch)))
                return;
            return;
        case TrySend::Closed:
            run(std::move(batch));
            return;
        }
    };
    produce(hand_over);
    // Closing is what ends the threads' receive loops after the waiting batches are taken. Without
    // it the joins below would never return.
    tx.close();
    for (auto h : started)
        pthread_join(h, nullptr);
}

// ---- First pass -------------------------------------------------------------------------------

void Pass1::report(std::string_view phase, bool force) {
    gate->report(pass_progress(album_local_id, phase, counters, total, true), force);
}

bool Pass1::has_error() {
    std::lock_guard lock(error_mu);
    return error.has_value();
}

void Pass1::add_failure(const DorskPhoto& photo, const std::string& message, std::optional<Code> code,
                        std::optional<FileErrorKind> kind) {
    cloud::FailedDto failure{photo.file_name, message};
    if (code)
        failure.code = std::string(code->name());
    // The kind is passed on under its JSON name, and left out if it does not serialize to a
    // string. All of this happens before the lock, which then covers only the append.
    if (kind)
        if (auto v = json::to_value(*kind); v && v->as_string())
            failure.error_kind = *v->as_string();
    std::lock_guard lock(failed_mu);
    failures.push_back(std::move(failure));
}

// Runs on several upload threads at once. A photo marked "uploading" here does not stay so: each
// path afterwards sets it to "ready", "failed" or back to "queued".
void upload_pass1_batch(Pass1& pass, std::vector<WorkItem> batch) {
    if (batch.empty())
        return;
    // A batch after the error that stopped the job goes back to the queue untouched.
    if (pass.has_error()) {
        for (const auto& [photo, _] : batch)
            put_state(*pass.lib, photo.id, "queued");
        return;
    }
    // Batches still waiting when the job is cancelled go back untouched, without a request.
    if (pass.cancel->load()) {
        for (const auto& [photo, _] : batch)
            put_state(*pass.lib, photo.id, "queued");
        pass.report("uploading", true);
        return;
    }
    for (const auto& [photo, _] : batch)
        put_state(*pass.lib, photo.id, "uploading");
    const std::function<void()> on_bytes = [&pass] { pass.report("uploading", false); };
    auto outcome = upload_batch(*pass.client, pass.remote_album, batch, *pass.groups, pass.counters, on_bytes,
                                *pass.cancel);
    if (outcome) {
        for (const auto& r : outcome->ready) {
            // The order matters: the record is stored before the photo is opened. Opened earlier,
            // the second pass could read the record without these variants, or write "done" only
            // to have this "ready" replace it.
            put_state(*pass.lib, r.photo_id, "ready", std::nullopt, r.remote_id, r.variants_json);
            {
                std::lock_guard lock(pass.ready_mu);
                pass.ready.insert(r.photo_id);
            }
            ++pass.counters.done;
            if (pass.pass2)
                pass.pass2->open(r.photo_id);
        }
        for (const auto& f : outcome->failed) {
            put_state(*pass.lib, f.photo.id, "failed", f.message);
            ++pass.counters.failed;
            pass.add_failure(f.photo, f.message, f.code);
        }
    } else {
        for (const auto& [photo, _] : batch)
            put_state(*pass.lib, photo.id, "queued");
        // A cancel leaves no error behind. Any other error is stored before the flag is raised, so
        // batches that follow find the error and return quietly instead of reporting as cancelled
        // ones.
        if (!outcome.error().is<cloud::CloudError::Cancelled>()) {
            auto failure = cloud_err(outcome.error());
            {
                std::lock_guard lock(pass.error_mu);
                pass.error = std::move(failure);
            }
            pass.cancel->store(true);
        }
    }
    pass.report("uploading", true);
}

void receive_first_pass(Pass1& pass, BoundedReceiver<FirstPassMessage>& rx) {
    // The lambda that reads the channel runs on the calling thread, so pending needs no lock; only
    // the full batches cross over to the upload threads.
    with_upload_threads(
        "dorsk-up", pass.start,
        [&pass](std::vector<WorkItem> batch) { upload_pass1_batch(pass, std::move(batch)); },
        [&](const HandOver& hand_over) {
            std::vector<WorkItem> pending;
            for (;;) {
                auto message = rx.recv();
                if (!message)
                    break;
                auto& [photo, encoded] = *message;
                if (encoded) {
                    pending.emplace_back(std::move(photo), std::move(*encoded));
                } else if (pass.cancel->load()) {
                    put_state(*pass.lib, photo.id, "queued");
                } else {
                    const auto& error = encoded.error();
                    put_state(*pass.lib, photo.id, "failed", error.text);
                    ++pass.counters.failed;
                    pass.add_failure(photo, error.text, error.code,
                                     error.kind ? file_error_kind(*error.kind) : std::nullopt);
                }
                pass.report("encoding", false);
                if (pending.size() >= kUploadBatch)
                    hand_over(std::exchange(pending, {}));
            }
            // The last batch may be short: 60 encoded photos make two batches of 25 and one of 10.
            // After a cancel it is handed over too, and upload_pass1_batch puts its photos back to
            // "queued".
            if (!pending.empty())
                hand_over(std::move(pending));
        });
}

// ---- Second pass ------------------------------------------------------------------------------

void Pass2::report(std::string_view phase_name, bool force) {
    {
        std::lock_guard lock(phase_mu);
        if (phase != Phase::zoom)
            return;
    }
    gate->report(pass_progress(album_local_id, phase_name, counters, zoom_set.size(), phase_name != "done"),
                 force);
}

void Pass2::begin(std::set<std::int64_t> zoom) {
    {
        // Upload threads record results under the same lock, so a photo cannot become "done"
        // between the check and the write and then fall back to "zoom_queued".
        std::lock_guard lock(record_mu);
        for (auto id : zoom)
            if (!finished.contains(id))
                put_state(*lib, id, "zoom_queued");
    }
    // The phase's first report goes out before the uploader may start: a pass with nothing to
    // send reports "done" at once, and that must stay the last report.
    gate->report(pass_progress(album_local_id, "zoom", counters, zoom.size(), false), true);
    {
        // The set is in place before the phase changes, under one lock, so a report that sees the
        // zoom phase also sees the right total.
        std::lock_guard lock(phase_mu);
        zoom_set = std::move(zoom);
        phase = Phase::zoom;
    }
    phase_cv.notify_all();
}

// Both steps are needed to release pass2_drain: the abort ends its loop over the queue, and the
// phase change ends its wait after the loop.
void Pass2::drop() {
    queue->abort();
    {
        std::lock_guard lock(phase_mu);
        phase = Phase::dropped;
    }
    phase_cv.notify_all();
}

std::vector<std::pair<DorskPhoto, Pass2Outcome>> take_pass2_items(Pass2Queue& queue,
                                                                  const std::atomic<bool>* cancel) {
    std::vector<std::pair<DorskPhoto, Pass2Outcome>> out;
    std::uint64_t dropped_bytes = 0;
    auto bytes_of = [](const Pass2Outcome& outcome) -> std::uint64_t {
        const auto* made = std::get_if<Made>(&outcome);
        return made ? made->byte_count() : 0;
    };
    {
        std::unique_lock lock(queue.mu);
        bool waited_out = false;
        for (;;) {
            // Leaves with nothing taken; results still in the queue stay there.
            if (queue.aborted.load() || (cancel && cancel->load()))
                break;
            // Once the first pass is over, a photo it did not confirm gets no zoom variant.
            if (queue.first_over)
                std::erase_if(queue.items, [&](const auto& item) {
                    if (queue.opened.contains(item.first.id))
                        return false;
                    dropped_bytes += bytes_of(item.second);
                    return true;
                });
            std::size_t open = 0;
            for (const auto& item : queue.items)
                open += queue.opened.contains(item.first.id);
            // With 30 opened results this takes 25 and leaves 5 for the next call. With 7 it holds
            // out for more until the encoders are finished or a wait times out. Results not yet
            // opened are stepped over and keep their place.
            if (open > kUploadBatch - 1 || (open > 0 && (queue.finished || waited_out))) {
                const std::size_t take = std::min(open, kUploadBatch);
                for (auto it = queue.items.begin(); it != queue.items.end() && out.size() < take;) {
                    if (queue.opened.contains(it->first.id)) {
                        out.push_back(std::move(*it));
                        it = queue.items.erase(it);
                    } else {
                        ++it;
                    }
                }
                break;
            }
            if (queue.items.empty() && queue.finished)
                break;
            // Only the latest wait counts: any signal restarts the 300 ms, so a steady flow of
            // results gathers into fuller batches. The timeout also bounds how long a cancel that
            // comes without a signal goes unseen.
            waited_out =
                queue.signal.wait_for(lock, std::chrono::milliseconds(300)) == std::cv_status::timeout;
        }
        std::uint64_t taken = dropped_bytes;
        for (const auto& [_, outcome] : out)
            taken += bytes_of(outcome);
        // Dropped results give back their bytes as well as taken ones, or the queue would go on
        // counting memory it no longer holds. The sum stops at zero instead of wrapping.
        queue.queued_bytes = queue.queued_bytes > taken ? queue.queued_bytes - taken : 0;
    }
    queue.signal.notify_all();
    return out;
}

void upload_pass2_batch(Pass2& pass, std::vector<WorkItem> batch) {
    // The copies were taken when the job began, before this job's first pass stored the grid and
    // view records; merging into those would drop them.
    if (auto now = core::dorsk::dorsk_photos(*pass.lib, pass.album_local_id)) {
        std::map<std::int64_t, std::optional<std::string>> stored;
        for (auto& p : *now)
            stored.emplace(p.id, std::move(p.variants_json));
        for (auto& [photo, _] : batch)
            if (auto it = stored.find(photo.id); it != stored.end())
                photo.variants_json = it->second;
    }
    const std::function<void()> on_bytes = [&pass] { pass.report("zoom", false); };
    static const GroupMap no_groups;
    auto outcome = upload_batch(*pass.client, pass.remote_album, batch, no_groups, pass.counters, on_bytes,
                                *pass.cancel);
    {
        // Taken only after the upload, so the network wait holds up neither begin nor the other
        // threads' records.
        std::lock_guard lock(pass.record_mu);
        if (outcome) {
            for (const auto& r : outcome->ready) {
                put_state(*pass.lib, r.photo_id, "done", std::nullopt, r.remote_id, r.variants_json);
                pass.finished.insert(r.photo_id);
                ++pass.counters.done;
            }
            for (const auto& f : outcome->failed) {
                (void)core::dorsk::dorsk_set_zoom_failed(*pass.lib, f.photo.id, "zoom: " + f.message);
                pass.finished.insert(f.photo.id);
                ++pass.counters.failed;
            }
        } else if (!outcome.error().is<cloud::CloudError::Cancelled>()) {
            const std::string text = "zoom: " + outcome.error().display_text();
            for (const auto& [photo, _] : batch) {
                (void)core::dorsk::dorsk_set_zoom_failed(*pass.lib, photo.id, text);
                pass.finished.insert(photo.id);
                ++pass.counters.failed;
            }
        }
    }
    pass.report("zoom", false);
}

void pass2_drain(Pass2& pass) {
    with_upload_threads(
        "dorsk-up2", pass.start,
        [&pass](std::vector<WorkItem> batch) { upload_pass2_batch(pass, std::move(batch)); },
        [&](const HandOver& hand_over) {
            for (;;) {
                auto taken = take_pass2_items(*pass.queue, pass.cancel.get());
                // Results taken just before a cancel are given up without a record.
                if (pass.cancel->load()) {
                    pass.queue->abort();
                    break;
                }
                if (taken.empty())
                    break;
                std::vector<WorkItem> batch;
                {
                    std::lock_guard lock(pass.record_mu);
                    for (auto& [photo, outcome] : taken) {
                        if (auto* error = std::get_if<std::string>(&outcome)) {
                            (void)core::dorsk::dorsk_set_zoom_failed(*pass.lib, photo.id, "zoom: " + *error);
                            pass.finished.insert(photo.id);
                            ++pass.counters.failed;
                        } else if (std::holds_alternative<NothingToUpload>(outcome)) {
                            put_state(*pass.lib, photo.id, "done");
                            pass.finished.insert(photo.id);
                            ++pass.counters.done;
                        } else {
                            batch.emplace_back(std::move(photo), std::move(std::get<Made>(outcome)));
                        }
                    }
                }
                // Must stay outside record_mu: if no upload thread started, the hand-over runs
                // upload_pass2_batch on this thread, which locks the same mutex and would
                // deadlock. A round without anything to upload reports here, since no batch will
                // do it.
                if (!batch.empty())
                    hand_over(std::move(batch));
                else
                    pass.report("zoom", false);
            }
        });

    // The end belongs to the phase: nothing is reported for an album that did not go online.
    {
        std::unique_lock lock(pass.phase_mu);
        // The queue can run dry while the first pass's outcome is still open, so the end waits
        // until begin or drop has been called.
        pass.phase_cv.wait(lock, [&] { return pass.phase != Pass2::Phase::waiting; });
        if (pass.phase == Pass2::Phase::dropped)
            return;
    }
    if (pass.cancel->load()) {
        pass.queue->abort();
        if (auto photos = core::dorsk::dorsk_photos(*pass.lib, pass.album_local_id))
            for (const auto& photo : *photos)
                if (photo.state == "zoom_queued")
                    put_state(*pass.lib, photo.id, "ready");
        // A cancel ends the job the same way in either pass: with its cancelled report, which the
        // job sends; a "done" here would read as a pass that finished.
        pass.ended_cancelled = true;
        return;
    }
    pass.report("done", true);
    pass.sink->albums_changed();
}

// The order is fixed. Photos are opened before the first pass is declared over, since unopened
// results are dropped from then on. begin comes before the drain because both run on this thread,
// and the drain would otherwise wait forever for a phase.
void pass2_upload(Pass2& pass, std::set<std::int64_t> zoom) {
    for (auto id : zoom)
        pass.queue->open(id);
    pass.queue->first_pass_over();
    pass.counters.started = std::chrono::steady_clock::now();
    pass.begin(std::move(zoom));
    pass2_drain(pass);
}

} // namespace kesta::app::dorsk
