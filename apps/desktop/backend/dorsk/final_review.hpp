#pragma once
// The small operations of the finished-photo review that the send, the review commands and the
// Drive upload share: the album's service id, the read back of the client's verdicts, the answer
// record, the evidence error, the delivery record and the changed files of the summary; and the
// claim that lets one send run at a time.
#include "dorsk/state.hpp"
#include "dorsk/steps.hpp"
#include "road/refusal.hpp"

#include "kesta/base/result.hpp"
#include "kesta/cloud/dorsk_command_records.hpp"
#include "kesta/cloud/dorsk_review_records.hpp"
#include "kesta/cloud/error.hpp"
#include "kesta/dorsk/dorsk.hpp"
#include "kesta/dorsk/final.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace kesta::cloud {
class DorskClient;
}
namespace kesta::core {
class Library;
}
namespace kesta::app::dorsk {

class DorskFeature;

inline constexpr std::string_view kFinalTarget = "zelvik_kesta_lib::dorsk::final_review";
inline constexpr std::string_view kFinalDir = "Hoàn thiện";
inline constexpr std::string_view kFixFolder = "Cần chỉnh";

// ---- The one send at a time -------------------------------------------------------------------

// Holds the Dorsk state's `sending` flag from a successful claim until it goes; however the job
// holding it ends, or when the job is dropped before it ran, the flag is cleared.
class SendingClaim {
public:
    // None when a send already holds the flag (one atomic exchange).
    static std::optional<SendingClaim> try_claim(std::shared_ptr<Dorsk> state);

    SendingClaim(SendingClaim&& o) noexcept : state_(std::move(o.state_)) {}
    SendingClaim& operator=(SendingClaim&&) = delete;
    SendingClaim(const SendingClaim&) = delete;
    SendingClaim& operator=(const SendingClaim&) = delete;
    ~SendingClaim();

private:
    explicit SendingClaim(std::shared_ptr<Dorsk> state) : state_(std::move(state)) {}
    std::shared_ptr<Dorsk> state_;
};

// ---- Lookup and read back ---------------------------------------------------------------------

// A warning of the review under its target, with the album's local id as the field `album`.
void warn_final(std::string_view message, std::int64_t album_id);

struct AlbumRemote {
    core::dorsk::DorskAlbum album;
    std::string remote_id;
};

// The album and its service id; the library's error, or dorsk_not_created without an id.
Result<AlbumRemote, Failure> album_remote(core::Library& lib, std::int64_t album_id);

struct SyncedFinal {
    cloud::StudioFinal final;
    // A client state changed in the library, or the "Cần chỉnh" folder was made by this call.
    bool changed = false;
};

// The service's review copied into the library: the four known client states in the reply's
// order, and in the phase "final" the folder of photos to fix. A failed fetch touches nothing;
// the library's refusals are logged and passed over.
Result<SyncedFinal, cloud::CloudError> sync_final(core::Library& lib, cloud::DorskClient& client,
                                                  std::int64_t album_id, std::string_view remote_id);

// The answer record, the local album id in place of the service's.
cloud::FinalDto final_dto(std::int64_t album_id, const cloud::StudioFinal& final);

// Records the Drive delivery with the service. Every failure is logged, never retried or returned:
// the upload it follows has already succeeded.
void delivered(const DorskFeature& feature, core::Library& lib, std::int64_t album_id, std::string_view link,
               bool with_originals, std::int64_t files, std::int64_t bytes);

// ---- Changed files of the summary -------------------------------------------------------------

using ChangedEntry = cloud::FinalChangedFile;
inline constexpr std::size_t kChangedLimit = 50;

// The file's modification time in ms, none when it cannot be read or lies before the epoch.
std::optional<std::int64_t> file_mtime_ms(const std::string& path);

class ChangedSource {
public:
    explicit ChangedSource(std::span<const core::dorsk_final::FinalFile> files) : files_(files) {}
    std::optional<ChangedEntry> next();

private:
    std::span<const core::dorsk_final::FinalFile> files_;
    std::size_t at_ = 0;
    std::size_t given_ = 0;
};

// The files edited since they were sent, in scan order, at most 50; each file's time is read as
// the range reaches it.
inline Lazy<ChangedSource> changed_entries(std::span<const core::dorsk_final::FinalFile> files) {
    return Lazy<ChangedSource>(ChangedSource(files));
}

} // namespace kesta::app::dorsk
