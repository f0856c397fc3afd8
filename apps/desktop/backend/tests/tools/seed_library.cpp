// Test tool: fills a library with the files of the given folders, for the end-to-end tests.
// Usage: kesta_seed_library <library.sqlite> <folder>...
// Each folder becomes a source folder and every regular file below it an item. Prints one JSON
// line: {"items":{"<path relative to its folder>":<id>,…}}.
#include "kesta/base/json_value.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/text.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

namespace fs = std::filesystem;
using namespace kesta;

// Standard output carries only the final JSON line and messages go to standard error, so a caller
// can parse the output whole. The exit code is 2 for missing arguments, 1 when a library step
// reports an error and 0 once the line is printed.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: kesta_seed_library <library.sqlite> <folder>...\n");
        return 2;
    }
    auto lib = core::Library::open_deferred(argv[1]);
    if (!lib) {
        std::fprintf(stderr, "seed: %s\n", lib.error().text().c_str());
        return 1;
    }
    // One map serves all the folders, keyed by the path below each. If two folders both hold
    // a.jpg, both rows are inserted but the printed id is the later folder's.
    std::map<std::string, std::int64_t> ids;
    for (int i = 2; i < argc; ++i) {
        auto folder = (*lib)->folders().add_folder(argv[i], "local");
        if (!folder) {
            std::fprintf(stderr, "seed: %s: %s\n", argv[i], folder.error().text().c_str());
            return 1;
        }
        fs::path root = fs::canonical(argv[i]);
        // One transaction per folder: thousands of photos are written in a moment.
        auto begun =
            kesta::core::LibraryTesting::transaction(**lib, kesta::core::Transaction::Mode::Immediate);
        if (!begun) {
            std::fprintf(stderr, "seed: %s\n", begun.error().text().c_str());
            return 1;
        }
        auto& w = *begun;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file())
                continue;
            std::string rel = fs::relative(entry.path(), root).generic_string();
            // The extension is stored without its dot and in the file's own case: IMG_1.JPG gives
            // JPG. README and .hidden have none and store an empty string.
            std::string ext = entry.path().extension().string();
            if (!ext.empty())
                ext.erase(0, 1);
            // The file clock's epoch need not be the Unix one, so the time is converted to the
            // system clock before it is cut to whole milliseconds.
            auto mtime = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::file_clock::to_sys(entry.last_write_time()).time_since_epoch())
                             .count();
            // The modification time also fills added_at_ms, so the stored times do not depend on
            // when the tool runs.
            auto r = w->execute(
                "INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, path_key) "
                "VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
                folder->id, rel, entry.path().filename().string(), ext,
                static_cast<std::int64_t>(entry.file_size()), static_cast<std::int64_t>(mtime),
                static_cast<std::int64_t>(mtime), core::path_key(rel));
            if (!r) {
                std::fprintf(stderr, "seed: %s: %s\n", rel.c_str(), r.error().text().c_str());
                return 1;
            }
            // SQLite keeps the last row id per connection, so it is read before the next insert
            // replaces it.
            ids[rel] = w->query_i64("SELECT last_insert_rowid()").value_or(-1);
        }
        // Each folder commits on its own: an error in the third leaves the first two in the
        // library.
        if (auto done = w.commit(); !done) {
            std::fprintf(stderr, "seed: %s\n", done.error().text().c_str());
            return 1;
        }
    }
    json::Object items;
    for (const auto& [rel, id] : ids)
        items[rel] = json::Value(id);
    json::Object out;
    out["items"] = json::Value(std::move(items));
    std::printf("%s\n", json::write_value(json::Value(std::move(out))).c_str());
    return 0;
}
