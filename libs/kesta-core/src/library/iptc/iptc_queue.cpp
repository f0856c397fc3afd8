// The embedded-keyword queue of a library: the iptc_state table (outside the schema versions),
// the list of waiting items, applying one file's keywords as tags, and marking or requeueing.
#include "kesta/base/file_text.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/base/try.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/iptc.hpp"
#include "kesta/core/library/iptc.hpp"
#include "kesta/core/library/tags.hpp"
#include "kesta/core/rows.hpp"
#include "store_access.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace kesta::core {

namespace {

constexpr std::string_view kCreateIptcState =
    "CREATE TABLE IF NOT EXISTS iptc_state(item_id INTEGER PRIMARY KEY REFERENCES items(id) ON DELETE "
    "CASCADE, done INTEGER NOT NULL)";
constexpr std::string_view kIptcDone =
    "INSERT OR REPLACE INTO iptc_state(item_id,done) SELECT id,1 FROM items "
    "WHERE id=?";
constexpr std::string_view kIptcRequeue = "INSERT OR REPLACE INTO iptc_state(item_id,done) SELECT id,0 FROM "
                                          "items WHERE id=?";

// A file opened for the keyword reader, read with pread so nothing beyond the asked ranges is
// taken in.
class FdSource final : public iptc::ByteSource {
public:
    FdSource(UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t offset, std::span<std::uint8_t> out) override {
        const auto done = pread_full(fd_.get(), out.data(), out.size(), offset);
        return done && *done == out.size();
    }

private:
    UniqueFd fd_;
    std::uint64_t size_;
};

// Up to `want` bytes from the start; shorter at the end of the file, none on a read error.
std::optional<std::vector<std::uint8_t>> read_head(int fd, std::size_t want) {
    std::vector<std::uint8_t> buf(want);
    const auto got = pread_full(fd, buf.data(), want, 0);
    if (!got)
        return std::nullopt;
    buf.resize(*got);
    return buf;
}

} // namespace

namespace iptc {

Result<void, CoreError> ensure_table(LibraryCore& lib) {
    auto writer = StoreAccess::writer(lib);
    return writer->execute_batch(kCreateIptcState);
}

std::vector<std::string> file_keywords(const std::filesystem::path& path) {
    // Non-blocking, so that a FIFO that somehow became an item cannot hang the reader.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd)
        return {};
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    auto first = read_head(fd.get(), 8);
    if (!first || first->size() < 8)
        return {};
    const auto& b = *first;
    if (b[0] == 0xFF && b[1] == 0xD8) {
        auto head = read_head(fd.get(), static_cast<std::size_t>(std::min<std::uint64_t>(
                                            static_cast<std::uint64_t>(st.st_size), kJpegHeadBytes)));
        if (!head)
            return {};
        return jpeg_keywords(*head);
    }
    const bool tiff = (b[0] == 'I' && b[1] == 'I' && b[2] == 0x2A && b[3] == 0) ||
                      (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 0x2A);
    if (!tiff)
        return {};
    FdSource source(std::move(fd), static_cast<std::uint64_t>(st.st_size));
    return tiff_keywords(source).value_or(std::vector<std::string>{});
}

} // namespace iptc

Result<std::vector<IptcTodo>, CoreError> IptcOps::iptc_todo(std::int64_t since_ms, std::int64_t limit) {
    KESTA_CHECK(iptc::ensure_table(core()));
    // The offline flags that folders() reports, taken from the status map itself: folders() also
    // counts every folder's items, which would cost a scan of the library every pass.
    std::vector<std::int64_t> offline;
    {
        auto status = lock_online();
        for (const auto& [id, is_online] : *status)
            if (!is_online)
                offline.push_back(id);
    }
    std::sort(offline.begin(), offline.end());

    constexpr std::string_view sql =
        "SELECT i.id, f.path, i.rel_path FROM items i JOIN folders f ON f.id=i.folder_id "
        "LEFT JOIN iptc_state s ON s.item_id=i.id "
        "WHERE ((s.item_id IS NULL AND i.added_at_ms>=?) OR s.done=0) "
        "AND i.missing=0 AND i.trashed_at_ms IS NULL AND f.id NOT IN (SELECT value FROM json_each(?)) "
        "ORDER BY i.id LIMIT ?";

    return with_reader([&](Connection& conn) -> Result<std::vector<IptcTodo>, CoreError> {
        KESTA_TRY(st, conn.prepare_cached(sql));
        KESTA_CHECK(st.bind_all(since_ms, ids_json(offline), std::max<std::int64_t>(limit, 0)));
        KESTA_TRY(rows, collect_rows(st, id_path_rows));
        std::vector<IptcTodo> out;
        out.reserve(rows.size());
        for (auto& [id, path] : rows)
            out.push_back(IptcTodo{id, std::move(path)});
        return out;
    });
}

Result<std::vector<std::string>, CoreError> IptcOps::iptc_apply(std::int64_t id,
                                                                const std::filesystem::path& path) {
    // The file is read with no lock held.
    const auto raw = iptc::file_keywords(path);
    auto kept = iptc::clean_keywords(raw);
    if (!kept.empty())
        KESTA_CHECK(library().tags().add_tags(std::span<const std::int64_t>(&id, 1), kept));
    KESTA_CHECK(iptc_mark_done(id));
    return kept;
}

Result<void, CoreError> IptcOps::iptc_mark_done(std::int64_t id) {
    KESTA_CHECK(iptc::ensure_table(core()));
    auto w = lock_writer();
    KESTA_CHECK(w->execute(kIptcDone, id));
    return {};
}

Result<void, CoreError> IptcOps::iptc_requeue(std::span<const std::int64_t> ids) {
    KESTA_CHECK(iptc::ensure_table(core()));
    return edit_transaction(core(), [&](Connection& tx) -> Result<void, CoreError> {
        KESTA_TRY(st, tx.prepare_cached(kIptcRequeue));
        for (std::int64_t id : ids) {
            st.reset();
            KESTA_CHECK(st.bind(1, id));
            KESTA_CHECK(st.run());
        }
        return {};
    });
}

} // namespace kesta::core
