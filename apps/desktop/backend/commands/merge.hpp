#pragma once
// Bringing another library file into the current one (merge_library_preview, merge_library and its
// thread "merge-library"), and copying part of the current library into another registered one
// (add_to_other_library). One merge and one add at a time in the process; the two may overlap.
#include "kesta/base/result.hpp"

#include <cstdint>
#include <string>

namespace kesta::app {

class CommandRouter;

Result<void, std::string> register_merge_commands(CommandRouter& router);

// Which merge reports go out as "merge-progress": the final one (done == total) always, others
// once done has grown by a hundredth of total (at least 1) since the last one sent, counting from 0.
class MergeProgressThrottle {
public:
    bool offer(std::uint64_t done, std::uint64_t total);

private:
    std::uint64_t last_ = 0;
};

} // namespace kesta::app
