#pragma once
// The conversion's refusals for the whole table of codes: a command bound to a library that is no
// longer current, and a "folder" destination that is a file. The road has the conversion's family.
#include "refusal_cases_support.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kesta::app::testing::refusals {

// `item` is on the road's library; `dest` holds a plain file "file.txt".
inline std::vector<RefusalCase> convert_refusal_cases(const Road& road, std::int64_t item,
                                                      const std::filesystem::path& dest) {
    const std::string id = std::to_string(item);
    return {
        {RefusalCode::lib_switched, "convert_start",
         "{" + kOtherLib + R"(,"ids":[)" + id +
             R"(],"options":{"kind":"compressJpg"},"dest":{"kind":"beside"},"skipExisting":false})",
         kSwitched},
        {RefusalCode::not_a_folder, "convert_start",
         road.with_lib(R"("ids":[)" + id +
                       R"(],"options":{"kind":"compressJpg"},"dest":{"kind":"folder","path":)" +
                       path_json(dest / "file.txt") + R"(},"skipExisting":false)"),
         "not a folder: " + std::filesystem::weakly_canonical(dest / "file.txt").string()},
    };
}

} // namespace kesta::app::testing::refusals
