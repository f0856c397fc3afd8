#pragma once
// Reading XMP: sidecar files beside pictures and packets embedded in picture files. A tolerant
// tokenizer with a flat namespace map, not a validating XML parser: tokens keep byte offsets into
// the packet text so that an editor can replace spans and leave every other byte as it was.
// Stateless; every function may run on several threads at once.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"

#include <kesta/platform/file_times.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace kesta::core::xmp {

// Sidecars larger than this are refused unread.
inline constexpr std::uint64_t kMaxSidecarBytes = 16 * 1024 * 1024;

inline constexpr std::string_view kNsXmp = "http://ns.adobe.com/xap/1.0/";
inline constexpr std::string_view kNsDc = "http://purl.org/dc/elements/1.1/";
inline constexpr std::string_view kNsRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr std::string_view kNsLr = "http://ns.adobe.com/lightroom/1.0/";

// The ".xmp" files of one directory, and how many pictures share each stem.
struct DirMap {
    // NFC, lower-cased file name -> the sidecar's full path (directory joined with the listed name).
    std::unordered_map<std::string, std::string> sidecars;
    // NFC, lower-cased stem of a picture or font -> how many files of the directory have it.
    std::unordered_map<std::string, std::uint32_t> stem_counts;
    // The directory as it was listed; none when it could not be.
    std::optional<platform::ListingStamp> listed;
    friend bool operator==(const DirMap&, const DirMap&) = default;
};

// Lists `dir` once; a directory that cannot be read gives an empty map.
DirMap dir_sidecars(const std::filesystem::path& dir);

// The stored sidecar path under "{stem}.xmp" / "{name}.xmp" (NFC, lower case), or none.
std::optional<std::string> sidecar_key(const DirMap& map, std::string_view file_name);
std::optional<std::string> sidecar_key_full(const DirMap& map, std::string_view file_name);

// The lookup keys themselves.
std::string stem_key(std::string_view file_name);
std::string full_key(std::string_view file_name);

// The whole sidecar as text: over 16 MiB fails "xmp: sidecar too big" (unread when the size says
// so, else as soon as the byte past the cap arrives), a leading BOM is dropped, anything not UTF-8
// fails "xmp: not UTF-8"; file errors keep the Io kind.
Result<std::string, CoreError> read_sidecar(const std::filesystem::path& path);

// The first embedded packet: from "<x:xmpmeta" (else "<xmpmeta") through the first following
// "</x:xmpmeta>" (else "</xmpmeta>"); none when either is missing.
std::optional<std::string_view> find_packet(std::string_view bytes);

struct Attr {
    std::string_view name;  // qualified, as written
    std::string_view value; // raw, between the quotes
    std::size_t start = 0;  // first byte of the name
    std::size_t end = 0;    // just after the closing quote
};

struct StartTag {
    std::string_view name; // qualified, as written
    std::vector<Attr> attrs;
    bool self_closing = false;
    std::size_t start = 0;     // the "<"
    std::size_t end = 0;       // just after the ">"
    std::size_t attrs_end = 0; // just after the last attribute's quote, or the name
};

struct EndTag {
    std::size_t start = 0;
    std::size_t end = 0;
};

struct Text {
    std::string_view raw; // not decoded
    bool cdata = false;
};

using Tok = std::variant<StartTag, EndTag, Text>;

// The tokens of a packet in text order, or "xmp: " and the first problem met.
Result<std::vector<Tok>, CoreError> tokenize(std::string_view text);

// Character and entity references decoded; unknown or invalid ones stay as written.
std::string unescape(std::string_view text);

// Looks prefixes up by string_view, so resolving a name allocates nothing for the lookup.
struct PrefixHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Prefix ("" is the default namespace) -> URI; flat for the whole packet.
using PrefixMap = std::unordered_map<std::string, std::string, PrefixHash, std::equal_to<>>;

struct ResolvedName {
    std::string ns; // empty when unknown
    std::string_view local;
    friend bool operator==(const ResolvedName&, const ResolvedName&) = default;
};

// Enters the xmlns and xmlns:* attributes of a start tag into the map.
void collect_namespaces(PrefixMap& map, const std::vector<Attr>& attrs);
// Splits at the first ":" and looks the prefix up, then the usual prefixes of the known namespaces.
ResolvedName resolve_name(const PrefixMap& map, std::string_view qualified);

// What a packet says about a picture. Absent says nothing; an empty list says "none".
struct SidecarFields {
    std::optional<std::int64_t> rating;
    std::optional<std::string> label; // trimmed, as written
    std::optional<std::vector<std::string>> keywords;
    std::optional<std::vector<std::string>> hierarchical;
    friend bool operator==(const SidecarFields&, const SidecarFields&) = default;
};

// Fails only when the text does not tokenize.
Result<SidecarFields, CoreError> parse_fields(std::string_view text);

// An integer, or a decimal number rounded half away from zero and saturated; no range check.
std::optional<std::int64_t> parse_rating(std::string_view text);

// Library colour-label id ("red" ... "aqua") <-> XMP label name.
std::optional<std::string_view> label_to_xmp(std::string_view label_id);
std::optional<std::string_view> label_from_xmp(std::string_view text);

// One item as the sidecar synchronisation reads it.
struct Row {
    std::int64_t id = 0;
    std::string path; // folder path joined with rel_path
    std::string name;
    std::string ext;
    std::int64_t mtime_ms = 0;
    std::optional<std::int64_t> xmp_mtime_ms;
    std::int64_t rating = 0;
    std::optional<std::string> label;
};

} // namespace kesta::core::xmp
