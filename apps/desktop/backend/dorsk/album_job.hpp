#pragma once
// The album publishing job: the remote album created once (or its link checked), the photos given
// scenes and similar-group keys, both encode passes and the first-pass uploads run and joined, then
// cover, stars and publish, one done report, and the zoom pass once the album is online.
#include "dorsk/encode.hpp"
#include "dorsk/job.hpp"
#include "dorsk/upload_passes.hpp"

#include "kesta/base/secret_string.hpp"
#include "kesta/dorsk/dorsk.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app {
struct Dorsk;
} // namespace kesta::app

namespace kesta::app::dorsk {

inline constexpr std::string_view kBrokenSettings = "cài đặt album hỏng";
inline constexpr std::string_view kNothingUploaded = "không có ảnh nào tải lên được";
inline constexpr std::size_t kListedFailures = 200;
inline constexpr float kGroupThreshold = 0.9f;

// The access code kept under a code key, or none.
using CodeReader = std::function<std::optional<SecretString>(std::string_view key)>;

struct AlbumJobDeps {
    CodeReader read_code;
    StartThreadFn start = nullptr; // kesta::start_thread
    std::optional<long> processors = online_processors();
    EncodeFn encode; // encode_variants
    std::uint64_t pass2_bound = Pass2Queue::kMaxQueuedBytes;
};

void run_job_with(const AlbumJobDeps& deps, JobSink& sink, std::shared_ptr<cloud::DorskClient> client,
                  core::Library& lib, std::string_view lib_key, std::int64_t album_id, bool zoom_only,
                  const CancelFlag& cancel);

// The job body for the runner, reading codes through the Dorsk state.
JobBody album_job_body(Dorsk& state);

// The most frequent "YYYY-MM-DD" among the capture texts (":" read as "-", "0000" years dropped),
// the earliest on a tie.
std::optional<std::string> event_date(std::span<const std::string> taken_at);

// Scenes by item id: each photo's folders below the ones all photos share, the last two of them.
std::map<std::int64_t, std::string> scenes(std::span<const core::dorsk::DorskPhoto> photos);

// "s{smallest id}" for each album item of a similar group with at least two album items.
std::map<std::int64_t, std::string> group_keys(std::span<const std::vector<std::int64_t>> groups,
                                               std::span<const std::int64_t> album_items);

} // namespace kesta::app::dorsk
