#pragma once
// The engine of one culling run: the culling helper when it lies beside the running program, else
// the models loaded in this process. Each run loads its own and destroys it at its end, which ends
// and reaps the helper.
#include "road/refusal.hpp"

#include "kesta/base/result.hpp"
#include "kesta/cull/helper_client.hpp"
#include "kesta/cull/model_set.hpp"
#include "kesta/cull/pack.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace kesta::app {

inline constexpr std::string_view kCullLog = "zelvik_kesta_lib::cull";
inline constexpr std::string_view kCullHelperProgram = "zelvik-cull-helper";

struct CullEngine {
    // In process the loaded models (null measures without models, as measure_files does; its
    // models id is then "none"), else the helper.
    std::variant<std::unique_ptr<cull::ml::ModelSet>, cull::helper::Client> engine;

    bool in_process() const { return engine.index() == 0; }
    // What the stored rows are compared with.
    std::string models_id() const;
    // As the run's log line names the engine.
    std::string_view kind_text() const { return in_process() ? "in process" : "helper process"; }
};

// A pack failure as the page receives it: its code's word as the whole text, the code beside; the
// display text goes to the log unless it was a cancel.
Failure pack_failure(const cull::pack::PackError& e);

// The running program's folder; empty when /proc/self/exe cannot be read.
std::filesystem::path executable_dir();

// The pack must be ready. A regular file "zelvik-cull-helper" in `exe_dir` (links followed) is
// started with `threads`, and its failure is the answer: once the file is there, nothing falls
// back to the in-process models.
Result<CullEngine, std::string> load_engine(const std::filesystem::path& pack, std::uint64_t threads,
                                            const std::filesystem::path& exe_dir = executable_dir());

// A failed run as the page receives it: the word of the code its text begins with as the whole
// text, the code beside; the whole text goes to the log as a WARN when it says more than the word.
Failure run_failure(std::string_view message);

} // namespace kesta::app
