#pragma once
// The errors of the culling model pack and of the models. Both are plain values: every cause is
// turned into text when the error is made, so they cross threads and the helper's line protocol
// as they are.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kesta::cull::ml {

struct MlError {
    enum class Kind : std::uint8_t { MissingFile, ChecksumMismatch, Runtime };
    Kind kind = Kind::Runtime;
    std::string text;

    static MlError missing_file(std::string name) { return {Kind::MissingFile, std::move(name)}; }
    static MlError checksum_mismatch(std::string file) { return {Kind::ChecksumMismatch, std::move(file)}; }
    static MlError runtime(std::string message) { return {Kind::Runtime, std::move(message)}; }

    std::string display() const;
    // The display text; the error is consumed.
    std::string to_string() &&;
    friend bool operator==(const MlError&, const MlError&) = default;
};

} // namespace kesta::cull::ml

namespace kesta::cull::pack {

struct PackError {
    // Incomplete: the build's manifest does not describe a file of the pack yet (its digest or its
    // download); the build then has no pack, as a computer without a runtime has none.
    enum class Kind : std::uint8_t { Cancelled, Unsupported, Incomplete, Download, Damaged, Other };
    Kind kind = Kind::Other;
    std::string text; // empty for Cancelled

    static PackError cancelled() { return {Kind::Cancelled, {}}; }
    static PackError unsupported(std::string platform_key) {
        return {Kind::Unsupported, std::move(platform_key)};
    }
    static PackError incomplete(std::string file) { return {Kind::Incomplete, std::move(file)}; }
    static PackError download(std::string what) { return {Kind::Download, std::move(what)}; }
    static PackError damaged(std::string file) { return {Kind::Damaged, std::move(file)}; }
    static PackError other(std::string message) { return {Kind::Other, std::move(message)}; }
    // A model-side failure inside a pack operation keeps its own text, with no prefix of ours.
    static PackError from(const ml::MlError& e) { return other(e.display()); }

    std::string display() const;
    // The short code the interface shows the error under.
    std::string_view code() const;
    friend bool operator==(const PackError&, const PackError&) = default;
};

// The four things the pack does to files, in its file-system messages "{action} {path}: {error}".
enum class FileAction : std::uint8_t { Create, Write, Remove, Save };
PackError file_error(FileAction action, const std::filesystem::path& path, const std::error_code& error);
PackError write_error(const std::filesystem::path& path, const std::error_code& error);

} // namespace kesta::cull::pack
