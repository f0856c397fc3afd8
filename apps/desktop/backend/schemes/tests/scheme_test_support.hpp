#pragma once
// A library with one folder, an App holding AppState with fake-decoding caches, the view pools,
// a blocking pool and a SchemeRouter; call() waits for the one answer of a request.
#include "kesta/app/app.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/base/log.hpp"
#include "kesta/core/library_testing.hpp"
#include "library/applock.hpp"
#include "library/state.hpp"
#include "log_lines_support.hpp"
#include "plugin_test_support.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/lifo_pool.hpp"
#include "schemes/plugins.hpp"
#include "schemes/schemes.hpp"
#include "shell_test_support.hpp"

#include <fmt/format.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace kesta::app::testing {

// Range headers the HTTP library cannot read itself; the schemes answer them with the whole file.
inline constexpr const char* kUnreadableRanges[] = {"bytes=5-2",     "bytes=abc",   "bytes=0-1,3-4",
                                                    "bytes=0-1,5-2", "bytes=1-2-3", "items=0-1"};

inline Response call(SchemeRouter& router, std::string_view scheme, std::string_view label, Request request) {
    std::promise<Response> p;
    auto f = p.get_future();
    router.handle(scheme, label, std::move(request),
                  SchemeResponder([&p](Response r) { p.set_value(std::move(r)); }));
    return f.get();
}

inline Response get(SchemeRouter& router, std::string_view scheme, std::string_view label, std::string uri,
                    Headers headers = {}) {
    return call(router, scheme, label, Request{"GET", std::move(uri), std::move(headers)});
}

struct SchemeWorld {
    kesta::TempDir dir{"kesta-schemes"};
    std::shared_ptr<core::Library> lib = core::Library::open_deferred(dir / "library.sqlite").value();
    std::shared_ptr<LibCtx> ctx = new_ctx(lib, "Zelvik", dir / "library.sqlite");
    std::filesystem::path photos = dir / "photos";
    std::int64_t folder = add_folder(*lib, photos);
    App app{std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>()};
    BlockingPool blocking;
    // The installed plug-ins' registry as the router finds it; none until a test opens one.
    std::shared_ptr<PluginRegistry> plugins;
    SchemeRouter router{app, blocking, registry_options()};

    SchemeRouter::Options registry_options() {
        SchemeRouter::Options o;
        o.plugins = [this] { return plugins; };
        return o;
    }

    // The tile store AppState gets, when a test sets one (its own bounds); a default one otherwise.
    std::shared_ptr<decode::TileStore> tiles;

    // What the fake decoders were asked for: "thumbs 256" or "large 2560".
    std::mutex decode_mu;
    std::vector<std::string> decodes;

    std::shared_ptr<decode::ThumbCache> cache(const char* name) {
        auto c = std::shared_ptr<decode::ThumbCache>(decode::ThumbCache::open(dir / name).value());
        c->set_decoder([this, name](const std::string& path, std::uint32_t side,
                                    decode::PreviewMode) -> Result<decode::Preview, decode::DecodeError> {
            if (path.ends_with(".bad"))
                return fail(decode::DecodeError::no_preview());
            std::lock_guard lk(decode_mu);
            decodes.push_back(fmt::format("{} {}", name, side));
            decode::Preview p;
            std::string body = fmt::format("JPEG {}", side);
            p.jpeg.assign(body.begin(), body.end());
            return p;
        });
        return c;
    }

    std::shared_ptr<AppState> open(std::shared_ptr<LifoPool> view = nullptr,
                                   std::shared_ptr<LifoPool> view_net = nullptr) {
        if (!view)
            view = std::make_shared<LifoPool>(2, 192, "view");
        if (!view_net)
            view_net = std::make_shared<LifoPool>(1, 96, "view-net");
        AppState::Parts parts;
        parts.data_dir = dir.path();
        parts.thumbs = cache("thumbs");
        parts.large = cache("large");
        parts.tiles = tiles;
        parts.view = view;
        parts.view_net = view_net;
        parts.current = ctx;
        auto state = std::make_shared<AppState>(std::move(parts));
        app.manage(state);
        return state;
    }

    // An item whose file exists with `content`.
    std::int64_t item(std::string_view rel, std::string_view content = "0123456789") {
        write_file(photos / std::string(rel), content);
        std::string ext = std::filesystem::path(std::string(rel)).extension().string();
        if (!ext.empty())
            ext.erase(0, 1);
        return add_item(*lib, folder, rel, ext, static_cast<std::int64_t>(content.size()), 0);
    }

    void lock_item(std::int64_t id) {
        auto w = kesta::core::LibraryTesting::writer(*lib);
        ASSERT_TRUE(w->execute("INSERT INTO vfolders(id, name, created_ms) VALUES(50, 'Private', 0)"));
        ASSERT_TRUE(w->execute("INSERT INTO vfolder_items(vfolder_id, item_id) VALUES(50, ?)", id));
        ASSERT_TRUE(w->execute("INSERT INTO vfolder_locks(vfolder_id, hash) VALUES(50, 'h')"));
    }

    std::vector<std::string> take_decodes() {
        std::lock_guard lk(decode_mu);
        return std::exchange(decodes, {});
    }
};

} // namespace kesta::app::testing
