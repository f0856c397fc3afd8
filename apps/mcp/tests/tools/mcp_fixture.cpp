// Writes the data folder the SDK checks of the read tools run on: a library with a 4000x3000
// JPEG titled "cô dâu", a second picture inside a locked virtual folder, and their files.
// Usage: kesta_mcp_fixture <empty folder>; prints the ids as "picture=<id> locked=<id>".
#include "kesta/core/fts.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/new_library.hpp"
#include "kesta/decode/jpeg.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace kesta;

// Exit status 2 means a wrong argument count and 1 a failed step. The ids go to standard output
// only after the commit, and messages go to standard error, so a caller that reads an id line has
// a fully written library behind it.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kesta_mcp_fixture <folder>\n");
        return 2;
    }
    const fs::path data = argv[1];
    const fs::path pics = data / "pics";
    fs::create_directories(pics);
    // Four bytes a pixel: 4000 * 3000 * 4 = 48,000,000 bytes, multiplied as std::size_t. Every
    // byte is 90, so the picture is one flat grey.
    decode::RgbaImage img{4000, 3000, std::vector<std::uint8_t>(std::size_t{4000} * 3000 * 4, 90)};
    auto jpeg = decode::jpeg::encode(img, 85);
    if (!jpeg) {
        std::fprintf(stderr, "encode: %s\n", jpeg.error().text().c_str());
        return 1;
    }
    // Both names get the same encoded bytes. Each stream is a temporary, so its file is flushed
    // and closed before the next one starts.
    for (const char* name : {"bride.jpg", "private.jpg"})
        std::ofstream(pics / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    auto lib = kesta::core::testing::open_new_library(data / "library.sqlite");
    if (!lib) {
        std::fprintf(stderr, "library: %s\n", lib.error().text().c_str());
        return 1;
    }
    auto tx = core::LibraryTesting::transaction(**lib);
    if (!tx)
        return 1;
    // The ids are written out rather than left to SQLite because the line printed at the end names
    // them as constants. Item 2 is the locked one: it is filed in virtual folder 1, which has a
    // row in vfolder_locks. The size and time columns hold fixed numbers, not those of the files
    // on disk.
    const std::string sql = "INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, '" + pics.string() +
                            "', 'pics', 0);"
                            "INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, "
                            "added_at_ms, title, width, height) "
                            "VALUES(1, 1, 'bride.jpg', 'bride.jpg', 'jpg', 1, 0, 1000, 'cô dâu', 4000, 3000),"
                            "(2, 1, 'private.jpg', 'private.jpg', 'jpg', 1, 0, 2000, NULL, 4000, 3000);"
                            "INSERT INTO vfolders(id, name, created_ms) VALUES(1, 'Private', 0);"
                            "INSERT INTO vfolder_items(vfolder_id, item_id) VALUES(1, 2);"
                            "INSERT INTO vfolder_locks(vfolder_id, hash) VALUES(1, 'h');";
    // The order matters: the index is rebuilt after the rows exist, and the short-circuit reaches
    // the commit only when both earlier steps succeeded.
    if (!(*tx)->execute_batch(sql) || !core::rebuild_fts(**tx) || !tx->commit()) {
        std::fprintf(stderr, "fixture rows failed\n");
        return 1;
    }
    std::printf("picture=1 locked=2\n");
    return 0;
}
