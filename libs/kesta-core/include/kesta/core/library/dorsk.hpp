#pragma once
// Dorsk albums and their photos: the reads of the interface and the publishing job, and the steps
// that move photos and albums through their upload states and statuses. Each setter is one
// statement on the write connection, so a failed one changed nothing.
#include "kesta/base/result.hpp"
#include "kesta/core/dorsk.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/library_core.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kesta::core {

class DorskOps final : public LibraryArea {
public:
    Result<dorsk::DorskAlbum, CoreError> dorsk_album(std::int64_t id);
    // Newest first, "deleted" albums left out; the first album that fails to read ends the list.
    Result<std::vector<dorsk::DorskAlbum>, CoreError> dorsk_albums();
    // In album order with their twins; an unknown album has none.
    Result<std::vector<dorsk::DorskPhoto>, CoreError> dorsk_photos(std::int64_t album_id);
    // The photos still to upload: "queued", "encoding", "uploading" and "failed", in album order.
    Result<std::vector<dorsk::DorskPhoto>, CoreError> dorsk_queue(std::int64_t album_id);

    // "failed" stores `error` and counts an attempt; any other state clears the error. The remote id
    // and variants change only when given. An unknown state is refused before the database.
    Result<void, CoreError> dorsk_set_photo_state(std::int64_t photo_id, std::string_view state,
                                                  std::optional<std::string_view> error,
                                                  std::optional<std::string_view> remote_id,
                                                  std::optional<std::string_view> variants_json);
    // Back to "ready" with the zoom variant's error; attempts and remote fields stay.
    Result<void, CoreError> dorsk_set_zoom_failed(std::int64_t photo_id, std::string_view error);
    // A "draft" becomes "uploading"; other statuses stay.
    Result<void, CoreError> dorsk_set_album_remote(std::int64_t album_id, std::string_view remote_id,
                                                   std::string_view slug, std::string_view url);
    // "published" stamps published_ms the first time only; "deleted" stamps remote_deleted_ms each time.
    Result<void, CoreError> dorsk_set_album_status(std::int64_t album_id, std::string_view status);

private:
    friend class Library; // builds one per library
    explicit DorskOps(LibraryCore& core) : LibraryArea(core) {}
};

} // namespace kesta::core
