#pragma once
// What the library answers about applied client rounds beyond the report itself.
#include "kesta/base/json_value.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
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

} // namespace kesta::core::dorsk
