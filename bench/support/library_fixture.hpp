#pragma once
// For benchmarks: a set-up step that fails stops the run at once, and a library of JPEG items in
// one folder, written straight into the tables.
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/text.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace bench {

template <class R>
void must(const R& r, const char* what) {
    if (r)
        return;
    if constexpr (std::is_convertible_v<decltype(r.error()), std::string_view>)
        std::fprintf(stderr, "%s: %s\n", what, r.error().c_str());
    else
        std::fprintf(stderr, "%s: %s\n", what, r.error().text().c_str());
    std::abort();
}

// `n` items "IMG_000000.jpg" … with ids 1..n, 6000×4000 and 8 MB each, in folder 1 "/shoot".
inline std::shared_ptr<kesta::core::Library> jpeg_library(const std::filesystem::path& file, int n) {
    namespace core = kesta::core;
    auto opened = core::Library::open_deferred(file);
    must(opened, "open");
    auto w = core::LibraryTesting::transaction(**opened).value();
    must(w->execute("INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, '/shoot', 'shoot', 0)"),
         "folder");
    auto item =
        w->prepare("INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, "
                   "width, height, path_key) VALUES(?, 1, ?, ?, 'jpg', 8000000, 1000, 0, 6000, 4000, ?)");
    must(item, "items");
    for (int i = 0; i < n; ++i) {
        const std::string name = fmt::format("IMG_{:06}.jpg", i);
        item->reset();
        must(item->bind_all(std::int64_t{i + 1}, name, name, core::path_key(name)), "bind");
        must(item->run(), "item");
    }
    must(w.commit(), "commit");
    return *opened;
}

} // namespace bench
