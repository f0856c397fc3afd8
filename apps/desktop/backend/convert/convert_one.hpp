#pragma once
// The per-file step of a conversion job and what the job's workers share.
#include "convert/convert.hpp"

#include <variant>

namespace kesta::app::convert {

// What every worker of one job reads; only the progress (its counter and throttle) changes.
struct JobContext {
    std::shared_ptr<LibCtx> ctx;
    ConvertOptions options;
    std::optional<std::filesystem::path> out_dir;
    bool skip_existing = false;
    std::shared_ptr<CancelFlag> cancel;
    ConvertFn convert;
    Progress& progress;
};

// A converted file: the new item (none outside the library), the source's recorded size and the
// new file's size on disk (0 when it cannot be read).
struct Made {
    std::optional<std::int64_t> id;
    std::uint64_t bytes_before = 0;
    std::uint64_t bytes_after = 0;
};

// An entry left alone: its converted file exists already (and existing files are skipped), or the
// run was cancelled before it.
struct Existed {};
struct Cancelled {};

struct Outcome {
    std::variant<Made, Failed, Existed, Cancelled> value;
};

// A path as text for names, messages and comparisons: bad UTF-8 as U+FFFD.
std::string lossy(const std::filesystem::path& p);

// One entry, from the cancel test to the carrying. Never throws for the converter's sake: an
// exception out of it is "decode panic".
Outcome convert_one(const JobContext& job, const Source& entry);

// The source's tags, rating, label, note, link and virtual folders onto the new item; the first
// failure ends it with a warning in the log.
void carry(core::Library& lib, std::int64_t source_id, std::int64_t new_id);

} // namespace kesta::app::convert
