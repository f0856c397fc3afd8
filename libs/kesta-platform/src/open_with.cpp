/*
 * Lists the installed applications that can open a file, using GIO. The file's content type is
 * queried first, then the default application for that type, then all applications for it, and the
 * default is marked by comparing desktop file paths. Any failure on the way gives an empty list.
 */
#include "kesta/platform/open_with.hpp"

#include "gio_ptr.hpp"

#include <gio/gdesktopappinfo.h>

#include <string_view>

namespace kesta::platform {

namespace {

// Bytes that are not valid UTF-8 are replaced, so the result is fit for display but may differ
// from the real file name.
std::string valid_text(const char* s) {
    if (!s)
        return {};
    gio::CharPtr valid(g_utf8_make_valid(s, -1));
    return valid ? std::string(valid.get()) : std::string();
}

// Doubled and trailing separators make no difference.
bool same_file_path(std::string_view a, std::string_view b) {
    auto norm = [](std::string_view p) {
        auto n = std::filesystem::path(p).lexically_normal();
        // "/a//b/" normalises to "/a/b/", which has no file name, so its parent "/a/b" is used.
        // The root is kept as it is.
        return n.has_filename() || n == n.root_path() ? n : n.parent_path();
    };
    return norm(a) == norm(b);
}

// The returned string belongs to info, so copy it before releasing info.
const char* desktop_file_of(GAppInfo* info) {
    return info && G_IS_DESKTOP_APP_INFO(info) ? g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info))
                                               : nullptr;
}

} // namespace

std::vector<OpenWithApp> apps_for(const std::filesystem::path& file) {
    const std::string& native = file.native();
    // A null character inside the path would cut it short at c_str() and query a different file.
    if (native.empty() || native.find('\0') != std::string::npos)
        return {};
    gio::FilePtr f(g_file_new_for_path(native.c_str()));
    GError* raw = nullptr;
    GFileInfo* info = g_file_query_info(f.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE,
                                        nullptr, &raw);
    gio::ErrorPtr err(raw);
    if (!info)
        return {};
    std::unique_ptr<GFileInfo, gio::ObjectUnref> info_owner(info);
    const char* type = g_file_info_get_content_type(info);
    if (!type)
        return {};
    GAppInfo* def = g_app_info_get_default_for_type(type, FALSE);
    std::string def_path;
    if (const char* p = desktop_file_of(def))
        def_path = p;
    if (def)
        g_object_unref(def);

    std::vector<OpenWithApp> out;
    GList* all = g_app_info_get_all_for_type(type);
    for (GList* l = all; l; l = l->next) {
        auto* app = static_cast<GAppInfo*>(l->data);
        const char* path = desktop_file_of(app);
        if (!path || !*path)
            continue;
        OpenWithApp entry;
        entry.name = valid_text(g_app_info_get_display_name(app));
        entry.path = valid_text(path);
        // Compares the raw path, since valid_text may have altered entry.path.
        entry.is_default = !def_path.empty() && same_file_path(def_path, path);
        out.push_back(std::move(entry));
    }
    g_list_free_full(all, g_object_unref);
    return out;
}

} // namespace kesta::platform
