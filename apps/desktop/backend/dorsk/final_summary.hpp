#pragma once
// Pieces of the finished-photo summary that need neither the library nor the service.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kesta::app::dorsk {

// Where the album's delivery folder would be expected when the scan found none: the deepest folder
// that all the photos' folders share, or the first photo's folder when they share no named folder
// (only the file system's root, or the place the system mounts volumes at), followed by
// `final_dir_name`, as text. None without any folder.
std::optional<std::string> suggested_folder(std::span<const std::string> photo_folders,
                                            std::string_view final_dir_name);

} // namespace kesta::app::dorsk
