#pragma once
// Samples of the Pinterest window's commands (contract_sample.hpp). The contract road has no
// window host, so pinterest_open answers with the shell's text after listing the picture; the side
// panel's commands are called as "pinterest-side" over an empty list and no Pinterest window.
#include "contract_sample.hpp"

namespace kesta::app::testing {

inline constexpr ContractSample pinterest_contract_samples[] = {
    {"pinterest_open",
     R"({"ids": [1], "labels": {"title": "Pinterest", "save": "Save", "saving": "Saving", "savedShort": "Saved",
         "saved": "Saved", "duplicate": "Duplicate", "failed": "Failed", "busy": "Busy", "open": "Open"}})"},
    {"pinterest_items", "{}"},
    {"pinterest_copy", R"({"key": 1})"},
    {"pinterest_remove", R"({"key": 1})"},
    {"pinterest_home", "{}"},
    {"pinterest_on_top", R"({"on": true})"},
};

} // namespace kesta::app::testing
