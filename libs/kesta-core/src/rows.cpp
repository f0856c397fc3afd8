/*
 * Turns query rows into the core's types, and lists of ids or texts into JSON for a single SQL
 * parameter. The row readers take columns by position, so a query must select them in the order
 * its reader expects; the first column that fails ends the reading and its error is returned.
 * Paths are stored as a folder and a relative part in neighbouring columns, and the readers that
 * need the whole path join the two through one helper.
 */
#include "kesta/core/rows.hpp"

#include "kesta/base/json_value.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/text.hpp"

#include <fmt/core.h>

namespace kesta::core {

// Ids 3 and 7 give "[3,7]", and an empty span gives "[]", which is still a valid JSON array.
// Integers need no escaping, so the text is built by hand, unlike in texts_json.
std::string ids_json(std::span<const std::int64_t> ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i)
            out += ',';
        out += fmt::format("{}", ids[i]);
    }
    out += ']';
    return out;
}

// Goes through the JSON writer because a text may hold quotes, backslashes or control characters
// that must be escaped.
std::string texts_json(std::span<const std::string> texts) {
    json::Array list;
    list.reserve(texts.size());
    for (const auto& t : texts)
        list.emplace_back(t);
    return json::write_value(json::Value(std::move(list)));
}

// The set must already hold names folded by utf8::to_lower_full, since just the names from the
// span are folded here. With "cat" in the set, "Cat" and "dog" give "dog". The result keeps the
// spelling, the order and any duplicates of the input.
std::vector<std::string> names_not_in(std::span<const std::string> names,
                                      const std::set<std::string>& lower_set) {
    std::vector<std::string> out;
    for (const auto& name : names)
        if (!lower_set.contains(utf8::to_lower_full(name)))
            out.push_back(name);
    return out;
}

// Adds a slash only where one is needed: "/a" and "b.jpg" give "/a/b.jpg", while "/" and "b.jpg"
// give "/b.jpg". An empty folder gives the relative part unchanged, so no absolute path arises by
// accident.
std::string joined_path(std::string_view folder, std::string_view rel) {
    std::string out(folder);
    if (!out.empty() && out.back() != '/')
        out += '/';
    out += rel;
    return out;
}

namespace {

// Uses two columns, folder_col and the one after it, so a caller's next column is folder_col + 2.
// The parts are read as bytes; callers that need text pass the result through lossy_utf8.
Result<std::string, CoreError> joined_at(const Statement& row, int folder_col) {
    KESTA_TRY(folder, row.get_bytes(folder_col));
    KESTA_TRY(rel, row.get_bytes(folder_col + 1));
    return joined_path(folder, rel);
}

Result<bool, CoreError> flag_at(const Statement& row, int col) {
    KESTA_TRY(v, row.get_i64(col));
    return v != 0;
}

} // namespace

// Expects twenty columns, 0 to 19, with the path taking both 2 and 3. A column inserted in the
// query shifts those after it, and the mistake may go unnoticed where the types agree.
Result<Item, CoreError> item_from_row(const Statement& row) {
    Item it;
    KESTA_TRY(id, row.get_i64(0));
    KESTA_TRY(folder_id, row.get_i64(1));
    KESTA_TRY(path, joined_at(row, 2));
    KESTA_TRY(name, row.get_text(4));
    KESTA_TRY(ext, row.get_text(5));
    KESTA_TRY(size, row.get_i64(6));
    KESTA_TRY(mtime, row.get_i64(7));
    KESTA_TRY(width, row.get_opt_i64(8));
    KESTA_TRY(height, row.get_opt_i64(9));
    KESTA_TRY(rating, row.get_i64(10));
    KESTA_TRY(label, row.get_opt_text(11));
    KESTA_TRY(file_id, row.get_text(12));
    KESTA_TRY(missing, flag_at(row, 13));
    KESTA_TRY(title, row.get_opt_text(14));
    KESTA_TRY(added, row.get_i64(15));
    KESTA_TRY(trashed, flag_at(row, 16));
    KESTA_TRY(duration, row.get_opt_i64(17));
    KESTA_TRY(companion, row.get_opt_i64(18));
    KESTA_TRY(qhash, row.get_opt_text(19));
    it.id = id;
    it.folder_id = folder_id;
    // This is the path as text. For a name that is not valid UTF-8 it can differ from the bytes on
    // disk, which id_path_rows keeps.
    it.path = lossy_utf8(path);
    it.name = std::move(name);
    it.ext = std::move(ext);
    it.size = size;
    it.mtime_ms = mtime;
    it.width = width;
    it.height = height;
    it.rating = rating;
    it.label = std::move(label);
    it.file_id = std::move(file_id);
    it.missing = missing;
    it.title = std::move(title);
    it.added_at_ms = added;
    it.trashed = trashed;
    it.duration_ms = duration;
    it.companion_of = companion;
    it.quick_hash = std::move(qhash);
    return it;
}

Result<std::int64_t, CoreError> id_rows(const Statement& row) {
    return row.get_i64(0);
}

Result<std::pair<std::string, std::int64_t>, CoreError> text_count_rows(const Statement& row) {
    KESTA_TRY(text, row.get_text(0));
    KESTA_TRY(n, row.get_i64(1));
    return std::pair{std::move(text), n};
}

Result<std::pair<std::int64_t, std::filesystem::path>, CoreError> id_path_rows(const Statement& row) {
    KESTA_TRY(id, row.get_i64(0));
    KESTA_TRY(path, joined_at(row, 1));
    return std::pair{id, std::filesystem::path(std::move(path))};
}

Result<TagGroup, CoreError> tag_group_rows(const Statement& row) {
    KESTA_TRY(id, row.get_i64(0));
    KESTA_TRY(name, row.get_text(1));
    KESTA_TRY(color, row.get_opt_text(2));
    KESTA_TRY(order, row.get_i64(3));
    return TagGroup{id, std::move(name), std::move(color), order};
}

Result<Comment, CoreError> comment_rows(const Statement& row) {
    KESTA_TRY(id, row.get_i64(0));
    KESTA_TRY(text, row.get_text(1));
    KESTA_TRY(x, row.get_opt_f64(2));
    KESTA_TRY(y, row.get_opt_f64(3));
    KESTA_TRY(w, row.get_opt_f64(4));
    KESTA_TRY(h, row.get_opt_f64(5));
    KESTA_TRY(created, row.get_i64(6));
    std::optional<CommentRect> region;
    // A region needs its four values together; if one is NULL the comment has no region. The test
    // is for presence, so a coordinate of 0 counts.
    if (x && y && w && h)
        region = CommentRect{static_cast<float>(*x), static_cast<float>(*y), static_cast<float>(*w),
                             static_cast<float>(*h)};
    return Comment{id, std::move(text), region, created};
}

Result<std::pair<std::int64_t, std::string>, CoreError> id_text_rows(const Statement& row) {
    KESTA_TRY(id, row.get_i64(0));
    KESTA_TRY(text, row.get_text(1));
    return std::pair{id, std::move(text)};
}

Result<std::tuple<std::int64_t, std::string, std::optional<std::string>, std::string>, CoreError>
folder_volume_rows(const Statement& row) {
    KESTA_TRY(id, row.get_i64(0));
    KESTA_TRY(path, row.get_text(1));
    KESTA_TRY(key, row.get_opt_text(2));
    KESTA_TRY(kind, row.get_text(3));
    return std::tuple{id, std::move(path), std::move(key), std::move(kind)};
}

// Size and time are columns 3 and 4 because the path takes 1 and 2. The path keeps its stored
// bytes, whereas phash_job_rows returns the same layout with the path as text.
Result<std::tuple<std::int64_t, std::filesystem::path, std::int64_t, std::int64_t>, CoreError>
hash_job_rows(const Statement& row) {
    KESTA_TRY(id, row.get_i64(0));
    KESTA_TRY(path, joined_at(row, 1));
    KESTA_TRY(size, row.get_i64(3));
    KESTA_TRY(mtime, row.get_i64(4));
    return std::tuple{id, std::filesystem::path(std::move(path)), size, mtime};
}

Result<std::tuple<std::int64_t, std::string, std::optional<std::string>>, CoreError>
folder_key_rows(const Statement& row) {
    KESTA_TRY(id, row.get_i64(0));
    KESTA_TRY(path, row.get_text(1));
    KESTA_TRY(key, row.get_opt_text(2));
    return std::tuple{id, std::move(path), std::move(key)};
}

Result<std::string, CoreError> text_rows(const Statement& row) {
    return row.get_text(0);
}

Result<std::tuple<std::int64_t, std::string, std::int64_t, std::int64_t>, CoreError>
phash_job_rows(const Statement& row) {
    KESTA_TRY(id, row.get_i64(0));
    KESTA_TRY(path, joined_at(row, 1));
    KESTA_TRY(size, row.get_i64(3));
    KESTA_TRY(mtime, row.get_i64(4));
    return std::tuple{id, lossy_utf8(path), size, mtime};
}

Result<PhashEntry, CoreError> phash_entry_rows(const Statement& row) {
    KESTA_TRY(id, row.get_i64(0));
    KESTA_TRY(hash, row.get_i64(1));
    KESTA_TRY(width, row.get_opt_i64(2));
    KESTA_TRY(height, row.get_opt_i64(3));
    std::optional<double> aspect;
    // Leaves the aspect empty for an unknown or zero size, which also prevents a division by zero.
    // A picture of 1920 by 1080 gives about 1.78.
    if (width && height && *width > 0 && *height > 0)
        aspect = static_cast<double>(*width) / static_cast<double>(*height);
    // SQLite integers are signed, so a hash with its top bit set is stored as a negative number.
    // The cast brings back the same 64 bits: -1 becomes sixteen hex digits F.
    return PhashEntry{id, static_cast<std::uint64_t>(hash), aspect};
}

} // namespace kesta::core
