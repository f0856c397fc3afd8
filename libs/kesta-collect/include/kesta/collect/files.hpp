#pragma once
// What a file that arrives from the web is and what it is called, and its save into the download
// folder under a name that never replaces a file.
#include "kesta/base/atomic_file.hpp"
#include "kesta/base/claim_name.hpp"
#include "kesta/base/result.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kesta::collect {

// The part of a Content-Type value before the first ";", trimmed, ASCII letters lower-cased.
std::string media_essence(std::string_view value);

// The media type the leading bytes show, one of extension_for's types; none when unknown.
std::optional<std::string_view> sniff_media_type(std::span<const unsigned char> bytes);
inline std::optional<std::string_view> sniff_media_type(std::string_view bytes) {
    return sniff_media_type(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// The extension (without the ".") a name gets for a media type; "jpg" for anything unknown.
std::string_view extension_for(std::string_view media_type);

inline constexpr std::array<std::string_view, 21> kKnownExtensions{
    "jpg",  "jpeg", "jfif", "png",  "gif", "bmp", "tif", "tiff", "svg", "ico", "jxl",
    "webp", "avif", "heic", "heif", "mp4", "m4v", "mov", "mkv",  "avi", "webm"};

// True for one of kKnownExtensions, compared in lower case.
bool is_known_extension(std::string_view ext);

// The caller's name when it has more than white space; else the last segment of an absolute
// `url_path` (percent-decoded, cut before "@" or "!"); else the fallback as given; else "image".
// `url_path` is the path of the address the bytes came from, after redirects.
std::string choose_base_name(std::optional<std::string_view> name, std::string_view url_path,
                             std::optional<std::string_view> fallback);

// One path component of at most 201 bytes that is safe in any folder: no separators, controls,
// "..", leading or trailing dots and spaces, or device names.
std::string sanitize_file_name(std::string_view name);

// The sanitised base with an extension: its own when known, else extension_for(media_type).
std::string file_name_for(std::string_view base, std::string_view media_type);

// A stream of bytes pulled in chunks: the count read into `buffer` (0 at the end), or the
// failure's text.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual Result<std::size_t, std::string> read(std::span<char> buffer) = 0;
};

// A ByteSource over bytes held in memory (they must outlive it).
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string_view bytes) : rest_(bytes) {}
    Result<std::size_t, std::string> read(std::span<char> buffer) override;

private:
    std::string_view rest_;
};

inline constexpr std::size_t kSaveBuffer = 8 * 1024;

// The calls a save goes through; tests replace them to reach the paths of other file systems.
struct SaveOps {
    ClaimOps claim = ClaimOps::system();
    WriteCall write = nullptr; // nullptr: write(2)
};

// Removes the hidden partial files that saves into `folder` left behind (a process killed in the
// middle of a download) and that were last written more than `age` before `now`; answers how many
// went. Only regular files of the temporaries' own form are touched.
std::size_t
remove_stale_parts(const std::filesystem::path& folder, std::filesystem::file_time_type::duration age,
                   std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

// Saves at most `limit` bytes of `source` as a new file in `folder` named after `name` (or its
// first free numbered variant) and answers the new file's path, or the failure's text. Nothing
// is left behind on failure.
Result<std::filesystem::path, std::string> save_to_folder(const std::filesystem::path& folder,
                                                          std::string_view name, ByteSource& source,
                                                          std::uint64_t limit);
Result<std::filesystem::path, std::string> save_to_folder(const std::filesystem::path& folder,
                                                          std::string_view name, ByteSource& source,
                                                          std::uint64_t limit, const SaveOps& ops);

} // namespace kesta::collect
