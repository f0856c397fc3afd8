// The collection server's three record readers on arbitrary text: the token list, the URL items,
// and the save options from whatever members a parsed object holds. A reader may refuse the text,
// never crash on it, and what it accepts must hold what it promised: URL items written back as the
// members they came from read back the same.
#include "kesta/collect/records.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace collect = kesta::collect;
namespace json = kesta::json;

namespace {

json::Value as_members(const collect::UrlItem& item) {
    json::Object o{{"url", item.url}};
    if (item.name)
        o.emplace("name", *item.name);
    if (item.referer)
        o.emplace("referer", *item.referer);
    const auto& m = item.meta;
    if (m.pageUrl)
        o.emplace("pageUrl", *m.pageUrl);
    if (m.title)
        o.emplace("title", *m.title);
    if (!m.tags.empty())
        o.emplace("tags", json::Array(m.tags.begin(), m.tags.end()));
    if (!m.vfolderIds.empty())
        o.emplace("vfolderIds", json::Array(m.vfolderIds.begin(), m.vfolderIds.end()));
    if (m.rating)
        o.emplace("rating", static_cast<unsigned>(*m.rating));
    if (m.note)
        o.emplace("note", *m.note);
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)collect::read_entries(text);
    if (auto items = collect::read_url_items(text)) {
        json::Array again;
        for (const auto& item : *items)
            again.push_back(as_members(item));
        const auto written = json::to_json(json::Value(std::move(again)));
        if (!written)
            std::abort();
        const auto reread = collect::read_url_items(*written);
        if (!reread || *reread != *items)
            std::abort();
    }
    // A parsed object hands its members over as another save request's reader would.
    if (auto v = kesta::json::parse_value(text)) {
        if (const auto* o = v->as_object())
            (void)collect::read_item_meta(*o);
        if (const auto* a = v->as_array()) {
            (void)collect::added_ids(*a, false);
            (void)collect::added_ids(*a, true);
        }
    }
    return 0;
}
