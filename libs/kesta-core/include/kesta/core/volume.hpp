#pragma once
// The store's view of the volume that holds a path: its stable key, kind and name, whether a
// source folder can be reached now, the free bytes there and the path's canonical form.
//
// Stateless and reentrant. Each call blocks for as long as the file system takes: a hung network
// mount blocks the caller, so the volume monitor runs refreshes on a thread with a time limit.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <kesta/base/result.hpp>
#include <kesta/core/error.hpp>
#include <kesta/platform/volumes.hpp>

namespace kesta::core {

using VolumeInfo = platform::VolumeInfo;

// Nothing when the path holds a NUL byte, statfs fails or the mount table cannot be read.
std::optional<VolumeInfo> volume_info(const std::filesystem::path& path);

// Bytes available to an unprivileged user; nothing on failure.
std::optional<std::uint64_t> free_space(const std::filesystem::path& path);

// True when the path is a directory that can be listed now and, with an expected key, lies on the
// volume with exactly that key.
bool folder_online(const std::filesystem::path& path,
                   std::optional<std::string_view> expected_key = std::nullopt);

// realpath of the path; the system's error, or an invalid-input error for a NUL byte.
Result<std::filesystem::path, IoError> canonical_path(const std::filesystem::path& path);

} // namespace kesta::core
