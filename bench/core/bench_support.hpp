#pragma once
// What the store benchmarks share: a library in a temporary folder, and fixture steps that end
// the run loudly instead of timing a half-built library.
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace kesta::core::bench {

template <class R>
void check(const R& r) {
    if (!r) {
        std::fprintf(stderr, "fixture: %s\n", r.error().text().c_str());
        std::abort();
    }
}

struct Fixture {
    kesta::TempDir dir{"kesta-bench"};
    std::shared_ptr<Library> lib;
    std::vector<std::int64_t> ids;
};

} // namespace kesta::core::bench
