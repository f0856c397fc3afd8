#pragma once
// Reading and checking a plug-in's manifest, "zelvik-plugin.json" in its folder. What leaves here is
// normalised: the name trimmed, permissions without repeats, origins in normal form, sorted and
// unique, extensions normalised. Stateless; any thread.
#include "kesta/base/result.hpp"
#include "kesta/plugins/error.hpp"
#include "kesta/plugins/records.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::plugin {

inline constexpr std::string_view kManifestFile = "zelvik-plugin.json";
inline constexpr std::uintmax_t kMaxManifestBytes = 262'144;
inline constexpr std::string_view kAppVersion = "0.1.0";
inline constexpr std::string_view kPlatform = "linux";
inline constexpr std::string_view kManifestLog = "kesta_collect::plugin::manifest";

// 3 to 64 bytes, the first a-z or 0-9, every other a-z, 0-9, "." or "-".
bool valid_id(std::string_view id);

// (major, minor, patch) of "1.2.3", "1.2.3-beta.1", "01.2.3+build.7"; none for anything else.
std::optional<std::array<std::uint64_t, 3>> parse_version(std::string_view text);

// The manifest of `dir`, read and checked; every failure is invalid with the step's message.
// Top-level keys it does not know are logged as warnings and ignored.
Result<PluginManifest, PluginError> load_manifest(const std::filesystem::path& dir);
// The checks and normalisations after reading, in their order; `m` is changed in place.
Result<void, PluginError> validate_manifest(PluginManifest& m, const std::filesystem::path& dir);
// 1 to 200 entries, each trimmed, leading dots dropped, ASCII lower-cased and then 1 to 16 of a-z,
// 0-9; replaced in place. `label` is "inspector" or "preview".
Result<void, PluginError> check_extensions(std::string_view label, std::vector<std::string>& list);
// `rel` names a regular file inside `dir`.
Result<void, PluginError> require_file(const std::filesystem::path& dir, std::string_view label,
                                       std::string_view rel);

} // namespace kesta::plugin
