#include "kesta/decode/tiles.hpp"

#include "kept_tiles.hpp"
#include "kesta/base/ascii.hpp"
#include "kesta/base/atomic_file.hpp"
#include "kesta/base/diag.hpp"
#include "kesta/base/file_text.hpp"
#include "kesta/decode/dispatch.hpp"
#include "kesta/decode/file_kind.hpp"
#include "kesta/decode/jpeg_scan.hpp"
#include "kesta/decode/meta.hpp"
#include "kesta/decode/picture_rows.hpp"
#include "kesta/decode/png_encode.hpp"
#include "kesta/decode/resize.hpp"
#include "kesta/decode/rows.hpp"
#include "kesta/decode/source.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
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

// What the tiles of one file come from: its parts read from the file, or its pack; and the grid the
// viewer asks them in.
struct Shown {
    std::shared_ptr<const region::Picture> picture;
    std::shared_ptr<kept::Pack> pack;
    std::uint32_t frame_width = 0;
    std::uint32_t frame_height = 0;
};

using Opened = Result<Shown, DecodeError>;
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

// A JPEG's frame, from its header alone: a picture shown whole is never opened for its tiles.
std::optional<jpeg::FrameHeader> jpeg_frame(const std::string& path) {
    auto source = Source::open(path);
    if (!source)
        return std::nullopt;
    auto markers = jpeg::walk_markers(*source, 0, UINT64_MAX);
    return markers.sof;
}

bool tiled_jpeg(const std::string& path, std::uint64_t tiled_pixels) {
    const auto sof = jpeg_frame(path);
    return sof && std::uint64_t{sof->width} * sof->height > tiled_pixels;
}

bool is_dng(const std::string& path) {
    return ascii_lower(std::filesystem::path(path).extension().string()) == ".dng";
}

// The size the library stores for the file, which the viewer draws its grid over, and the grid
// itself: a DNG's development is half of it each way. Nothing when the metadata gives no size.
struct Frame {
    std::uint64_t stored_pixels = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

std::optional<Frame> frame_of(const std::string& path) {
    auto meta = read_meta(path);
    if (!meta || meta->width == 0 || meta->height == 0)
        return std::nullopt;
    Frame f{std::uint64_t{meta->width} * meta->height, meta->width, meta->height};
    if (is_dng(path)) {
        f.width /= 2;
        f.height /= 2;
    }
    if (f.width == 0 || f.height == 0)
        return std::nullopt;
    return f;
}

// Whether the region readers take the file, from what is cheap to tell: a JPEG by its frame's
// coding (a sequential one is read in parts), a camera raw only when it is a DNG, and anything
// else when it opens for parts.
bool region_takes(const std::string& path) {
    const FileKind kind = file_kind(path);
    if (kind == FileKind::Jpeg) {
        const auto sof = jpeg_frame(path);
        return sof && (sof->marker == 0xC0 || sof->marker == 0xC1);
    }
    if (kind == FileKind::Raw && !is_dng(path))
        return false;
    if (kind != FileKind::Tiff && kind != FileKind::Raw)
        return false;
    return region::open(path).has_value();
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
    std::uint64_t packs_made = 0;
    std::uint64_t packs_read = 0;
    std::uint64_t kept_previews = 0;
    std::atomic<bool> stopping{false}; // ends the decodes into packs
    // The folder's places taken by packs the pass is making and has not put in it yet.
    std::mutex places_mu;
    std::size_t places = 0;
    std::uint64_t places_bytes = 0;
};

TileStore::TileStore(Limits limits, std::filesystem::path walks_dir, std::filesystem::path packs_dir)
    : limits_(limits), walks_dir_(std::move(walks_dir)), packs_dir_(std::move(packs_dir)),
      state_(std::make_unique<State>()) {}
TileStore::~TileStore() {
    state_->stopping = true;
    walker_.reset();
    maker_.reset();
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

struct Opening {
    Opened shown;
    bool make = false; // the caller is to make the pack it opened
};

// What the tiles of `key` come from, found by the first caller while the others wait for it: its
// kept pack, its parts read from the file, or a pack to make from one decode (for the one caller
// that opened it to make). A file that cannot be tiled stays refused; an I/O failure is
// forgotten, so the next call tries again.
Opening shown_of(TileStore::State& s, const TileStore::Limits& limits, const std::filesystem::path& walks_dir,
                 const std::filesystem::path& packs_dir, const std::string& path, const std::string& key) {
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
            s.pictures.trim(UINT64_MAX, limits.pictures);
            lead = true;
            ++s.opens;
        }
    }
    bool make = false;
    if (lead) {
        try {
            Opened opened = [&]() -> Opened {
                if (!packs_dir.empty())
                    if (auto pack = kept::Pack::open(packs_dir, key)) {
                        std::lock_guard lock(s.mu);
                        ++s.packs_read;
                        const std::uint32_t fw = pack->frame_width(), fh = pack->frame_height();
                        return Shown{nullptr, std::move(pack), fw, fh};
                    }
                const auto frame = frame_of(path);
                // A camera raw other than a DNG would open as the small picture its TIFF starts with.
                std::optional<DecodeError> refused;
                if (file_kind(path) != FileKind::Raw || is_dng(path)) {
                    auto pic = region::open(path);
                    if (pic) {
                        // A kept walk is taken before anyone sees the picture: its first parts are quick.
                        if (!walks_dir.empty() && (*pic)->needs_prepare() &&
                            read_walk(**pic, walks_dir, key)) {
                            std::lock_guard lock(s.mu);
                            ++s.walks_read;
                        }
                        return Shown{*pic, nullptr, frame ? frame->width : (*pic)->width(),
                                     frame ? frame->height : (*pic)->height()};
                    }
                    if (pic.error().kind() != DecodeErrorKind::Unsupported)
                        return fail(pic.error());
                    refused = pic.error();
                }
                if (packs_dir.empty() || !reads_rows(path))
                    return fail(
                        refused.value_or(DecodeError::unsupported("tiles: no decoder for its parts")));
                if (!frame || frame->stored_pixels <= limits.tiled_pixels)
                    return fail(DecodeError::unsupported("tiles: not tiled"));
                auto pack = kept::Pack::create(packs_dir, key, frame->width, frame->height);
                if (!pack)
                    return fail(pack.error());
                make = true;
                std::lock_guard lock(s.mu);
                ++s.packs_made;
                return Shown{nullptr, std::move(*pack), frame->width, frame->height};
            }();
            promise.set_value(std::move(opened));
        } catch (const std::bad_alloc&) {
            make = false;
            promise.set_value(fail(DecodeError::decode("tiles: out of memory")));
        }
    }
    Opened out = slot->done.get();
    if (!out && out.error().is_io()) {
        std::lock_guard lock(s.mu);
        if (auto* held = s.pictures.find(key); held && *held == slot)
            s.pictures.erase(key);
    }
    return {std::move(out), make};
}

// The frame of a file decoded whole into a pack for its tiles: above the size, of a kind with a
// decoder for that, and not read in parts.
std::optional<Frame> made_whole(const std::string& path, std::uint64_t tiled_pixels) {
    if (!reads_rows(path) || region_takes(path))
        return std::nullopt;
    auto frame = frame_of(path);
    if (!frame || frame->stored_pixels <= tiled_pixels)
        return std::nullopt;
    return frame;
}

// Whether the folder holds fewer packs and bytes than its bounds with one more of `bytes`.
bool room_for(const std::filesystem::path& dir, std::uint64_t bytes, std::size_t max_packs,
              std::uint64_t max_bytes) {
    std::error_code ec;
    std::size_t packs = 0;
    std::uint64_t total = bytes;
    for (auto it = std::filesystem::directory_iterator(dir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (it->path().extension() != ".tiles")
            continue;
        std::error_code sec;
        total += it->file_size(sec);
        ++packs;
    }
    return packs < max_packs && total <= max_bytes;
}

// A place in the folder for a pack the pass makes, held until the pack is in it or given up, so
// that threads of the pass at once count each other's packs still being made.
class Place {
public:
    static std::optional<Place> take(TileStore::State& s, const std::filesystem::path& dir,
                                     std::uint64_t bytes, const TileStore::Limits& limits) {
        std::lock_guard lock(s.places_mu);
        if (s.places >= limits.kept_packs ||
            !room_for(dir, bytes + s.places_bytes, limits.kept_packs - s.places, limits.kept_bytes))
            return std::nullopt;
        ++s.places;
        s.places_bytes += bytes;
        return Place(s, bytes);
    }
    Place(Place&& o) noexcept : s_(std::exchange(o.s_, nullptr)), bytes_(o.bytes_) {}
    Place& operator=(Place&&) = delete;
    ~Place() {
        if (!s_)
            return;
        std::lock_guard lock(s_->places_mu);
        --s_->places;
        s_->places_bytes -= bytes_;
    }

private:
    Place(TileStore::State& s, std::uint64_t bytes) : s_(&s), bytes_(bytes) {}
    TileStore::State* s_;
    std::uint64_t bytes_;
};

} // namespace

bool TileStore::kept_or_open(const std::string& key) const {
    {
        std::lock_guard lock(state_->mu);
        if (state_->pictures.find(key))
            return true;
    }
    struct stat st{};
    return !packs_dir_.empty() && ::stat(kept::pack_file(packs_dir_, key).c_str(), &st) == 0;
}

void TileStore::prepare(const std::string& path) {
    auto key = file_key(path);
    if (!key)
        return;
    // What a picture shown whole or kept already needs is told by its header, or by nothing.
    const bool jpeg = tiled_jpeg(path, limits_.tiled_pixels);
    if (!jpeg && (packs_dir_.empty() || kept_or_open(*key) || !made_whole(path, limits_.tiled_pixels)))
        return;
    auto opening = shown_of(*state_, limits_, walks_dir_, packs_dir_, path, *key);
    if (!opening.shown)
        return;
    if (opening.make)
        make(*opening.shown->pack, path);
    else if (opening.shown->picture && opening.shown->picture->needs_prepare())
        walk(*opening.shown->picture, *key);
}

void TileStore::make(kept::Pack& pack, const std::string& path) {
    (void)pack.make(path, limits_.bounds, limits_.kept_packs, limits_.kept_bytes, &state_->stopping);
}

void TileStore::keep_tiles(const std::string& path) {
    if (packs_dir_.empty())
        return;
    auto key = file_key(path);
    if (!key || kept_or_open(*key))
        return;
    const auto frame = made_whole(path, limits_.tiled_pixels);
    // The pass fills the folder up to its bounds and pushes no pack out: a folder of more large
    // pictures than it keeps would otherwise be decoded and written over and over.
    if (!frame)
        return;
    const auto place =
        Place::take(*state_, packs_dir_, std::uint64_t{frame->width} * frame->height * 3, limits_);
    if (!place)
        return;
    try {
        auto opening = shown_of(*state_, limits_, walks_dir_, packs_dir_, path, *key);
        if (opening.make)
            make(*opening.shown->pack, path);
    } catch (const std::bad_alloc&) {
        diag("tiles", "{}: out of memory", path);
    }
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

namespace {

// The rectangle of `r` inside a picture of `width` x `height` (empty when none is).
region::Rect inside(const region::Rect& r, std::uint32_t width, std::uint32_t height) {
    if (r.x >= width || r.y >= height)
        return {r.x, r.y, 0, 0};
    return {r.x, r.y, std::min(r.width, width - r.x), std::min(r.height, height - r.y)};
}

} // namespace

Result<std::shared_ptr<const RgbaImage>, DecodeError>
TileStore::group_of(const region::Picture& p, const std::string& key, std::uint32_t col, std::uint32_t row) {
    // The row of four that holds the tile, decoded once.
    const std::uint32_t group = col / kTileGroup;
    const region::Rect span{group * kTileGroup * kTileSide, row * kTileSide,
                            std::min(kTileGroup * kTileSide, p.width() - group * kTileGroup * kTileSide),
                            std::min(kTileSide, p.height() - row * kTileSide)};
    const std::string group_key = fmt::format("{}\n{}/{}", key, group, row);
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
    return slot->done.get();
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
    auto opening = shown_of(*state_, limits_, walks_dir_, packs_dir_, path, *key);
    if (!opening.shown)
        return fail(opening.shown.error());
    const Shown& shown = *opening.shown;
    if (opening.make) {
        // Made at the viewer's priority on the store's own thread: this tile and the others wait
        // for their rows.
        std::shared_ptr<kept::Pack> pack = shown.pack;
        std::lock_guard lock(state_->mu);
        if (!maker_) {
            auto pool = ThreadPool::start(
                1, [](std::size_t) { return std::string("tile-make"); }, ThreadPool::Priority::Normal);
            if (!pool)
                return fail(DecodeError::io(pool.error()));
            maker_ = std::move(*pool);
        }
        maker_->spawn([this, pack, path] { make(*pack, path); });
    }
    if (shown.picture && shown.picture->whole_pixels() <= limits_.tiled_pixels)
        return fail(DecodeError::unsupported("tiles: not tiled"));
    const std::uint32_t cols = (shown.frame_width + kTileSide - 1) / kTileSide;
    const std::uint32_t rows = (shown.frame_height + kTileSide - 1) / kTileSide;
    if (col >= cols || row >= rows)
        return fail(DecodeError::decode("tiles: no such tile"));
    const region::Rect cell{col * kTileSide, row * kTileSide,
                            std::min(kTileSide, shown.frame_width - col * kTileSide),
                            std::min(kTileSide, shown.frame_height - row * kTileSide)};

    // The picture's part of the cell, as RGB rows `stride` bytes apart.
    std::vector<std::uint8_t> part_rgb;
    region::Rect part;
    std::shared_ptr<const RgbaImage> group;
    const std::uint8_t* rgba = nullptr; // the part's first pixel in the row of four
    std::size_t rgba_stride = 0;
    std::size_t pack_stride = 0;
    if (shown.picture) {
        const region::Picture& p = *shown.picture;
        part = inside(cell, p.width(), p.height());
        if (part.width > 0 && part.height > 0) {
            auto decoded = group_of(p, *key, col, row);
            if (!decoded)
                return fail(decoded.error());
            group = *decoded;
            rgba = group->pixels.data() + std::size_t{cell.x - col / kTileGroup * kTileGroup * kTileSide} * 4;
            rgba_stride = group->row_bytes();
        }
    } else {
        auto grid = shown.pack->grid();
        if (!grid)
            return fail(grid.error());
        part = inside(cell, grid->width, grid->height);
        // A pack's tile is the picture's own, as wide as the picture leaves it.
        pack_stride = std::size_t{col < grid->cols ? grid->tile_width(col) : 0} * 3;
        if (part.width > 0 && part.height > 0) {
            auto got = shown.pack->rgb(col, row);
            if (!got)
                return fail(got.error());
            part_rgb = std::move(*got);
        }
    }

    // The cell's RGB rows: the part, and white where the picture ends before the cell does. A
    // pack's tile that fills its cell is the cell.
    const std::uint32_t w = cell.width, h = cell.height;
    std::vector<std::uint8_t> rgb;
    if (!rgba && part == cell) {
        rgb.swap(part_rgb);
        part_rgb.clear();
    } else {
        rgb.assign(std::size_t{w} * h * 3, 0xFF);
    }
    for (std::uint32_t y = 0; y < part.height && !part_rgb.empty(); ++y)
        std::memcpy(rgb.data() + std::size_t{y} * w * 3, part_rgb.data() + y * pack_stride,
                    std::size_t{part.width} * 3);
    for (std::uint32_t y = 0; y < part.height && rgba; ++y) {
        std::uint8_t* out = rgb.data() + std::size_t{y} * w * 3;
        const std::uint8_t* in = rgba + std::size_t{y} * rgba_stride;
        for (std::uint32_t x = 0; x < part.width; ++x, in += 4, out += 3) {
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

TileStore::Developed TileStore::developed_for_preview(const std::string& path, const std::string& key,
                                                      std::uint32_t max_side, PreviewMode mode) {
    // No other kind's preview develops the picture whole: its metadata is not read for it.
    if (const FileKind kind = file_kind(path); kind != FileKind::Raw && kind != FileKind::Heif)
        return {};
    const auto frame = made_whole(path, limits_.tiled_pixels);
    if (!frame || rows::reduction_factor(frame->width, frame->height, max_side) < 2)
        return {};
    // A thumbnail makes no room for a pack (the background pass's rule: a library of more such
    // pictures than the folder holds would otherwise have them developed and written in turn); a
    // preview the viewer shows does. Without a pack to make, the route is the caller's to run.
    std::optional<Place> place;
    if (mode != PreviewMode::Large && !kept_or_open(key)) {
        auto taken =
            Place::take(*state_, packs_dir_, std::uint64_t{frame->width} * frame->height * 3, limits_);
        if (!taken)
            return {};
        place.emplace(std::move(*taken));
    }
    // The route answers unless only a development of the whole picture would, which the route
    // alone can tell (a preview that falls short of the size, a grid that fails).
    auto routed = decode_preview(path, max_side, mode, DecodeBounds{}, WholeDevelopment::Decline);
    if (!routed)
        return {nullptr, Result<Preview, DecodeError>(fail(routed.error()))};
    if (*routed)
        return {nullptr, Result<Preview, DecodeError>(std::move(**routed))};
    // That development is its pack's: made once, on this thread (the background pass's, or the
    // one a user waits on), or the pack another thread is making is waited for.
    try {
        auto opening = shown_of(*state_, limits_, walks_dir_, packs_dir_, path, key);
        if (!opening.shown || !opening.shown->pack)
            return {};
        if (opening.make)
            make(*opening.shown->pack, path);
        // A failure is the decoders' to meet again in their own way.
        if (!opening.shown->pack->done())
            return {};
        return {opening.shown->pack, std::nullopt};
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::optional<Result<Preview, DecodeError>>
TileStore::kept_preview(const std::string& path, std::uint32_t max_side, PreviewMode mode) {
    if (packs_dir_.empty() || max_side == 0)
        return std::nullopt;
    auto key = file_key(path);
    if (!key)
        return std::nullopt;
    // Only a pack made whole: one being made is the decode's, and waiting on it is no quicker.
    std::shared_ptr<kept::Pack> pack;
    {
        std::lock_guard lock(state_->mu);
        if (auto* held = state_->pictures.find(*key);
            held && (*held)->done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            const Opened& opened = (*held)->done.get();
            if (opened && opened->pack && opened->pack->complete())
                pack = opened->pack;
        }
    }
    if (!pack)
        pack = kept::Pack::open(packs_dir_, *key);
    if (!pack || !pack->complete()) {
        Developed developed = developed_for_preview(path, *key, max_side, mode);
        if (developed.answer)
            return std::move(developed.answer);
        pack = std::move(developed.pack);
    }
    if (!pack)
        return std::nullopt;
    const kept::Grid g = pack->grid().value();
    // A picture asked for at its own size would be held whole here: that is the decoders' to refuse.
    if (rows::reduction_factor(g.width, g.height, max_side) < 2)
        return std::nullopt;
    try {
        rows::Reducer reducer(g.width, g.height, max_side);
        std::vector<std::uint8_t> band(std::size_t{g.width} * 4 * g.side, 0xFF);
        for (std::uint32_t row = 0; row < g.rows; ++row) {
            const std::uint32_t h = g.tile_height(row);
            for (std::uint32_t col = 0; col < g.cols; ++col) {
                auto rgb = pack->rgb(col, row);
                if (!rgb)
                    return std::nullopt;
                const std::uint32_t w = g.tile_width(col);
                for (std::uint32_t y = 0; y < h; ++y) {
                    const std::uint8_t* in = rgb->data() + std::size_t{y} * w * 3;
                    std::uint8_t* out =
                        band.data() + (std::size_t{y} * g.width + std::size_t{col} * g.side) * 4;
                    for (std::uint32_t x = 0; x < w; ++x, in += 3, out += 4) {
                        out[0] = in[0];
                        out[1] = in[1];
                        out[2] = in[2];
                    }
                }
            }
            if (auto added = reducer.add({row * g.side, h, band.data(), std::size_t{g.width} * 4}); !added)
                return std::nullopt;
        }
        RgbaImage small = reducer.take();
        // Resized to the whole picture's shape, which the reduction's cut edge blocks would change.
        const jpeg::Size target = jpeg::resize_target(g.width, g.height, max_side);
        auto fitted = target == jpeg::Size{small.width, small.height}
                          ? Result<RgbaImage, DecodeError>(std::move(small))
                          : jpeg::resize_to(small, target);
        if (!fitted)
            return Result<Preview, DecodeError>(fail(fitted.error()));
        {
            std::lock_guard lock(state_->mu);
            ++state_->kept_previews;
        }
        return thumb::finish(std::move(*fitted), mode);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

TileStore::Stats TileStore::stats() const {
    std::lock_guard lock(state_->mu);
    return {state_->tiles.bytes(), state_->groups.bytes(), state_->pictures.size(), state_->group_decodes,
            state_->opens,         state_->prepared,       state_->walking,         state_->walks,
            state_->walks_read,    state_->packs_made,     state_->packs_read,      state_->kept_previews};
}

} // namespace kesta::decode
