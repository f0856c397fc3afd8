/*
 * Finds items by filter and returns one item in full, hiding whatever lies in a locked virtual
 * folder. The search turns its arguments into an ItemQuery, excludes the locked folders in the
 * query itself and returns one page of short rows. The single-item path goes through
 * visible_item_detail, which is also the gate for showing an item's picture. The locked set is
 * read anew on each call, so a folder locked between two calls is respected by the second.
 */
#include "kesta/ai/privacy.hpp"
#include "kesta/base/clock.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/item_query.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library/edits.hpp"
#include "kesta/core/library/listing.hpp"
#include "kesta/mcp/read_tools.hpp"

#include <fmt/format.h>

#include <cmath>
#include <string_view>

namespace kesta::mcp {

namespace {

// Ties a public sort name to a key and a fixed direction; callers choose the name but cannot
// reverse the order.
struct SortName {
    std::string_view name;
    core::SortKey key;
    bool asc;
};

// Names are matched exactly, case included. Only the sort by name ascends; the others put the
// newest, highest or largest first.
constexpr SortName kSorts[] = {
    {"dateAdded", core::SortKey::DateAdded, false},     {"name", core::SortKey::Name, true},
    {"rating", core::SortKey::Rating, false},           {"size", core::SortKey::Size, false},
    {"dateCreated", core::SortKey::DateCreated, false},
};

std::string lower(std::string_view s) {
    return utf8::to_lower_full(s);
}

// Keeps rows short by leaving out absent fields, an empty title and a rating of 0, where get_item
// writes null or the plain value.
json::Value search_row(const core::Item& item) {
    json::Object r;
    r["added"] = iso_utc(item.added_at_ms);
    r["ext"] = item.ext;
    if (item.height)
        r["height"] = *item.height;
    r["id"] = item.id;
    if (item.label)
        r["label"] = *item.label;
    r["name"] = item.name;
    if (item.rating != 0)
        r["rating"] = item.rating;
    if (item.title && !item.title->empty())
        r["title"] = *item.title;
    if (item.width)
        r["width"] = *item.width;
    return r;
}

// Halves away from zero at one decimal; not finite or absent is null.
json::Value one_decimal(const std::optional<double>& v) {
    if (!v || !std::isfinite(*v))
        return json::Value();
    // For example 2.25 becomes 22.5, rounds to 23 and yields 2.3.
    const double r = std::round(*v * 10) / 10;
    // Checked again because multiplying a huge finite value by ten can overflow to infinity, which
    // JSON cannot express.
    return std::isfinite(r) ? json::Value(r) : json::Value();
}

template <class T>
json::Value or_null(const std::optional<T>& v) {
    return v ? json::Value(*v) : json::Value();
}

// A coordinate that is not finite becomes null in its own place, so a region is either null or an
// array of exactly four entries: x, y, w, h.
json::Value region_of(const std::optional<core::CommentRect>& region) {
    if (!region)
        return json::Value();
    json::Array out;
    for (float f : {region->x, region->y, region->w, region->h})
        out.push_back(std::isfinite(f) ? json::Value(static_cast<double>(f)) : json::Value());
    return out;
}

ToolError no_item(std::int64_t id) {
    return ToolError(ToolError::NotFound, fmt::format("no item {}", id));
}

} // namespace

Result<json::Value, ToolError> search(const Kesta& kesta, const SearchArgs& args) {
    return search(kesta, args, now_ms());
}

// Takes the current time as an argument, so the window of added_within_hours can be computed
// against a fixed moment.
Result<json::Value, ToolError> search(const Kesta& kesta, const SearchArgs& args, std::int64_t now) {
    auto opened = kesta.open_library();
    if (!opened)
        return fail(std::move(opened).error());
    core::Library& lib = *opened->second;
    auto locked = ai::privacy::locked_vfolders(lib);
    if (!locked)
        return fail(ToolError(std::move(locked).error()));

    core::ItemQuery q;
    // A virtual folder takes precedence when both folder ids are given; the source folder is then
    // ignored.
    if (args.virtual_folder_id) {
        // Asking for a locked folder by id is refused openly. Its items met through another scope
        // are silently left out by the exclusion below.
        if (locked->contains(*args.virtual_folder_id))
            return fail(ToolError(ToolError::Refused, "this virtual folder is password-protected"));
        q.scope = core::scope::VFolder{*args.virtual_folder_id};
    } else if (args.source_folder_id) {
        q.scope = core::scope::Folder{*args.source_folder_id, std::nullopt, false};
    } else {
        q.scope = core::scope::All{};
    }
    core::ItemFilter& f = q.filter;
    // A query of blanks alone counts as no text search; otherwise the text is passed on untrimmed.
    if (args.query && !utf8::trim(*args.query).empty())
        f.search = *args.query;
    f.tags = args.tags;
    for (const auto& l : args.labels)
        f.labels.push_back(lower(l));
    for (const auto& e : args.extensions) {
        std::string_view rest(e);
        // Strips every leading dot, so ".JPG" and "JPG" both become "jpg"; dots further in stay.
        while (rest.starts_with('.'))
            rest.remove_prefix(1);
        f.exts.push_back(lower(rest));
    }
    // Set for every scope, since an item in an open folder may also sit in a locked one.
    f.exclude_vfolders.assign(locked->folders.begin(), locked->folders.end());
    // The fields only narrow a text search; set without one they would make the query look
    // filtered and cost it the indexed order.
    if (!kesta.allow_client_comments && f.search)
        f.search_fields = {"name", "tags", "note", "url"};
    // The filter takes a list of ratings, not a lower bound: a minimum of 3 becomes 3, 4, 5.
    if (args.min_rating) {
        if (*args.min_rating < 1 || *args.min_rating > 5)
            return fail(ToolError(ToolError::Invalid, "minRating must be 1-5"));
        for (std::uint8_t r = *args.min_rating; r <= 5; ++r)
            f.ratings.push_back(r);
    }
    // Widened to 64 bits before multiplying, as milliseconds soon outgrow 32 bits: 24 hours are
    // 86,400,000 and 600 hours already 2,160,000,000.
    if (args.added_within_hours)
        f.date_added.min = now - static_cast<std::int64_t>(*args.added_within_hours) * 3'600'000;
    const std::string sort = args.sort.value_or("dateAdded");
    const SortName* chosen = nullptr;
    for (const auto& s : kSorts)
        if (s.name == sort)
            chosen = &s;
    // An unknown name is an error and does not fall back to the default, so a misspelt sort is
    // noticed.
    if (!chosen)
        return fail(ToolError(ToolError::Invalid, fmt::format("unknown sort \"{}\"", sort)));
    q.sort = chosen->key;
    q.asc = chosen->asc;
    // An absent limit gives 50; 0 becomes 1 and 500 becomes 200. A negative offset becomes 0, and
    // the answer carries the offset actually used.
    const std::int64_t limit = args.limit ? std::clamp<std::int64_t>(*args.limit, 1, 200) : 50;
    const std::int64_t offset = args.offset && *args.offset > 0 ? *args.offset : 0;

    auto page = lib.listing().counted_page(q, offset, limit);
    if (!page)
        return fail(ToolError(std::move(page).error()));
    json::Array rows;
    rows.reserve(page->items.size());
    for (const core::Item& item : page->items)
        rows.push_back(search_row(item));
    json::Value v = json::Object{};
    v["items"] = std::move(rows);
    v["offset"] = offset;
    v["total"] = page->total;
    return v;
}

// An item that does not exist, one in a locked folder and a companion of another item all give the
// same "no item" error, so the answer does not reveal that a hidden item exists. One locked folder
// is enough to hide an item that is also in open ones.
Result<core::ItemDetail, ToolError> visible_item_detail(core::Library& library, std::int64_t id) {
    auto detail = library.listing().item_detail(id);
    if (!detail)
        return fail(ToolError(std::move(detail).error()));
    if (!*detail)
        return fail(no_item(id));
    auto locked = ai::privacy::locked_vfolders(library);
    if (!locked)
        return fail(ToolError(std::move(locked).error()));
    for (const auto& v : (*detail)->vfolders)
        if (locked->contains(v.id))
            return fail(no_item(id));
    if ((*detail)->item.companion_of)
        return fail(no_item(id));
    return std::move(**detail);
}

Result<json::Value, ToolError> get_item(const Kesta& kesta, std::int64_t id) {
    auto opened = kesta.open_library();
    if (!opened)
        return fail(std::move(opened).error());
    core::Library& lib = *opened->second;
    auto found = visible_item_detail(lib, id);
    if (!found)
        return fail(std::move(found).error());
    // Read only after visible_item_detail has accepted the id; the other way round, comments of
    // hidden items would be fetched.
    auto comments = lib.edits().comments(id, !kesta.allow_client_comments);
    if (!comments)
        return fail(ToolError(std::move(comments).error()));
    const core::ItemDetail& d = *found;
    const core::Item& item = d.item;

    json::Array comment_list;
    for (const core::Comment& c : *comments) {
        json::Object o;
        o["at"] = iso_utc(c.created_ms);
        o["region"] = region_of(c.region);
        o["text"] = c.text;
        comment_list.emplace_back(std::move(o));
    }
    json::Array palette;
    // Two hex digits a channel, padded with zero: 255, 128, 0 gives "#ff8000".
    for (const auto& p : d.palette)
        palette.emplace_back(fmt::format("#{:02x}{:02x}{:02x}", p.rgb[0], p.rgb[1], p.rgb[2]));
    json::Array tags(d.tags.begin(), d.tags.end());
    json::Array folders;
    // No locked folder can appear here, as an item in one was turned away above.
    for (const auto& v : d.vfolders) {
        json::Object o;
        o["id"] = v.id;
        o["name"] = v.name;
        folders.emplace_back(std::move(o));
    }
    json::Value v = json::Object{};
    v["added"] = iso_utc(item.added_at_ms);
    v["aperture"] = one_decimal(d.exif.aperture);
    v["camera"] = or_null(d.exif.camera);
    // Tells the reader that the comment list may be incomplete because of the settings.
    v["clientCommentsHidden"] = !kesta.allow_client_comments;
    v["comments"] = std::move(comment_list);
    v["durationMs"] = or_null(item.duration_ms);
    v["ext"] = item.ext;
    v["focalMm"] = one_decimal(d.exif.focal_mm);
    v["height"] = or_null(item.height);
    v["id"] = item.id;
    // Trashed and offline items are still described, with a flag for each state; view_image, in
    // contrast, fails for an offline one.
    v["inTrash"] = item.trashed;
    v["iso"] = or_null(d.exif.iso);
    v["label"] = or_null(item.label);
    v["lens"] = or_null(d.exif.lens);
    v["modified"] = iso_utc(item.mtime_ms);
    v["name"] = item.name;
    v["note"] = d.note;
    v["offline"] = item.missing;
    v["palette"] = std::move(palette);
    v["path"] = item.path;
    v["rating"] = item.rating;
    v["shutter"] = or_null(d.exif.shutter);
    v["sizeBytes"] = item.size;
    v["sourceUrl"] = d.url;
    v["tags"] = std::move(tags);
    v["takenAt"] = or_null(d.exif.taken_at);
    v["title"] = or_null(item.title);
    v["virtualFolders"] = std::move(folders);
    v["width"] = or_null(item.width);
    return v;
}

} // namespace kesta::mcp
