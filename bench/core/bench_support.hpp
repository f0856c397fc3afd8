#pragma once
// What the store benchmarks share: a library in a temporary folder, and fixture steps that end
// the run loudly instead of timing a half-built library.
#include "kesta/core/library_testing.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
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

// A library with `n` items (IMG_<i>.jpg) in one folder at `folder`, added at `added_at_ms`.
inline std::unique_ptr<Fixture> library_with_items(std::int64_t n, const char* folder = "/b",
                                                   std::int64_t added_at_ms = 0) {
    auto fx = std::make_unique<Fixture>();
    fx->lib = Library::open_deferred(fx->dir / "library.sqlite").value();
    auto w = LibraryTesting::transaction(*fx->lib).value();
    check(w->execute("INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, ?, ?, 0)", std::string_view(folder),
                     std::string_view(folder + 1)));
    auto ins = w->prepare("INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms) "
                          "VALUES(1, ?, ?, 'jpg', 1, 0, ?)");
    check(ins);
    for (std::int64_t i = 0; i < n; ++i) {
        const std::string name = "IMG_" + std::to_string(i) + ".jpg";
        ins->reset();
        check(ins->bind_all(name, name, added_at_ms));
        check(ins->run());
        fx->ids.push_back(w->last_insert_rowid());
    }
    check(w.commit());
    return fx;
}

// Another writer that asks for the library's write connection every millisecond from its start
// until stop(), which answers the longest it waited, in milliseconds.
class WriteWaitProbe {
public:
    explicit WriteWaitProbe(Library& lib)
        : thread_([this, &lib] {
              while (!stop_.load()) {
                  const auto t0 = std::chrono::steady_clock::now();
                  { auto w = LibraryTesting::writer(lib); }
                  const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - t0)
                                          .count();
                  if (waited > longest_us_.load())
                      longest_us_.store(waited);
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~WriteWaitProbe() { stop(); }

    double stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        return static_cast<double>(longest_us_.load()) / 1000.0;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::int64_t> longest_us_{0};
    std::jthread thread_; // last: starts after the flags exist
};

} // namespace kesta::core::bench
