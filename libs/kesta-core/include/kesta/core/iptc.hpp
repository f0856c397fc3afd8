#pragma once
// Keywords embedded in picture files (IPTC datasets inside Photoshop resources, XMP dc:subject in
// JPEG APP1 and TIFF tags) and the per-library queue that turns them into tags once per item.
// The readers are our own and bounds-checked: every length, offset and count comes from the file
// and is checked with 64-bit arithmetic before any byte is touched, and a reader stops at the
// first inconsistency, keeping what it found before it. Stateless and safe from any thread.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kesta::core {

class LibraryCore;

// One waiting item: its id and its file (folder path joined with the relative path).
struct IptcTodo {
    std::int64_t id = 0;
    std::filesystem::path path;
    friend bool operator==(const IptcTodo&, const IptcTodo&) = default;
};

namespace iptc {

using Bytes = std::span<const std::uint8_t>;

// Only this much of a JPEG is read.
inline constexpr std::size_t kJpegHeadBytes = 4 * 1024 * 1024;
// Entries of the first TIFF directory looked at, and the largest keyword value read from one.
inline constexpr std::size_t kMaxTiffEntries = 1000;
inline constexpr std::uint64_t kMaxTiffValueBytes = 4 * 1024 * 1024;
// What cleaning keeps: keywords, and code points of each.
inline constexpr std::size_t kMaxKeywords = 200;
inline constexpr std::size_t kMaxKeywordChars = 255;

// Random access to a file's bytes, so the TIFF reader never takes in more than it looks at.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Fills `out` from `offset`; false when not all of it could be read.
    virtual bool read(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

// Bytes already in memory.
class SpanSource final : public ByteSource {
public:
    explicit SpanSource(Bytes data) : data_(data) {}
    std::uint64_t size() const override { return data_.size(); }
    bool read(std::uint64_t offset, std::span<std::uint8_t> out) override;

private:
    Bytes data_;
};

// IPTC-IIM datasets: 2:20 and 2:25 in stream order. Text that is valid UTF-8 stays as it is;
// otherwise each byte is an ISO 8859-1 character, or, after 1:90 declared UTF-8 (exactly ESC % G),
// invalid sequences become U+FFFD.
std::vector<std::string> iim_keywords(Bytes data);
// Photoshop image resources ("8BIM" blocks): the IIM keywords of every 0x0404 resource.
std::vector<std::string> resource_keywords(Bytes data);
// The rdf:li texts of the first "<dc:subject" … "</dc:subject>", prefixes matched as written,
// with the five named, decimal and hexadecimal references decoded. Deliberately not
// xmp::unescape: its reference rules differ (it takes "&#+65;", for one).
std::vector<std::string> xmp_subjects(Bytes data);
// APP1 XMP and APP13 Photoshop segments of a JPEG head (the caller cuts it to kJpegHeadBytes),
// in file order.
std::vector<std::string> jpeg_keywords(Bytes head);
// Tags 700, 33723 and 34377 of the first directory of a TIFF-structured file, in entry order.
// None when the directory itself cannot be read: the file then gives no keywords at all.
std::optional<std::vector<std::string>> tiff_keywords(ByteSource& file);

// The keywords of a whole file in memory or on disk, before cleaning: JPEG or TIFF by the first
// bytes, nothing for any other file, a file shorter than 8 bytes or one that cannot be read.
std::vector<std::string> bytes_keywords(Bytes data);
std::vector<std::string> file_keywords(const std::filesystem::path& path);

// Controls (U+0000–U+001F, U+007F–U+009F) removed, White_Space trimmed, at most 255 code points,
// empties and case-insensitive repeats (full Unicode lower case) dropped, at most 200 kept.
std::vector<std::string> clean_keywords(std::span<const std::string> raw);

// "CREATE TABLE IF NOT EXISTS iptc_state(…)" on the writer connection under the writer lock. The
// table lives outside the schema versions; every queue operation runs this first.
Result<void, CoreError> ensure_table(LibraryCore& lib);

} // namespace iptc
} // namespace kesta::core
