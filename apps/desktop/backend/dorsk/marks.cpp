/*
 * Helpers around an album's tags and smart folders, built on the library's Dorsk store. The two
 * that write to the library log their failures and answer with a bool, so a caller cannot tell a
 * failure from nothing done; only the picked tag's lookup returns a refusal.
 */
#include "dorsk/marks.hpp"

#include "dorsk/refusals.hpp"
#include "dorsk/state.hpp"

#include "kesta/base/log.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/xmp_sync.hpp"
#include "kesta/core/xmp_write.hpp"
#include "kesta/dorsk/store.hpp"

#include <string>

namespace kesta::app::dorsk {

Result<std::string, Failure> picked_tag_of(const core::dorsk::DorskAlbum& album) {
    auto opts = core::dorsk::kesta_opts_from_settings(album.settings);
    // A view into opts, which dies with this call, hence the string copy on return. A tag of
    // blanks only is refused like an empty one.
    std::string_view tag = utf8::trim(opts.picked_tag);
    if (tag.empty())
        return fail(Failure::of(dorsk_codes::trim_no_tag));
    return std::string(tag);
}

bool has_tag(std::span<const std::string> names, std::string_view name) {
    // Both sides are lowercased, so "Print" matches "PRINT"; blanks are not trimmed here.
    const std::string wanted = utf8::to_lower_full(name);
    for (const auto& n : names)
        if (utf8::to_lower_full(n) == wanted)
            return true;
    return false;
}

bool smart_folders(core::Library& library, std::int64_t album_id, bool english) {
    auto made = english ? core::dorsk::dorsk_ensure_smart_folders(library, album_id, "Client hearts", "Print",
                                                                  "Has notes")
                        : core::dorsk::dorsk_ensure_smart_folders(library, album_id, "Khách thả tim",
                                                                  "Ảnh phóng", "Có ghi chú");
    if (!made) {
        log::Fields fields;
        fields.text("message", "dorsk: thư mục thông minh của album: " + made.error().text());
        fields.debug("album", std::to_string(album_id));
        log::write(log::Level::Warn, kLogTarget, fields);
        return false;
    }
    // The store can succeed and still return no value, which gives false just as an error does.
    return made->has_value();
}

bool migrate_hearts(core::Library& library) {
    auto changed = core::dorsk::dorsk_migrate_hearts(library);
    if (!changed) {
        log::warn(kLogTarget, "dorsk: chuyển tag tim: {}", changed.error().text());
        return false;
    }
    if (changed->empty())
        return false;
    auto settings = library.xmp().xmp_settings();
    if (!settings) {
        log::warn(kLogTarget, "dorsk: XMP sau chuyển tag tim: {}", settings.error().text());
        // The tags have already changed in the library, so the answer stays true even when the XMP
        // settings or the files fail.
        return true;
    }
    if (settings->write) {
        auto wrote = library.xmp().write_xmp_inner(*changed);
        if (!wrote)
            log::warn(kLogTarget, "dorsk: XMP sau chuyển tag tim: {}", wrote.error().text());
    }
    return true;
}

} // namespace kesta::app::dorsk
