/*
 * Turns JSON into the records the collector works with, and builds or sifts its result objects.
 * Items carry their own members and the save options side by side in one object. Readers therefore
 * take their own members as they come, set the others aside, and pass those to read_meta once the
 * object has ended. Reading errors travel as json::Failure exceptions; read_item_meta catches them
 * and returns them as a Result, while read_members_with_meta and the UrlItem codec let them pass
 * to their caller.
 */
#include "kesta/collect/records.hpp"

#include <limits>
#include <set>
#include <utility>

namespace kesta::collect {

namespace {

// Reads one set-aside member into `out` with the JSON layer's own type and value errors.
template <class T>
void read_member(const json::Value& v, T& out) {
    json::ValueSource src(v);
    json::read(src, out);
}

// No length limit here: the request's values are already parsed, so a bound would save nothing.
void read_ids(const json::Value& v, std::vector<std::int64_t>& out) {
    json::ValueSource src(v);
    if (src.peek() != json::Kind::Array)
        src.invalid_type("a sequence");
    out.clear();
    out.reserve(v.as_array()->size());
    for (const auto& e : *v.as_array())
        read_member(e, out.emplace_back());
}

// Looks members up by name in a fixed order, so with both `title` and `note` malformed it is the
// title that gets reported, wherever they stood in the text. Absent members keep their defaults,
// and unknown ones are ignored.
void read_meta(const json::Object& rest, ItemMeta& out) {
    out = ItemMeta{};
    if (const auto it = rest.find("pageUrl"); it != rest.end())
        read_member(it->second, out.pageUrl);
    if (const auto it = rest.find("title"); it != rest.end())
        read_member(it->second, out.title);
    if (const auto it = rest.find("tags"); it != rest.end())
        read_member(it->second, out.tags);
    if (const auto it = rest.find("vfolderIds"); it != rest.end())
        read_ids(it->second, out.vfolderIds);
    if (const auto it = rest.find("rating"); it != rest.end())
        read_member(it->second, out.rating);
    if (const auto it = rest.find("note"); it != rest.end())
        read_member(it->second, out.note);
}

} // namespace

Result<std::vector<Entry>, json::Error> read_entries(std::string_view text) {
    return json::from_json<std::vector<Entry>>(text);
}

Result<FileData, json::Error> read_token_file(std::string_view text) {
    return json::from_json<FileData>(text);
}

Result<std::vector<UrlItem>, json::Error> read_url_items(std::string_view text) {
    return json::from_json<std::vector<UrlItem>>(text);
}

Result<ItemMeta, json::Error> read_item_meta(const json::Object& rest) {
    ItemMeta out;
    try {
        read_meta(rest, out);
    } catch (json::Failure& f) {
        return fail(std::move(f.error));
    }
    return out;
}

// `own` must read the value from the same source when it returns true, and leave the source
// untouched when it returns false, because the value is then captured here.
ItemMeta read_members_with_meta(json::Source& s, std::string_view type,
                                const std::function<bool(std::string_view key)>& own) {
    if (s.peek() != json::Kind::Object)
        s.invalid_type(type);
    std::set<std::string, std::less<>> seen;
    json::Object rest;
    s.begin_object();
    std::string_view key;
    while (s.next_key(key)) {
        // Checked before `own` sees the key, so a repeated member is refused whether it belongs to
        // the caller or to the save options.
        if (!seen.emplace(key).second)
            s.duplicate_field(key);
        // Set aside whatever its type; the save options judge it once the object has ended.
        if (!own(key))
            s.capture(rest[std::string(key)]);
    }
    ItemMeta meta;
    read_meta(rest, meta);
    return meta;
}

std::string_view default_data_name() {
    return "pasted";
}

std::string_view default_bytes_name() {
    return "video";
}

json::Value failed_result(std::string url, std::string error) {
    json::Object o;
    o.emplace("error", std::move(error));
    o.emplace("ok", false);
    o.emplace("url", std::move(url));
    return o;
}

// Collects the ids of the successful results, either the new ones or the duplicates, in their
// original order. Given id 7, id 9 marked duplicate and one failure, `duplicates` false yields 7
// and true yields 9.
std::vector<std::int64_t> added_ids(std::span<const json::Value> results, bool duplicates) {
    std::vector<std::int64_t> ids;
    for (const auto& r : results) {
        const json::Value* ok = r.find("ok");
        if (!ok || !ok->as_bool() || !*ok->as_bool())
            continue;
        const json::Value* dup = r.find("duplicate");
        // A missing or non-boolean `duplicate` counts as false, so such a result is listed among
        // the new ones.
        const bool flag = dup && dup->as_bool() && *dup->as_bool();
        if (flag != duplicates)
            continue;
        const json::Value* id = r.find("id");
        if (!id)
            continue;
        if (const auto* u = id->as_u64()) {
            // An id above the signed maximum is skipped, as the cast would turn it into a negative
            // number.
            if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                ids.push_back(static_cast<std::int64_t>(*u));
        } else if (const auto* i = id->as_i64()) {
            ids.push_back(*i);
        }
    }
    return ids;
}

} // namespace kesta::collect

void kesta::json::Codec<kesta::collect::UrlItem>::read(Source& s, kesta::collect::UrlItem& out) {
    // Reset first, so a reused item keeps nothing from its previous contents.
    out = kesta::collect::UrlItem{};
    if (s.peek() != Kind::Object)
        s.invalid_type("struct UrlItem");
    bool seen_url = false, seen_name = false, seen_referer = false;
    Object rest;
    s.begin_object();
    std::string_view key;
    // Holds `key` by reference and so names the current member in the error. It runs before the
    // value is read, so a repeat cannot overwrite the first value.
    auto once = [&](bool& seen) {
        if (seen)
            s.duplicate_field(key);
        seen = true;
    };
    while (s.next_key(key)) {
        if (key == "url") {
            once(seen_url);
            json::read(s, out.url);
        } else if (key == "name") {
            once(seen_name);
            json::read(s, out.name);
        } else if (key == "referer") {
            once(seen_referer);
            json::read(s, out.referer);
        } else {
            // Set aside whatever its type; the save options judge it once the item has ended.
            std::string k(key);
            if (rest.contains(k))
                s.duplicate_field(k);
            s.capture(rest[k]);
        }
    }
    // Tested before the save options are read, so an item without `url` reports that even when its
    // options are malformed too.
    if (!seen_url)
        s.missing_field("url");
    kesta::collect::read_meta(rest, out.meta);
}
