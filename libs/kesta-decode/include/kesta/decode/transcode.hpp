#pragma once
// Conversion of one library file into a new file of another format: pictures to JPEG, WebP or
// PNG, JPEGs recompressed, QuickTime movies to MPEG-4. The result is made in a private staging
// folder inside the destination and then placed under a free name, so the destination never holds
// a half-written file under its final name and the source is never replaced.
#include "kesta/base/result.hpp"
#include "kesta/decode/convert_options.hpp"
#include "kesta/decode/error.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kesta::platform {
class MovieExporter;
}

namespace kesta::decode::transcode {

using kesta::decode::ConvertKind;
using kesta::decode::ConvertOptions;

// The name of a kind in messages ("ToJpg") and the extension of its output ("jpg").
std::string_view message_name(ConvertKind kind);
std::string_view extension(ConvertKind kind);

// Whether `path` is an input of `kind`: MovToMp4 by the name alone (a last component that is not
// "..", with a "." that is not its first character and exactly "mov" after the last one, in any
// ASCII case), the others by file_kind.
bool accepts(ConvertKind kind, std::string_view path);

// A file stem fit for a new name: the last component without its last extension ("..", and a
// name whose only "." leads, taken whole), bad UTF-8 as U+FFFD, controls, "/", ":" and "\" as
// "_", trimmed, leading dots dropped; "converted" when nothing is left. Never shortened.
std::string safe_stem(std::string_view path);

// "{safe_stem}.{extension}".
std::string convert_target_name(std::string_view path, ConvertKind kind);

using CancelFlag = std::atomic<std::uint8_t>;
using Progress = std::function<void(float)>;

// A private folder ".zelvik-convert-{pid}-{ns hex}-{counter}-XXXXXX" (mode 0700) inside the
// destination. Dropping it deletes the entries directly inside and the folder, ignoring errors.
class Staging {
public:
    static Result<Staging, DecodeError> create(const std::filesystem::path& destination);

    Staging(Staging&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
    Staging& operator=(Staging&&) = delete;
    Staging(const Staging&) = delete;
    ~Staging();

    const std::filesystem::path& path() const { return path_; }

private:
    explicit Staging(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// Gives the staged file the first free name among "{stem}.{ext}" and "{stem} ({n}).{ext}"
// (n = 2 to 9999) in `destination`: a hard link while links work, else an exclusive copy; a name
// that is the source itself is passed over. Io, or Unsupported "convert: no free file name".
Result<std::filesystem::path, DecodeError> place_unique(const std::filesystem::path& staged,
                                                        const std::filesystem::path& destination,
                                                        std::string_view stem, std::string_view ext,
                                                        const std::filesystem::path& source);

// The encoded bytes of a picture conversion (every kind but MovToMp4).
Result<std::vector<std::uint8_t>, DecodeError> convert_image(const std::string& source,
                                                             const ConvertOptions& options);

// Lossy WebP bytes rebuilt as extended WebP carrying the profile and the EXIF block; the input
// unchanged when it has neither or is shorter than 20 bytes.
std::vector<std::uint8_t> webp_with_chunks(std::vector<std::uint8_t> webp, std::uint32_t width,
                                           std::uint32_t height, bool alpha,
                                           std::optional<std::span<const std::uint8_t>> icc,
                                           std::optional<std::span<const std::uint8_t>> exif);

using Sleeper = std::function<void(std::chrono::milliseconds)>;

// Exports a movie to MP4 at `output` with the presets "passthrough", then "h264"; answers the
// method of the preset that worked. The partial output is deleted on failure and on cancel.
// `sleep` waits between polls (tests pass one that does not sleep).
Result<std::string, DecodeError> export_movie(const std::filesystem::path& source,
                                              const std::filesystem::path& output, const CancelFlag& cancel,
                                              const Progress& progress, const platform::MovieExporter& exporter,
                                              const Sleeper& sleep = {});

struct ConvertResult {
    std::filesystem::path path;
    std::optional<std::string> method; // movies: "passthrough" or "h264"
};

// An exception that escaped the converter (a third-party library, an allocation): kept apart
// from DecodeError so the caller can count it as a fault of its own.
struct InternalFault {
    std::string text;
};

using ConvertFailure = std::variant<DecodeError, InternalFault>;

// The two halves of the work, replaceable by tests.
struct Converter {
    std::function<Result<std::vector<std::uint8_t>, DecodeError>(const std::string&, const ConvertOptions&)> image;
    const platform::MovieExporter* movies = nullptr;
    Sleeper sleep;
};

// The default converter: convert_image and the platform's movie exporter.
const Converter& default_converter();

// One file converted into `destination`. Never throws.
Result<ConvertResult, ConvertFailure> convert_file(const std::filesystem::path& source, const ConvertOptions& options,
                                                   const std::filesystem::path& destination,
                                                   const CancelFlag& cancel, const Progress& progress,
                                                   const Converter& converter = default_converter());

} // namespace kesta::decode::transcode
