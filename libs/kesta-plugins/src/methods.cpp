// The bodies of the bridge's methods. Each reads its arguments in position order, applies its own
// limits, then makes one library, storage or host call, so a refused call writes nothing. Items and
// virtual folders under a closed lock are unknown here, writes included: many-id writes act on the
// visible ids only, and a call naming one locked item or folder answers not found.
#include "kesta/base/debug_text.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/url.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/folder_locks.hpp"
#include "kesta/core/library/edits.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/library/groups.hpp"
#include "kesta/core/library/listing.hpp"
#include "kesta/core/library/locks.hpp"
#include "kesta/core/library/tags.hpp"
#include "kesta/core/library/vfolders.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/records.hpp"
#include "kesta/core/vfolders.hpp"
#include "kesta/plugins/args.hpp"
#include "kesta/plugins/dispatch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace kesta::plugin {

namespace {

using json::Array;
using json::Object;
using json::Value;
namespace ak = arg_kind;

// Paging for items.query: the default applies when no limit is given, and a limit above the
// maximum is refused, not cut.
inline constexpr std::int64_t kDefaultPage = 100;
inline constexpr std::int64_t kMaxPage = 1000;
inline constexpr std::int64_t kDefaultEvents = 100;
inline constexpr std::int64_t kMaxEvents = 1000;
// The Chars limits count Unicode scalar values through check_len, while kMaxItemUrlBytes counts
// bytes.
inline constexpr std::size_t kMaxTitleChars = 1000;
inline constexpr std::size_t kMaxNoteChars = 65536;
inline constexpr std::size_t kMaxVFolderNameChars = 1000;
inline constexpr std::size_t kMaxNotificationChars = 500;
inline constexpr std::size_t kMaxItemUrlBytes = 4096;

using Body = Result<Value, PluginError> (*)(const PluginCall&, const Array&);

// A library result with its error converted for the page.
template <class T>
Result<T, PluginError> lib(Result<T, core::CoreError> r) {
    if (!r)
        return fail(PluginError::from(r.error()));
    // A void result has no value to move out, so that branch must not be compiled for it.
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*r);
}

// Declares var from the argument at pos, or returns the error from the enclosing body. It relies
// on a parameter called args, and the name serves the error text. Bodies use it first, so a
// malformed argument is reported before any limit or lock is looked at.
#define ARG(var, kind, pos, name) KESTA_TRY(var, arg<ak::kind>(args, pos, name))

// Counts ids as given, repeated and locked ones included, before any lookup is spent on them.
Result<void, PluginError> check_ids(const std::vector<std::int64_t>& ids) {
    if (ids.size() > kMaxIdsPerCall)
        return fail(PluginError::limit(fmt::format("at most {} items per call", kMaxIdsPerCall)));
    return {};
}

// Drops the ids under closed locks without telling the caller. Of 4, 5 and 6 with 5 locked, a
// write acts on 4 and 6 and still succeeds.
Result<std::vector<std::int64_t>, PluginError> shown(core::Library& library,
                                                     const std::vector<std::int64_t>& ids) {
    return lib(library.locks().without_locked(ids));
}

// The virtual folders a closed lock covers: every folder the library's open set leaves out. The
// library handle's lock view makes the running application's unlocked flags open a lock.
Result<std::unordered_set<std::int64_t>, PluginError> covered_folders(core::Library& library) {
    // With folders 1, 2 and 3 and an open set of 1 and 3, the answer is 2. The empty exclusion
    // list in the next call is what asks for every folder.
    KESTA_TRY(open, lib(library.vfolders().open_vfolder_ids()));
    KESTA_TRY(folders, lib(library.vfolders().vfolders_outside({})));
    std::unordered_set<std::int64_t> out;
    for (const auto& f : folders)
        if (!open.contains(f.id))
            out.insert(f.id);
    return out;
}

Result<void, PluginError> require_open_folder(core::Library& library, std::int64_t vfolder_id) {
    KESTA_TRY(covered, covered_folders(library));
    // An id that belongs to no folder is not in the covered set and passes here; the library call
    // that follows decides about it.
    if (covered.contains(vfolder_id))
        return fail(PluginError::not_found());
    return {};
}

Result<Value, PluginError> items_of(core::Library& library, std::span<const std::int64_t> ids) {
    KESTA_TRY(items, visible_items(library, ids));
    return to_json(items);
}

// app.info

Result<Value, PluginError> app_info(const PluginCall& call, const Array&) {
    std::string locale = call.host.locale();
    std::string theme = call.host.theme();
    return Value(Object{
        {"locale", Value(std::move(locale))},
        {"platform", Value("linux")},
        {"theme", Value(std::move(theme))},
        {"version", Value("0.1.0")},
    });
}

// Item reads

Result<Value, PluginError> items_get(const PluginCall& call, const Array& args) {
    ARG(ids, IdList, 0, "ids");
    KESTA_CHECK(check_ids(ids));
    return items_of(call.library, ids);
}

// The selection comes from the host and not from the page, so one that is too long is cut to the
// cap where items.get would refuse. Locked items are dropped after the cut, so the answer may hold
// fewer than the cap.
Result<Value, PluginError> items_get_selected(const PluginCall& call, const Array&) {
    std::vector<std::int64_t> ids = call.host.selection();
    if (ids.size() > kMaxIdsPerCall)
        ids.resize(kMaxIdsPerCall);
    return items_of(call.library, ids);
}

Result<Value, PluginError> items_query(const PluginCall& call, const Array& args) {
    ARG(query, Query, 0, "query");
    ARG(offset, OptInt, 1, "offset");
    ARG(limit, OptInt, 2, "limit");
    const std::int64_t page = limit.value_or(kDefaultPage);
    if (page < 0 || page > kMaxPage)
        return fail(PluginError::limit(fmt::format("limit must be 0..{}", kMaxPage)));
    // Answers an empty page without asking the library. The query has been read by then, so a
    // malformed one still fails with limit 0.
    if (page == 0)
        return Value(Array{});
    // A negative offset is raised to 0 and not refused, unlike a negative limit.
    KESTA_TRY(rows, lib(call.library.listing().query_items(
                        query, std::max<std::int64_t>(offset.value_or(0), 0), page)));
    // Only the ids of the rows are kept. visible_items loads the records plug-ins get and applies
    // the locks, so a query answers items in the same shape as items.get, and can answer fewer
    // than the page asked for.
    std::vector<std::int64_t> ids;
    ids.reserve(rows.size());
    for (const auto& row : rows)
        ids.push_back(row.id);
    return items_of(call.library, ids);
}

// The library's count already leaves out the items of closed folders.
Result<Value, PluginError> items_count(const PluginCall& call, const Array& args) {
    ARG(query, Query, 0, "query");
    KESTA_TRY(n, lib(call.library.listing().count_query(query)));
    return Value(n);
}

// Shared by the thumbnail and preview methods, which differ only in the kind passed to the host.
// The lock test comes first, so no address is handed out for a hidden item.
Result<Value, PluginError> media_url(const PluginCall& call, const Array& args, std::string_view kind) {
    ARG(id, Id, 0, "id");
    KESTA_CHECK(require_visible(call.library, id));
    return Value(call.host.media_url(kind, id));
}

Result<Value, PluginError> items_thumbnail_url(const PluginCall& call, const Array& args) {
    return media_url(call, args, "thumb");
}

Result<Value, PluginError> items_preview_url(const PluginCall& call, const Array& args) {
    return media_url(call, args, "preview");
}

Result<Value, PluginError> items_events(const PluginCall& call, const Array& args) {
    ARG(id, Id, 0, "itemId");
    ARG(limit, OptInt, 1, "limit");
    const std::int64_t n = limit.value_or(kDefaultEvents);
    // Unlike items.query, a limit of 0 is refused here. The test precedes the item lookup, so a
    // bad limit is reported even when the item is hidden.
    if (n < 1 || n > kMaxEvents)
        return fail(PluginError::limit(fmt::format("limit must be 1..{}", kMaxEvents)));
    KESTA_CHECK(require_visible(call.library, id));
    KESTA_TRY(events, lib(call.library.edits().item_events(id, n)));
    return to_json(events);
}

// Item writes

Result<Value, PluginError> items_set_rating(const PluginCall& call, const Array& args) {
    // Both arguments are read before either is judged, and the limits come before the lock filter,
    // so a refused call has touched nothing. items_set_label follows the same pattern.
    ARG(ids, IdList, 0, "ids");
    ARG(rating, Rating, 1, "rating");
    KESTA_CHECK(check_ids(ids));
    // 0 is accepted as a rating.
    if (rating > 5)
        return fail(PluginError::invalid("rating must be 0..5"));
    KESTA_TRY(open, shown(call.library, ids));
    KESTA_TRY(n, lib(call.library.edits().set_rating_many(open, rating)));
    return Value(n);
}

Result<Value, PluginError> items_set_label(const PluginCall& call, const Array& args) {
    ARG(ids, IdList, 0, "ids");
    ARG(label, OptText, 1, "label");
    KESTA_CHECK(check_ids(ids));
    // A label of null arrives as an empty optional and is passed to the library as it is.
    KESTA_TRY(open, shown(call.library, ids));
    KESTA_TRY(n, lib(call.library.edits().set_label_many(open, label)));
    return Value(n);
}

Result<Value, PluginError> items_set_title(const PluginCall& call, const Array& args) {
    ARG(id, Id, 0, "id");
    ARG(title, OptText, 1, "title");
    // Only a title that is present has a length to check; null goes through to set_title as an
    // empty optional.
    if (title)
        KESTA_CHECK(check_len("title", *title, kMaxTitleChars));
    KESTA_CHECK(require_visible(call.library, id));
    KESTA_CHECK(lib(call.library.edits().set_title(id, title)));
    return Value(nullptr);
}

Result<Value, PluginError> items_set_note(const PluginCall& call, const Array& args) {
    ARG(id, Id, 0, "id");
    ARG(note, Text, 1, "note");
    KESTA_CHECK(check_len("note", note, kMaxNoteChars));
    // A write that names one item fails as not found when the item is locked, where the many-id
    // writes skip it.
    KESTA_CHECK(require_visible(call.library, id));
    KESTA_CHECK(lib(call.library.edits().set_item_field(id, core::ItemField::Note, note)));
    return Value(nullptr);
}

Result<Value, PluginError> items_set_url(const PluginCall& call, const Array& args) {
    ARG(id, Id, 0, "id");
    ARG(link, Text, 1, "url");
    const std::string_view trimmed = utf8::trim(link);
    // Text that is empty after trimming skips the parser and goes to set_url as an empty string,
    // so it is allowed although it is no URL.
    if (!trimmed.empty()) {
        auto parsed = url::parse(trimmed);
        if (!parsed)
            return fail(PluginError::invalid(fmt::format("url: {}", parsed.error().reason)));
        // The length is measured in bytes of the trimmed text, the same text that is stored below.
        if ((parsed->scheme() != "http" && parsed->scheme() != "https") || trimmed.size() > kMaxItemUrlBytes)
            return fail(PluginError::invalid("url must be http(s), \u2264 4096 bytes"));
    }
    KESTA_CHECK(require_visible(call.library, id));
    // Stored as written, not in the parser's form.
    KESTA_CHECK(lib(call.library.edits().set_url(id, trimmed)));
    return Value(nullptr);
}

// Adding and removing share every check and differ only in the last call. The tag limits are
// tested before the lock filter, so a bad tag is an error even when none of the ids is visible.
Result<Value, PluginError> change_tags(const PluginCall& call, const Array& args, bool add) {
    ARG(ids, IdList, 0, "ids");
    ARG(tags, TextList, 1, "tags");
    KESTA_CHECK(check_ids(ids));
    KESTA_CHECK(check_tags(tags));
    KESTA_TRY(open, shown(call.library, ids));
    // None of them shown: nothing changes, and no tag is made that would name hidden items.
    if (open.empty())
        return Value(std::uint64_t{0});
    auto& ops = call.library.tags();
    KESTA_TRY(n, lib(add ? ops.add_tags(open, tags) : ops.remove_tags(open, tags)));
    return Value(n);
}

Result<Value, PluginError> items_add_tags(const PluginCall& call, const Array& args) {
    return change_tags(call, args, true);
}

Result<Value, PluginError> items_remove_tags(const PluginCall& call, const Array& args) {
    return change_tags(call, args, false);
}

// Comments

Result<Value, PluginError> comments_list(const PluginCall& call, const Array& args) {
    ARG(id, Id, 0, "itemId");
    KESTA_CHECK(require_visible(call.library, id));
    KESTA_TRY(comments, lib(call.library.edits().comments(id, false)));
    return to_json(comments);
}

// The rectangle is given in fractions of the item's size, so each value lies in 0..1 and so must
// its right and bottom edges. The small slack covers float rounding, where a sum meant to be
// exactly 1 can land just above it; x 0.7 with w 0.4 is still refused.
bool region_fits(const core::CommentRect& r) {
    for (float v : {r.x, r.y, r.w, r.h})
        if (!std::isfinite(v) || v < 0 || v > 1)
            return false;
    return r.x + r.w <= 1.0001f && r.y + r.h <= 1.0001f;
}

// The text is the library's to judge; it is not trimmed here.
Result<Value, PluginError> comments_add(const PluginCall& call, const Array& args) {
    ARG(id, Id, 0, "itemId");
    ARG(text, Text, 1, "text");
    ARG(rect, Region, 2, "rect");
    // The rectangle is optional, and without one the comment is added with an empty optional.
    if (rect && !region_fits(*rect))
        return fail(PluginError::invalid("rect must be [x,y,w,h] within 0..1"));
    KESTA_CHECK(require_visible(call.library, id));
    KESTA_TRY(comment, lib(call.library.edits().add_comment(id, text, rect)));
    return Value(comment);
}

// Folders and tags

Result<Value, PluginError> folders_virtual(const PluginCall& call, const Array&) {
    // The covered set is worked out once and used twice: as a list to correct the counts, and as a
    // set to take the closed folders out of the answer.
    KESTA_TRY(covered, covered_folders(call.library));
    const std::vector<std::int64_t> hidden(covered.begin(), covered.end());
    // Counts leave the hidden folders' items out too, so an open parent does not count them.
    KESTA_TRY(folders, lib(call.library.vfolders().vfolders_outside(hidden)));
    // Leaving items out of the counts does not by itself keep the folder records back, so the
    // closed folders are erased here.
    std::erase_if(folders, [&](const core::VFolder& f) { return covered.contains(f.id); });
    return to_json(folders);
}

Result<Value, PluginError> folders_smart(const PluginCall& call, const Array&) {
    KESTA_TRY(folders, lib(call.library.vfolders().smart_folders()));
    return to_json(folders);
}

// Item counts leave out the items under closed locks, as every other read does.
Result<Value, PluginError> folders_sources(const PluginCall& call, const Array&) {
    KESTA_TRY(folders, lib(call.library.folders().folders()));
    KESTA_TRY(covered, covered_folders(call.library));
    // With no closed folder the counts loaded above already hold, and the second query is saved.
    if (!covered.empty()) {
        const std::vector<std::int64_t> hidden(covered.begin(), covered.end());
        KESTA_TRY(counts, lib(call.library.folders().folder_counts_outside(hidden)));
        for (auto& f : folders) {
            auto it = counts.find(f.id);
            // A folder missing from counts has no item outside the closed folders. Its old count
            // would include hidden items, so it is set to 0.
            f.item_count = it == counts.end() ? 0 : it->second;
        }
    }
    Array out;
    out.reserve(folders.size());
    for (const auto& f : folders)
        out.push_back(to_json(PluginSourceFolder::from(f)));
    return Value(std::move(out));
}

Result<Value, PluginError> folders_create_virtual(const PluginCall& call, const Array& args) {
    ARG(parent, OptInt, 0, "parentId");
    ARG(name, Text, 1, "name");
    KESTA_CHECK(check_len("name", name, kMaxVFolderNameChars));
    // Without a parent there is no lock to test. A parent under a closed lock answers not found,
    // so nothing can be created inside a hidden folder.
    if (parent)
        KESTA_CHECK(require_open_folder(call.library, *parent));
    KESTA_TRY(folder, lib(call.library.vfolders().create_vfolder(parent, name)));
    return to_json(folder);
}

// Two lock tests are needed: a closed folder refuses the whole call, while closed items are only
// left out of it. With all ids left out, the library is still called with an empty list.
Result<Value, PluginError> change_folder_items(const PluginCall& call, const Array& args, bool add) {
    ARG(folder, Id, 0, "vfolderId");
    ARG(ids, IdList, 1, "ids");
    KESTA_CHECK(check_ids(ids));
    KESTA_CHECK(require_open_folder(call.library, folder));
    KESTA_TRY(open, shown(call.library, ids));
    KESTA_TRY(n, lib(call.library.vfolders().change_vfolder_items(folder, open, add)));
    return Value(n);
}

Result<Value, PluginError> folders_add_items(const PluginCall& call, const Array& args) {
    return change_folder_items(call, args, true);
}

Result<Value, PluginError> folders_remove_items(const PluginCall& call, const Array& args) {
    return change_folder_items(call, args, false);
}

// A tag's count leaves out the items under closed locks, and a tag only they carry is not listed.
Result<Value, PluginError> tags_list(const PluginCall& call, const Array&) {
    KESTA_TRY(tags, lib(call.library.tags().tag_infos()));
    KESTA_TRY(covered, covered_folders(call.library));
    // Two corrections are needed, and only when a lock is closed: first the tags found on hidden
    // items alone are dropped, then the remaining counts are replaced by counts taken outside the
    // closed folders.
    if (!covered.empty()) {
        KESTA_TRY(shown, lib(call.library.tags().without_hidden_tags(std::move(tags))));
        tags = std::move(shown);
        const std::vector<std::int64_t> hidden(covered.begin(), covered.end());
        KESTA_TRY(outside, lib(call.library.tags().tags_outside(hidden)));
        // Counts are matched by tag name. A tag with 5 items, 2 of them hidden, is in outside with
        // 3 and gets that number.
        std::unordered_map<std::string, std::int64_t> counts;
        for (auto& t : outside)
            counts.emplace(std::move(t.name), t.count);
        for (auto& t : tags) {
            auto it = counts.find(t.name);
            // A tag that stays listed but has no count outside the closed folders shows 0, never
            // its full count.
            t.count = it == counts.end() ? 0 : it->second;
        }
    }
    return to_json(tags);
}

Result<Value, PluginError> tags_groups(const PluginCall& call, const Array&) {
    KESTA_TRY(groups, lib(call.library.groups().tag_groups()));
    return to_json(groups);
}

// Files

Result<Value, PluginError> files_path(const PluginCall& call, const Array& args) {
    ARG(id, Id, 0, "id");
    // visible_item hands over its own copy of the record, so the path can be moved out of it. A
    // locked item gives not found and no path.
    KESTA_TRY(item, visible_item(call.library, id));
    return Value(std::move(item.path));
}

// The application sends files.read to read_file, which answers bytes; JSON has no form for them.
Result<Value, PluginError> files_read(const PluginCall&, const Array&) {
    return fail(PluginError::invalid("files.read(id, offset, length)"));
}

// Window requests

Result<Value, PluginError> ui_select(const PluginCall& call, const Array& args) {
    ARG(ids, IdList, 0, "ids");
    KESTA_CHECK(check_ids(ids));
    KESTA_TRY(open, shown(call.library, ids));
    // When none of the ids is visible the host gets an empty list, not an error.
    call.host.select(std::move(open));
    return Value(nullptr);
}

Result<Value, PluginError> ui_open(const PluginCall& call, const Array& args) {
    ARG(id, Id, 0, "id");
    // Tested before the host is asked, so a plug-in cannot bring up a locked item by its id.
    KESTA_CHECK(require_visible(call.library, id));
    call.host.open_item(id);
    return Value(nullptr);
}

Result<Value, PluginError> ui_notify(const PluginCall& call, const Array& args) {
    ARG(text, Text, 0, "text");
    // Trimming comes first, so spaces alone count as empty and padding does not use up the length
    // limit. The trimmed text is what the host shows.
    const std::string_view trimmed = utf8::trim(text);
    if (trimmed.empty())
        return fail(PluginError::invalid("empty notification"));
    KESTA_CHECK(check_len("notification", trimmed, kMaxNotificationChars));
    call.host.notify(call.id, trimmed);
    return Value(nullptr);
}

Result<Value, PluginError> ui_open_external(const PluginCall& call, const Array& args) {
    ARG(link, Text, 0, "url");
    // Passes on the form check_external_url returns, not the argument. The rule about a plug-in's
    // declared origins is not repeated here; dispatch applies it before this body runs.
    KESTA_TRY(checked, check_external_url(link));
    call.host.open_external(checked);
    return Value(nullptr);
}

// Storage

Result<Value, PluginError> storage_get(const PluginCall& call, const Array& args) {
    ARG(key, Text, 0, "key");
    KESTA_TRY(value, call.registry.storage(call.id).get(key));
    // A key that was never set answers null, so a page cannot tell it from a key that holds null.
    // storage.keys shows the difference.
    return value ? std::move(*value) : Value(nullptr);
}

Result<Value, PluginError> storage_set(const PluginCall& call, const Array& args) {
    ARG(key, Text, 0, "key");
    ARG(value, Any, 1, "value");
    // Storage is picked by the calling plug-in's id and never by an argument, so a page cannot
    // name another plug-in's storage. Any limits on the key or value are the storage's own, and
    // its error is passed on.
    KESTA_CHECK(call.registry.storage(call.id).set(key, std::move(value)));
    return Value(nullptr);
}

Result<Value, PluginError> storage_remove(const PluginCall& call, const Array& args) {
    ARG(key, Text, 0, "key");
    KESTA_CHECK(call.registry.storage(call.id).remove(key));
    return Value(nullptr);
}

Result<Value, PluginError> storage_keys(const PluginCall& call, const Array&) {
    KESTA_TRY(keys, call.registry.storage(call.id).keys());
    return to_json(keys);
}

#undef ARG

// Ties a bridge name to the plain function that answers it, all with the signature given by Body.
struct NamedBody {
    std::string_view name;
    Body body;
};

// The names must match those in the class table of dispatch. A name only there passes the
// permission test and then ends as unknown in run; a name only here is refused by dispatch before
// it gets this far.
constexpr std::array kBodies = {
    NamedBody{"app.info", app_info},
    NamedBody{"items.get", items_get},
    NamedBody{"items.getSelected", items_get_selected},
    NamedBody{"items.query", items_query},
    NamedBody{"items.count", items_count},
    NamedBody{"items.thumbnailUrl", items_thumbnail_url},
    NamedBody{"items.previewUrl", items_preview_url},
    NamedBody{"items.events", items_events},
    NamedBody{"items.setRating", items_set_rating},
    NamedBody{"items.setLabel", items_set_label},
    NamedBody{"items.setTitle", items_set_title},
    NamedBody{"items.setNote", items_set_note},
    NamedBody{"items.setUrl", items_set_url},
    NamedBody{"items.addTags", items_add_tags},
    NamedBody{"items.removeTags", items_remove_tags},
    NamedBody{"comments.list", comments_list},
    NamedBody{"comments.add", comments_add},
    NamedBody{"folders.virtual", folders_virtual},
    NamedBody{"folders.smart", folders_smart},
    NamedBody{"folders.sources", folders_sources},
    NamedBody{"folders.createVirtual", folders_create_virtual},
    NamedBody{"folders.addItems", folders_add_items},
    NamedBody{"folders.removeItems", folders_remove_items},
    NamedBody{"tags.list", tags_list},
    NamedBody{"tags.groups", tags_groups},
    NamedBody{"files.path", files_path},
    NamedBody{"files.read", files_read},
    NamedBody{"ui.select", ui_select},
    NamedBody{"ui.open", ui_open},
    NamedBody{"ui.notify", ui_notify},
    NamedBody{"ui.openExternal", ui_open_external},
    NamedBody{"storage.get", storage_get},
    NamedBody{"storage.set", storage_set},
    NamedBody{"storage.remove", storage_remove},
    NamedBody{"storage.keys", storage_keys},
};

// Holds no state of its own: whatever a body needs comes in through PluginCall, so one instance
// can serve every plug-in.
class BridgeMethods final : public MethodTable {
public:
    Result<Value, PluginError> run(std::string_view method, const PluginCall& call,
                                   const Array& args) override {
        for (const auto& b : kBodies)
            if (b.name == method)
                return b.body(call, args);
        // The fallback for a name without a body. The name is quoted for the error text because it
        // comes from the page.
        return fail(PluginError::invalid(fmt::format("unknown method {}", debug_quoted(method))));
    }
};

} // namespace

Result<json::Value, PluginError> dispatch_method(core::Library& library, PluginRegistry& registry,
                                                 PluginUi& host, std::string_view id, std::string_view method,
                                                 const json::Array& args) {
    // Goes straight to the table: class lookup, permission tests, call tracking and the actor
    // scope are steps of dispatch and not of this route. An id the registry does not know still
    // runs, with a default-built manifest.
    auto listing = registry.get(id);
    static const PluginManifest kNone;
    const PluginCall call{library, registry, host, id, listing ? listing->manifest : kNone};
    return bridge_methods().run(method, call, args);
}

MethodTable& bridge_methods() {
    // Built on first use and kept for the life of the process, so the reference handed out stays
    // valid.
    static BridgeMethods table;
    return table;
}

} // namespace kesta::plugin
