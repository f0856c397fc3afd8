/*
 * Turns a list of web addresses into saved items and answers with one result per address, in
 * request order. add_from_urls checks the request and obtains the folder, then run_batch lets
 * worker threads claim items from a shared Batch. A claimed item passes through prepare_meta, the
 * download and import_downloaded, and its result lands in the slot with its index. finish_batch
 * runs after the workers are joined, tells the sink what was saved and builds the reply. Savers
 * share the context's save lock, which covers the duplicate check and import but not the download.
 */
#include "kesta/collect/add.hpp"

#include "kesta/base/log.hpp"
#include "kesta/base/os_error.hpp"
#include "kesta/base/pool.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/collect/download.hpp"
#include "kesta/collect/http.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>

namespace kesta::collect {

namespace {

constexpr std::string_view kServerTarget = "kesta_collect::server";
constexpr std::string_view kFolderMissing =
    "download folder not found (check Preferences \u2192 Download \u2192 Download folder)";
// Downloads run libcurl and a save buffer; the sanitised build needs room beyond that.
constexpr std::size_t kWorkerStack = 8 * 1024 * 1024;

// At most `most` code points of `s` (valid UTF-8: the request's own JSON text).
std::string_view first_chars(std::string_view s, std::size_t most) {
    // The cut is made at a position reached by whole code points, so a multi-byte character is
    // never split: two characters of "aéb" end at byte 3 and give "aé".
    std::size_t pos = 0;
    for (std::size_t n = 0; n < most && utf8::next(s, pos);)
        ++n;
    return s.substr(0, pos);
}

bool is_control(char32_t c) {
    return c <= 0x1f || (c >= 0x7f && c <= 0x9f);
}

// Only kept characters count towards the limit, so removed control characters use up none of it.
// The result can be empty, which prepare_meta drops.
std::string clean_tag(std::string_view raw) {
    const auto trimmed = utf8::trim(raw);
    std::string out;
    std::size_t pos = 0;
    std::size_t kept = 0;
    while (kept < kMaxTagChars) {
        const auto c = utf8::next(trimmed, pos);
        if (!c)
            break;
        if (is_control(*c))
            continue;
        utf8::append(out, *c);
        ++kept;
    }
    return out;
}

// One request's items, their result slots and the next item to take.
struct Batch {
    // Held by reference: the caller's objects must outlive the workers, which run_batch guarantees
    // by joining them before it returns.
    Ctx& ctx;
    const std::vector<UrlItem>& items;
    const std::filesystem::path& folder;

    struct Slot {
        std::mutex mu;
        std::optional<json::Value> result;
    };
    // Sized once in the constructor and never resized, because a mutex cannot be moved.
    std::vector<Slot> slots;
    std::atomic<std::size_t> next{0};

    Batch(Ctx& c, const std::vector<UrlItem>& i, const std::filesystem::path& f)
        : ctx(c), items(i), folder(f), slots(i.size()) {}
};

json::Value process_item(Batch& b, const UrlItem& item) {
    const std::string url(utf8::trim(item.url));
    // Checked before the download, so a bad rating costs no network traffic and leaves no file
    // behind.
    auto meta = prepare_meta(item.meta, url);
    if (!meta)
        return failed_result(url, std::move(meta).error());
    const auto name = item.name ? std::optional<std::string_view>(*item.name) : std::nullopt;
    const auto title = item.meta.title ? std::optional<std::string_view>(*item.meta.title) : std::nullopt;
    const auto referer = item.referer ? std::optional<std::string_view>(*item.referer) : std::nullopt;
    const auto outcome = download_to_folder(b.ctx.downloads, url, referer, b.folder, name, title);
    auto result = import_downloaded(b.ctx, outcome, meta);
    result["url"] = url;
    return result;
}

// Takes items in list order until none is left; an item that throws leaves its slot empty.
void run_items(Batch& b) {
    for (;;) {
        // The atomic step hands an index to one thread only. The counter runs past the end, once
        // for each thread that finds nothing left, hence the range check before any access.
        const std::size_t i = b.next.fetch_add(1);
        if (i >= b.items.size())
            return;
        // Caught per item: an exception leaving the thread's entry function would end the process,
        // and here the thread goes on to its next item.
        try {
            auto result = process_item(b, b.items[i]);
            std::lock_guard lk(b.slots[i].mu);
            b.slots[i].result = std::move(result);
        } catch (...) {
            // Reported as "internal error" in its slot.
        }
    }
}

void* worker_entry(void* raw) {
    set_thread_name("kesta-collect-add");
    run_items(*static_cast<Batch*>(raw));
    return nullptr;
}

// Runs the items on min(n, 4) fresh workers and waits for them. Workers that cannot be started
// leave their share to this thread, so every slot is filled either way.
void run_batch(Batch& b) {
    const std::size_t wanted = std::min(b.items.size(), kAddWorkers);
    std::vector<pthread_t> workers;
    // Reserved up front so that push_back cannot throw once a thread is running; a lost handle
    // would leave an unjoined worker using the batch.
    workers.reserve(wanted);
    for (std::size_t i = 0; i < wanted; ++i) {
        auto t = start_thread(kWorkerStack, false, &worker_entry, &b);
        if (!t) {
            log::Fields f;
            f.text("message", "add worker not started: " + t.error());
            log::write(log::Level::Warn, kServerTarget, f);
            break;
        }
        workers.push_back(*t);
    }
    // One missing worker is enough for this thread to help; with none started it handles the whole
    // list itself.
    if (workers.size() < wanted)
        run_items(b);
    for (auto t : workers)
        (void)pthread_join(t, nullptr);
}

} // namespace

Result<DownloadDir, Reply> ready_download_dir(Ctx& ctx) {
    if (!ctx.sink)
        return fail(error_reply(409, "download folder unavailable"));
    auto dir = ctx.sink->prepare_download_dir();
    if (!dir)
        return fail(error_reply(409, std::move(dir).error()));
    std::error_code ec;
    // With the error code form, a path that cannot be examined counts as missing instead of
    // throwing.
    if (!std::filesystem::is_directory(dir->path, ec))
        return fail(error_reply(409, std::string(kFolderMissing)));
    return std::move(*dir);
}

std::optional<std::string> clean_text(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    // The cut comes before the blank test, so text whose kept part is all white space gives none
    // even if words follow. Trimming serves only that test; the returned text keeps its outer
    // spaces.
    const auto taken = first_chars(*text, kMaxTextChars);
    if (utf8::trim(taken).empty())
        return std::nullopt;
    return std::string(taken);
}

Result<ImportMeta, std::string> prepare_meta(const ItemMeta& meta, std::string source) {
    if (meta.rating && *meta.rating > 5)
        return fail(std::string("rating must be 0..5"));
    ImportMeta out;
    // The limit applies to the raw list, so blank and repeated tags use up places too. Tags are
    // compared after cleaning: "a", " a " and "" leave just "a".
    const std::size_t tags = std::min(meta.tags.size(), kMaxTags);
    for (std::size_t i = 0; i < tags; ++i) {
        auto tag = clean_tag(meta.tags[i]);
        if (tag.empty() || std::ranges::find(out.tags, tag) != out.tags.end())
            continue;
        out.tags.push_back(std::move(tag));
    }
    const std::size_t ids = std::min(meta.vfolderIds.size(), kMaxFolderIds);
    out.vfolderIds.assign(meta.vfolderIds.begin(),
                          meta.vfolderIds.begin() + static_cast<std::ptrdiff_t>(ids));
    out.pageUrl = clean_text(meta.pageUrl);
    out.title = clean_text(meta.title);
    out.note = clean_text(meta.note);
    out.rating = meta.rating;
    out.sourceUrl = std::move(source);
    return out;
}

// Needs a sink whenever both arguments hold values, since it is used unchecked below;
// add_from_urls meets this through ready_download_dir, which refuses a missing one.
json::Value import_downloaded(Ctx& ctx, const Result<std::filesystem::path, std::string>& outcome,
                              const Result<ImportMeta, std::string>& meta) {
    if (!meta)
        return failed_result("", meta.error());
    if (!outcome)
        return failed_result(meta->sourceUrl, outcome.error());
    const auto& path = *outcome;
    const std::string file_name = utf8::lossy(path.filename().native());

    json::Object o;
    o.emplace("url", meta->sourceUrl);
    // The check and the import are one step: a copy saved meanwhile by another worker is either
    // already an item or not yet looked at.
    std::unique_lock save(ctx.save_mu);
    if (const auto existing = ctx.sink->find_duplicate(path, *meta)) {
        // The answer is settled, so other savers need not wait for the file removal and logging.
        save.unlock();
        std::error_code ec;
        // A file already gone returns false without an error and is not logged. A real failure is
        // only logged, as the item exists and the result is still ok.
        if (!std::filesystem::remove(path, ec) && ec) {
            log::Fields f;
            f.text("message", "duplicate copy not removed: " + os_error_text(ec));
            f.text("path", path.string());
            log::write(log::Level::Warn, kServerTarget, f);
        }
        o.emplace("duplicate", true);
        o.emplace("id", *existing);
        o.emplace("ok", true);
        return o;
    }
    auto id = ctx.sink->import(path, *meta);
    save.unlock();
    o.emplace("fileName", file_name);
    if (!id) {
        o.emplace("error", "import failed: " + id.error());
        o.emplace("ok", false);
        return o;
    }
    o.emplace("id", *id);
    o.emplace("ok", true);
    return o;
}

Reply finish_batch(Ctx& ctx, std::vector<json::Value> results, const std::filesystem::path& folder,
                   bool created) {
    // Both id lists must be taken before the results are moved into the reply below.
    const auto added = added_ids(results, false);
    const auto duplicates = added_ids(results, true);
    if (ctx.sink)
        ctx.sink->saved(added, duplicates);
    std::uint64_t failed = 0;
    for (const auto& r : results) {
        const auto* ok = r.find("ok");
        // A missing or non-boolean "ok" counts as failed. Three new items, one duplicate and one
        // error give saved 3, duplicates 1, failed 1.
        if (!ok || !ok->as_bool() || !*ok->as_bool())
            ++failed;
    }
    json::Object o;
    if (created)
        o.emplace("downloadDirCreated", utf8::lossy(folder.native()));
    o.emplace("duplicates", static_cast<std::uint64_t>(duplicates.size()));
    o.emplace("failed", failed);
    o.emplace("results",
              json::Array(std::make_move_iterator(results.begin()), std::make_move_iterator(results.end())));
    o.emplace("saved", static_cast<std::uint64_t>(added.size()));
    // The status is 200 even if every item failed; callers must look at the counts and results.
    return Reply{200, json::Value(std::move(o))};
}

Reply add_from_urls(Ctx& ctx, Request& request) {
    auto raw = read_body(request);
    if (!raw)
        return error_reply(raw.error().status.value_or(400), std::move(raw.error().message));
    auto body = json::from_json<UrlsBody>(*raw);
    if (!body)
        return error_reply(400, "bad JSON: " + body.error().message);
    const auto& items = body->items;
    if (items.empty())
        return error_reply(400, "no items");
    if (items.size() > kMaxUrlItems)
        return error_reply(413, "at most 500 items per request");
    // Asked for only after the request has passed its checks, because this call may create the
    // folder.
    auto dir = ready_download_dir(ctx);
    if (!dir)
        return std::move(dir).error();

    Batch batch(ctx, items, dir->path);
    run_batch(batch);
    std::vector<json::Value> results;
    results.reserve(items.size());
    // Slots are read by index, so the order matches the request however the downloads finished.
    for (auto& slot : batch.slots) {
        std::lock_guard lk(slot.mu);
        if (slot.result) {
            results.push_back(std::move(*slot.result));
        } else {
            // This result has no "url", so only its position tells which item it belongs to.
            json::Object o;
            o.emplace("error", "internal error");
            o.emplace("ok", false);
            results.emplace_back(std::move(o));
        }
    }
    return finish_batch(ctx, std::move(results), dir->path, dir->created);
}

} // namespace kesta::collect
