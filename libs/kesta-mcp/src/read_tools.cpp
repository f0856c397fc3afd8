/*
 * Answers the three listing tools: facts about the library, its folders and its tags. Each starts
 * in open_with_locks, which opens the chosen library and reads the set of locked virtual folders,
 * and then builds a JSON value from store queries. The locked ids go into those queries so that
 * counts and tags do not tell what the locked folders hold. The first failing step ends the tool
 * with its error, so no partial answer is returned.
 */
#include "kesta/mcp/read_tools.hpp"

#include "kesta/ai/privacy.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/library/items.hpp"
#include "kesta/core/library/tags.hpp"
#include "kesta/core/library/vfolders.hpp"

#include <algorithm>
#include <vector>

namespace kesta::mcp {

namespace {

// The chosen library with its locked set, the common start of every read tool.
struct Opened {
    LibraryEntry entry;
    SharedLibrary library;
    ai::privacy::LockedSet locked;
    std::vector<std::int64_t> locked_ids; // the whole set, for the queries
};

// Fails when the locked set cannot be read, rather than going on as if nothing were locked.
Result<Opened, ToolError> open_with_locks(const Kesta& kesta) {
    auto opened = kesta.open_library();
    if (!opened)
        return fail(std::move(opened).error());
    auto locked = ai::privacy::locked_vfolders(*opened->second);
    if (!locked)
        return fail(ToolError(std::move(locked).error()));
    // Copied out before the set itself is moved into the result; the queries take a vector.
    std::vector<std::int64_t> ids(locked->folders.begin(), locked->folders.end());
    return Opened{std::move(opened->first), std::move(opened->second), std::move(*locked), std::move(ids)};
}

json::Value optional_id(const std::optional<std::int64_t>& id) {
    return id ? json::Value(*id) : json::Value();
}

} // namespace

Result<json::Value, ToolError> library_info(const Kesta& kesta) {
    auto o = open_with_locks(kesta);
    if (!o)
        return fail(std::move(o).error());
    std::int64_t items = 0;
    // With nothing locked one count is enough. Otherwise the total is the sum of per-folder counts
    // taken outside the locked ids: folders with 3 and 5 give 8.
    if (o->locked.empty()) {
        auto n = o->library->items().count_items(std::nullopt);
        if (!n)
            return fail(ToolError(std::move(n).error()));
        items = *n;
    } else {
        auto counts = o->library->folders().folder_counts_outside(o->locked_ids);
        if (!counts)
            return fail(ToolError(std::move(counts).error()));
        for (const auto& [folder, n] : *counts)
            items += n;
    }
    json::Array others;
    for (const LibraryEntry& e : libraries(kesta.data_dir))
        if (e.name != o->entry.name)
            others.emplace_back(e.name);
    json::Value v = json::Object{};
    v["clientCommentsAllowed"] = kesta.allow_client_comments;
    // The inverse of readOnly below; both come from allow_edits and must stay in step.
    v["editsNeedConfirmationInApp"] = kesta.allow_edits;
    v["imagesAllowed"] = kesta.allow_images;
    v["items"] = items;
    v["library"] = o->entry.name;
    v["otherLibraries"] = std::move(others);
    v["readOnly"] = !kesta.allow_edits;
    return v;
}

Result<json::Value, ToolError> list_folders(const Kesta& kesta) {
    auto o = open_with_locks(kesta);
    if (!o)
        return fail(std::move(o).error());
    core::Library& lib = *o->library;
    // Unset means nothing is locked and each folder's stored count may be shown.
    std::optional<std::unordered_map<std::int64_t, std::int64_t>> counts;
    if (!o->locked.empty()) {
        auto c = lib.folders().folder_counts_outside(o->locked_ids);
        if (!c)
            return fail(ToolError(std::move(c).error()));
        counts = std::move(*c);
    }
    auto folders = lib.folders().folders();
    if (!folders)
        return fail(ToolError(std::move(folders).error()));
    json::Array sources;
    for (const core::Folder& f : *folders) {
        std::int64_t items = f.item_count;
        if (counts) {
            auto it = counts->find(f.id);
            // A folder missing from the map has nothing outside the locks and must report 0.
            // Falling back to item_count, say 6, would give away that six hidden items exist.
            items = it == counts->end() ? 0 : it->second;
        }
        json::Object s;
        s["id"] = f.id;
        s["items"] = items;
        s["name"] = f.name;
        s["path"] = f.path;
        sources.emplace_back(std::move(s));
    }
    auto vfolders = lib.vfolders().vfolders_outside(o->locked_ids);
    if (!vfolders)
        return fail(ToolError(std::move(vfolders).error()));
    json::Array virtuals;
    for (const core::VFolder& f : *vfolders) {
        json::Object v;
        v["id"] = f.id;
        v["name"] = f.name;
        v["parentId"] = optional_id(f.parent_id);
        // A locked folder that the query still returns keeps its id, name and parent, so its place
        // in the tree is known, but its description and count are withheld.
        if (o->locked.contains(f.id)) {
            v["locked"] = true;
        } else {
            v["description"] = f.description;
            v["items"] = f.item_count;
        }
        virtuals.emplace_back(std::move(v));
    }
    auto smart = lib.vfolders().smart_folders();
    if (!smart)
        return fail(ToolError(std::move(smart).error()));
    json::Array smarts;
    for (const core::SmartFolder& f : *smart) {
        // Groups are dropped and no parent id is written, so the smart folders come out as a flat
        // list.
        if (f.is_group)
            continue;
        json::Object s;
        s["id"] = f.id;
        s["name"] = f.name;
        // While anything is locked a rule could count what the locked folders hide.
        if (o->locked.empty())
            s["items"] = f.item_count;
        smarts.emplace_back(std::move(s));
    }
    json::Value v = json::Object{};
    v["smartFolders"] = std::move(smarts);
    v["sourceFolders"] = std::move(sources);
    v["virtualFolders"] = std::move(virtuals);
    return v;
}

Result<json::Value, ToolError> list_tags(const Kesta& kesta, std::optional<std::int64_t> limit) {
    // An absent limit gives 200; 0 or -5 becomes 1 and 5000 becomes 1000.
    const std::int64_t take = limit ? std::clamp<std::int64_t>(*limit, 1, 1000) : 200;
    auto o = open_with_locks(kesta);
    if (!o)
        return fail(std::move(o).error());
    auto tags = o->library->tags().tags_outside(o->locked_ids);
    if (!tags)
        return fail(ToolError(std::move(tags).error()));
    // Most used first, equal counts by name: b 3, a 3, c 9 becomes c, a, b. The sort must come
    // before the cut below, or frequent tags could be lost.
    std::stable_sort(tags->begin(), tags->end(), [](const core::TagCount& a, const core::TagCount& b) {
        return a.count != b.count ? a.count > b.count : a.name < b.name;
    });
    json::Array out;
    // The limit is at least 1 by now, so the cast to an unsigned type keeps its value.
    const std::size_t n = std::min(tags->size(), static_cast<std::size_t>(take));
    for (std::size_t i = 0; i < n; ++i) {
        json::Object t;
        t["items"] = (*tags)[i].count;
        t["tag"] = (*tags)[i].name;
        out.emplace_back(std::move(t));
    }
    json::Value v = json::Object{};
    v["tags"] = std::move(out);
    // Counts the tags before the cut, so a caller can see that the list was shortened.
    v["total"] = static_cast<std::uint64_t>(tags->size());
    return v;
}

} // namespace kesta::mcp
