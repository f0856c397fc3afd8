// The run's shared records: option normalisation, the card tag, the claimed-name listings.
#include <kesta/ingest/engine.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <kesta/base/utf8.hpp>

#include "saturate.hpp"

namespace kesta::ingest::engine {

std::uint64_t effective_workers(const RunOptions& options, const CardInfo& card) {
    return std::clamp<std::uint64_t>(options.workers.value_or(card.workers), 1, kMaxWorkers);
}

std::uint64_t effective_chunk(const RunOptions& options) {
    if (!options.chunk)
        return kDefaultChunk;
    return std::clamp(*options.chunk, kMinChunk, kMaxChunk);
}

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
        it->second[utf8::to_lower_full(utf8::lossy(name))].push_back(name);
    }
    return it->second;
}

RunState::RunState(const CardInfo& card_, const RunOptions& options_, std::atomic<bool>& cancel_,
                   const EventSink& sink_, CardRecord record_)
    : tag(tag_of(card_.fingerprint)), card(card_), options(options_), cancel(cancel_), sink(sink_),
      chunk(effective_chunk(options_)), record(std::move(record_)) {}

} // namespace kesta::ingest::engine
