#pragma once
// The finished-photo summary the send dialog shows before a send: what the delivery folders hold,
// what is new or edited, and where a delivery folder belongs when there is none yet.
#include "road/refusal.hpp"

#include "kesta/base/result.hpp"
#include "kesta/cloud/dorsk_command_records.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kesta::core {
class Library;
}

namespace kesta::app::dorsk {

// Where the album's delivery folder would be expected when the scan found none: the deepest folder
// that all the photos' folders share, or the first photo's folder when they share no named folder
// (only the file system's root, or the place the system mounts volumes at), followed by
// `final_dir_name`, as text. None without any folder.
std::optional<std::string> suggested_folder(std::span<const std::string> photo_folders,
                                            std::string_view final_dir_name);

// The summary of the album's delivery folders at `now_ms`; a library error's display text. The
// photos are read only when the scan found no delivery folder.
Result<cloud::FinalSummary, Failure> final_summary(core::Library& lib, std::int64_t album_id,
                                                   std::int64_t now_ms);

} // namespace kesta::app::dorsk
