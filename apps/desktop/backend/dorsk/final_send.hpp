#pragma once
// Sending an album's new and edited finished photos for the client's review: each chunk of 25 is
// encoded on its own short-lived threads, registered, uploaded and confirmed before the next one
// starts, then every confirmed photo goes to the client in one round, the library records what
// was sent and the review is read back.
#include "dorsk/encode.hpp"
#include "road/file_errors.hpp"
#include "road/refusal.hpp"

#include "kesta/base/json.hpp"
#include "kesta/base/result.hpp"
#include "kesta/cloud/dorsk_upload_records.hpp"
#include "kesta/cloud/error.hpp"
#include "kesta/decode/export_options.hpp"
#include "kesta/dorsk/final.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::cloud {
class DorskClient;
}
namespace kesta::core {
class Library;
}
namespace kesta::app {
template <class P>
class Event;
}

namespace kesta::app::dorsk {

class DorskFeature;

inline constexpr std::size_t kFinalChunk = 25;

// One candidate that was not sent, and why.
struct FinalFailed {
    std::string file_name;
    std::string rel_dir;
    std::string error;
    // The kind of a file's failure the page words itself: the decoder's, none for the send's own.
    std::optional<FileErrorKind> kind{};
    friend bool operator==(const FinalFailed&, const FinalFailed&) = default;
};

struct FinalSendOutcome {
    std::vector<FinalFailed> failed; // in the order the failures arose
    std::int64_t sent = 0;           // 0 and 0 when no round was opened
    std::int64_t round = 0;
    friend bool operator==(const FinalSendOutcome&, const FinalSendOutcome&) = default;
};

// The payload of "dorsk://final-progress": candidates handled so far (failed ones too) of all.
struct FinalProgress {
    std::int64_t album_id = 0;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

// What a send takes from the machine, replaceable in tests and benchmarks.
struct FinalSendSeams {
    // Processors online; none when unknown. Empty: sysconf.
    std::function<std::optional<long>()> processors;
    // How encoder threads start; null: kesta::start_thread.
    StartThreadFn start = nullptr;
    // Grid and view of one file. Empty: encode_variants.
    std::function<Encoded(const std::string& path, const std::optional<decode::Watermark>& watermark)> encode;
};

// 2 when the count is unknown or 0, 1 up to 3 processors, else n - 2 up to 6; never more than
// the chunk holds (and at least 1).
std::size_t final_encoder_count(std::optional<long> processors, std::size_t chunk);

// Grid and view of every path, on `threads` threads "dorsk-final-{i}" (the caller's thread when
// none starts), one result per path in path order. A throwing encoder and a path left without a
// result both become error texts.
std::vector<Encoded> encode_chunk(std::span<const std::string> paths,
                                  const std::optional<decode::Watermark>& watermark, std::size_t threads,
                                  const FinalSendSeams& seams = {});

// The registration of one candidate; none without a quick hash.
std::optional<cloud::FinalPhotoInput> final_input(const core::dorsk_final::FinalFile& file,
                                                  std::int64_t sort_order, const Made& made);

// The top-level "watermark" of the album's settings when it reads as one.
std::optional<decode::Watermark> album_watermark(const json::Value& settings);

// The whole send with the paired client; "dorsk://final-progress" after each chunk. Cannot be cancelled: once
// begun it runs to its end.
Result<FinalSendOutcome, Failure> send_final(const DorskFeature& feature, core::Library& lib,
                                             std::int64_t album_id, const FinalSendSeams& seams = {});
Result<FinalSendOutcome, Failure> send_final_with(cloud::DorskClient& client, core::Library& lib,
                                                  std::int64_t album_id,
                                                  const Event<FinalProgress>& progress_event,
                                                  const FinalSendSeams& seams = {});

} // namespace kesta::app::dorsk

namespace kesta::json {

template <>
struct Record<app::dorsk::FinalFailed> {
    using R = app::dorsk::FinalFailed;
    static constexpr std::string_view name = "FinalFailed";
    static constexpr auto fields =
        StaticList{req("fileName", &R::file_name), req("relDir", &R::rel_dir), req("error", &R::error),
                   opt("errorKind", &R::kind).omit_none()};
};

template <>
struct Record<app::dorsk::FinalSendOutcome> {
    using R = app::dorsk::FinalSendOutcome;
    static constexpr std::string_view name = "FinalSendOutcome";
    static constexpr auto fields =
        StaticList{req("sent", &R::sent), req("round", &R::round), req("failed", &R::failed)};
};

template <>
struct Record<app::dorsk::FinalProgress> {
    using R = app::dorsk::FinalProgress;
    static constexpr std::string_view name = "FinalProgress";
    static constexpr auto fields =
        StaticList{req("albumId", &R::album_id), req("done", &R::done), req("total", &R::total)};
};

} // namespace kesta::json
