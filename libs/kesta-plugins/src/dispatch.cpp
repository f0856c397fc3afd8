/*
 * Decides whether a plug-in's call may run, then hands it to the method table. dispatch looks the
 * plug-in up, sorts the method name into a class, turns the class into a permission and checks
 * that against the manifest; only then does it track the call and run the body under the plug-in's
 * actor name. read_file follows a similar path for reads that answer raw bytes instead of JSON.
 * The helpers after them are shared with the method bodies: visible_item and visible_items make
 * items under a closed lock look absent, and the check functions bound tags, text and links.
 */
#include "kesta/plugins/dispatch.hpp"

#include "kesta/base/debug_text.hpp"
#include "kesta/base/file_text.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/base/url.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/actor.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/library/items.hpp"
#include "kesta/core/library/listing.hpp"
#include "kesta/core/library/locks.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/listing.hpp"
#include "kesta/core/records.hpp"
#include "kesta/plugins/origin.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kesta::plugin {

namespace {

// A method needs an entry in this table and a body in kBodies. Without the entry here,
// method_class answers Unknown and dispatch refuses the call before the body table is asked.
struct NamedClass {
    std::string_view name;
    MethodClass cls;
};

// Every method with a body, by name.
constexpr std::array kMethodClasses = {
    NamedClass{"app.info", MethodClass::Free},
    NamedClass{"storage.get", MethodClass::Free},
    NamedClass{"storage.set", MethodClass::Free},
    NamedClass{"storage.keys", MethodClass::Free},
    NamedClass{"storage.remove", MethodClass::Free},
    NamedClass{"items.get", MethodClass::ItemReads},
    NamedClass{"items.getSelected", MethodClass::ItemReads},
    NamedClass{"items.query", MethodClass::ItemReads},
    NamedClass{"items.count", MethodClass::ItemReads},
    NamedClass{"items.events", MethodClass::ItemReads},
    NamedClass{"items.thumbnailUrl", MethodClass::ItemReads},
    NamedClass{"items.previewUrl", MethodClass::ItemReads},
    NamedClass{"comments.list", MethodClass::ItemReads},
    NamedClass{"ui.select", MethodClass::ItemReads},
    NamedClass{"ui.open", MethodClass::ItemReads},
    NamedClass{"folders.virtual", MethodClass::FolderReads},
    NamedClass{"folders.smart", MethodClass::FolderReads},
    NamedClass{"folders.sources", MethodClass::FolderReads},
    NamedClass{"tags.list", MethodClass::TagReads},
    NamedClass{"tags.groups", MethodClass::TagReads},
    NamedClass{"files.path", MethodClass::FilePath},
    NamedClass{"files.read", MethodClass::FileRead},
    NamedClass{"ui.openExternal", MethodClass::ExternalLink},
    NamedClass{"ui.notify", MethodClass::Notification},
    NamedClass{"items.setRating", MethodClass::ItemWrites},
    NamedClass{"items.setLabel", MethodClass::ItemWrites},
    NamedClass{"items.setTitle", MethodClass::ItemWrites},
    NamedClass{"items.setNote", MethodClass::ItemWrites},
    NamedClass{"items.setUrl", MethodClass::ItemWrites},
    NamedClass{"items.addTags", MethodClass::ItemWrites},
    NamedClass{"items.removeTags", MethodClass::ItemWrites},
    NamedClass{"comments.add", MethodClass::ItemWrites},
    NamedClass{"folders.createVirtual", MethodClass::FolderWrites},
    NamedClass{"folders.addItems", MethodClass::FolderWrites},
    NamedClass{"folders.removeItems", MethodClass::FolderWrites},
};

// Holding any of these, a plug-in could carry library data off through a link.
constexpr std::array kReadingPermissions = {Permission::ItemsRead, Permission::FoldersRead,
                                            Permission::TagsRead, Permission::FilesPath,
                                            Permission::FilesRead};

// The link's origin as a browser serializes it: "null" for an opaque one, "" for no URL at all.
std::string link_origin(const json::Array& args) {
    // No argument, a first argument that is not text, and text that does not parse all give the
    // empty string, which link_allowed passes on to normalize_origin.
    const std::string* text = args.empty() ? nullptr : args[0].as_string();
    if (!text)
        return {};
    auto url = url::parse(*text);
    if (!url)
        return {};
    return url->origin().serialize();
}

// ui.openExternal of a plug-in that can read the library goes only to its own declared origins.
bool link_allowed(const PluginManifest& manifest, const json::Array& args) {
    // One reading permission is enough to turn the restriction on. A plug-in with TagsRead but no
    // Network can open no link at all, while one without a reading permission passes here with any
    // link and meets only check_external_url later.
    const bool reads = std::any_of(kReadingPermissions.begin(), kReadingPermissions.end(),
                                   [&](Permission p) { return manifest.asks(p); });
    if (!reads)
        return true;
    if (!manifest.asks(Permission::Network))
        return false;
    auto origin = normalize_origin(link_origin(args));
    if (!origin)
        return false;
    // Comparing plain text is enough because validate_manifest rewrites the declared origins with
    // normalize_origin, the same function the link's origin has just gone through.
    return std::find(manifest.network.begin(), manifest.network.end(), *origin) != manifest.network.end();
}

} // namespace

// Invalid arguments keep their bare message and not-found loses its text, so a missing record
// reads the same as a locked one. Everything else becomes a core error carrying the library's own
// text.
PluginError PluginError::from(const core::CoreError& e) {
    if (const auto* invalid = e.get<core::InvalidArgument>())
        return PluginError::invalid(invalid->message);
    if (e.kind() == core::CoreError::Kind::NotFound)
        return PluginError::not_found();
    return PluginError::core(e.text());
}

MethodClass method_class(std::string_view method) {
    // Any name that starts with "window." lands here, known or not; "on" and "off" must match
    // exactly.
    if (method.starts_with("window.") || method == "on" || method == "off")
        return MethodClass::Window;
    for (const auto& m : kMethodClasses)
        if (m.name == method)
            return m.cls;
    return MethodClass::Unknown;
}

std::optional<Permission> class_permission(MethodClass c) {
    // The switch has no default, so a class added to the enum can draw a compiler warning here
    // instead of silently needing no permission.
    switch (c) {
    case MethodClass::ItemReads:
        return Permission::ItemsRead;
    case MethodClass::FolderReads:
        return Permission::FoldersRead;
    case MethodClass::TagReads:
        return Permission::TagsRead;
    case MethodClass::FilePath:
        return Permission::FilesPath;
    case MethodClass::FileRead:
        return Permission::FilesRead;
    case MethodClass::ExternalLink:
        return Permission::OpenExternal;
    case MethodClass::Notification:
        return Permission::Notifications;
    case MethodClass::ItemWrites:
        return Permission::ItemsWriteMeta;
    case MethodClass::FolderWrites:
        return Permission::FoldersOrganize;
    case MethodClass::Free:
    case MethodClass::Window:
    case MethodClass::Unknown:
        break;
    }
    // No permission is the answer for Free, but also for Window and Unknown, so a caller has to
    // refuse those two itself before reading it as free to run. dispatch does.
    return std::nullopt;
}

bool is_write_method(std::string_view method) {
    // Writing means changing items or folders of the library. storage.set and storage.remove are
    // in the Free class and so do not count.
    const MethodClass c = method_class(method);
    return c == MethodClass::ItemWrites || c == MethodClass::FolderWrites;
}

Result<json::Value, PluginError> dispatch(core::Library& library, PluginRegistry& registry, PluginUi& host,
                                          std::string_view id, std::string_view method,
                                          const json::Value& args, MethodTable& table) {
    // The checks run from the plug-in to the method to its arguments, and the first failure is the
    // one reported. Nothing is tracked or run until all have passed.
    auto listing = registry.callable(id);
    if (!listing)
        return fail(std::move(listing).error());
    // Refers into listing, which therefore has to stay alive and unmoved until the call is over.
    const PluginManifest& manifest = listing->manifest;

    const MethodClass cls = method_class(method);
    if (cls == MethodClass::Window)
        return fail(PluginError::invalid(
            fmt::format("{} is handled by the plugin window, not by plugin_call", method)));
    if (cls == MethodClass::Unknown)
        return fail(PluginError::invalid(fmt::format("unknown method {}", debug_quoted(method))));
    // A class without a permission skips this test. The error carries the permission's name, so
    // the page can tell which one the manifest lacks.
    if (auto needed = class_permission(cls); needed && !manifest.asks(*needed))
        return fail(PluginError::permission_denied(std::string(permission_name(*needed))));

    static const json::Array kNoArgs;
    const json::Array* given = args.as_array();
    // This runs before the shape of args is checked, so anything but an array is judged as an
    // empty list. For a plug-in that can read the library, the permission error therefore comes
    // before the one about args.
    if (cls == MethodClass::ExternalLink && !link_allowed(manifest, given ? *given : kNoArgs))
        return fail(PluginError::permission_denied("network"));

    // Null stands for no arguments; any other value that is not an array is refused.
    if (!given && !args.is_null())
        return fail(PluginError::invalid("args must be a JSON array"));
    const json::Array& list = given ? *given : kNoArgs;

    // The guard is a local, so the call counts as running until the body has returned and its
    // result is built.
    auto guard = registry.track_call(id);
    if (!guard)
        return fail(std::move(guard).error());
    const PluginCall call{library, registry, host, id, manifest};
    // For the id "notes" the body runs under the actor name "plugin:notes".
    return core::ActorScope::run(fmt::format("plugin:{}", id), [&] { return table.run(method, call, list); });
}

Result<std::string, PluginError> read_file(core::Library& library, PluginRegistry& registry,
                                           std::string_view id, std::int64_t item_id, std::uint64_t offset,
                                           std::uint64_t length) {
    // Repeats the steps of dispatch that apply here, since the bytes do not pass through the
    // method table: the plug-in must be callable, hold FilesRead and get a tracking guard that
    // lasts through the read.
    auto listing = registry.callable(id);
    if (!listing)
        return fail(std::move(listing).error());
    if (!listing->manifest.asks(Permission::FilesRead))
        return fail(PluginError::permission_denied("files.read"));
    auto guard = registry.track_call(id);
    if (!guard)
        return fail(std::move(guard).error());
    return read_item_bytes(library, item_id, offset, length);
}

Result<std::string, PluginError> read_item_bytes(core::Library& library, std::int64_t item_id,
                                                 std::uint64_t offset, std::uint64_t length) {
    // Tested before any lookup, so an oversized request costs no library or disk access, and the
    // buffer below can never grow past the cap.
    if (length > kMaxReadBytes)
        return fail(PluginError::limit("files.read reads at most 16 MB per call"));
    auto item = visible_item(library, item_id);
    if (!item)
        return fail(std::move(item).error());
    // A file the library has marked missing answers the same as an unknown or locked item.
    if (item->missing)
        return fail(PluginError::not_found());
    const std::string& path = item->path;
    // open takes a C string and would stop at the NUL, opening a different, shorter path than the
    // one stored.
    if (path.find('\0') != std::string::npos)
        return fail(PluginError::core("io: file name contained an unexpected NUL byte"));
    // Non-blocking, so a FIFO put in the file's place cannot hold the call; it reads as empty.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return fail(PluginError::from(std::error_code(errno, std::system_category())));
    // The size comes from the open descriptor, not the path, so it belongs to the same file the
    // bytes are read from even if the path is replaced meanwhile.
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0)
        return fail(PluginError::from(std::error_code(errno, std::system_category())));
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    // Clamping start first keeps size - start from wrapping below zero. With a size of 10, offset
    // 8 and length 5 give start 8 and count 2; offset 20 gives start 10, count 0 and an empty
    // string, not an error.
    const std::uint64_t start = std::min(offset, size);
    const std::uint64_t count = std::min(length, size - start);
    std::string out(static_cast<std::size_t>(count), '\0');
    const auto done = pread_full(fd.get(), out.data(), out.size(), start);
    if (!done)
        return fail(PluginError::from(done.error()));
    if (*done < out.size()) // the file shrank under the read
        return fail(PluginError::from(core::make_error_code(core::IoErrc::unexpected_eof)));
    return out;
}

Result<void, PluginError> check_tags(std::span<const std::string> tags) {
    if (tags.size() > kMaxTagsPerCall)
        return fail(PluginError::limit(fmt::format("at most {} tags per call", kMaxTagsPerCall)));
    // Counting scalar values is needed only when the bytes exceed the cap, as a tag never has more
    // characters than bytes. A tag of exactly kMaxTagChars two-byte letters is twice the cap in
    // bytes, gets counted and passes.
    for (const auto& tag : tags)
        if (tag.size() > kMaxTagChars && utf8::scalar_count(tag) > kMaxTagChars)
            return fail(PluginError::invalid(fmt::format("tag is longer than {} characters", kMaxTagChars)));
    return {};
}

Result<core::Item, PluginError> visible_item(core::Library& library, std::int64_t item_id) {
    auto item = library.items().item(item_id);
    if (!item)
        return fail(PluginError::from(item.error()));
    // An unknown id and a locked item give the same error, so a plug-in cannot learn from the
    // answer that a locked item exists.
    if (!*item)
        return fail(PluginError::not_found());
    auto locked = library.locks().item_locked(item_id);
    if (!locked)
        return fail(PluginError::from(locked.error()));
    if (*locked)
        return fail(PluginError::not_found());
    // The outer star opens the library result and the inner one the optional in it, both tested
    // above.
    return std::move(**item);
}

Result<void, PluginError> require_visible(core::Library& library, std::int64_t item_id) {
    // Loads the whole item only to drop it, which keeps the rule for what is visible in one place.
    auto item = visible_item(library, item_id);
    if (!item)
        return fail(std::move(item).error());
    return {};
}

Result<std::vector<PluginItem>, PluginError> visible_items(core::Library& library,
                                                           std::span<const std::int64_t> ids) {
    // Locked ids are dropped silently, so the answer can be shorter than the request, and a caller
    // should match by id and not by position.
    auto shown = library.locks().without_locked(ids);
    if (!shown)
        return fail(PluginError::from(shown.error()));
    std::vector<PluginItem> out;
    out.reserve(shown->size());
    for (std::int64_t id : *shown) {
        auto detail = library.listing().item_detail(id);
        if (!detail)
            return fail(PluginError::from(detail.error()));
        // An id without a detail record is skipped; only a library error fails the whole list.
        if (*detail)
            out.push_back(PluginItem::from(**detail));
    }
    return out;
}

Result<void, PluginError> check_len(std::string_view field, std::string_view text, std::size_t max) {
    // Every scalar value takes at least one byte.
    if (text.size() > max && utf8::scalar_count(text) > max)
        return fail(PluginError::invalid(fmt::format("{} is longer than {} characters", field, max)));
    return {};
}

Result<std::string, PluginError> check_external_url(std::string_view text) {
    // The cap is in bytes and comes first, so the parser never sees an overlong text.
    if (text.size() > kMaxExternalUrlBytes)
        return fail(PluginError::invalid("URL too long"));
    auto url = url::parse(text);
    if (!url)
        return fail(PluginError::invalid(fmt::format("URL: {}", url.error().reason)));
    // A link that carries a user name or password is refused with the same message, even when its
    // scheme is https.
    if (url->scheme() != "https" || !url->username().empty() || !url->password().empty())
        return fail(PluginError::invalid("only https URLs can be opened"));
    // Only success matters here: the origin has to be one normalize_origin accepts, and its normal
    // form is not used.
    if (auto origin = normalize_origin(url->origin().serialize()); !origin)
        return fail(std::move(origin).error());
    // Hands back the parser's form of the link, so what gets opened is what was checked and not
    // the raw input.
    return url->href();
}

} // namespace kesta::plugin
