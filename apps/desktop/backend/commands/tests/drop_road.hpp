#pragma once
// The drop, copy-in and transfer commands over the folder road: a real library with one "dir" and
// one "import" source folder added through the store, small random-byte media files, the copy
// seams (clock, trash) managed on the App, and argument builders for paths.
#include "commands/copy_progress.hpp"
#include "commands/drop.hpp"
#include "commands/transfer.hpp"

#include "folder_road.hpp"
#include "json_support.hpp"

#include "kesta/base/random.hpp"
#include "kesta/core/scan.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kesta::app::testing {

inline json::Value texts(const std::vector<std::filesystem::path>& paths) {
    json::Array a;
    for (const auto& p : paths)
        a.emplace_back(p.string());
    return json::Value(std::move(a));
}
inline json::Value ids_value(const std::vector<std::int64_t>& ids) {
    json::Array a;
    for (auto id : ids)
        a.emplace_back(id);
    return json::Value(std::move(a));
}

// `n` random bytes; media by extension only, as the drop and copy rules look at nothing else.
inline std::filesystem::path write_media(const std::filesystem::path& file, std::size_t n = 64) {
    std::filesystem::create_directories(file.parent_path());
    std::vector<unsigned char> bytes(n);
    EXPECT_TRUE(kesta::fill_random(bytes).has_value());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file;
}

struct DropRoad : FolderRoad {
    explicit DropRoad(bool scripted_volumes = false) : FolderRoad(scripted_volumes) {
        EXPECT_TRUE(register_drop_commands(router, context));
        EXPECT_TRUE(register_transfer_commands(router, context));
        dir_path = std::filesystem::canonical(source("Studio"));
        import_path = std::filesystem::canonical(source("Imported"));
        dir_id = add_store_folder(dir_path, "dir");
        import_id = add_store_folder(import_path, "import");
    }

    std::int64_t add_store_folder(const std::filesystem::path& path, std::string_view kind) {
        auto f = lib->folders().add_folder(path, kind);
        EXPECT_TRUE(f.has_value()) << (f ? "" : f.error().text());
        return f ? f->id : 0;
    }
    // A media file in a source folder, made an item.
    std::int64_t item(const std::filesystem::path& file) {
        write_media(file);
        auto it = lib->scan().import_file(file);
        EXPECT_TRUE(it.has_value()) << file << (it ? "" : it.error().text());
        return it ? it->id : 0;
    }
    // A directory outside every source folder.
    std::filesystem::path outside(std::string_view name) {
        auto p = dir / "outside" / std::string(name);
        std::filesystem::create_directories(p);
        return std::filesystem::canonical(p);
    }
    std::int64_t count(std::string_view table_where) {
        return std::stoll(sql("SELECT count(*) FROM " + std::string(table_where)));
    }

    // The copy's clock and a move's trash, as the commands find them in their context.
    LibrarySeams& seams() { return context->seams; }
    std::filesystem::path dir_path;
    std::filesystem::path import_path;
    std::int64_t dir_id = 0;
    std::int64_t import_id = 0;
};

// A clock that moves `step` ms each time it is read, and runs `on_read(n)` before answering the
// n-th read (0 is the job's start).
inline MonoClock stepping_clock(std::int64_t step, std::function<void(std::int64_t)> on_read = {}) {
    return [step, on_read = std::move(on_read), reads = std::make_shared<std::int64_t>(0)] {
        const std::int64_t n = (*reads)++;
        if (on_read)
            on_read(n);
        return n * step;
    };
}

// The (done, total) pairs of the "copy-progress" events, in order.
inline std::vector<std::pair<std::int64_t, std::int64_t>> progress_of(FolderRoad& road) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& p : road.payloads("copy-progress"))
        out.emplace_back(int_of(p, "done"), int_of(p, "total"));
    return out;
}

} // namespace kesta::app::testing
