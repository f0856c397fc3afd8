#pragma once
// An installed plug-in as the page sees it: its manifest with the window, inspector and preview
// records, the listing row of the plug-in list, and the error record a refused bridge call answers.
// The manifest reader checks values; these records only say what each key holds and what an absent
// key means. Plain values, any thread.
#include "kesta/base/json.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::plugin {

// Declaration order is the order in which the page lists them.
enum class Permission {
    ItemsRead,
    FoldersRead,
    TagsRead,
    ItemsWriteMeta,
    FoldersOrganize,
    FilesPath,
    FilesRead,
    Network,
    OpenExternal,
    Notifications,
};

// "items.read", "folders.read", ... "notifications".
std::string_view permission_name(Permission p);

// The plug-in's own window, or its hidden background page when `service` is set.
struct WindowSpec {
    std::string entry;
    std::uint32_t width = 800;
    std::uint32_t height = 600;
    std::optional<std::uint32_t> min_width;
    std::optional<std::uint32_t> min_height;
    bool resizable = true;
    bool always_on_top = false;
    bool multiple = false; // carried and compared; nothing depends on it
    bool service = false;

    friend bool operator==(const WindowSpec&, const WindowSpec&) = default;
};

// A page in the item inspector, for items with one of `extensions`.
struct InspectorSpec {
    std::string entry;
    std::vector<std::string> extensions;
    std::uint32_t height = 120;
    bool multi_select = false;

    friend bool operator==(const InspectorSpec&, const InspectorSpec&) = default;
};

// Thumbnail and viewer pages for items with one of `extensions`.
struct PreviewSpec {
    std::vector<std::string> extensions;
    std::optional<std::string> thumbnail;
    std::optional<std::string> viewer;

    friend bool operator==(const PreviewSpec&, const PreviewSpec&) = default;
};

struct PluginManifest {
    std::uint32_t manifest_version = 1;
    std::string id;
    std::string name;
    std::string version;
    std::optional<std::string> description;
    std::optional<std::string> author;
    std::optional<std::string> icon;
    std::optional<std::string> min_app_version;
    std::vector<std::string> platforms;
    std::vector<Permission> permissions; // in manifest order
    std::vector<std::string> network;
    std::optional<WindowSpec> window;
    std::optional<InspectorSpec> inspector;
    std::optional<PreviewSpec> preview;

    bool asks(Permission p) const;
    friend bool operator==(const PluginManifest&, const PluginManifest&) = default;
};

// One row of the plug-in list.
struct PluginListing {
    PluginManifest manifest;
    // Written strictly: a folder whose path is not UTF-8 fails the whole answer rather than
    // reaching the page as a different path.
    std::filesystem::path dir;
    bool enabled = false;
    bool pinned = false;
    bool granted = false;
    bool needs_review = false;
    std::optional<std::string> error; // why the plug-in failed to load

    friend bool operator==(const PluginListing&, const PluginListing&) = default;
};

// The plug-in error kinds in their declaration order, then the lock's refusal.
enum class PluginErrorCode { PermissionDenied, Invalid, NotFound, Limit, Core, Locked };

// The answer of a failed call from a plug-in page: {"code", "message"}, the message left out
// where the code carries none.
struct PluginErrorRecord {
    PluginErrorCode code = PluginErrorCode::Core;
    std::optional<std::string> message;

    friend bool operator==(const PluginErrorRecord&, const PluginErrorRecord&) = default;
};

// The record of `code` with `detail` as its message; "notFound" keeps no message.
PluginErrorRecord plugin_error_record(PluginErrorCode code, std::string detail);
// {"code":"locked","message":"Zelvik Ateln is locked"}: any call while the application is locked.
PluginErrorRecord locked_error_record();

} // namespace kesta::plugin

template <>
struct kesta::json::Enum<kesta::plugin::Permission> {
    using E = kesta::plugin::Permission;
    static constexpr std::string_view name = "Permission";
    static constexpr auto variants = names<E>({{E::ItemsRead, "items.read"},
                                               {E::FoldersRead, "folders.read"},
                                               {E::TagsRead, "tags.read"},
                                               {E::ItemsWriteMeta, "items.writeMeta"},
                                               {E::FoldersOrganize, "folders.organize"},
                                               {E::FilesPath, "files.path"},
                                               {E::FilesRead, "files.read"},
                                               {E::Network, "network"},
                                               {E::OpenExternal, "openExternal"},
                                               {E::Notifications, "notifications"}});
};

template <>
struct kesta::json::Record<kesta::plugin::WindowSpec> {
    using T = kesta::plugin::WindowSpec;
    static constexpr std::string_view name = "WindowSpec";
    static constexpr auto fields = StaticList{
        req("entry", &T::entry),
        dflt("width", &T::width),
        dflt("height", &T::height),
        opt("minWidth", &T::min_width),
        opt("minHeight", &T::min_height),
        dflt("resizable", &T::resizable),
        dflt("alwaysOnTop", &T::always_on_top),
        dflt("multiple", &T::multiple),
        dflt("service", &T::service),
    };
    static constexpr bool seq_form = true;
};

template <>
struct kesta::json::Record<kesta::plugin::InspectorSpec> {
    using T = kesta::plugin::InspectorSpec;
    static constexpr std::string_view name = "InspectorSpec";
    static constexpr auto fields =
        StaticList{req("entry", &T::entry), req("extensions", &T::extensions), dflt("height", &T::height),
                   dflt("multiSelect", &T::multi_select)};
    static constexpr bool seq_form = true;
};

template <>
struct kesta::json::Record<kesta::plugin::PreviewSpec> {
    using T = kesta::plugin::PreviewSpec;
    static constexpr std::string_view name = "PreviewSpec";
    static constexpr auto fields = StaticList{req("extensions", &T::extensions),
                                              opt("thumbnail", &T::thumbnail), opt("viewer", &T::viewer)};
    static constexpr bool seq_form = true;
};

template <>
struct kesta::json::Record<kesta::plugin::PluginManifest> {
    using T = kesta::plugin::PluginManifest;
    static constexpr std::string_view name = "PluginManifest";
    static constexpr auto fields = StaticList{
        req("manifestVersion", &T::manifest_version),
        req("id", &T::id),
        req("name", &T::name),
        req("version", &T::version),
        opt("description", &T::description),
        opt("author", &T::author),
        opt("icon", &T::icon),
        opt("minAppVersion", &T::min_app_version),
        dflt("platforms", &T::platforms),
        dflt("permissions", &T::permissions),
        dflt("network", &T::network),
        opt("window", &T::window),
        opt("inspector", &T::inspector),
        opt("preview", &T::preview),
    };
};

template <>
struct kesta::json::Record<kesta::plugin::PluginListing> {
    using T = kesta::plugin::PluginListing;
    static constexpr std::string_view name = "PluginListing";
    static constexpr auto fields = StaticList{
        req("manifest", &T::manifest), req("dir", &T::dir).strict(), req("enabled", &T::enabled),
        req("pinned", &T::pinned),     req("granted", &T::granted),  req("needsReview", &T::needs_review),
        opt("error", &T::error)};
};

template <>
struct kesta::json::Enum<kesta::plugin::PluginErrorCode> {
    using E = kesta::plugin::PluginErrorCode;
    static constexpr std::string_view name = "PluginErrorCode";
    static constexpr auto variants = names<E>({{E::PermissionDenied, "permissionDenied"},
                                               {E::Invalid, "invalid"},
                                               {E::NotFound, "notFound"},
                                               {E::Limit, "limit"},
                                               {E::Core, "core"},
                                               {E::Locked, "locked"}});
};

template <>
struct kesta::json::Record<kesta::plugin::PluginErrorRecord> {
    using T = kesta::plugin::PluginErrorRecord;
    static constexpr std::string_view name = "PluginErrorRecord";
    static constexpr auto fields = StaticList{req("code", &T::code), opt("message", &T::message).omit_none()};
};
