#pragma once
// What the culling run's tests share: a ready copy of the tiny test pack.
#include "kesta/base/temp_dir.hpp"
#include "kesta/base/testing/paths.hpp"

#include <cstdlib>
#include <filesystem>

namespace kesta::app::testing {

// A ready copy of the tiny test pack, and the runtime folder its private runtime copy goes to.
struct ReadyPack {
    ReadyPack() {
        for (const auto& e :
             std::filesystem::directory_iterator(std::filesystem::path(KESTA_CULL_TEST_PACK) / "files"))
            std::filesystem::copy_file(e.path(), pack / e.path().filename());
        ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    }
    ~ReadyPack() { ::unsetenv("XDG_RUNTIME_DIR"); }
    TempDir pack{"kesta-engine-pack"};
    TempDir runtime{"kesta-engine-run"};
};

} // namespace kesta::app::testing
