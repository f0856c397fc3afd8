/*
 * Finds a library item that already holds the content of a file about to be added.
 * DropOps::find_existing_copy tries the web address first, then the stored quick hash with the
 * size, and last the same-size items that have no stored hash, so the cheap lookups come before
 * those that need file contents. The two candidate queries return ids with paths, skip missing and
 * trashed rows, and leave out one given id, which the search uses to keep a file from matching
 * itself. same_bytes is a separate full comparison that this search does not call.
 */
#include "content_match.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/drop_in.hpp"
#include "kesta/core/library/drop.hpp"
#include "kesta/core/library/items.hpp"
#include "kesta/core/rows.hpp"
#include "kesta/core/text.hpp"
#include "kesta/platform/file_times.hpp"
#include "store_access.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace kesta::core {

namespace {

// Reads up to `size` bytes, fewer only at the end of the file; -1 on an error.
ssize_t read_full(int fd, char* buf, std::size_t size) {
    // A single read may return less than asked for before the end of the file. Filling the buffer
    // makes a short count mean end of file, which same_bytes relies on when it compares the counts
    // of two files.
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

} // namespace

// Rows come lowest id first, so a limit of 1 yields the earliest matching item.
Result<ContentCandidates, CoreError> hashed_items(Library& lib, std::string_view hash, std::int64_t size,
                                                  std::int64_t exclude, std::int64_t limit) {
    return StoreAccess::with_reader(lib, [&](Connection& conn) -> Result<ContentCandidates, CoreError> {
        KESTA_TRY(st,
                  conn.prepare_cached("SELECT i.id, f.path, i.rel_path FROM items i JOIN folders f "
                                      "ON f.id=i.folder_id WHERE i.quick_hash=? AND i.size=? AND i.id<>? "
                                      "AND i.missing=0 AND i.trashed_at_ms IS NULL ORDER BY i.id LIMIT ?"));
        KESTA_CHECK(st.bind_all(hash, size, exclude, limit));
        return collect_rows(st, id_path_rows);
    });
}

// There is no limit here because an equal size says little about the content: the caller has to go
// through the candidates and compare hashes. The newest items come first.
Result<ContentCandidates, CoreError> unhashed_items(Library& lib, std::int64_t size, std::int64_t exclude) {
    return StoreAccess::with_reader(lib, [&](Connection& conn) -> Result<ContentCandidates, CoreError> {
        KESTA_TRY(st, conn.prepare_cached(
                          "SELECT i.id, f.path, i.rel_path FROM items i JOIN folders f "
                          "ON f.id=i.folder_id\n    WHERE i.size=? AND i.id<>? AND i.quick_hash "
                          "IS NULL AND i.missing=0\n    AND i.trashed_at_ms IS NULL ORDER BY i.id DESC"));
        KESTA_CHECK(st.bind_all(size, exclude));
        return collect_rows(st, id_path_rows);
    });
}

// False also covers a file that cannot be opened or read, so it means "not shown to be equal"
// rather than "different".
bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b) {
    UniqueFd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fa || !fb)
        return false;
    constexpr std::size_t kChunk = 64 * 1024;
    std::vector<char> ba(kChunk), bb(kChunk);
    for (;;) {
        // With files of 65537 and 65536 bytes the first round reads 65536 from both; the second
        // reads 1 and 0, and the unequal counts end the comparison.
        const ssize_t na = read_full(fa.get(), ba.data(), kChunk);
        const ssize_t nb = read_full(fb.get(), bb.data(), kChunk);
        if (na < 0 || nb < 0 || na != nb)
            return false;
        // Both counts are zero here, since unequal ones have already returned. Two empty files are
        // equal in the first round.
        if (na == 0)
            return true;
        if (std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) != 0)
            return false;
    }
}

// The file may become an item itself while it is looked for (a folder watcher imports it): a match
// is checked against the item at its path once more after the search, so it is never its own copy.
Result<std::optional<std::int64_t>, CoreError> DropOps::find_existing_copy(const std::filesystem::path& path,
                                                                           std::string_view url) {
    // A lambda, so that its early returns end just the search and a hit from any of the three
    // stages still passes the check below.
    auto search = [&]() -> Result<std::optional<std::int64_t>, CoreError> {
        KESTA_TRY(own, library().items().find_item_by_path(path));
        // -1 stands for "this path has no item yet", which lets the queries keep one form with
        // id<>?.
        const std::int64_t exclude = own.value_or(-1);
        const std::string_view address = utf8::trim(url);
        // A blank address is skipped, as it would otherwise match rows whose url is stored as an
        // empty string.
        if (!address.empty()) {
            KESTA_TRY(
                by_url, with_reader([&](Connection& conn) -> Result<std::optional<std::int64_t>, CoreError> {
                    KESTA_TRY(st,
                              conn.prepare_cached("SELECT id FROM items WHERE url=? AND id<>? AND missing=0 "
                                                  "AND trashed_at_ms IS NULL ORDER BY id LIMIT 1"));
                    KESTA_CHECK(st.bind_all(address, exclude));
                    KESTA_TRY(row, st.step());
                    if (!row)
                        return std::optional<std::int64_t>{};
                    KESTA_TRY(id, st.get_i64(0));
                    return std::optional<std::int64_t>{id};
                }));
            // An address match settles the search before the file is read, so the file's bytes
            // play no part in it.
            if (by_url)
                return by_url;
        }
        auto st = platform::file_status(path, true);
        if (!st)
            return fail(CoreError(IoError::os(st.error().value())));
        KESTA_TRY(hash, quick_hash(path));
        KESTA_TRY(hashed, hashed_items(library(), hash, st->size, exclude, 1));
        if (!hashed.empty())
            return std::optional<std::int64_t>{hashed.front().first};
        KESTA_TRY(unhashed, unhashed_items(library(), st->size, exclude));
        if (auto found = HashOps::find_by_quick_hash(unhashed, hash))
            return std::optional<std::int64_t>{found->first};
        return std::optional<std::int64_t>{};
    };
    KESTA_TRY(found, search());
    if (!found)
        return found;
    // Example: the path had no item at first, so nothing was excluded; it is imported as item 42
    // during the search, which then finds 42. This second lookup also gives 42, and the answer
    // becomes "no copy".
    KESTA_TRY(own, library().items().find_item_by_path(path));
    if (own && *own == *found)
        return std::optional<std::int64_t>{};
    return found;
}

} // namespace kesta::core
