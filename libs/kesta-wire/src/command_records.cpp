/*
 * Turns the library's own types into the shapes that travel as JSON, and a region back again. An
 * export request's optional flags are laid over a set of defaults, and develop settings are
 * flattened into named groups of key and value texts. The codecs stream through a Source or a
 * Sink: a region is an array of four numbers, a folder tree a nested object written from an
 * explicit stack.
 */
#include "kesta/wire/command_records.hpp"

#include "kesta/base/json_number.hpp"
#include "kesta/core/text.hpp"

#include <array>
#include <utility>
#include <vector>

namespace kesta::wire {

namespace develop = core::develop;

// d is a copy, so the caller's options stay as they were. An unset flag keeps d's value, and
// members outside these sixteen pass through untouched.
develop::ExportOpts DevelopExportOpts::over(develop::ExportOpts d) const {
    auto pick = [](const std::optional<bool>& chosen, bool& flag) {
        if (chosen)
            flag = *chosen;
    };
    pick(tone, d.tone);
    pick(white_balance, d.white_balance);
    pick(color, d.color);
    pick(curve, d.curve);
    pick(presence, d.presence);
    pick(grain_vignette, d.grain_vignette);
    pick(black_white, d.black_white);
    pick(sharpen_noise, d.sharpen_noise);
    pick(crop, d.crop);
    pick(rotation, d.rotation);
    pick(flip, d.flip);
    pick(geometry, d.geometry);
    pick(lens_profile, d.lens_profile);
    pick(rating_label, d.rating_label);
    pick(masks, d.masks);
    pick(icc, d.icc);
    return d;
}

DevelopSummary DevelopSummary::of(const develop::DevelopSettings& settings) {
    DevelopSummary out;
    out.source = std::string(develop::source_name(settings.source));
    if (settings.origin)
        out.origin = core::lossy_utf8(settings.origin->native());
    // g and the pair bindings are references, so the moves reach the elements of summary()'s
    // result; group and item order carry over.
    for (auto& g : settings.summary()) {
        DevelopGroup group{std::move(g.group), {}};
        group.items.reserve(g.items.size());
        for (auto& [key, value] : g.items)
            group.items.push_back({std::move(key), std::move(value)});
        out.groups.push_back(std::move(group));
    }
    return out;
}

} // namespace kesta::wire

namespace kesta::json {

void Codec<core::CommentRect>::read(Source& s, core::CommentRect& out) {
    std::array<double, 4> v{};
    json::read(s, v);
    // Narrowing happens here: 0.123456789 becomes the float that is later written as 0.12345679.
    out = {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]),
           static_cast<float>(v[3])};
}

void Codec<core::CommentRect>::write(Sink& s, const core::CommentRect& v) {
    s.begin_array();
    // Plain widening would print 0.1f as 0.10000000149011612; f32_digits keeps it at 0.1.
    for (float f : {v.x, v.y, v.w, v.h})
        s.f64(f32_digits(f));
    s.end_array();
}

TypeInfo Described<core::DirNode>::describe() {
    TypeInfo t;
    t.shape = Shape::Record;
    t.name = "DirNode";
    // These names and their order mirror the keys written by hand below, so change both together.
    t.fields = {
        FieldInfo{"relPath", type_ref<std::string>()},
        FieldInfo{"name", type_ref<std::string>()},
        FieldInfo{"itemCount", type_ref<std::int64_t>()},
        FieldInfo{"children", type_ref<std::vector<core::DirNode>>()},
    };
    return t;
}

void Codec<core::DirNode>::write(Sink& s, const core::DirNode& root) {
    // Each open node with the index of its next child; a node's own keys are written when it is
    // pushed, its closing brackets when its last child is done.
    std::vector<std::pair<const core::DirNode*, std::size_t>> open;
    auto begin = [&](const core::DirNode& n) {
        s.begin_object();
        s.key("relPath");
        s.string(n.rel_path);
        s.key("name");
        s.string(n.name);
        s.key("itemCount");
        s.i64(n.item_count);
        s.key("children");
        s.begin_array();
        open.emplace_back(&n, 0);
    };
    begin(root);
    while (!open.empty()) {
        auto& [node, next] = open.back();
        if (next < node->children.size()) {
            // next must advance before begin(child), whose emplace_back may reallocate open and
            // leave node and next dangling. child refers into the tree, so it stays valid.
            const core::DirNode& child = node->children[next++];
            begin(child);
            continue;
        }
        s.end_array();
        s.end_object();
        open.pop_back();
    }
}

} // namespace kesta::json
