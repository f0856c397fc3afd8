#pragma once
// Small pieces of policy that several command families share: whether a path lies in a folder,
// taken names, acceptable web addresses, file stems, the trash and the media folder. Free
// functions without state of their own; the policy of one feature lives with that feature.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kesta::app {

// True when `path` is one of the folders or lies inside one; paths compare in NFC.
bool under_any_root(std::string_view path, std::span<const std::string> roots);

// A name that stays one path component when joined to a folder.
bool single_component(std::string_view name);

// `file_name`, when a file, link (dangling or not) or folder of that name is in the folder.
std::optional<std::string> name_taken(const std::filesystem::path& folder, const std::string& file_name);

template <class Options, class TargetFileName>
std::optional<std::string> name_taken(const std::filesystem::path& folder,
                                      const std::filesystem::path& source, const Options& options,
                                      TargetFileName&& target_file_name) {
    return name_taken(folder, std::string(target_file_name(source, options)));
}

bool valid_web_url(std::string_view text);

// The file name before its last dot (the whole name when the only dot leads it), invalid UTF-8
// replaced.
std::string stem_of(const std::filesystem::path& path);

// Moves the file or folder to the desktop's trash.
Result<void, core::IoError> trash_one(const std::filesystem::path& path);

// "Zelvik Kesta" in the Pictures folder when it is a folder, else "Zelvik" there (not created).
// Without a Pictures folder the home folder stands in.
Result<std::filesystem::path, std::string> media_dir(const std::optional<std::filesystem::path>& pictures,
                                                     const std::optional<std::filesystem::path>& home);
// The same from the desktop's own Pictures and home folders.
Result<std::filesystem::path, std::string> media_dir();

} // namespace kesta::app
