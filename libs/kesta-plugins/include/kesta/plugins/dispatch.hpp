#pragma once
// The one gate between plug-in code and the library. A call names a plug-in, a method and a JSON
// arguments value; dispatch checks them in a fixed order that pages can observe (the plug-in may
// be called, the method's class, its permission, the link rule of ui.openExternal, the arguments'
// shape, the call limit) and only then runs the method's body under the actor "plugin:<id>". The
// bodies live in a method table handed in by the caller; this header also holds what they share.
// Everything runs on the calling thread; the registry lock is never held across library or file work.
#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"
#include "kesta/plugins/error.hpp"
#include "kesta/plugins/records.hpp"
#include "kesta/plugins/registry.hpp"
#include "kesta/plugins/results.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::core {
class Library;
struct Item;
} // namespace kesta::core

namespace kesta::plugin {

// A read of files.read never returns more than this.
inline constexpr std::uint64_t kMaxReadBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxTagsPerCall = 100;
inline constexpr std::size_t kMaxTagChars = 200;
inline constexpr std::size_t kMaxExternalUrlBytes = 4096;
inline constexpr std::size_t kMaxIdsPerCall = 5000;

// What plug-in calls need of the windows. The application builds one per call; no operation
// reports a failure.
class PluginUi {
public:
    virtual ~PluginUi() = default;
    // The main window's selection as it was when the call began.
    virtual std::vector<std::int64_t> selection() = 0;
    virtual void select(std::vector<std::int64_t> ids) = 0;
    virtual void open_item(std::int64_t id) = 0;
    virtual void notify(std::string_view plugin_id, std::string_view text) = 0;
    virtual void open_external(std::string_view url) = 0;
    virtual std::string locale() = 0;
    virtual std::string theme() = 0;
    // `kind` is "thumb" or "preview".
    virtual std::string media_url(std::string_view kind, std::int64_t id) = 0;
};

// Every method name falls into one class; the class decides the permission a call needs.
enum class MethodClass {
    Free,
    ItemReads,
    FolderReads,
    TagReads,
    FilePath,
    FileRead,
    ExternalLink,
    Notification,
    ItemWrites,
    FolderWrites,
    Window, // handled by the plug-in's window, never here
    Unknown,
};

// Names are matched whole and case-sensitively, except the "window." prefix.
MethodClass method_class(std::string_view method);
// None for the free class and for the two refused ones.
std::optional<Permission> class_permission(MethodClass c);
// Exactly the eleven methods of the two write classes.
bool is_write_method(std::string_view method);

// A call that passed every check, as its body sees it.
struct PluginCall {
    core::Library& library;
    PluginRegistry& registry;
    PluginUi& host;
    std::string_view id;
    const PluginManifest& manifest;
};

// The bodies of the methods. run() is called only for a method of a class other than Window and
// Unknown, with the thread's actor set to the plug-in's.
class MethodTable {
public:
    virtual ~MethodTable() = default;
    virtual Result<json::Value, PluginError> run(std::string_view method, const PluginCall& call,
                                                 const json::Array& args) = 0;
};

// The bridge's own bodies, one per method. Only dispatch calls them, after its checks, under the
// plug-in's actor and while the call is counted. Items and virtual folders that a closed lock
// covers are unknown to every body: lists leave them out, a call naming one answers not found.
Result<json::Value, PluginError> dispatch_method(core::Library& library, PluginRegistry& registry,
                                                 PluginUi& host, std::string_view id, std::string_view method,
                                                 const json::Array& args);
// The table of those bodies, the one the application hands to dispatch. It keeps no state.
MethodTable& bridge_methods();

// One call of a plug-in page (files.read included, whose body the table holds). Every check runs
// before any effect, so a refused call leaves the pending count and the thread's actor as they were.
Result<json::Value, PluginError> dispatch(core::Library& library, PluginRegistry& registry, PluginUi& host,
                                          std::string_view id, std::string_view method,
                                          const json::Value& args, MethodTable& table);

// files.read as raw bytes: the plug-in may be called and declares files.read, the call is counted,
// then read_item_bytes. No actor: nothing is written.
Result<std::string, PluginError> read_file(core::Library& library, PluginRegistry& registry,
                                           std::string_view id, std::int64_t item_id, std::uint64_t offset,
                                           std::uint64_t length);

// At most `length` bytes (16 MiB at most) of a visible item's file from `offset` on; an offset at or
// past the end gives no bytes. Not found for an item that is missing, locked or whose file is marked
// missing; core "io: …" for every failure of the file system.
Result<std::string, PluginError> read_item_bytes(core::Library& library, std::int64_t item_id,
                                                 std::uint64_t offset, std::uint64_t length);

// At most 100 tags, none longer than 200 characters; the message does not name the tag.
Result<void, PluginError> check_tags(std::span<const std::string> tags);

// The item row, when the item exists and lies outside every closed folder lock; not found otherwise,
// so a plug-in cannot tell a locked item from one that does not exist.
Result<core::Item, PluginError> visible_item(core::Library& library, std::int64_t item_id);
Result<void, PluginError> require_visible(core::Library& library, std::int64_t item_id);
// One entry per id that names a visible item, in the order of the ids (an id given twice is listed
// twice); any library error fails the whole list.
Result<std::vector<PluginItem>, PluginError> visible_items(core::Library& library,
                                                           std::span<const std::int64_t> ids);

// Invalid "{field} is longer than {max} characters", counted in Unicode scalar values.
Result<void, PluginError> check_len(std::string_view field, std::string_view text, std::size_t max);
// An https link without user name or password whose origin is an acceptable network origin; gives
// the link in its serialized form.
Result<std::string, PluginError> check_external_url(std::string_view text);

} // namespace kesta::plugin
