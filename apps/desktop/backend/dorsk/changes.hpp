#pragma once
// The change feed: the cache of what the service last said of each album, its poll, and the two
// news lists read from it.
#include "dorsk/state.hpp"
#include "dorsk/steps.hpp"

#include "kesta/base/result.hpp"
#include "kesta/cloud/dorsk_review_records.hpp"
#include "kesta/cloud/error.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace kesta::cloud {
class DorskClient;
}

namespace kesta::app::dorsk {

inline constexpr int kMaxChangeRequests = 50;
inline constexpr std::chrono::seconds kChangePause{180};

// One request of the feed from a cursor (none: from its start).
using ChangeFetch = std::function<Result<cloud::Changes, cloud::CloudError>(std::optional<std::string_view>)>;

DorskLiveCounts live_counts_of(const cloud::ChangedAlbum& album);

// Brings the cache up to date for `server` and answers it as album → latest seq. One poll runs at
// a time; a caller that comes while one runs waits and takes its result (when it polled the same
// server). 400 and 429 answers of the feed are not errors: the first forgets the cursor, the
// second pauses the feed for three minutes.
Result<LatestSeqs, cloud::CloudError> poll_changes(DorskChanges& cache, std::string_view server,
                                                   const ChangeFetch& fetch);
Result<LatestSeqs, cloud::CloudError> poll_changes(DorskChanges& cache, cloud::DorskClient& client,
                                                   std::string_view server);

// The albums with a submission the library has not fetched, with the feed's latest seq.
std::vector<std::pair<const core::dorsk::DorskAlbum*, std::int64_t>>
albums_with_news(std::span<const core::dorsk::DorskAlbum> albums, const LatestSeqs& latest);

// The finished-photo news from the cache as it stands; no request, no wait for a running poll.
std::vector<FinalNews> final_news(std::span<const core::dorsk::DorskAlbum> albums, DorskChanges& cache);

} // namespace kesta::app::dorsk
