#pragma once
// What the library answers about applied client rounds beyond the report itself.
#include "kesta/base/json_error.hpp"
#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/sqlite.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesta::core::dorsk {

// The clocks of one application: the monotonic one times it, the system one stamps it.
struct DorskApplyClocks {
    std::function<std::chrono::steady_clock::time_point()> monotonic = [] {
        return std::chrono::steady_clock::now();
    };
    std::function<std::chrono::system_clock::time_point()> system = [] {
        return std::chrono::system_clock::now();
    };
};

// ---- Round history.

// Photo id to display name, in byte order of the id.
using MarksMap = std::map<std::string, std::string>;

// The marks of one snapshot, read as an untyped value so that any shape gives marks.
struct RoundMarks {
    std::optional<std::string> digest;
    std::optional<json::Object> device;
    MarksMap hearts;
    MarksMap prints;
    std::int64_t notes = 0;

    friend bool operator==(const RoundMarks&, const RoundMarks&) = default;
};

RoundMarks round_marks(const json::Value& snapshot);
// (photo id, display name) of an element of "photos" with a string "photoId".
std::optional<std::pair<std::string, std::string>> snapshot_photo_ref(const json::Value& photo);
// Display names of the entries of `a` whose id is not in `b`, sorted stably by their lower case.
std::vector<std::string> marks_missing_from(const MarksMap& a, const MarksMap& b);

// ---- Feedback of the latest round: the studio's list of client requests to act on.

struct DorskFeedbackRegion {
    double x = 0, y = 0, w = 0, h = 0; // within 0..1
    std::string shape;

    friend bool operator==(const DorskFeedbackRegion&, const DorskFeedbackRegion&) = default;
};

struct DorskFeedbackRequest {
    std::string key; // "n"/"r"/"g" and the fields joined by U+001F
    std::string text;
    std::optional<DorskFeedbackRegion> region; // none for the photo's note
    std::int64_t at_ms = 0;
    bool done = false;
    bool is_new = false; // not among the keys last marked seen

    friend bool operator==(const DorskFeedbackRequest&, const DorskFeedbackRequest&) = default;
};

struct DorskFeedbackPhoto {
    std::optional<std::int64_t> item_id;
    std::string file_name;
    bool hearted = false;
    std::vector<DorskFeedbackRequest> requests;

    friend bool operator==(const DorskFeedbackPhoto&, const DorskFeedbackPhoto&) = default;
};

struct DorskFeedback {
    std::int64_t seq = 0;
    std::optional<std::string> client_name;
    std::int64_t submitted_ms = 0;
    std::string general_note;
    bool general_new = false;
    std::vector<DorskFeedbackPhoto> photos;

    friend bool operator==(const DorskFeedback&, const DorskFeedback&) = default;
};

// The album's stored seen keys as text; none without a row.
Result<std::optional<std::string>, CoreError> seen_keys(Connection& conn, std::int64_t album_id);
// The strings of a JSON array of strings; anything else fails.
Result<std::set<std::string>, json::Error> parse_string_set(std::string_view text);

// The request with its done and new flags.
DorskFeedbackRequest key_state(const std::set<std::string>& done, const std::set<std::string>& seen,
                               std::string key, std::string text, std::optional<DorskFeedbackRegion> region,
                               std::int64_t at_ms);

} // namespace kesta::core::dorsk
