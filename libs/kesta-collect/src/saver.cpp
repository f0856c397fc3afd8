/*
 * Saves one item from several candidate addresses: they are tried in order until one downloads,
 * and that file is imported as a batch of one. The caller gets the batch reply's JSON body, or a
 * text when no address is usable, the folder is not ready or every download fails.
 */
#include "kesta/base/utf8.hpp"
#include "kesta/collect/add.hpp"
#include "kesta/collect/download.hpp"

namespace kesta::collect {

namespace {

// The browsing window offers a few guesses of one picture; more would only cost time.
constexpr std::size_t kMaxCandidates = 4;

} // namespace

Result<json::Value, std::string> CollectSaver::save_url(const std::vector<std::string>& candidates,
                                                        std::string_view referer, ImportMeta meta) const {
    std::vector<std::string> kept;
    for (const auto& c : candidates) {
        const auto t = utf8::trim(c);
        if (t.empty())
            continue;
        kept.emplace_back(t);
        // Blank entries are skipped before counting, so they do not use up one of the four tries.
        if (kept.size() == kMaxCandidates)
            break;
    }
    if (kept.empty())
        return fail(std::string("no url"));
    Ctx& ctx = *ctx_;
    auto dir = ready_download_dir(ctx);
    if (!dir) {
        // The folder error comes as an HTTP reply; its "error" text is taken out, since the caller
        // here wants plain text.
        const auto* text = dir.error().body.find("error");
        if (text && text->as_string())
            return fail(*text->as_string());
        return fail(std::string("download folder unavailable"));
    }

    // Views meta.title, so meta may be moved only after the loop.
    const auto fallback = meta.title ? std::optional<std::string_view>(*meta.title) : std::nullopt;
    // Ends as the first success or the last failure. It is always set after the loop because kept
    // is not empty.
    std::optional<Result<std::filesystem::path, std::string>> outcome;
    for (const auto& c : kept) {
        outcome = download_to_folder(ctx.downloads, c, referer, dir->path, std::nullopt, fallback);
        if (*outcome) {
            meta.sourceUrl = c;
            break;
        }
    }
    if (!*outcome)
        return fail(std::move(*outcome).error());
    auto result = import_downloaded(ctx, *outcome, Result<ImportMeta, std::string>(std::move(meta)));
    std::vector<json::Value> results;
    results.push_back(std::move(result));
    return finish_batch(ctx, std::move(results), dir->path, dir->created).body;
}

} // namespace kesta::collect
