/*
 * Keeps a decoded picture on disk as uncompressed RGB tiles in one pack file, and serves tiles
 * from it even while it is still being made. A pack holds a header with the key and the grid, the
 * tiles in the order they were written, an index of their offsets and a trailer. Pack::open takes
 * up a finished pack, while Pack::create followed by make fills a temporary file and renames it
 * once it is whole. Readers sleep on one condition variable until the grid, a tile's offset,
 * completion or a failure is set under the pack's mutex. Inside make, the decoding thread gathers
 * rows and a second thread cuts them into tiles and writes them.
 */
#include "kept_tiles.hpp"

#include "kesta/base/file_text.hpp"
#include "kesta/decode/orient.hpp"
#include "kesta/decode/region.hpp"
#include "kesta/platform/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <xxhash.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace kesta::decode::kept {
namespace {

constexpr char kMagic[8] = {'K', 'E', 'S', 'T', 'A', 'T', 'L', '1'};
constexpr char kEnd[8] = {'K', 'E', 'S', 'T', 'A', 'T', 'L', 'E'};
// Three 8-byte parts: where the index starts, the checksum and kEnd.
constexpr std::size_t kTrailer = 24;
constexpr std::uint32_t kMaxKey = 1u << 16;
// As the decoders refuse more.
constexpr std::uint64_t kMaxPixels = 200'000'000;

// Low byte first whatever the machine's own order, so 0x01020304 is stored as 04 03 02 01. get32
// reads it back the same way.
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}

void put64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}

std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

std::uint64_t get64(const std::uint8_t* p) {
    return std::uint64_t{get32(p)} | std::uint64_t{get32(p + 4)} << 32;
}

// The seven 32-bit numbers after the key, in the order header_of writes them; read_pack reads them
// by position, so the two must change together.
constexpr std::size_t kDims = 7 * 4;

std::string header_of(const std::string& key, const Grid& g, std::uint32_t frame_width,
                      std::uint32_t frame_height) {
    std::string h(kMagic, sizeof kMagic);
    put32(h, static_cast<std::uint32_t>(key.size()));
    h += key;
    for (std::uint32_t v : {g.width, g.height, g.side, g.cols, g.rows, frame_width, frame_height})
        put32(h, v);
    return h;
}

// What read_pack found in a pack that passed all its checks. The offsets are by tile index, row by
// row.
struct Read {
    Grid grid;
    std::uint32_t frame_width = 0, frame_height = 0;
    std::vector<std::uint64_t> offsets;
};

// Goes on after a short write or an interrupted call. A write of 0 bytes counts as a failure,
// since retrying it could loop forever.
Result<void, DecodeError> pwrite_all(int fd, const void* data, std::size_t n, std::uint64_t at) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
        const ssize_t put = ::pwrite(fd, p, n, static_cast<off_t>(at));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return fail(DecodeError::io(last_os_error()));
        p += put;
        n -= static_cast<std::size_t>(put);
        at += static_cast<std::uint64_t>(put);
    }
    return {};
}

Result<void, DecodeError> pread_all(int fd, void* data, std::size_t n, std::uint64_t at) {
    auto got = pread_full(fd, static_cast<std::uint8_t*>(data), n, at);
    if (!got)
        return fail(DecodeError::io(got.error()));
    // A short read means the file ends too early, and the caller must not get a buffer that is
    // only partly filled.
    if (*got != n)
        return fail(DecodeError::io(std::string("tiles: kept tiles cut short")));
    return {};
}

// The pack's header, trailer and index, checked against each other, the key and the file's size.
std::optional<Read> read_pack(int fd, const std::string& key) {
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // The header's length follows from the key asked for, so the stored key's length and bytes are
    // compared before the numbers behind it are used.
    const std::size_t head = sizeof kMagic + 4 + key.size() + kDims;
    // This comes before size - kTrailer below, which would wrap for a shorter file.
    if (size < head + kTrailer || key.size() >= kMaxKey)
        return std::nullopt;
    std::vector<std::uint8_t> h(head), t(kTrailer);
    if (!pread_all(fd, h.data(), h.size(), 0) || !pread_all(fd, t.data(), t.size(), size - kTrailer))
        return std::nullopt;
    if (std::memcmp(h.data(), kMagic, sizeof kMagic) != 0 || get32(h.data() + 8) != key.size() ||
        std::memcmp(h.data() + 12, key.data(), key.size()) != 0 || std::memcmp(t.data() + 16, kEnd, 8) != 0)
        return std::nullopt;
    const std::uint8_t* dims = h.data() + 12 + key.size();
    Grid g{get32(dims), get32(dims + 4), get32(dims + 8), get32(dims + 12), get32(dims + 16)};
    const std::uint32_t fw = get32(dims + 20), fh = get32(dims + 24);
    // The side is tested for zero before Grid::of divides by it. Columns and rows must be exactly
    // what the size and side give, as the index is laid out by them.
    if (fw == 0 || fh == 0 || g.width == 0 || g.height == 0 || g.side == 0 ||
        std::uint64_t{g.width} * g.height > kMaxPixels ||
        Grid::of(g.width, g.height, g.side).cols != g.cols ||
        Grid::of(g.width, g.height, g.side).rows != g.rows)
        return std::nullopt;
    const std::uint64_t count = std::uint64_t{g.cols} * g.rows;
    const std::uint64_t index_at = get64(t.data());
    // The index and trailer must fill the file exactly from index_at to its end: 6 tiles need 6 *
    // 8 + 24 = 72 bytes. This also ties the allocation below to the file's real size.
    if (index_at < head || index_at > size || size - index_at != count * 8 + kTrailer)
        return std::nullopt;
    std::vector<std::uint8_t> index(count * 8);
    if (!pread_all(fd, index.data(), index.size(), index_at))
        return std::nullopt;
    XXH3_state_t* state = XXH3_createState();
    // The sum covers the header, then the index, in the order Making::end hashes them. Tile bytes
    // are not part of it, so opening a pack reads no pixels.
    XXH3_64bits_reset(state);
    XXH3_64bits_update(state, h.data(), h.size());
    XXH3_64bits_update(state, index.data(), index.size());
    const std::uint64_t sum = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    if (sum != get64(t.data() + 8))
        return std::nullopt;
    std::vector<std::uint64_t> offsets(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        offsets[i] = get64(index.data() + i * 8);
        const auto col = static_cast<std::uint32_t>(i % g.cols), row = static_cast<std::uint32_t>(i / g.cols);
        // Each tile must lie wholly between the header and the index. The second test keeps the
        // subtraction in the third from wrapping.
        if (offsets[i] < head || offsets[i] > index_at || index_at - offsets[i] < g.tile_bytes(col, row))
            return std::nullopt;
    }
    return Read{g, fw, fh, std::move(offsets)};
}

} // namespace

// Divides rounding up, so a partly filled last column or row still counts: 1300 x 900 with side
// 512 gives 1811 / 512 = 3 columns and 1411 / 512 = 2 rows.
Grid Grid::of(std::uint32_t width, std::uint32_t height, std::uint32_t side) {
    return {width, height, side, (width + side - 1) / side, (height + side - 1) / side};
}

// The name is only a hash of the key, so two keys could share a file. That is why the header
// carries the whole key and read_pack compares it.
std::filesystem::path pack_file(const std::filesystem::path& dir, const std::string& key) {
    return dir / fmt::format("{:016x}.tiles", XXH3_64bits(key.data(), key.size()));
}

Pack::Pack(std::filesystem::path dir, std::string key, UniqueFd fd)
    : dir_(std::move(dir)), key_(std::move(key)), fd_(std::move(fd)) {}

// temp_ is still set only if the making neither renamed the file nor failed through finish, so a
// finished pack is never removed here.
Pack::~Pack() {
    if (!temp_.empty()) {
        std::error_code ec;
        std::filesystem::remove(temp_, ec);
    }
}

std::shared_ptr<Pack> Pack::open(const std::filesystem::path& dir, const std::string& key) {
    const auto file = pack_file(dir, key);
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return nullptr;
    auto read = read_pack(fd.get(), key);
    if (!read) {
        // Another file's, or damaged: it would only be found again.
        std::error_code ec;
        std::filesystem::remove(file, ec);
        return nullptr;
    }
    ::utimensat(AT_FDCWD, file.c_str(), nullptr, 0);
    // Nobody else holds the pack yet, so its fields are filled without the lock. Being complete
    // from the start, it never makes a reader wait.
    std::shared_ptr<Pack> pack(new Pack(dir, key, std::move(fd)));
    pack->grid_ = read->grid;
    pack->frame_width_ = read->frame_width;
    pack->frame_height_ = read->frame_height;
    pack->offsets_ = std::move(read->offsets);
    pack->complete_ = true;
    return pack;
}

// Only opens the temporary file; readers of the new pack wait until make has run far enough. The
// file lies in the same directory as its final name so that a plain rename can put it in place.
Result<std::shared_ptr<Pack>, DecodeError> Pack::create(const std::filesystem::path& dir, std::string key,
                                                        std::uint32_t frame_width,
                                                        std::uint32_t frame_height) {
    if (auto made = platform::ensure_private_dir(dir); !made)
        return fail(DecodeError::io(made.error()));
    std::string name = (dir / ".tiles-XXXXXX").string();
    // mkostemp writes the chosen name into the string and opens the file for reading and writing,
    // so rgb can read tiles through the same descriptor.
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd)
        return fail(DecodeError::io(last_os_error()));
    std::shared_ptr<Pack> pack(new Pack(dir, std::move(key), std::move(fd)));
    pack->temp_ = name;
    pack->frame_width_ = frame_width;
    pack->frame_height_ = frame_height;
    return pack;
}

// Waits until the making knows the picture's size, which is well before its tiles are ready. A
// failure takes precedence over a grid already set.
Result<Grid, DecodeError> Pack::grid() const {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return grid_ || failure_; });
    if (failure_)
        return fail(*failure_);
    return *grid_;
}

bool Pack::complete() const {
    std::lock_guard lock(mu_);
    return complete_;
}

// Waits for finish, so it returns success only once the pack has been renamed into place.
Result<void, DecodeError> Pack::done() const {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return complete_ || failure_; });
    if (failure_)
        return fail(*failure_);
    return {};
}

// Waits for this one tile, not the whole pack. An offset of 0 means not written yet, which no real
// tile can have because the header comes first in the file.
Result<std::vector<std::uint8_t>, DecodeError> Pack::rgb(std::uint32_t col, std::uint32_t row) const {
    std::uint64_t at = 0, bytes = 0;
    {
        std::unique_lock lock(mu_);
        // A tile outside the grid also ends the wait, as soon as the grid is known, since no write
        // would ever wake its reader.
        changed_.wait(lock, [&] {
            return failure_ ||
                   (grid_ && col < grid_->cols && row < grid_->rows &&
                    (offsets_[std::size_t{row} * grid_->cols + col] != 0 || complete_)) ||
                   (grid_ && (col >= grid_->cols || row >= grid_->rows));
        });
        if (failure_)
            return fail(*failure_);
        if (col >= grid_->cols || row >= grid_->rows)
            return fail(DecodeError::decode("tiles: no such tile"));
        at = offsets_[std::size_t{row} * grid_->cols + col];
        bytes = grid_->tile_bytes(col, row);
    }
    // Reached only when the pack is complete and the tile still has no offset.
    if (at == 0)
        return fail(DecodeError::decode("tiles: kept tile missing"));
    std::vector<std::uint8_t> out;
    try {
        out.resize(bytes);
    } catch (const std::bad_alloc&) {
        return fail(DecodeError::decode("tiles: out of memory"));
    }
    // Read without the lock, so a slow disk holds up neither the writer nor other readers.
    // Positioned reads share no file position with them.
    if (auto r = pread_all(fd_.get(), out.data(), out.size(), at); !r)
        return fail(r.error());
    return out;
}

// The grid and the zeroed offsets appear under one lock, so a reader that sees the grid can index
// the offsets.
void Pack::set_grid(const Grid& grid) {
    std::lock_guard lock(mu_);
    grid_ = grid;
    offsets_.assign(std::size_t{grid.cols} * grid.rows, 0);
    changed_.notify_all();
}

// Must be called only after the tile's bytes are written, because a waiting reader reads them as
// soon as it sees the offset.
void Pack::put(std::uint32_t index, std::uint64_t offset) {
    std::lock_guard lock(mu_);
    offsets_[index] = offset;
    changed_.notify_all();
}

// Called by make at the end of either outcome. Without it, readers waiting for a tile that never
// came would sleep forever.
void Pack::finish(std::optional<DecodeError> failure) {
    std::lock_guard lock(mu_);
    if (failure) {
        failure_ = std::move(failure);
        // Its readers want the failure only; the refused file stays refused without its rows. The
        // file stays open while the pack lives: a reader may be reading a tile written before.
        std::error_code ec;
        if (!temp_.empty())
            std::filesystem::remove(temp_, ec);
        temp_.clear();
    } else {
        complete_ = true;
    }
    changed_.notify_all();
}

// The rows of one making: stored bands of whole tiles gathered from the decode's bands, and
// written on a second thread while the next band is gathered.
struct Pack::Making {
    // Rows y to y + height as the decoder delivers them, before any turning, with the tiles cut
    // from them.
    struct StoredBand {
        std::uint32_t y = 0;
        std::uint32_t height = 0;
        std::vector<std::uint32_t> tiles; // indexes into the grid, row by row
    };

    explicit Making(Pack& pack) : pack(pack) {}
    // Joins the writer on every way out, including an error halfway; destroying a thread that is
    // still joinable would end the process.
    ~Making() { stop_writer(); }

    // Plans the tiles, writes the header, and starts the writer last, once everything it uses is
    // in place.
    Result<void, DecodeError> begin(const RowsLayout& l) {
        if (l.width == 0 || l.height == 0 || std::uint64_t{l.width} * l.height > kMaxPixels)
            return fail(DecodeError::decode(
                fmt::format("tiles: {}x{} is larger than {} pixels", l.width, l.height, kMaxPixels)));
        layout = l;
        // Orientations 5 to 8 swap the sides, and the grid is of the upright picture: 4000 x 3000
        // stored with orientation 6 becomes 3000 x 4000, or 6 columns by 8 rows.
        const bool turned = l.orientation >= 5 && l.orientation <= 8;
        grid = Grid::of(turned ? l.height : l.width, turned ? l.width : l.height, 512);
        // Each upright tile's stored rectangle; the tiles of one stored band of rows go together.
        for (std::uint32_t row = 0; row < grid.rows; ++row)
            for (std::uint32_t col = 0; col < grid.cols; ++col) {
                const region::Rect up{col * grid.side, row * grid.side, grid.tile_width(col),
                                      grid.tile_height(row)};
                const region::Rect s = region::stored_rect(up, l.width, l.height, l.orientation);
                auto it =
                    std::find_if(bands.begin(), bands.end(), [&](const StoredBand& b) { return b.y == s.y; });
                if (it == bands.end())
                    it = bands.insert(bands.end(), StoredBand{s.y, s.height, {}});
                // Row-by-row order makes a rectangle's position in rects equal to its tile index,
                // which write_band relies on.
                it->tiles.push_back(row * grid.cols + col);
                rects.push_back(s);
            }
        // The decoder's rows come top down, while tiles of a turned or flipped picture may have
        // met their bands in another order.
        std::sort(bands.begin(), bands.end(),
                  [](const StoredBand& a, const StoredBand& b) { return a.y < b.y; });
        header = header_of(pack.key_, grid, pack.frame_width_, pack.frame_height_);
        if (auto w = pwrite_all(pack.fd_.get(), header.data(), header.size(), 0); !w)
            return w;
        next = header.size();
        std::uint32_t tallest = 0;
        for (const auto& b : bands)
            tallest = std::max(tallest, b.height);
        try {
            // Sized for 4 bytes a pixel because the rows' layout is unknown until the first band
            // arrives. At width 4000 and 512 rows, each of the two takes 8,192,000 bytes.
            for (auto& buffer : buffers)
                buffer.resize(std::size_t{l.width} * 4 * tallest);
        } catch (const std::bad_alloc&) {
            return fail(DecodeError::decode("tiles: out of memory"));
        }
        // Must come before the writer starts, as put stores into the offsets sized here.
        pack.set_grid(grid);
        writer = std::thread([this] { write_loop(); });
        return {};
    }

    Result<void, DecodeError> add(const rows::Band& b) {
        // The rows are kept as they come: RGB from a decoder that holds it is only copied.
        if (cpp == 0)
            cpp = b.channels == 3 ? 3 : 4;
        if (b.channels != cpp)
            return fail(DecodeError::decode("tiles: rows of another layout"));
        const std::size_t row_bytes = std::size_t{layout.width} * cpp;
        // A decoder's band may end anywhere, even inside a tile, so rows are taken one at a time.
        // Each must directly follow the last, or the buffer would keep rows of an earlier band.
        for (std::uint32_t j = 0; j < b.count; ++j) {
            if (current >= bands.size() || b.y + j != filled_to)
                return fail(DecodeError::decode("tiles: rows out of order"));
            const StoredBand& band = bands[current];
            std::memcpy(buffers[side].data() + std::size_t{filled_to - band.y} * row_bytes,
                        b.pixels + std::size_t{j} * b.stride, row_bytes);
            if (++filled_to == band.y + band.height) {
                // hand returns only when the writer is done with the previous band, so the other
                // buffer is free to fill. Band 1 in buffer 1, for example, waits for band 0 to
                // leave buffer 0.
                if (auto handed = hand(current, side); !handed)
                    return handed;
                ++current;
                side ^= 1;
            }
        }
        return {};
    }

    // Waits for the writer, then writes the index and the trailer and keeps the pack.
    Result<void, DecodeError> end() {
        // Joining comes first: after it, next, failure and the offsets have their final values and
        // nothing else writes to the file.
        stop_writer();
        if (failure)
            return fail(*failure);
        // Also catches a decoder that reported success without delivering all rows.
        if (current != bands.size())
            return fail(DecodeError::decode("tiles: the picture ended early"));
        std::string tail;
        std::vector<std::uint64_t> offsets;
        {
            std::lock_guard lock(pack.mu_);
            offsets = pack.offsets_;
        }
        std::string index;
        for (std::uint64_t o : offsets)
            put64(index, o);
        XXH3_state_t* state = XXH3_createState();
        XXH3_64bits_reset(state);
        XXH3_64bits_update(state, header.data(), header.size());
        XXH3_64bits_update(state, index.data(), index.size());
        const std::uint64_t sum = XXH3_64bits_digest(state);
        XXH3_freeState(state);
        // next now stands just past the last tile, which is where the index goes. The order here
        // is the one read_pack expects.
        put64(tail, next);
        put64(tail, sum);
        tail.append(kEnd, sizeof kEnd);
        index += tail;
        if (auto w = pwrite_all(pack.fd_.get(), index.data(), index.size(), next); !w)
            return w;
        std::error_code ec;
        // The final name appears only after the index and trailer are written, so open does not
        // find a half-made pack. The descriptor stays valid across the rename, and so do reads in
        // progress.
        std::filesystem::rename(pack.temp_, pack_file(pack.dir_, pack.key_), ec);
        if (ec)
            return fail(DecodeError::io(ec));
        pack.temp_.clear();
        return {};
    }

private:
    // Queues a filled buffer, blocking while the writer still has one. An error from the writer
    // surfaces here and so stops the decode.
    Result<void, DecodeError> hand(std::size_t band, int buffer) {
        std::unique_lock lock(mu);
        moved.wait(lock, [&] { return !queued || failure; });
        if (failure)
            return fail(*failure);
        queued = std::pair{band, buffer};
        moved.notify_all();
        return {};
    }

    void stop_writer() {
        // Not joinable if begin failed before starting the thread or end has already joined it, so
        // a second call does nothing.
        if (!writer.joinable())
            return;
        {
            std::lock_guard lock(mu);
            stopping = true;
            moved.notify_all();
        }
        writer.join();
    }

    void write_loop() {
        for (;;) {
            std::pair<std::size_t, int> job;
            {
                std::unique_lock lock(mu);
                moved.wait(lock, [&] { return queued || stopping; });
                // A queued band is written even when stopping is set, so the last one handed over
                // is not lost.
                if (!queued)
                    return;
                job = *queued;
            }
            Result<void, DecodeError> written;
            // An exception leaving the thread would end the process, so it becomes an error for
            // the other side to pick up.
            try {
                written = write_band(bands[job.first], buffers[job.second]);
            } catch (const std::bad_alloc&) {
                written = fail(DecodeError::decode("tiles: out of memory"));
            }
            std::lock_guard lock(mu);
            // Cleared only now, not when the job was taken: while queued is set, its buffer
            // belongs to the writer.
            queued.reset();
            if (!written && !failure)
                failure = written.error();
            moved.notify_all();
        }
    }

    // Cuts each tile out of the gathered rows, turns it upright if needed, and appends it to the
    // file as packed RGB.
    Result<void, DecodeError> write_band(const StoredBand& band, const std::vector<std::uint8_t>& rows) {
        const std::size_t row_bytes = std::size_t{layout.width} * cpp;
        for (std::uint32_t t : band.tiles) {
            const region::Rect& s = rects[t];
            const std::uint32_t col = t % grid.cols, row = t / grid.cols;
            const std::uint32_t w = grid.tile_width(col), h = grid.tile_height(row);
            rgb.resize(std::size_t{w} * h * 3);
            // The tile's first byte within the buffer. A tile at x 512 starts 1536 bytes into its
            // row at 3 bytes a pixel, or 2048 at 4.
            const std::uint8_t* at =
                rows.data() + std::size_t{s.y - band.y} * row_bytes + std::size_t{s.x} * cpp;
            if (layout.orientation <= 1 && cpp == 3) {
                for (std::uint32_t y = 0; y < h; ++y)
                    std::memcpy(rgb.data() + std::size_t{y} * w * 3, at + std::size_t{y} * row_bytes,
                                std::size_t{w} * 3);
            } else if (layout.orientation <= 1) {
                for (std::uint32_t y = 0; y < h; ++y) {
                    const std::uint8_t* in = at + std::size_t{y} * row_bytes;
                    std::uint8_t* out = rgb.data() + std::size_t{y} * w * 3;
                    for (std::uint32_t x = 0; x < w; ++x, in += 4, out += 3) {
                        out[0] = in[0];
                        out[1] = in[1];
                        out[2] = in[2];
                    }
                }
            } else {
                // Turning works on RGBA, so the tile is widened first. Only three bytes a pixel
                // are copied over the 255 fill, which leaves alpha opaque for either layout.
                RgbaImage stored{s.width, s.height, {}};
                stored.pixels.assign(stored.byte_size(), 255);
                for (std::uint32_t y = 0; y < s.height; ++y) {
                    const std::uint8_t* in = at + std::size_t{y} * row_bytes;
                    std::uint8_t* out = stored.pixels.data() + std::size_t{y} * stored.row_bytes();
                    for (std::uint32_t x = 0; x < s.width; ++x, in += cpp, out += 4)
                        std::memcpy(out, in, 3);
                }
                const RgbaImage up = jpeg::apply_orientation(std::move(stored), layout.orientation);
                for (std::size_t i = 0, n = std::size_t{w} * h; i < n; ++i)
                    std::memcpy(rgb.data() + i * 3, up.pixels.data() + i * 4, 3);
            }
            if (auto put = pwrite_all(pack.fd_.get(), rgb.data(), rgb.size(), next); !put)
                return put;
            // Published after the write succeeded, and next moves on only then. A 512 x 512 tile
            // advances it by 786,432 bytes.
            pack.put(t, next);
            next += rgb.size();
        }
        return {};
    }

public:
    Pack& pack;
    RowsLayout layout;
    Grid grid;
    std::vector<StoredBand> bands;
    std::vector<region::Rect> rects; // by tile index
    std::string header;

private:
    std::uint64_t next = 0; // where the next tile goes; the writer's once it runs
    unsigned cpp = 0;       // bytes a pixel of the kept rows, from the first band
    std::size_t current = 0;
    // The next picture row expected, counted from the top of the picture and not of the band.
    std::uint32_t filled_to = 0;
    int side = 0;
    std::vector<std::uint8_t> buffers[2];
    std::vector<std::uint8_t> rgb;
    std::thread writer;
    std::mutex mu;
    std::condition_variable moved;
    // The band and buffer the writer has or is about to take; guarded by mu, like failure and
    // stopping.
    std::optional<std::pair<std::size_t, int>> queued;
    std::optional<DecodeError> failure;
    bool stopping = false;
};

// Runs the whole decode on the calling thread and returns when the pack is kept or has failed.
// Other threads may call grid and rgb meanwhile.
Result<void, DecodeError> Pack::make(const std::string& path, const DecodeBounds& bounds,
                                     std::size_t max_packs, std::uint64_t max_bytes,
                                     const std::atomic<bool>* stop) {
    Result<void, DecodeError> made;
    try {
        // Lives only inside the try block, so its writer has been joined before finish removes a
        // failed file.
        Making m(*this);
        made = picture_rows(
            path, bounds, [&](const RowsLayout& l) { return m.begin(l); },
            [&](const rows::Band& b) -> Result<void, DecodeError> {
                // Checked once per band, so a cancel takes effect when the next band arrives.
                if (stop && stop->load(std::memory_order_relaxed))
                    return fail(DecodeError::cancelled());
                return m.add(b);
            });
        if (made)
            made = m.end();
    } catch (const std::bad_alloc&) {
        made = fail(DecodeError::decode("tiles: out of memory"));
    } catch (const std::system_error& e) {
        made = fail(DecodeError::decode(fmt::format("tiles: {}", e.what())));
    }
    finish(made ? std::nullopt : std::optional<DecodeError>(made.error()));
    // Only a making that added a pack can push the directory over its limits.
    if (made)
        trim(dir_, max_packs, max_bytes);
    return made;
}

// Removes the oldest packs until both limits hold, but always leaves the newest one, even if it
// alone exceeds max_bytes. Opening a pack renews its time, so the oldest are those longest unused.
void trim(const std::filesystem::path& dir, std::size_t max_packs, std::uint64_t max_bytes) {
    std::error_code ec;
    const auto stale = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    struct Kept {
        std::filesystem::file_time_type time;
        std::uint64_t bytes;
        std::filesystem::path path;
    };
    std::vector<Kept> packs;
    std::uint64_t total = 0;
    for (auto it = std::filesystem::directory_iterator(dir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        // Separate from ec, so that a file vanishing during the listing is skipped instead of
        // ending the loop.
        std::error_code fec;
        const auto t = it->last_write_time(fec);
        if (fec)
            continue;
        const std::string name = it->path().filename().string();
        if (it->path().extension() == ".tiles" && !name.starts_with(".")) {
            const std::uint64_t bytes = it->file_size(fec);
            if (fec)
                continue;
            packs.push_back({t, bytes, it->path()});
            total += bytes;
        } else if (name.starts_with(".tiles-") && t < stale) {
            std::filesystem::remove(it->path(), fec);
        }
    }
    std::sort(packs.begin(), packs.end(), [](const Kept& a, const Kept& b) { return a.time < b.time; });
    // With 5 packs and room for 3, i = 0 and i = 1 are removed, and at i = 2 the 3 that remain
    // fit, unless their bytes are still over the limit.
    for (std::size_t i = 0; i + 1 < packs.size() && (packs.size() - i > max_packs || total > max_bytes);
         ++i) {
        std::filesystem::remove(packs[i].path, ec);
        total -= packs[i].bytes;
    }
}

} // namespace kesta::decode::kept
