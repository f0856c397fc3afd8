// Samples of the Pinterest window's commands (contract_samples.hpp). The contract road has no
// window host, so pinterest_open answers with the shell's text after listing the picture.
#include "contract_samples.hpp"

namespace {

const kesta::app::testing::ContractSamples pinterest_samples{
    {"pinterest_open",
     R"({"ids": [1], "labels": {"title": "Pinterest", "save": "Save", "saving": "Saving", "savedShort": "Saved",
         "saved": "Saved", "duplicate": "Duplicate", "failed": "Failed", "busy": "Busy", "open": "Open"}})"},
};

} // namespace
