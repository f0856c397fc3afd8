#pragma once
// The culling's refusals for the whole table of codes: a run's, over a helper folder of the test's
// own and the fake helper, and the model pack's jobs'. The road has the culling's family, and
// `cull` is its feature's state.
#include "cull/codes.hpp"
#include "cull/engine.hpp"
#include "cull/state.hpp"
#include "cull_support.hpp"
#include "refusal_cases_support.hpp"

#include "kesta/base/temp_dir.hpp"
#include "kesta/base/testing/paths.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kesta::app::testing::refusals {

// The pack missing, a helper beside the program that does not start, one that answers an error in
// place of ready, one that fails the batch, a run already going.
inline void cull_run_refusals(Road& road, CullState& cull, SentCodes& sent) {
    TempDir exe{"kesta-refusal-cull"};
    cull.helper_dir = exe.path();
    const std::string start =
        road.with_lib(R"("folderId":)" + std::to_string(road.library.folder_id) + R"(,"recursive":true)");
    expect_refusal(road.call("cull_start", "{" + kOtherLib + R"(,"folderId":1,"recursive":true})"),
                   "cull_start", RefusalCode::lib_switched, kSwitched);
    expect_refusal(road.call("cull_start", start), "cull_start", cull_codes::pack_missing,
                   "cull-pack-missing");
    ReadyPack ready;
    std::filesystem::copy(ready.pack.path(), road.state->data_dir / "cull-pack");
    std::ofstream(exe / kCullHelperProgram) << "not a program";
    expect_refusal(road.call("cull_start", start), "cull_start", cull_codes::helper_failed,
                   "cull-helper-failed");
    std::filesystem::remove(exe / kCullHelperProgram);
    std::filesystem::create_symlink(KESTA_FAKE_CULL_HELPER, exe / kCullHelperProgram);
    ::setenv("KESTA_FAKE_CULL_HELPER_MODE", "error-first", 1);
    expect_refusal(road.call("cull_start", start), "cull_start", cull_codes::pack_damaged,
                   "cull-pack-damaged");
    ::setenv("KESTA_FAKE_CULL_HELPER_MODE", "error-after:0", 1);
    expect_refusal(road.call("cull_start", start), "cull_start", cull_codes::failed, "cull-failed");
    ::unsetenv("KESTA_FAKE_CULL_HELPER_MODE");
    cull.cull_busy = true;
    expect_refusal(road.call("cull_start", start), "cull_start", cull_codes::busy, "cull-busy");
    cull.cull_busy = false;
    note_sent(sent, "cull_start",
              {"lib_switched", "cull_pack_missing", "cull_helper_failed", "cull_pack_damaged", "cull_failed",
               "cull_busy"});
}

// The model pack's jobs: one runs already; a removal while a run holds the pack; no download
// address, and one that is refused; then a run on a computer the models' runtime does not
// support, as the helper says it.
inline void cull_pack_refusals(Road& road, CullState& cull, SentCodes& sent) {
    cull.pack_busy = true;
    expect_refusal(road.call("cull_pack_install", "{}"), "cull_pack_install", cull_codes::pack_busy,
                   "cull-pack-busy");
    cull.pack_busy = false;
    cull.cull_busy = true;
    expect_refusal(road.call("cull_pack_remove", "{}"), "cull_pack_remove", cull_codes::busy, "cull-busy");
    cull.cull_busy = false;
    const std::string base = cull.pack_base;
    cull.pack_base.clear();
    expect_refusal(road.call("cull_pack_install", "{}"), "cull_pack_install", cull_codes::pack_failed,
                   "cull-pack-failed");
    cull.pack_base = "http://example.com:80";
    expect_refusal(road.call("cull_pack_install", "{}"), "cull_pack_install", cull_codes::pack_offline,
                   "cull-pack-offline");
    cull.pack_base = base;
    TempDir exe{"kesta-refusal-cull-runtime"};
    cull.helper_dir = exe.path();
    std::filesystem::create_symlink(KESTA_FAKE_CULL_HELPER, exe / kCullHelperProgram);
    EnvFor mode("KESTA_FAKE_CULL_HELPER_MODE", "unsupported-first");
    expect_refusal(
        road.call("cull_start", road.with_lib(R"("folderId":)" + std::to_string(road.library.folder_id) +
                                              R"(,"recursive":true)")),
        "cull_start", cull_codes::unsupported, "cull-unsupported");
    note_sent(sent, "cull_pack_install",
              {"cull_pack_busy", "cull_busy", "cull_pack_failed", "cull_pack_offline", "cull_unsupported"});
}

} // namespace kesta::app::testing::refusals
