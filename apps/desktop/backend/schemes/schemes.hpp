#pragma once
// The URI schemes "thumb", "preview", "media", "pin" and "kplugin", without any transport: a
// request comes in with the label of the web view that made it, and the answer goes out once
// through a SchemeResponder, from whatever thread finishes the work. The GTK shell and serve mode
// turn these into their own requests and answers.
#include "kesta/base/handles.hpp"
#include "kesta/base/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kesta::plugin {
class PluginRegistry;
}

namespace kesta {
class BlockingPool;
}

namespace kesta::app {

class App;
using kesta::BlockingPool;
using kesta::plugin::PluginRegistry;

using Headers = std::vector<std::pair<std::string, std::string>>;

// The header's value, names compared without regard to ASCII case; the first one wins.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

struct Request {
    std::string method = "GET";
    std::string uri;
    Headers headers;
};

// A part of a file the transport sends itself.
struct FileSpan {
    std::filesystem::path path;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    // The file as the scheme checked and opened it; a transport that can reads this one instead of
    // opening `path` again, so a file swapped in since is never sent.
    std::shared_ptr<const UniqueFd> file;
};

struct Response {
    int status = 200;
    Headers headers; // in the order they are sent
    std::variant<std::vector<std::uint8_t>, FileSpan> body;

    std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
    // The body as text, empty for a file span.
    std::string text() const;
    std::uint64_t body_size() const;
};

// Called exactly once; a responder dropped unanswered (a job that failed) answers 500.
class SchemeResponder {
public:
    using Fn = std::move_only_function<void(Response)>;
    SchemeResponder() = default;
    explicit SchemeResponder(Fn fn) : fn_(std::move(fn)) {}
    SchemeResponder(SchemeResponder&& o) noexcept : fn_(std::exchange(o.fn_, nullptr)) {}
    SchemeResponder& operator=(SchemeResponder&& o) noexcept;
    ~SchemeResponder();

    void send(Response r);
    bool pending() const { return static_cast<bool>(fn_); }

private:
    Fn fn_;
};

// The parts of an address the schemes read; nothing is percent-decoded.
struct UriParts {
    std::optional<std::string> host; // none when the address has no authority
    std::string path;                // "/" when the address has none
    std::string query;
};
UriParts parse_uri(std::string_view uri);

// The request parameters of the picture and media addresses.
std::optional<std::int64_t> request_id(const UriParts& uri);
std::optional<std::uint32_t> request_size(const UriParts& uri);
bool has_version(const UriParts& uri);
std::optional<std::string> request_lib(const UriParts& uri);

// Plain text with "no-store".
Response text_response(int status, std::string_view text);
Response jpeg_response(std::vector<std::uint8_t> bytes, bool versioned);
// Picture bytes of another type, cached as jpeg_response's.
Response picture_response(std::vector<std::uint8_t> bytes, std::string_view type, bool versioned);
// The answer with "no-store" in place of its caching, for a picture no cache may keep.
Response never_stored(Response r);

// A preview address with `t=<col>-<row>` asks for one tile of a large picture (PNG) instead; its
// checks, pools and answers are the preview's.
enum class ViewKind { Thumb, Preview, Tile };
std::string_view kind_name(ViewKind kind);

struct TileAsk {
    std::uint32_t col = 0;
    std::uint32_t row = 0;
    friend bool operator==(const TileAsk&, const TileAsk&) = default;
};
// Whether the address has a `t` pair (the first one's value is read).
bool has_tile(const UriParts& uri);
// What that pair asks for; none when its value is not two decimals joined by "-".
std::optional<TileAsk> request_tile(const UriParts& uri);

struct SizeBucket {
    std::uint32_t side = 0;
    bool large_cache = false; // else the thumbs cache
    std::uint8_t mode = 1;
    friend bool operator==(const SizeBucket&, const SizeBucket&) = default;
};
// Previews up to the JPEG format's largest side: above kScreenPreviewMax the viewer asks for a
// picture's own pixels (its long side), made one at a time (SchemeRouter).
inline constexpr std::uint32_t kScreenPreviewMax = 8192;
inline constexpr std::uint32_t kOwnSizeMax = 65535;
SizeBucket size_bucket(ViewKind kind, std::optional<std::uint32_t> s);

// Allowed (empty), or the text of the 403 answer. `plugins` may be null.
std::optional<std::string> window_gate(std::string_view label, const PluginRegistry* plugins);

// The request's log line (target "viewer"), or nothing for a quick successful thumbnail.
void log_view(const UriParts& uri, ViewKind kind, std::string_view status, std::size_t bytes,
              std::chrono::nanoseconds wait, std::chrono::nanoseconds work);

// The page origins that may load fonts from "media": the app scheme's, and serve mode's two
// loopback forms when it listens on `serve_port`.
std::vector<std::string> page_origins(std::optional<std::uint16_t> serve_port);

class SchemeRouter {
public:
    struct Options {
        std::vector<std::string> page_origins = app::page_origins(std::nullopt);
        // The pin windows' pictures, by window label; empty: the pin scheme answers 503.
        std::function<Response(std::string_view label)> pin_pictures;
        // The installed plug-ins' registry once the plug-ins opened it; empty or null: none, so
        // plug-in windows are refused and their files unavailable.
        std::function<std::shared_ptr<PluginRegistry>()> plugins;
    };
    SchemeRouter(App& app, BlockingPool& pool) : SchemeRouter(app, pool, Options{}) {}
    SchemeRouter(App& app, BlockingPool& pool, Options options)
        : app_(app), pool_(pool), options_(std::move(options)) {}

    // Answers refusals before returning and queues everything else; never blocks on files or the
    // library. An unknown scheme answers 404.
    void handle(std::string_view scheme, std::string_view label, Request request, SchemeResponder responder);

private:
    void handle_view(ViewKind kind, std::string_view label, Request request, SchemeResponder responder);
    void handle_media(std::string_view label, Request request, SchemeResponder responder);
    void handle_pin(std::string_view label, Request request, SchemeResponder responder);
    void handle_kplugin(std::string_view label, Request request, SchemeResponder responder);
    bool app_locked() const;
    std::shared_ptr<PluginRegistry> plugins() const {
        return options_.plugins ? options_.plugins() : nullptr;
    }

    App& app_;
    BlockingPool& pool_;
    Options options_;
    // One picture at its own size at a time: its decode holds 4 bytes a pixel (up to the
    // decoders' 200-megapixel limit), and the view pools run up to twelve jobs at once.
    std::shared_ptr<std::mutex> own_size_gate_ = std::make_shared<std::mutex>();
};

// The jobs, callable on their own.
Response serve_media(App& app, const Request& request, std::string_view label,
                     const std::vector<std::string>& page_origins);
// `registry` null: the plug-ins are not open (503).
Response serve_plugin_file(const std::shared_ptr<PluginRegistry>& registry, const Request& request,
                           std::string_view label);

} // namespace kesta::app
