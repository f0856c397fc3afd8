// An album's smart-folder group: made once, with its folders and its record in the album's
// settings in one transaction, so a failure leaves neither half a group nor a group that no
// record names (the next call would make another).
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/vfolders.hpp"
#include "kesta/dorsk/store.hpp"

#include <limits>

namespace kesta::core {

namespace {

// Smart folders are built from an album's tags and notes, and their group's id goes into the
// "kesta" block of the album's settings. That id is the guard against a second group: it is
// checked on the album as first read and again inside the transaction that inserts the folders.
// The settings helpers take the open transaction, so reading, inserting and recording succeed or
// fail together.
constexpr std::size_t kDorskGroupNameChars = 100;

// A missing album is an error here, so callers never go on to update a row that does not exist.
Result<std::string, CoreError> smart_settings_text(Connection& tx, std::int64_t album_id) {
    KESTA_TRY(st, tx.prepare_cached("SELECT settings_json FROM dorsk_albums WHERE id=?"));
    KESTA_CHECK(st.bind(1, album_id));
    KESTA_TRY(row, st.step());
    if (!row)
        return fail(CoreError::sqlite("query returned no rows"));
    return st.get_bytes(0);
}

Result<void, CoreError> smart_write_settings(Connection& tx, std::int64_t album_id, const json::Value& doc) {
    KESTA_CHECK(
        tx.execute("UPDATE dorsk_albums SET settings_json=? WHERE id=?", json::write_value(doc), album_id));
    return {};
}

// Both rules must hold. For album 7 and the tag "Favorites" the folder shows items that belong to
// album 7 and also carry that tag, not the tag's items from other albums.
SmartNode smart_album_rules(std::int64_t album_id, SmartRule second) {
    SmartGroup all{GroupMode::All, {}, false};
    all.children.emplace_back(SmartRule{"dorskAlbum", "is", json::Value(album_id)});
    all.children.emplace_back(std::move(second));
    return SmartNode(std::move(all));
}

} // namespace

namespace dorsk {

// Cuts after at most 100 UTF-8 characters, not bytes, so a multi-byte letter is never split.
// Blanks are trimmed after the cut, so the name may be shorter.
std::string album_group_name(std::string_view title) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < kDorskGroupNameChars && utf8::next(title, pos); ++n) {
    }
    return std::string(utf8::trim(title.substr(0, pos)));
}

Result<void, CoreError> record_final_smart_id_in(Connection& tx, std::int64_t album_id,
                                                 std::int64_t folder_id) {
    KESTA_TRY(text, smart_settings_text(tx, album_id));
    auto parsed = json::parse_value(text);
    json::Value doc = parsed ? std::move(*parsed) : json::Value(json::Object{});
    // The id goes into a "kesta" object that is already there; none is created here.
    if (json::Object* obj = doc.as_object())
        if (auto kesta = obj->find("kesta"); kesta != obj->end() && kesta->second.is_object())
            kesta->second["finalSmartId"] = json::Value(folder_id);
    return smart_write_settings(tx, album_id, doc);
}

// For callers without a transaction of their own; inside one, record_final_smart_id_in is the one
// to use.
Result<void, CoreError> record_final_smart_id(Library& library, std::int64_t album_id,
                                              std::int64_t folder_id) {
    return edit_transaction(
        library, [&](Connection& tx) { return record_final_smart_id_in(tx, album_id, folder_id); });
}

} // namespace dorsk

// Returns the group's id only if this call made it. A deleted album or one with a recorded group
// gives an empty optional, which is not an error.
Result<std::optional<std::int64_t>, CoreError>
dorsk::dorsk_ensure_smart_folders(Library& lib, std::int64_t album_id, std::string_view picked_name,
                                  std::string_view print_name, std::string_view notes_name) {
    using Made = Result<std::optional<std::int64_t>, CoreError>;
    KESTA_TRY(album, dorsk_album(lib, album_id));
    if (album.status == "deleted" || dorsk::kesta_id(album.settings, "smartGroupId"))
        return std::optional<std::int64_t>{};
    const auto opts = dorsk::kesta_opts_from_settings(album.settings);
    const std::string picked_tag(utf8::trim(opts.picked_tag));
    const std::string print_tag(utf8::trim(opts.print_tag));
    std::vector<std::pair<std::string_view, SmartNode>> folders;
    // A blank tag name gets no folder. The notes folder below is always added, so the group is
    // never empty.
    if (!picked_tag.empty())
        folders.emplace_back(picked_name,
                             smart_album_rules(album_id, SmartRule{"tags", "is", json::Value(picked_tag)}));
    if (!print_tag.empty())
        folders.emplace_back(print_name,
                             smart_album_rules(album_id, SmartRule{"tags", "is", json::Value(print_tag)}));
    folders.emplace_back(notes_name,
                         smart_album_rules(album_id, SmartRule{"clientNote", "isNotEmpty", json::Value()}));
    const std::string group_name = dorsk::album_group_name(album.title);

    return edit_transaction(lib, [&](Connection& tx) -> Made {
        KESTA_TRY(text, smart_settings_text(tx, album_id));
        auto parsed = json::parse_value(text);
        // The text just read is the base for the write, not the album loaded earlier, so settings
        // changed in between are kept.
        json::Value doc = parsed && parsed->is_object() ? std::move(*parsed) : json::Value(json::Object{});
        // Another call may have recorded a group since the album was read.
        if (dorsk::kesta_id(doc, "smartGroupId"))
            return std::optional<std::int64_t>{};
        // The group goes in first because its id is the parent of the folders.
        KESTA_TRY(group, insert_smart_folder(tx, std::nullopt, group_name, true, std::nullopt));
        for (const auto& [name, rules] : folders)
            KESTA_CHECK(insert_smart_folder(tx, group, name, false, rules));
        // Indexing adds the block if it is missing, and a value that is no object is replaced so
        // that the id can be stored.
        json::Value& kesta = doc["kesta"];
        if (!kesta.is_object())
            kesta = json::Value(json::Object{});
        kesta["smartGroupId"] = json::Value(group);
        KESTA_CHECK(smart_write_settings(tx, album_id, doc));
        return std::optional<std::int64_t>(group);
    });
}

} // namespace kesta::core
