#pragma once
// The handle of one open library file: one write connection behind a mutex and a pool of reader
// connections. Shared by reference counting between threads; every method is safe from any thread.
// Lock order: folder_ops_lock, then writer, then online; readers is never held with another.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/guarded.hpp"
#include "kesta/core/records.hpp"
#include "kesta/core/sqlite.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace kesta::json {
struct PaletteColor;
} // namespace kesta::json

namespace kesta::core {

class Library {
    struct Private {};

public:
    // Idle reader connections kept for reuse; extras are closed as they come back.
    static constexpr std::size_t kMaxIdleReaders = 4;
    static constexpr int kBusyTimeoutMs = 10000;

    // Opens or creates the file at `path` and brings its schema to the current version. A file of
    // version 1 to 6 is first copied into a backup folder beside it; a newer file is refused
    // untouched. Volumes are not probed.
    static Result<std::shared_ptr<Library>, CoreError> open_deferred(const std::filesystem::path& path);

    Library(Private, std::filesystem::path path, std::string open_path, Connection writer, bool read_only);
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Runs `read` (a function of Connection& returning a Result<T, CoreError>) on an idle reader
    // connection, opening one when none is idle; the connection goes back to the pool afterwards,
    // also after a failure.
    template <class F>
    auto with_reader(F&& read) -> std::invoke_result_t<F, Connection&> {
        auto conn = take_reader();
        if (!conn)
            return fail(std::move(conn).error());
        struct Return {
            Library* lib;
            Connection* conn;
            ~Return() { lib->return_reader(std::move(*conn)); }
        } give_back{this, &*conn};
        return std::forward<F>(read)(*conn);
    }

    std::size_t idle_readers();

    // Item edits (edit.cpp and its neighbours): ratings, labels, texts, trash, comments, colours,
    // and the history their event rows make.
    Result<void, CoreError> set_rating(std::int64_t id, std::uint8_t rating);
    Result<std::uint64_t, CoreError> set_rating_many(std::span<const std::int64_t> ids, std::uint8_t rating);
    Result<void, CoreError> set_label(std::int64_t id, const std::optional<std::string>& label);
    Result<std::uint64_t, CoreError> set_label_many(std::span<const std::int64_t> ids,
                                                    const std::optional<std::string>& label);
    Result<void, CoreError> set_title(std::int64_t id, const std::optional<std::string>& title);
    Result<void, CoreError> set_item_field(std::int64_t id, ItemField field, std::string_view text);
    Result<void, CoreError> set_url(std::int64_t id, std::string_view link);
    Result<std::uint64_t, CoreError> set_trashed(std::span<const std::int64_t> ids, bool trashed);
    Result<std::int64_t, CoreError> add_comment(std::int64_t item_id, std::string_view text,
                                                std::optional<CommentRect> region);
    Result<std::vector<Comment>, CoreError> comments(std::int64_t item_id, bool local_only);
    Result<void, CoreError> update_comment(std::int64_t comment_id, std::string_view text,
                                           std::optional<CommentRect> region);
    Result<void, CoreError> delete_comment(std::int64_t comment_id);
    Result<void, CoreError> set_palette(std::int64_t id, std::span<const json::PaletteColor> palette);
    Result<void, CoreError> set_primary_color(std::int64_t id,
                                              std::optional<std::array<std::uint8_t, 3>> rgb);
    Result<std::vector<ItemEvent>, CoreError> item_events(std::int64_t id, std::int64_t limit);

    const std::filesystem::path path; // as given to the opening
    Guarded<Connection> writer;
    Guarded<std::vector<Connection>> readers;
    std::mutex folder_ops_lock;
    std::mutex xmp_lock;
    Guarded<std::unordered_map<std::int64_t, bool>> online;
    const bool read_only;

private:
    Result<Connection, CoreError> take_reader();
    void return_reader(Connection conn);

    std::string open_path_; // canonical absolute path every connection opens
};

// Registers the SQL function vfold(text) (fold_vietnamese; NULL gives ''; other types fail).
Result<void, CoreError> register_vfold(Connection& conn);

// Copies the database with VACUUM INTO into a new folder beside it named
// backup-{label}-{YYYY-MM-DD}[-n] (UTC date); returns that folder.
Result<std::filesystem::path, CoreError> backup_db(Connection& conn, const std::filesystem::path& db_path,
                                                   std::string_view label);

} // namespace kesta::core
