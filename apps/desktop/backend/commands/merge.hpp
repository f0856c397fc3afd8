#pragma once
// Bringing another library file into the current one (merge_library_preview, merge_library and its
// thread "merge-library"), and copying part of the current library into another registered one
// (add_to_other_library). One merge and one add at a time in the process; the two may overlap. The
// merge thread ends with the "merge-done" payload built here.
#include "background/library_context.hpp"
#include "road/refusal.hpp"

#include "kesta/base/json_record.hpp"
#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::core {
struct MergeReport;
}

namespace kesta::app {

class CommandRouter;

Result<void, std::string> register_merge_commands(CommandRouter& router, LibraryContextPtr c);

// The counts of a merge as the "merge-done" event carries them.
struct MergeDone {
    std::uint64_t items_added = 0;
    std::uint64_t items_merged = 0;
    std::uint64_t vfolders = 0;
    std::uint64_t smart_folders = 0;
    std::uint64_t tags = 0;
    std::vector<std::string> errors;
    std::uint64_t source_folders = 0;
    std::optional<std::string> failed;
    // The code of `failed`, where the page tells the failure apart (a merge of this library itself).
    std::optional<std::string> failed_code;
};
json::Value merge_done_value(const MergeDone& done);

// The "merge-done" record of a merge's report, or of its failure text and code (report null),
// and its JSON form.
MergeDone merge_done(const core::MergeReport* report, std::optional<std::string_view> failed,
                     std::optional<Code> failed_code = std::nullopt);
json::Value merge_done_payload(const core::MergeReport* report, std::optional<std::string_view> failed,
                               std::optional<Code> failed_code = std::nullopt);

// Which merge reports go out as "merge-progress": the final one (done == total) always, others
// once done has grown by a hundredth of total (at least 1) since the last one sent, counting from 0.
class MergeProgressThrottle {
public:
    bool offer(std::uint64_t done, std::uint64_t total);

private:
    std::uint64_t last_ = 0;
};

} // namespace kesta::app

template <>
struct kesta::json::Record<kesta::app::MergeDone> {
    using M = kesta::app::MergeDone;
    static constexpr std::string_view name = "MergeDone";
    static constexpr auto fields = StaticList{
        req("itemsAdded", &M::items_added),
        req("itemsMerged", &M::items_merged),
        req("vfolders", &M::vfolders),
        req("smartFolders", &M::smart_folders),
        req("tags", &M::tags),
        req("errors", &M::errors),
        req("sourceFolders", &M::source_folders),
        opt("failed", &M::failed).omit_none(),
        opt("failedCode", &M::failed_code).omit_none(),
    };
};
