#include "start/setup.hpp"

#include "kesta/base/diag.hpp"
#include "kesta/core/error.hpp"
#include "kesta/decode/dispatch.hpp"
#include "kesta/decode/tiles.hpp"
#include "kesta/platform/paths.hpp"
#include "library/applock.hpp"
#include "library/library_registry.hpp"
#include "library/path_parts.hpp"
#include "runtime/lifo_pool.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace kesta::app {
namespace fs = std::filesystem;

namespace {

std::string os_text(std::error_code ec) {
    return core::IoError{ec, {}}.text();
}

// Steps 5 to 8 of start-up: everything that opens the library. The first failure ends it.
Result<std::shared_ptr<AppState>, std::string> open_library(const Seams& seams) {
    auto data = platform::data_dir();
    if (!data)
        return fail(os_text(data.error()));
    auto thumbs_dir = platform::thumbs_dir();
    if (!thumbs_dir)
        return fail(os_text(thumbs_dir.error()));
    auto large_dir = platform::large_dir();
    if (!large_dir)
        return fail(os_text(large_dir.error()));
    // Private folders: the data folder holds the lock hash and service tokens.
    if (auto r = platform::ensure_private_dir(*data); !r)
        return fail(os_text(r.error()));
    if (auto r = platform::ensure_private_dir(*thumbs_dir); !r)
        return fail(os_text(r.error()));

    libraries::Registry registry = libraries::load(*data);
    fs::path lib_path = registry.current.value_or(libraries::default_library(*data));
    std::string name(libraries::kDefaultName);
    auto entry = std::find_if(registry.libraries.begin(), registry.libraries.end(),
                              [&](const auto& e) { return same_path(e.path.native(), lib_path.native()); });
    if (entry != registry.libraries.end())
        name = entry->name;

    auto lib = core::Library::open_deferred(lib_path);
    if (!lib)
        return fail(lib.error().text());

    auto thumbs = decode::ThumbCache::open(*thumbs_dir);
    if (!thumbs)
        return fail(thumbs.error().text());
    auto large = decode::ThumbCache::open_lru(*large_dir);
    if (!large)
        return fail(large.error().text());
    // Where the walks of large JPEGs are kept for their 100 % view, beside the picture caches.
    // Without it the viewer walks them when they are opened, as it always can.
    fs::path walks_dir = thumbs_dir->parent_path() / "walks";
    if (auto r = platform::ensure_private_dir(walks_dir); !r) {
        diag("tiles", "{}: {}", walks_dir.string(), r.error().message());
        walks_dir.clear();
    }
    // And the tiles of the large pictures decoded whole for it. Without it those are shown whole.
    fs::path packs_dir = thumbs_dir->parent_path() / "tiles";
    if (auto r = platform::ensure_private_dir(packs_dir); !r) {
        diag("tiles", "{}: {}", packs_dir.string(), r.error().message());
        packs_dir.clear();
    }

    unsigned n = processor_count();
    // The scan's thumbnails and hashes are made ahead of need: the "view" pool, which answers what
    // is on screen, comes first.
    auto warm = ThreadPool::start(
        warm_threads(n), [](std::size_t i) { return fmt::format("warm-{}", i); },
        ThreadPool::Priority::Background);
    if (!warm)
        return fail(os_text(warm.error()));
    auto warm_net = ThreadPool::start(
        1, [](std::size_t) { return std::string("warm-net"); }, ThreadPool::Priority::Background);
    if (!warm_net)
        return fail(os_text(warm_net.error()));

    AppState::Parts parts;
    parts.data_dir = *data;
    parts.current = new_ctx(std::move(*lib), std::move(name), std::move(lib_path));
    parts.thumbs = std::move(*thumbs);
    parts.large = std::move(*large);
    parts.tiles = std::make_shared<decode::TileStore>(decode::TileStore::Limits{}, walks_dir, packs_dir);
    // A large picture whose tiles are kept gets its thumbnails and previews from them: it is not
    // decoded again (a camera raw's development would hold a gigabyte at 150 MP).
    auto from_kept = [tiles = std::weak_ptr<decode::TileStore>(parts.tiles)](
                         const std::string& path, std::uint32_t side,
                         decode::PreviewMode mode) -> Result<decode::Preview, decode::DecodeError> {
        if (auto store = tiles.lock())
            if (auto kept = store->kept_preview(path, side, mode))
                return std::move(*kept);
        return decode::decode_preview(path, side, mode);
    };
    parts.thumbs->set_decoder(from_kept);
    parts.large->set_decoder(from_kept);
    if (seams.view_pools) {
        ViewPools pools = seams.view_pools(n);
        parts.view = std::move(pools.view);
        parts.view_net = std::move(pools.view_net);
    }
    parts.warm = std::move(*warm);
    parts.warm_net = std::move(*warm_net);
    return std::make_shared<AppState>(std::move(parts));
}

} // namespace

unsigned warm_threads(unsigned processors) {
    return std::clamp(processors / 2, 1u, 4u);
}

MessageBox library_failure_box(std::string_view error) {
    return MessageBox{MessageKind::Error, std::string(kFailureTitle),
                      fmt::format("Không mở được kho ảnh của {}.\n\n{}\n\nẢnh gốc của bạn không bị "
                                  "ảnh hưởng.",
                                  kProductName, error)};
}

Result<void, std::string> setup(App& app, const Seams& seams) {
    if (seams.install_log)
        seams.install_log();
    if (seams.build_menu) {
        if (auto r = seams.build_menu(app); !r)
            diag("menu", "{}", r.error());
    }

    auto data = platform::data_dir();
    if (!data)
        return fail(os_text(data.error()));

    app.manage(AppLock::load(*data / kLockFileName));

    auto state = open_library(seams);
    if (!state) {
        diag("startup", "{}", state.error());
        // Shown once setup has returned; a loop that has ended drops it.
        app.loop().post([services = app.services_ptr(), box = library_failure_box(state.error())] {
            services->message_box(box);
        });
        return {};
    }
    app.manage(*state);
    // The picture pools stop at exit after everything started from here on (newest first), and
    // still before the App goes.
    app.threads().on_exit([view = (*state)->view, view_net = (*state)->view_net](Deadline) {
        for (const auto& pool : {view, view_net})
            if (pool)
                pool->stop();
        return std::vector<std::string>{};
    });
    auto ctx = (*state)->ctx();
    if (seams.start_services)
        seams.start_services(app, std::move(ctx));
    return {};
}

} // namespace kesta::app
