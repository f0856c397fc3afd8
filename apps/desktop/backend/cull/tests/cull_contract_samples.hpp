#pragma once
// Samples of the culling commands (contract_sample.hpp). Without a download address the install
// answers its failure code, and without a pack a run answers "cull-pack-missing"; the others work
// on the test application's data folder.
#include "contract_sample.hpp"

namespace kesta::app::testing {

inline constexpr ContractSample cull_contract_samples[] = {
    {"cull_pack_status", R"({})"},
    {"cull_pack_install", R"({})"},
    {"cull_pack_cancel", R"({})"},
    {"cull_pack_remove", R"({})"},
    {"cull_start", R"({"folderId":1,"subDir":null,"recursive":true,"threads":null})"},
    {"cull_cancel", R"({})"},
    {"cull_decide", R"({"itemIds":[1,2],"decision":"keep"})"},
    {"cull_results", R"({"folderId":1,"subDir":"","recursive":true,"settings":null})"},
    {"cull_get_settings", R"({"folderId":1})"},
    {"cull_set_settings",
     R"({"folderId":1,"settings":{"sensitivity":"strict","detectBlur":true,"detectMotionBlur":true,)"
     R"("detectSubjectFocus":true,"artisticBlur":false,"detectEyesClosed":true,"detectUnderexposed":true,)"
     R"("detectOverexposed":true,"groupSimilar":true,"keepPerGroup":1,"keepRatio":null,"detectTilt":true,)"
     R"("detectExactDuplicates":true,"groupWindowS":45,"similarityThreshold":0.9,"sceneGapS":900}})"},
};

} // namespace kesta::app::testing
