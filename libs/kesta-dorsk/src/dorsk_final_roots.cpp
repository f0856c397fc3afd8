/*
 * Finds the directories near an album's photos whose name matches a given delivery folder name,
 * and reduces file names to keys that can be compared. photo_files reads where the photos and
 * their twins lie, and find_roots climbs from such places towards the folder their relative paths
 * start from, stopping at the nearest match. Directory and file names are folded before they are
 * compared, so both sides of a comparison have to pass through the same helper. The queries and
 * their row readers depend on each other by column position.
 */
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/text.hpp"
#include "kesta/dorsk/final.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace kesta::core::dorsk_final {

namespace {

// The first half gives a photo's own item, the second one row per twin. Both select p.item_id, so
// a twin's row carries the photo's item id beside the twin's paths. A photo without an item drops
// out of the first half through the inner join but can still appear through a twin, which is why
// photo_file_rows reads column 1 as optional.
constexpr std::string_view kPhotoFilesQuery =
    "SELECT p.id, p.item_id, i.folder_id, f.path, i.rel_path, i.name\n"
    "FROM dorsk_photos p JOIN items i ON i.id=p.item_id "
    "JOIN folders f ON f.id=i.folder_id\n"
    "WHERE p.album_id=?1\n"
    "UNION ALL\n"
    "SELECT p.id, p.item_id, i.folder_id, f.path, i.rel_path, i.name\n"
    "FROM dorsk_photo_twins t JOIN dorsk_photos p ON p.id=t.photo_id\n"
    "JOIN items i ON i.id=t.item_id JOIN folders f ON f.id=i.folder_id\n"
    "WHERE p.album_id=?1";

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// An Unknown entry costs an lstat, which does not follow links, so a link to a directory is
// refused. A failed lstat counts as no directory.
bool is_directory_entry(const WalkFs& fs, const std::filesystem::path& dir, const WalkEntry& entry) {
    switch (entry.type) {
    case WalkEntry::Type::Dir:
        return true;
    case WalkEntry::Type::Unknown: {
        auto st = fs.lstat(dir / entry.name);
        return st && st->type == platform::FileType::Directory;
    }
    default:
        return false;
    }
}

bool ends_with_cut(std::string& text, std::string_view suffix) {
    if (!text.ends_with(suffix))
        return false;
    text.resize(text.size() - suffix.size());
    return true;
}

void trim_end_white(std::string& text) {
    const std::string_view trimmed = utf8::trim(text);
    // trim drops both ends; only the end may go here, so keep the leading part.
    const std::size_t lead = static_cast<std::size_t>(trimmed.data() - text.data());
    // The subtraction above needs trim to answer a view into text itself. With "  ab " lead is 2
    // and the trimmed size 2, so four bytes stay.
    text.resize(lead + trimmed.size());
}

// The stem of the last path component; the whole text when there is none or it is not UTF-8.
std::string final_stem(std::string_view name) {
    const std::filesystem::path last = std::filesystem::path(std::string(name)).filename();
    if (last.empty())
        return std::string(name);
    std::string stem = last.stem().native();
    if (!utf8::is_valid(stem))
        return std::string(name);
    return stem;
}

} // namespace

// Gives std::set<Root> its order, so find_roots answers roots sorted by folder, then relative
// directory, then path.
std::strong_ordering operator<=>(const Root& a, const Root& b) {
    if (auto c = a.folder_id <=> b.folder_id; c != 0)
        return c;
    if (auto c = a.rel_dir.compare(b.rel_dir); c != 0)
        return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    const int c = a.path.compare(b.path);
    return c < 0   ? std::strong_ordering::less
           : c > 0 ? std::strong_ordering::greater
                   : std::strong_ordering::equal;
}

// The second parameter is a LIKE pattern; literal text in it has to go through like_escape, which
// uses the same escape character.
const std::string_view kFinalRowsQuery = "SELECT id, rel_path, name, size, mtime_ms, quick_hash FROM items\n"
                                         "WHERE folder_id=? AND missing=0 AND trashed_at_ms IS NULL "
                                         "AND rel_path LIKE ? ESCAPE '\\'";

Result<PhotoFile, CoreError> photo_file_rows(const Statement& row) {
    PhotoFile out;
    KESTA_TRY(photo, row.get_i64(0));
    KESTA_TRY(item, row.get_opt_i64(1));
    KESTA_TRY(folder, row.get_i64(2));
    KESTA_TRY(folder_path, row.get_bytes(3));
    KESTA_TRY(rel, row.get_bytes(4));
    KESTA_TRY(name, row.get_bytes(5));
    out.photo_id = photo;
    out.item_id = item;
    out.folder_id = folder;
    out.folder_path = std::move(folder_path);
    out.rel_path = std::move(rel);
    out.name = std::move(name);
    return out;
}

Result<std::vector<PhotoFile>, CoreError> photo_files(Connection& conn, std::int64_t album_id) {
    KESTA_TRY(st, conn.prepare_cached(kPhotoFilesQuery));
    KESTA_CHECK(st.bind(1, album_id));
    return collect_rows(st, photo_file_rows);
}

Result<FinalRow, CoreError> final_rows(const Statement& row) {
    FinalRow out;
    KESTA_TRY(id, row.get_i64(0));
    KESTA_TRY(rel, row.get_bytes(1));
    KESTA_TRY(name, row.get_bytes(2));
    KESTA_TRY(size, row.get_i64(3));
    KESTA_TRY(mtime, row.get_i64(4));
    KESTA_TRY(hash, row.get_opt_text(5));
    out.id = id;
    out.rel_path = std::move(rel);
    out.name = std::move(name);
    out.size = size;
    out.mtime_ms = mtime;
    out.quick_hash = std::move(hash);
    return out;
}

// Walks the components from the end and skips the last, the file's own name. For "An/Final/a.jpg"
// it tests "Final", then "An"; a file that is itself named like the delivery folder does not
// count.
bool in_delivery_folder(std::string_view rel_path, std::string_view final_dir_name) {
    std::size_t end = rel_path.size();
    bool file_piece = true;
    while (true) {
        std::size_t start = end;
        while (start > 0 && !is_separator(rel_path[start - 1]))
            --start;
        if (!file_piece && final_dir_matches(rel_path.substr(start, end - start), final_dir_name))
            return true;
        file_piece = false;
        if (start == 0)
            return false;
        end = start - 1;
    }
}

// An empty path has no parent, while a bare file name answers an empty view, meaning the folder
// itself. The view points into the argument and must not outlive it.
std::optional<std::string_view> parent_rel_dir(std::string_view rel_path) {
    if (rel_path.empty())
        return std::nullopt;
    const auto sep = rel_path.find_last_of("/\\");
    if (sep == std::string_view::npos || sep == 0)
        return std::string_view{};
    return rel_path.substr(0, sep);
}

// Runs of '-', '_' and white space become one space, and none stays at either end: "a-_b " gives
// "a b". Words are not joined, so "a b" and "ab" remain different.
std::string name_words(std::string_view text) {
    const std::string folded = fold_vietnamese(text);
    std::string out;
    std::string word;
    const auto flush = [&] {
        if (word.empty())
            return;
        if (!out.empty())
            out += ' ';
        out += word;
        word.clear();
    };
    std::size_t pos = 0;
    while (true) {
        const std::size_t at = pos;
        const auto cp = utf8::next(folded, pos);
        if (!cp)
            break;
        const std::string_view piece = std::string_view(folded).substr(at, pos - at);
        if (*cp == U'-' || *cp == U'_' || utf8::trim(piece).empty())
            flush();
        else
            word += piece;
    }
    flush();
    return out;
}

bool final_dir_matches(std::string_view name, std::string_view final_dir_name) {
    const std::string wanted = name_words(final_dir_name);
    // A wanted name made only of separators has no words; without this test it would match other
    // wordless names.
    return !wanted.empty() && name_words(name) == wanted;
}

std::string final_base_name(std::string_view name) {
    std::string text = fold_vietnamese(utf8::trim(final_stem(name)));
    // Repeats until a pass removes nothing, since one ending can hide another: "img_01-edit-2"
    // loses "-2" in the first pass and "-edit" in the second, leaving "img_01". The npos start
    // guarantees a first pass.
    for (std::size_t before = std::string::npos; before != text.size();) {
        before = text.size();
        // Each step works on what the one before left; below the thresholds only the "-N" ending
        // and the trailing white space are looked at.
        const auto editor_endings = [&] {
            // The limits are the suffix length plus one, 5+1 here and 10+1 below, so a cut never
            // empties the name. The size is tested again because an earlier cut may have shortened
            // it.
            if (text.size() < 6)
                return;
            ends_with_cut(text, "-edit");
            if (text.size() < 6)
                return;
            ends_with_cut(text, "_edit");
            if (text.size() < 6)
                return;
            ends_with_cut(text, " copy");
            if (text.size() < 11)
                return;
            ends_with_cut(text, "_hoanthien");
            if (text.size() < 11)
                return;
            ends_with_cut(text, "-hoanthien");
        };
        editor_endings();
        // Takes a single digit from 1 to 9: "img-2" becomes "img", while "img-12" and "img-0"
        // stay.
        if (text.size() > 2 && text[text.size() - 2] == '-' && text.back() >= '1' && text.back() <= '9')
            text.resize(text.size() - 2);
        trim_end_white(text);
    }
    return text;
}

// Keeps the endings that final_base_name cuts, so "img_01-edit.jpg" and "img_01.jpg" have
// different keys here but one base name.
std::string final_file_key(std::string_view name) {
    return fold_vietnamese(utf8::trim(final_stem(name)));
}

// Escapes the backslash too, or one in a path would alter the character after it. A wildcard the
// caller wants must be added afterwards.
std::string like_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (char c : text) {
        if (c == '\\' || c == '%' || c == '_')
            out += '\\';
        out += c;
    }
    return out;
}

// Directories without files are absent from the map rather than present with zero.
std::map<std::string, std::uint64_t> final_counts_by_dir(std::span<const FinalFile> files) {
    std::map<std::string, std::uint64_t> out;
    for (const auto& f : files)
        ++out[f.rel_dir];
    return out;
}

std::vector<Root> find_roots(std::span<const PhotoFile> places, std::string_view final_dir_name,
                             const WalkFs& fs) {
    std::set<std::pair<std::int64_t, std::string>> visited;
    std::set<Root> roots;
    for (const auto& place : places) {
        if (in_delivery_folder(place.rel_path, final_dir_name))
            continue;
        auto dir = parent_rel_dir(place.rel_path);
        if (!dir)
            continue;
        std::string current(*dir);
        // A directory seen before ends the climb: the earlier climb either found its root there or
        // went on through the same parents. The folder id is part of the key because relative
        // paths repeat between folders.
        while (visited.emplace(place.folder_id, current).second) {
            const std::filesystem::path where = current.empty()
                                                    ? std::filesystem::path(place.folder_path)
                                                    : std::filesystem::path(place.folder_path) / current;
            std::optional<std::string> best;
            // A directory that cannot be listed is treated as holding no match, and the climb goes
            // on to its parent.
            if (auto entries = fs.list(where)) {
                for (const auto& e : *entries) {
                    if (!utf8::is_valid(e.name) || !final_dir_matches(e.name, final_dir_name))
                        continue;
                    // The smallest name wins, so the choice does not depend on listing order. The
                    // type is asked last, which spares an lstat for names that cannot win.
                    if ((!best || e.name < *best) && is_directory_entry(fs, where, e))
                        best = e.name;
                }
            }
            if (best) {
                std::string rel = current.empty() ? *best : current + "/" + *best;
                std::filesystem::path path = std::filesystem::path(place.folder_path) / rel;
                roots.insert(Root{place.folder_id, std::move(rel), std::move(path)});
                break;
            }
            // The empty path is the folder itself, the last level searched.
            if (current.empty())
                break;
            current = std::string(parent_rel_dir(current).value_or(std::string_view{}));
        }
    }
    return {roots.begin(), roots.end()};
}

} // namespace kesta::core::dorsk_final
