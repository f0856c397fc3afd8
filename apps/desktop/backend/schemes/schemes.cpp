/*
 * Routes a request for a custom scheme to its handler and provides the URI, header and response
 * helpers that the handlers share. SchemeRouter::handle picks the handler by scheme name. The
 * view, media and pin handlers make their quick refusals on the calling thread, then move the
 * request's data and its SchemeResponder into a pool job. Thumbnails, previews and tiles become a
 * ViewJob on one of two LIFO pools, while the other schemes use the blocking pool. The responder
 * sends at most one answer, and its destructor sends a 500 if a job is dropped without answering.
 */
#include "schemes/schemes.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/ascii.hpp"
#include "kesta/base/log.hpp"
#include "kesta/decode/file_kind.hpp"
#include "library/applock.hpp"
#include "library/state.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/lifo_pool.hpp"
#include "schemes/plugins.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

namespace kesta::app {

namespace {

using ViewClock = std::chrono::steady_clock;

// Digits with an optional leading sign; a lone sign, anything else, or overflow fails.
template <class T>
std::optional<T> parse_int(std::string_view s, bool allow_minus) {
    // std::from_chars takes no "+", so the sign is removed first and the rest must be digits
    // alone: "+7" gives 7, while "+-7" fails.
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || (allow_minus && s[0] == '-'))) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    if (negative) {
        // The minus is put back before parsing instead of negating the result, so the lowest value
        // of T still parses although its positive counterpart would overflow.
        std::string with_sign = "-" + std::string(s);
        T v{};
        auto [p, ec] = std::from_chars(with_sign.data(), with_sign.data() + with_sign.size(), v);
        if (ec != std::errc() || p != with_sign.data() + with_sign.size())
            return std::nullopt;
        return v;
    }
    T v{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size())
        return std::nullopt;
    return v;
}

// Calls `fn(key, value, has_eq)` for each "&"-separated pair until it answers false.
template <class Fn>
void each_pair(std::string_view query, Fn fn) {
    // For "a=1&v&l=x=y" the calls are (a, 1, true), (v, empty, false) and (l, "x=y", true): only
    // the first "=" splits. An empty query still makes one call with an empty key, so callbacks
    // must accept that.
    while (true) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        std::size_t eq = pair.find('=');
        bool go = eq == std::string_view::npos ? fn(pair, std::string_view{}, false)
                                               : fn(pair.substr(0, eq), pair.substr(eq + 1), true);
        if (!go || amp == std::string_view::npos)
            return;
        query.remove_prefix(amp + 1);
    }
}

// The small thumbnail of a picture is made from its 512-pixel one, the size the scan's warm-up
// makes, so a source is decoded once for both. Waveforms, font cards and pages are drawn for
// their size and keep their own decode.
bool small_from_warm_size(const std::string& path) {
    using decode::FileKind;
    switch (decode::file_kind(path)) {
    case FileKind::Audio:
    case FileKind::Font:
    case FileKind::Pdf:
    case FileKind::Other:
        return false;
    default:
        return true;
    }
}

// Only a thumbnail side below this is shrunk from the warm size, which among the buckets of
// size_bucket means 256. The 512 bucket is made directly.
constexpr std::uint32_t kWarmSide = 512;

// Rounds toward zero, so 1.9 ms is logged as 1, and a negative duration is logged as 0.
std::int64_t whole_ms(std::chrono::nanoseconds d) {
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

} // namespace

// The name is compared without regard to ASCII case and the first match wins. The result points
// into the headers, so they must outlive it.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
    for (const auto& [k, v] : headers)
        if (ascii_iequals(k, name))
            return std::string_view(v);
    return std::nullopt;
}

std::string Response::text() const {
    if (auto* b = std::get_if<std::vector<std::uint8_t>>(&body))
        return std::string(b->begin(), b->end());
    return {};
}

// A file span reports its recorded length without being read. The vector is tested first, so
// std::get is reached only for the other kind of body.
std::uint64_t Response::body_size() const {
    if (auto* b = std::get_if<std::vector<std::uint8_t>>(&body))
        return b->size();
    return std::get<FileSpan>(body).length;
}

SchemeResponder& SchemeResponder::operator=(SchemeResponder&& o) noexcept {
    if (this != &o) {
        this->~SchemeResponder();
        fn_ = std::exchange(o.fn_, nullptr);
    }
    return *this;
}

SchemeResponder::~SchemeResponder() {
    if (!fn_)
        return;
    // This is the fallback for a job that was dropped or threw before answering, so the page isn't
    // left waiting. An exception must not leave the destructor, hence the catch.
    try {
        send(text_response(500, "internal error"));
    } catch (...) {
        // the transport is gone; nobody is left to answer
    }
}

void SchemeResponder::send(Response r) {
    if (!fn_)
        return;
    // The callback is taken out before it is called. If it throws, the destructor finds nothing
    // left to call and does not answer a second time; a later send is likewise ignored.
    Fn fn = std::exchange(fn_, nullptr);
    fn(std::move(r));
}

UriParts parse_uri(std::string_view uri) {
    UriParts parts;
    if (auto hash = uri.find('#'); hash != std::string_view::npos)
        uri = uri.substr(0, hash);
    // The scheme: letters, digits, "+", "-", "." before the first ":".
    std::size_t colon = uri.find(':');
    // A colon after a "/" or "?" belongs to the path or query, so "/a:b" keeps its full text.
    if (colon != std::string_view::npos && colon > 0 &&
        uri.substr(0, colon).find_first_of("/?") == std::string_view::npos)
        uri.remove_prefix(colon + 1);
    if (uri.starts_with("//")) {
        uri.remove_prefix(2);
        std::size_t end = uri.find_first_of("/?");
        std::string_view authority = uri.substr(0, end);
        uri = end == std::string_view::npos ? std::string_view{} : uri.substr(end);
        if (auto at = authority.rfind('@'); at != std::string_view::npos)
            authority.remove_prefix(at + 1);
        // An authority holding "]" is left whole, because the colons inside a bracketed IPv6
        // address are not port separators.
        if (auto port = authority.rfind(':');
            port != std::string_view::npos && authority.find(']') == std::string_view::npos)
            authority = authority.substr(0, port);
        if (!authority.empty())
            parts.host = std::string(authority);
    }
    std::size_t q = uri.find('?');
    parts.path = std::string(uri.substr(0, q));
    if (q != std::string_view::npos)
        parts.query = std::string(uri.substr(q + 1));
    if (parts.path.empty())
        parts.path = "/";
    return parts;
}

// Reads the first path segment and stops at "/" or "%", so "/42/name" and "/42%2Fname" both give
// 42. Negative ids parse, while an empty or non-numeric segment gives nullopt.
std::optional<std::int64_t> request_id(const UriParts& uri) {
    std::string_view p = uri.path;
    while (p.starts_with('/'))
        p.remove_prefix(1);
    p = p.substr(0, p.find_first_of("/%"));
    return parse_int<std::int64_t>(p, true);
}

// The first "s=" decides even when its value is bad: "s=abc&s=300" gives nullopt. A bare "s" is
// passed over, so "s&s=300" gives 300.
std::optional<std::uint32_t> request_size(const UriParts& uri) {
    std::optional<std::uint32_t> out;
    each_pair(uri.query, [&](std::string_view k, std::string_view v, bool has_eq) {
        if (!has_eq || k != "s")
            return true;
        out = parse_int<std::uint32_t>(v, false);
        return false;
    });
    return out;
}

// The key alone counts, with or without a value, so "?v" is enough to make the answer cacheable
// for long.
bool has_version(const UriParts& uri) {
    bool found = false;
    each_pair(uri.query, [&](std::string_view k, std::string_view, bool) {
        found = k == "v";
        return !found;
    });
    return found;
}

// An empty "l=" comes back as an empty string, distinct from nullopt. Callers rely on this to
// refuse the empty key but accept a URI that has none.
std::optional<std::string> request_lib(const UriParts& uri) {
    std::optional<std::string> out;
    each_pair(uri.query, [&](std::string_view k, std::string_view v, bool has_eq) {
        if (!has_eq || k != "l")
            return true;
        out = std::string(v);
        return false;
    });
    return out;
}

// Marked no-store so that a refusal such as "locked" is not replayed from a cache once the state
// has changed.
Response text_response(int status, std::string_view text) {
    return Response{status,
                    {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}},
                    std::vector<std::uint8_t>(text.begin(), text.end())};
}

Response jpeg_response(std::vector<std::uint8_t> bytes, bool versioned) {
    return picture_response(std::move(bytes), "image/jpeg", versioned);
}

// A versioned answer may be reused for a year without asking again, so its URI has to change when
// the picture does. Otherwise no-cache makes the client revalidate a stored copy before using it.
Response picture_response(std::vector<std::uint8_t> bytes, std::string_view type, bool versioned) {
    return Response{200,
                    {{"Content-Type", std::string(type)},
                     {"X-Content-Type-Options", "nosniff"},
                     {"Cache-Control", versioned ? "public, max-age=31536000, immutable" : "no-cache"}},
                    std::move(bytes)};
}

// The old Cache-Control is removed first, whatever its case, so that the response does not carry
// two conflicting policies.
Response never_stored(Response r) {
    std::erase_if(r.headers, [](const auto& h) { return ascii_iequals(h.first, "Cache-Control"); });
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

std::string_view kind_name(ViewKind kind) {
    switch (kind) {
    case ViewKind::Thumb:
        return "thumb";
    case ViewKind::Tile:
        return "tile";
    default:
        return "preview";
    }
}

namespace {

// The view points into uri.query, so the UriParts must outlive the result.
std::optional<std::string_view> tile_value(const UriParts& uri) {
    std::optional<std::string_view> out;
    each_pair(uri.query, [&](std::string_view k, std::string_view v, bool has_eq) {
        if (!has_eq || k != "t")
            return true;
        out = v;
        return false;
    });
    return out;
}

} // namespace

// True for a malformed value too. A preview request with "t=bad" therefore becomes a tile request
// and is answered 400, not with a full preview.
bool has_tile(const UriParts& uri) {
    return tile_value(uri).has_value();
}

std::optional<TileAsk> request_tile(const UriParts& uri) {
    auto v = tile_value(uri);
    if (!v)
        return std::nullopt;
    const std::size_t dash = v->find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    auto col = parse_int<std::uint32_t>(v->substr(0, dash), false);
    auto row = parse_int<std::uint32_t>(v->substr(dash + 1), false);
    // parse_int accepts a leading "+", so it is ruled out here: "3-5" is column 3, row 5, while
    // "+3-5" is refused. "3-5-6" fails earlier because "5-6" is not a number.
    if (!col || !row || v->substr(0, dash).starts_with('+') || v->substr(dash + 1).starts_with('+'))
        return std::nullopt;
    return TileAsk{*col, *row};
}

// Thumbnails snap to three sides so that close sizes share a cache entry: 300 gives 512, and 600
// or 5000 gives 1024, which goes to the large cache. Previews keep the side asked for within the
// clamp, so 100 becomes 512.
SizeBucket size_bucket(ViewKind kind, std::optional<std::uint32_t> s) {
    if (kind == ViewKind::Thumb) {
        if (!s)
            return {512, false, 1};
        if (*s <= 256)
            return {256, false, 1};
        if (*s <= 512)
            return {512, false, 1};
        return {1024, true, 1};
    }
    if (!s)
        return {2560, true, 2};
    return {std::clamp<std::uint32_t>(*s, 512, kOwnSizeMax), true, 2};
}

// Returns the text of the 403 answer, or nullopt when the window may go on. Without a registry no
// plug-in label can be confirmed, so each one is refused.
std::optional<std::string> window_gate(std::string_view label, const PluginRegistry* plugins) {
    if (label.size() < 4)
        return std::nullopt;
    if (label.starts_with("pin-"))
        return "pin";
    if (label == "pinterest" || (label.size() > 9 && label.starts_with("pinterest-")))
        return "pinterest";
    if (plugin_label(label)) {
        if (plugins && is_plugin_webview(*plugins, label))
            return std::nullopt;
        return "plugin";
    }
    return std::nullopt;
}

void log_view(const UriParts& uri, ViewKind kind, std::string_view status, std::size_t bytes,
              std::chrono::nanoseconds wait, std::chrono::nanoseconds work) {
    // Successful thumbnails and tiles that took under two seconds go unlogged. Previews, slow
    // answers and failures are written.
    if (status == "200" && kind != ViewKind::Preview && wait + work < std::chrono::seconds(2))
        return;
    // An id of -1 or a size of 0 in the log can mean that the URI had no usable value.
    std::int64_t id = request_id(uri).value_or(-1);
    std::uint32_t s = request_size(uri).value_or(0);
    if (status == "200" || status == "superseded")
        log::info("viewer", "{} id={} s={} {} bytes={} wait={}ms work={}ms", kind_name(kind), id, s, status,
                  bytes, whole_ms(wait), whole_ms(work));
    else
        log::warn("viewer", "{} id={} s={} status={} wait={}ms work={}ms", kind_name(kind), id, s, status,
                  whole_ms(wait), whole_ms(work));
}

// Both loopback spellings are listed because serve_media compares the Origin header exactly: a
// page opened at localhost does not match 127.0.0.1.
std::vector<std::string> page_origins(std::optional<std::uint16_t> serve_port) {
    std::vector<std::string> out{"zelvik://app"};
    if (serve_port) {
        out.push_back(fmt::format("http://127.0.0.1:{}", *serve_port));
        out.push_back(fmt::format("http://localhost:{}", *serve_port));
    }
    return out;
}

bool SchemeRouter::app_locked() const {
    auto lock = app_.state<AppLock>();
    return lock && lock->is_locked();
}

void SchemeRouter::handle(std::string_view scheme, std::string_view label, Request request,
                          SchemeResponder responder) {
    if (scheme == "thumb")
        handle_view(ViewKind::Thumb, label, std::move(request), std::move(responder));
    else if (scheme == "preview") {
        // Tiles share the preview scheme and are told apart by the "t=" parameter. The URI is
        // parsed here just for that choice, and handle_view parses it again.
        const ViewKind kind = has_tile(parse_uri(request.uri)) ? ViewKind::Tile : ViewKind::Preview;
        handle_view(kind, label, std::move(request), std::move(responder));
    } else if (scheme == "media")
        handle_media(label, std::move(request), std::move(responder));
    else if (scheme == "pin")
        handle_pin(label, std::move(request), std::move(responder));
    else if (scheme == "kplugin")
        handle_kplugin(label, std::move(request), std::move(responder));
    else
        responder.send(text_response(404, "unknown scheme"));
}

namespace {

// Holds what a queued picture request needs once handle_view has returned. If the pool lets go of
// the job without running it, destroying the responder answers the request.
struct ViewJob {
    UriParts uri;
    SchemeResponder responder;
    ViewClock::time_point queued;
    ViewKind kind;
    // The application state the request was taken against, which the App keeps for its life.
    std::shared_ptr<AppState> state;
    // Holds the library the key was checked against, so the id is looked up in that one even if
    // another is opened while the job waits.
    std::shared_ptr<LibCtx> ctx;
    bool plugin_view;
    // Shared by the router's jobs, so previews above kScreenPreviewMax are made one at a time.
    std::shared_ptr<std::mutex> own_size_gate;

    void answer(Response r, std::string_view status, ViewClock::duration wait,
                ViewClock::time_point work_start) {
        // The length is taken and the line logged before send, which moves the response away.
        std::size_t len = r.body_size();
        log_view(uri, kind, status, len, wait, ViewClock::now() - work_start);
        responder.send(std::move(r));
    }

    // A picture of an item under a password goes out never_stored.
    void answer_picture(Response r, bool guarded, ViewClock::duration wait, ViewClock::time_point start) {
        answer(guarded ? never_stored(std::move(r)) : std::move(r), "200", wait, start);
    }

    void run_tile(const AppState& state, const std::string& path, bool guarded, ViewClock::duration wait,
                  ViewClock::time_point start) {
        auto fail = [&](int status, std::string_view text) {
            answer(text_response(status, text), fmt::format("{:03}", status), wait, start);
        };
        auto ask = request_tile(uri);
        if (!ask)
            return fail(400, "bad tile");
        // The tile position is not checked against the picture here; an error from the tile source
        // is answered 415 with its own text.
        auto png = state.tiles->tile(path, ask->col, ask->row);
        if (!png)
            return fail(415, png.error().text());
        answer_picture(picture_response(std::move(*png), "image/png", has_version(uri)), guarded, wait,
                       start);
        // Opened at 100 % without its preview first: the walk starts after the first tile.
        state.tiles->prepare_later(path);
    }

    void run(bool superseded) {
        auto wait = std::max(ViewClock::duration::zero(), ViewClock::now() - queued);
        if (superseded) {
            // A superseded preview is logged, but a thumbnail or tile is not. The answer goes
            // straight to the responder, since answer() would log it again.
            if (kind == ViewKind::Preview)
                log_view(uri, kind, "superseded", 0, wait, {});
            responder.send(text_response(503, "superseded"));
            return;
        }
        auto start = ViewClock::now();
        auto fail = [&](int status, std::string_view text) {
            answer(text_response(status, text), fmt::format("{:03}", status), wait, start);
        };
        auto id = request_id(uri);
        if (!id)
            return fail(400, "bad id");
        auto known = ctx->known(*id);
        if (!known)
            return fail(404, "unknown id");
        // Refusal comes before the caches are asked, so a picture cached earlier is not given out
        // for an item that is now locked.
        if (auto refused = scheme_refusal(*ctx, *id)) {
            // Only the running application's unlocked state opens a locked folder: a plug-in
            // page learns nothing of what lies inside one.
            if (plugin_view)
                return fail(404, "unknown id");
            return fail(refused->status, refused->text);
        }
        const bool guarded = picture_guarded(*ctx, *id);
        if (kind == ViewKind::Tile)
            return run_tile(*state, known->path.string(), guarded, wait, start);
        SizeBucket b = size_bucket(kind, request_size(uri));
        const auto& cache = b.large_cache ? state->large : state->thumbs;
        if (!cache)
            return fail(503, "library not open");
        const std::string path = known->path.string();
        const auto mtime = static_cast<std::uint64_t>(known->mtime_ms);
        std::unique_lock<std::mutex> own_size;
        // The gate is taken only for a large side and held just while the picture is made. It is
        // released before the answer is sent, and an early exit releases it through unique_lock.
        if (b.side > kScreenPreviewMax)
            own_size = std::unique_lock(*own_size_gate);
        auto jpeg = kind == ViewKind::Thumb && b.side < kWarmSide && small_from_warm_size(path)
                        ? cache->get_or_shrink(path, known->size, mtime, b.side, kWarmSide, false)
                        : cache->get_or_make(path, known->size, mtime, b.side, b.mode, false);
        if (own_size)
            own_size.unlock();
        if (!jpeg)
            return fail(415, jpeg.error().text());
        answer_picture(jpeg_response(std::move(*jpeg), has_version(uri)), guarded, wait, start);
        // The viewer shows a picture fitted before 100 %: a picture shown in tiles is made ready
        // for them now, once the preview is on its way.
        if (kind == ViewKind::Preview)
            state->tiles->prepare_later(path);
    }
};

} // namespace

// Runs on the caller's thread and checks lock, window, library and key in that order before
// queuing. A bad id is not refused here: it goes to the ordinary pool and the job answers 400.
void SchemeRouter::handle_view(ViewKind kind, std::string_view label, Request request,
                               SchemeResponder responder) {
    if (app_locked())
        return responder.send(text_response(423, "locked"));
    auto plugins = this->plugins();
    if (auto refused = window_gate(label, plugins.get()))
        return responder.send(text_response(403, *refused));
    auto state = app_.state<AppState>();
    if (!state)
        return responder.send(text_response(503, "library not open"));
    auto ctx = state->ctx();
    UriParts uri = parse_uri(request.uri);
    if (auto l = request_lib(uri); l && (l->empty() || *l != ctx->key))
        return responder.send(text_response(409, "library switched"));
    // Only the in-memory facts decide; the handler never asks the library.
    std::shared_ptr<LifoPool> pool = state->view;
    if (auto id = request_id(uri)) {
        // Items on a network root get their own pool, so slow reads there don't hold up local
        // pictures. An id not yet cached stays on the ordinary pool.
        if (auto known = ctx->known_cached(*id); known && ctx->on_net_root(known->path))
            pool = state->view_net;
    }
    if (!pool)
        return responder.send(text_response(503, "library not open"));
    // The label is reduced to a flag here because its view may not outlive the call. The shared
    // pointer lets the pool's callback be copied while one responder remains.
    auto job = std::make_shared<ViewJob>(ViewJob{std::move(uri), std::move(responder), ViewClock::now(), kind,
                                                 state, std::move(ctx), plugin_label(label), own_size_gate_});
    pool->submit([job](bool superseded) { job->run(superseded); });
}

void SchemeRouter::handle_media(std::string_view label, Request request, SchemeResponder responder) {
    if (app_locked())
        return responder.send(text_response(423, "locked"));
    auto plugins = this->plugins();
    if (auto refused = window_gate(label, plugins.get()))
        return responder.send(text_response(403, *refused));
    // The label is copied and the request moved in because the task outlives this call. The App is
    // held by plain pointer, so it must outlive the pool's tasks.
    pool_.spawn([app = &app_, origins = options_.page_origins, request = std::move(request),
                 label = std::string(label), responder = std::move(responder)]() mutable {
        responder.send(serve_media(*app, request, label, origins));
    });
}

// The request is ignored because the label alone names the picture. The check that it is a pin
// window's label is left to the callback.
void SchemeRouter::handle_pin(std::string_view label, Request, SchemeResponder responder) {
    if (app_locked())
        return responder.send(text_response(423, "locked"));
    if (!options_.pin_pictures)
        return responder.send(text_response(503, "pins unavailable"));
    pool_.spawn([pictures = options_.pin_pictures, label = std::string(label),
                 responder = std::move(responder)]() mutable { responder.send(pictures(label)); });
}

// The window check is made inside serve_plugin_file, which compares the label's id with the one in
// the URI. A null registry is passed on and answered 503 there.
void SchemeRouter::handle_kplugin(std::string_view label, Request request, SchemeResponder responder) {
    pool_.spawn([registry = plugins(), label = std::string(label), request = std::move(request),
                 responder = std::move(responder)]() mutable {
        responder.send(serve_plugin_file(registry, request, label));
    });
}

} // namespace kesta::app
