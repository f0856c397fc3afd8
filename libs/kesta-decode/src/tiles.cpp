#include "kesta/decode/tiles.hpp"

#include "kesta/base/atomic_file.hpp"
#include "kesta/base/diag.hpp"
#include "kesta/base/file_text.hpp"
#include "kesta/decode/jpeg_scan.hpp"
#include "kesta/decode/png_encode.hpp"
#include "kesta/decode/source.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <xxhash.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <list>
#include <optional>
#include <unordered_map>

namespace kesta::decode {
namespace {

// Least recently used first out, by a byte bound and a count bound.
template <class V>
class Lru {
public:
    V* find(const std::string& key) {
        auto it = index_.find(key);
        if (it == index_.end())
            return nullptr;
        order_.splice(order_.end(), order_, it->second);
        return &it->second->value;
    }
    void put(const std::string& key, V value, std::uint64_t bytes) {
        erase(key);
        order_.push_back({key, std::move(value), bytes});
        index_[key] = std::prev(order_.end());
        bytes_ += bytes;
    }
    void set_bytes(const std::string& key, std::uint64_t bytes) {
        if (auto it = index_.find(key); it != index_.end()) {
            bytes_ = bytes_ - it->second->bytes + bytes;
            it->second->bytes = bytes;
        }
    }
    void erase(const std::string& key) {
        if (auto it = index_.find(key); it != index_.end()) {
            bytes_ -= it->second->bytes;
            order_.erase(it->second);
            index_.erase(it);
        }
    }
    // Keeps the newest entry whatever its size.
    void trim(std::uint64_t max_bytes, std::size_t max_count) {
        while (order_.size() > 1 && (bytes_ > max_bytes || order_.size() > max_count)) {
            bytes_ -= order_.front().bytes;
            index_.erase(order_.front().key);
            order_.pop_front();
        }
    }
    std::uint64_t bytes() const { return bytes_; }
    std::size_t size() const { return order_.size(); }

private:
    struct Entry {
        std::string key;
        V value;
        std::uint64_t bytes;
    };
    std::list<Entry> order_;
    std::unordered_map<std::string, typename std::list<Entry>::iterator> index_;
    std::uint64_t bytes_ = 0;
};

using Opened = Result<std::shared_ptr<const region::Picture>, DecodeError>;
using Decoded = Result<std::shared_ptr<const RgbaImage>, DecodeError>;

// A result that the first caller makes and later ones wait for.
template <class T>
struct Slot {
    std::shared_future<T> done;
};

// The file as it is now: its path, size and modification time name everything kept of it.
Result<std::string, DecodeError> file_key(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return fail(DecodeError::io(last_os_error()));
    return fmt::format("{}\n{}\n{}.{}", path, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// A JPEG whose frame is above `tiled_pixels`, from its header alone: a picture shown whole is
// never opened for its tiles.
bool tiled_jpeg(const std::string& path, std::uint64_t tiled_pixels) {
    auto source = Source::open(path);
    if (!source)
        return false;
    const auto markers = jpeg::walk_markers(*source, 0, UINT64_MAX);
    return markers.sof && std::uint64_t{markers.sof->width} * markers.sof->height > tiled_pixels;
}

} // namespace

struct TileStore::State {
    mutable std::mutex mu;
    Lru<std::shared_ptr<Slot<Opened>>> pictures;
    Lru<std::shared_ptr<Slot<Decoded>>> groups;
    Lru<std::shared_ptr<const std::vector<std::uint8_t>>> tiles;
    std::uint64_t group_decodes = 0;
    std::uint64_t opens = 0;
    std::optional<std::string> pending; // the next prepare_later, under `mu`
    bool walking = false;
    std::uint64_t prepared = 0;
    std::uint64_t walks = 0;
    std::uint64_t walks_read = 0;
};

TileStore::TileStore(Limits limits, std::filesystem::path walks_dir, std::filesystem::path packs_dir)
    : limits_(limits), walks_dir_(std::move(walks_dir)), packs_dir_(std::move(packs_dir)),
      state_(std::make_unique<State>()) {}

void TileStore::keep_tiles(const std::string&) {}
TileStore::~TileStore() {
    walker_.reset();
}

namespace {

// A kept walk: the file's key (its length, then the key), then the picture's own record, which
// checks itself against the file. The key in the file, not only its name, says whose it is.
constexpr std::size_t kMaxWalkFile = 16u << 20;

std::filesystem::path walk_file(const std::filesystem::path& dir, const std::string& key) {
    return dir / fmt::format("{:016x}.walk", XXH3_64bits(key.data(), key.size()));
}

bool read_walk(const region::Picture& pic, const std::filesystem::path& dir, const std::string& key) {
    auto bytes = read_file_text(walk_file(dir, key), kMaxWalkFile);
    if (!bytes || bytes->size() < 4)
        return false;
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes->data());
    const std::size_t n =
        std::size_t{p[0]} | std::size_t{p[1]} << 8 | std::size_t{p[2]} << 16 | std::size_t{p[3]} << 24;
    if (n != key.size() || bytes->size() - 4 < n || bytes->compare(4, n, key) != 0)
        return false;
    return pic.use_prepared_record(std::span(p + 4 + n, bytes->size() - 4 - n));
}

// Oldest out first, down to nine tenths of the bound, once the folder holds more than it; with
// the temporaries a write that never finished left an hour ago or more.
void trim_walks(const std::filesystem::path& dir, std::size_t max_files) {
    std::error_code ec;
    const auto stale = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> files;
    for (auto it = std::filesystem::directory_iterator(dir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code tec;
        const auto t = it->last_write_time(tec);
        if (tec)
            continue;
        if (it->path().extension() == ".walk")
            files.emplace_back(t, it->path());
        else if (it->path().filename().string().starts_with(".walk-") && t < stale)
            std::filesystem::remove(it->path(), tec);
    }
    if (files.size() <= max_files)
        return;
    std::sort(files.begin(), files.end());
    const std::size_t keep = max_files - max_files / 10;
    for (std::size_t i = 0; i + keep < files.size(); ++i)
        std::filesystem::remove(files[i].second, ec);
}

void write_walk(const region::Picture& pic, const std::filesystem::path& dir, const std::string& key,
                std::size_t max_files) {
    const std::vector<std::uint8_t> record = pic.prepared_record();
    if (record.empty())
        return;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        diag("tiles", "{}: {}", dir.string(), last_os_error().message());
        return;
    }
    std::string bytes;
    bytes.reserve(4 + key.size() + record.size());
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<char>(key.size() >> (8 * i)));
    bytes += key;
    bytes.append(reinterpret_cast<const char*>(record.data()), record.size());
    AtomicWrite how;
    how.mode = 0600;
    how.prefix = ".walk-";
    how.sync = false; // lost in a crash, it is only walked again
    if (auto w = write_file_atomic(walk_file(dir, key), bytes, how); !w) {
        diag("tiles", "{}: {}", dir.string(), w.error().message());
        return;
    }
    trim_walks(dir, max_files);
}

// The one open picture of `key`, opened by the first caller while the others wait for it. A file
// the reader declines stays declined; an I/O failure is forgotten, so the next call tries again.
Opened picture_of(TileStore::State& s, std::size_t max_pictures, const std::filesystem::path& walks_dir,
                  const std::string& path, const std::string& key) {
    std::promise<Opened> promise;
    std::shared_ptr<Slot<Opened>> slot;
    bool lead = false;
    {
        std::lock_guard lock(s.mu);
        if (auto* held = s.pictures.find(key)) {
            slot = *held;
        } else {
            slot = std::make_shared<Slot<Opened>>(Slot<Opened>{promise.get_future().share()});
            s.pictures.put(key, slot, 0);
            s.pictures.trim(UINT64_MAX, max_pictures);
            lead = true;
            ++s.opens;
        }
    }
    if (lead) {
        try {
            Opened opened = region::open(path);
            // A kept walk is taken before anyone sees the picture: its first parts are quick.
            if (opened && !walks_dir.empty() && (*opened)->needs_prepare() &&
                read_walk(**opened, walks_dir, key)) {
                std::lock_guard lock(s.mu);
                ++s.walks_read;
            }
            promise.set_value(std::move(opened));
        } catch (const std::bad_alloc&) {
            promise.set_value(fail(DecodeError::decode("tiles: out of memory")));
        }
    }
    Opened out = slot->done.get();
    if (!out && out.error().is_io()) {
        std::lock_guard lock(s.mu);
        if (auto* held = s.pictures.find(key); held && *held == slot)
            s.pictures.erase(key);
    }
    return out;
}

} // namespace

void TileStore::prepare(const std::string& path) {
    // The frame's size from the header first: a picture shown whole is never opened here.
    if (!tiled_jpeg(path, limits_.tiled_pixels))
        return;
    auto key = file_key(path);
    if (!key)
        return;
    auto pic = picture_of(*state_, limits_.pictures, walks_dir_, path, *key);
    if (pic && (*pic)->needs_prepare())
        walk(**pic, *key);
}

void TileStore::walk(const region::Picture& pic, const std::string& key) {
    pic.prepare();
    {
        std::lock_guard lock(state_->mu);
        ++state_->walks;
    }
    if (!walks_dir_.empty())
        write_walk(pic, walks_dir_, key, limits_.kept_walks);
}

void TileStore::keep_walk(const std::string& path) {
    if (walks_dir_.empty() || !tiled_jpeg(path, limits_.tiled_pixels))
        return;
    auto key = file_key(path);
    if (!key)
        return;
    struct stat st{};
    if (::stat(walk_file(walks_dir_, *key).c_str(), &st) == 0)
        return;
    // Opening a file with restart markers indexes them, reading all of it, and keeps nothing.
    if (!region::needs_walk(path))
        return;
    try {
        auto pic = region::open(path);
        if (pic && (*pic)->needs_prepare())
            walk(**pic, *key);
    } catch (const std::bad_alloc&) {
        diag("tiles", "{}: out of memory", path);
    }
}

void TileStore::prepare_later(const std::string& path) {
    {
        std::lock_guard lock(state_->mu);
        state_->pending = path;
        if (state_->walking)
            return;
        if (!walker_) {
            auto pool = ThreadPool::start(
                1, [](std::size_t) { return std::string("tile-walk"); }, ThreadPool::Priority::Background);
            if (!pool)
                return;
            walker_ = std::move(*pool);
        }
        state_->walking = true;
    }
    walker_->spawn([this] { prepare_pending(); });
}

void TileStore::prepare_pending() {
    for (;;) {
        std::string path;
        {
            std::lock_guard lock(state_->mu);
            if (!state_->pending) {
                state_->walking = false;
                return;
            }
            path = std::move(*state_->pending);
            state_->pending.reset();
        }
        prepare(path);
        std::lock_guard lock(state_->mu);
        ++state_->prepared;
    }
}

Result<std::vector<std::uint8_t>, DecodeError> TileStore::tile(const std::string& path, std::uint32_t col,
                                                               std::uint32_t row) {
    auto key = file_key(path);
    if (!key)
        return fail(key.error());
    const std::string tile_key = fmt::format("{}\n{}.{}", *key, col, row);
    {
        std::lock_guard lock(state_->mu);
        if (auto* hit = state_->tiles.find(tile_key))
            return **hit;
    }
    auto pic = picture_of(*state_, limits_.pictures, walks_dir_, path, *key);
    if (!pic)
        return fail(pic.error());
    const region::Picture& p = **pic;
    if (p.whole_pixels() <= limits_.tiled_pixels)
        return fail(DecodeError::unsupported("tiles: not tiled"));
    const std::uint32_t cols = (p.width() + kTileSide - 1) / kTileSide;
    const std::uint32_t rows = (p.height() + kTileSide - 1) / kTileSide;
    if (col >= cols || row >= rows)
        return fail(DecodeError::decode("tiles: no such tile"));

    // The row of four that holds the tile, decoded once.
    const std::uint32_t group = col / kTileGroup;
    const region::Rect span{group * kTileGroup * kTileSide, row * kTileSide,
                            std::min(kTileGroup * kTileSide, p.width() - group * kTileGroup * kTileSide),
                            std::min(kTileSide, p.height() - row * kTileSide)};
    const std::string group_key = fmt::format("{}\n{}/{}", *key, group, row);
    std::promise<Decoded> promise;
    std::shared_ptr<Slot<Decoded>> slot;
    bool lead = false;
    {
        std::lock_guard lock(state_->mu);
        if (auto* held = state_->groups.find(group_key)) {
            slot = *held;
        } else {
            slot = std::make_shared<Slot<Decoded>>(Slot<Decoded>{promise.get_future().share()});
            state_->groups.put(group_key, slot, 0);
            lead = true;
            ++state_->group_decodes;
        }
    }
    if (lead) {
        Decoded made = [&]() -> Decoded {
            try {
                auto part = p.read(span);
                if (!part)
                    return fail(part.error());
                return std::make_shared<const RgbaImage>(std::move(*part));
            } catch (const std::bad_alloc&) {
                return fail(DecodeError::decode("tiles: out of memory"));
            }
        }();
        promise.set_value(made);
        std::lock_guard lock(state_->mu);
        if (auto* held = state_->groups.find(group_key); held && *held == slot) {
            if (made)
                state_->groups.set_bytes(group_key, (*made)->byte_size());
            else
                state_->groups.erase(group_key);
        }
        state_->groups.trim(limits_.group_bytes, SIZE_MAX);
    }
    const Decoded& decoded = slot->done.get();
    if (!decoded)
        return fail(decoded.error());

    // The tile's RGB rows, cut from the row of four.
    const RgbaImage& g = **decoded;
    const std::uint32_t x0 = col * kTileSide - span.x;
    const std::uint32_t w = std::min(kTileSide, p.width() - col * kTileSide), h = span.height;
    std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* in = g.pixels.data() + (std::size_t{y} * g.width + x0) * 4;
        std::uint8_t* out = rgb.data() + std::size_t{y} * w * 3;
        for (std::uint32_t x = 0; x < w; ++x, in += 4, out += 3) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
        }
    }
    auto png = png::encode_rgb_quick(rgb, w, h);
    if (!png)
        return fail(png.error());
    auto held = std::make_shared<const std::vector<std::uint8_t>>(std::move(*png));
    {
        std::lock_guard lock(state_->mu);
        state_->tiles.put(tile_key, held, held->size());
        state_->tiles.trim(limits_.tile_bytes, SIZE_MAX);
    }
    return *held;
}

TileStore::Stats TileStore::stats() const {
    std::lock_guard lock(state_->mu);
    return {state_->tiles.bytes(), state_->groups.bytes(), state_->pictures.size(),
            state_->group_decodes, state_->opens,          state_->prepared,
            state_->walking,       state_->walks,          state_->walks_read};
}

} // namespace kesta::decode
