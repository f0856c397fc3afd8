#include "kesta/core/command_records.hpp"

#include <utility>
#include <vector>

namespace kesta::core {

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

} // namespace kesta::core

namespace kesta::json {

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
