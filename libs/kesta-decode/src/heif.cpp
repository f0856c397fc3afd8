// The meta structure of HEIF files, read from the file's bytes in memory: items, their locations,
// properties and references, and the HEVC tile grid a primary item may be.
#include "kesta/decode/heif.hpp"

#include <algorithm>
#include <array>

namespace kesta::decode::heif {
namespace {

// Past this many extents in one iloc the box is taken as malformed: extents whose fields are all
// 0 bytes wide take no room in the file, so the box size alone does not bound them.
constexpr std::size_t kMaxIlocExtents = 1'048'576;

// Big-endian fields of [pos, end), end never past the file; a field that does not fit fails the
// reader for good.
class FieldReader {
public:
    FieldReader(std::span<const std::uint8_t> file, std::uint64_t pos, std::uint64_t end)
        : file_(file), pos_(pos), end_(std::min<std::uint64_t>(end, file.size())) {}

    // Returns 0 once the reader has failed, so callers can read several fields and check ok()
    // once. A width of 0 yields 0 and consumes nothing, which parse_iloc relies on for absent
    // fields. Bytes 01 2C read as 300.
    std::uint64_t take(unsigned n) {
        // Testing pos_ > end_ first keeps the unsigned subtraction from wrapping when the start
        // lies beyond the range.
        if (!ok_ || pos_ > end_ || end_ - pos_ < n) {
            ok_ = false;
            return 0;
        }
        std::uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i)
            v = v << 8 | file_[pos_ + i];
        pos_ += n;
        return v;
    }
    void skip(unsigned n) {
        if (!ok_ || pos_ > end_ || end_ - pos_ < n)
            ok_ = false;
        else
            pos_ += n;
    }
    bool ok() const { return ok_; }

private:
    std::span<const std::uint8_t> file_;
    std::uint64_t pos_;
    std::uint64_t end_;
    bool ok_ = true;
};

// The bytes of [pos, pos + n) when they lie inside [0, limit) and the file.
std::optional<std::span<const std::uint8_t>> heif_slice(std::span<const std::uint8_t> file, std::uint64_t pos,
                                                        std::uint64_t n, std::uint64_t limit) {
    std::uint64_t end = 0;
    limit = std::min<std::uint64_t>(limit, file.size());
    // pos and n can come straight from the file, so a sum that wraps must not pass as a small end.
    if (__builtin_add_overflow(pos, n, &end) || end > limit)
        return std::nullopt;
    return file.subspan(static_cast<std::size_t>(pos), static_cast<std::size_t>(n));
}

// Includes the box header. Expects a box produced by boxes(), which has its bounds checked against
// this file.
std::span<const std::uint8_t> whole_box(std::span<const std::uint8_t> file, const BoxAt& b) {
    return file.subspan(static_cast<std::size_t>(b.start), static_cast<std::size_t>(b.end - b.start));
}

// Maps item ids to their four-character types. Entries that are malformed or of another version
// are skipped, and a repeated id keeps its last type.
std::optional<std::map<std::uint32_t, std::string>> parse_iinf(std::span<const std::uint8_t> file,
                                                               const BoxAt& iinf) {
    if (iinf.payload >= iinf.end)
        return std::nullopt;
    std::map<std::uint32_t, std::string> types;
    // Version and flags take 4 bytes and the entry count 2 or 4. The count is not read, because
    // the box bounds already end the walk.
    const std::uint64_t first = iinf.payload + (file[iinf.payload] == 0 ? 6 : 8);
    for (const BoxAt& infe : boxes(file, first, iinf.end)) {
        if (!infe.is("infe") || infe.payload >= infe.end)
            continue;
        const std::uint8_t version = file[infe.payload];
        if (version != 2 && version != 3)
            continue;
        FieldReader r(file, infe.payload + 4, infe.end);
        const auto id = static_cast<std::uint32_t>(r.take(version == 2 ? 2 : 4));
        r.skip(2); // protection index
        // The type follows version and flags (4), the id (2 or 4) and the protection index (2),
        // hence 8 or 10.
        const auto type = heif_slice(file, infe.payload + (version == 2 ? 8 : 10), 4, infe.end);
        if (r.ok() && type)
            types[id] = std::string(type->begin(), type->end());
    }
    return types;
}

// Fails as a whole on any truncated entry, so a returned table is complete.
std::optional<std::map<std::uint32_t, Loc>> parse_iloc(std::span<const std::uint8_t> file,
                                                       const BoxAt& iloc) {
    FieldReader r(file, iloc.payload, iloc.end);
    const auto version = r.take(1);
    r.skip(3);
    const auto sizes = r.take(1), more = r.take(1);
    if (!r.ok() || version > 2)
        return std::nullopt;
    // Two widths are packed per byte: 0x44 means 4-byte offsets and 4-byte lengths. index_size
    // escapes the check below because that field is only skipped, never gathered into a 64-bit
    // value.
    const unsigned offset_size = sizes >> 4, length_size = sizes & 15, base_size = more >> 4;
    const unsigned index_size = version == 0 ? 0 : more & 15;
    for (unsigned s : {offset_size, length_size, base_size})
        if (s != 0 && s != 4 && s != 8)
            return std::nullopt;
    const std::uint64_t count = r.take(version == 2 ? 4 : 2);
    if (!r.ok() || count > 65'536)
        return std::nullopt;
    std::map<std::uint32_t, Loc> out;
    std::size_t extents = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto id = static_cast<std::uint32_t>(r.take(version == 2 ? 4 : 2));
        Loc loc;
        if (version >= 1)
            loc.construction_method = static_cast<std::uint16_t>(r.take(2) & 15);
        r.skip(2); // data reference index
        loc.base_offset = r.take(base_size);
        const std::uint64_t n = r.take(2);
        // The total is checked before the extents are stored, so a false count cannot make the
        // vector grow. One item adds at most 65,535, so the sum cannot wrap before the cap stops
        // it.
        extents += n;
        if (!r.ok() || extents > kMaxIlocExtents)
            return std::nullopt;
        for (std::uint64_t e = 0; e < n; ++e) {
            r.skip(index_size);
            const std::uint64_t offset = r.take(offset_size);
            const std::uint64_t length = r.take(length_size);
            loc.extents.emplace_back(offset, length);
        }
        if (!r.ok())
            return std::nullopt;
        out[id] = std::move(loc);
    }
    return out;
}

// Association indices count from 1, so index 3 is element 2; 0 and indices past the list give
// nullptr. meta.properties must be set, which tile_grid and thumbnail_of check first.
const BoxAt* property(const HeifMeta& meta, std::uint16_t index) {
    if (index == 0 || index > meta.properties->size())
        return nullptr;
    return &(*meta.properties)[index - 1];
}

// The pointer leads into meta's own map and lasts only as long as that map is unchanged. nullptr
// means the id has no entry, which differs from an empty list.
const std::vector<std::uint16_t>* associations_of(const HeifMeta& meta, std::uint32_t id) {
    const auto it = meta.associations->find(id);
    return it == meta.associations->end() ? nullptr : &it->second;
}

// An auxiliary picture that is an alpha plane. Besides any type naming "alpha", the HEVC and AVC
// alpha types are URNs without that word; they decline too, or grids with alpha would lose it.
bool is_alpha_aux(std::span<const std::uint8_t> file, const BoxAt& auxc) {
    // The text starts after 4 bytes of version and flags.
    if (auxc.payload + 4 > auxc.end)
        return false;
    const auto text = file.subspan(static_cast<std::size_t>(auxc.payload + 4),
                                   static_cast<std::size_t>(auxc.end - auxc.payload - 4));
    const std::string_view s(reinterpret_cast<const char*>(text.data()), text.size());
    if (s.size() > 4 && s.find("alpha") != std::string_view::npos)
        return true;
    // Cuts the type at its terminating NUL, so data after it does not spoil the exact comparison;
    // without a NUL the whole text is used.
    const std::string_view type = s.substr(0, s.find('\0'));
    return type == "urn:mpeg:hevc:2015:auxid:1" || type == "urn:mpeg:avc:2015:auxid:1";
}

// The "auxl" reference runs from the auxiliary item to the picture it belongs to, so the primary
// is sought among the targets. Only the first auxC property of such an item is judged.
bool has_alpha_plane(std::span<const std::uint8_t> file, const HeifMeta& meta, std::uint32_t primary) {
    for (const ItemRef& ref : *meta.references) {
        if (ref.type != "auxl" || std::find(ref.to.begin(), ref.to.end(), primary) == ref.to.end())
            continue;
        const auto* list = associations_of(meta, ref.from);
        if (!list)
            continue;
        for (std::uint16_t index : *list)
            if (const BoxAt* p = property(meta, index); p && p->is("auxC")) {
                if (is_alpha_aux(file, *p))
                    return true;
                break;
            }
    }
    return false;
}

// The primary's colour box and orientation codes; false on a property that must decline.
bool read_grid_properties(std::span<const std::uint8_t> file, const HeifMeta& meta, std::uint32_t primary,
                          TileGrid& grid, std::optional<std::span<const std::uint8_t>>& colr) {
    const auto* list = associations_of(meta, primary);
    // A grid item without properties of its own is fine: no orientation steps, and the colour box
    // can still come from the tiles.
    if (!list)
        return true;
    for (std::uint16_t index : *list) {
        const BoxAt* p = property(meta, index);
        if (!p)
            return false;
        if (p->is("colr")) {
            colr = whole_box(file, *p);
        } else if (p->is("imir") || p->is("irot")) {
            if (p->payload >= p->end)
                return false;
            const std::uint8_t b = file[p->payload];
            if (p->is("imir")) {
                // Codes are appended in association order and must be applied in that order, since
                // mirroring and rotating do not commute.
                grid.orientation.push_back((b & 1) == 0 ? 2 : 4);
            } else {
                static constexpr std::array<std::uint16_t, 4> kByAngle = {0, 8, 3, 6};
                // The low two bits pick the quarter turn, so 1 gives code 8. Angle 0 maps to 0 and
                // adds no step.
                if (const std::uint16_t code = kByAngle[b & 3])
                    grid.orientation.push_back(code);
            }
        } else if (!is_known_property(p->type)) {
            // An unknown property may change how the picture has to look, so the grid is declined
            // rather than shown without it.
            return false;
        }
    }
    return true;
}

// The primary item's single extent: the ImageGrid description.
std::optional<std::span<const std::uint8_t>> grid_description(std::span<const std::uint8_t> file,
                                                              const HeifMeta& meta, std::uint32_t primary) {
    const auto it = meta.locations->find(primary);
    if (it == meta.locations->end() || it->second.extents.size() != 1)
        return std::nullopt;
    const Loc& loc = it->second;
    const auto [offset, length] = loc.extents[0];
    std::uint64_t pos = 0;
    if (__builtin_add_overflow(loc.base_offset, offset, &pos))
        return std::nullopt;
    // Method 1 counts from the start of the idat payload: offset 16 with a payload at 500 means
    // file position 516. The limit is the end of idat, so the description cannot run into a
    // neighbouring box.
    if (loc.construction_method == 1) {
        if (!meta.idat || __builtin_add_overflow(pos, meta.idat->first, &pos))
            return std::nullopt;
        return heif_slice(file, pos, length, meta.idat->second);
    }
    if (loc.construction_method == 0)
        return heif_slice(file, pos, length, file.size());
    return std::nullopt;
}

// Rows and columns are stored less one, so a byte of 7 means 8 and neither can be 0. The low flag
// bit selects 4-byte over 2-byte dimensions.
bool read_description(std::span<const std::uint8_t> d, TileGrid& grid) {
    if (d.size() < 4)
        return false;
    const bool wide = (d[1] & 1) != 0;
    grid.rows = d[2] + 1u;
    grid.columns = d[3] + 1u;
    // Positions here count from the start of the description, not of the file.
    FieldReader r(d, 4, d.size());
    grid.width = static_cast<std::uint32_t>(r.take(wide ? 4 : 2));
    grid.height = static_cast<std::uint32_t>(r.take(wide ? 4 : 2));
    return r.ok();
}

// The dimg tiles of the primary, all "hvc1" with the first tile's association list and a single
// extent in the file; the first tile's list is returned through `first`.
bool read_tiles(std::span<const std::uint8_t> file, const HeifMeta& meta, std::uint32_t primary,
                TileGrid& grid, const std::vector<std::uint16_t>*& first) {
    const auto ref = std::ranges::find_if(
        *meta.references, [&](const ItemRef& r) { return r.type == "dimg" && r.from == primary; });
    if (ref == meta.references->end() || ref->to.empty() || ref->to.size() > hevc::kMaxTiles)
        return false;
    // Safe to index because an empty target list was refused above.
    first = associations_of(meta, ref->to[0]);
    if (!first)
        return false;
    // Requiring the same association list for all tiles lets tile_grid read the properties once,
    // from the first. Lists are compared index by index, so equal properties in another order or
    // under other indices also decline.
    for (std::uint32_t id : ref->to) {
        const auto type = meta.item_types->find(id);
        const auto* list = associations_of(meta, id);
        const auto loc = meta.locations->find(id);
        if (type == meta.item_types->end() || type->second != "hvc1" || !list || *list != *first ||
            loc == meta.locations->end() || loc->second.construction_method != 0 ||
            loc->second.extents.size() != 1)
            return false;
        std::uint64_t pos = 0;
        if (__builtin_add_overflow(loc->second.base_offset, loc->second.extents[0].first, &pos))
            return false;
        const auto tile = heif_slice(file, pos, loc->second.extents[0].second, file.size());
        if (!tile)
            return false;
        // Tiles keep the order of the reference's targets. They are views, so the file's bytes
        // must outlive the grid.
        grid.tiles.push_back(*tile);
    }
    return true;
}

// The spans hold whole boxes, header included. The ispe size goes directly into the grid, so only
// its presence is noted here.
struct TileProperties {
    std::optional<std::span<const std::uint8_t>> colr, hvcc, pixi;
    bool has_ispe = false;
};

bool read_tile_properties(std::span<const std::uint8_t> file, const HeifMeta& meta,
                          const std::vector<std::uint16_t>& list, TileGrid& grid, TileProperties& out) {
    for (std::uint16_t index : list) {
        const BoxAt* p = property(meta, index);
        if (!p)
            return false;
        if (p->is("colr")) {
            out.colr = whole_box(file, *p);
        } else if (p->is("hvcC")) {
            out.hvcc = whole_box(file, *p);
        } else if (p->is("pixi")) {
            out.pixi = whole_box(file, *p);
        } else if (p->is("ispe")) {
            // Skips the 4 bytes of version and flags before width and height.
            FieldReader r(file, p->payload + 4, p->end);
            grid.tile_width = static_cast<std::uint32_t>(r.take(4));
            grid.tile_height = static_cast<std::uint32_t>(r.take(4));
            if (!r.ok())
                return false;
            out.has_ispe = true;
        } else if (!is_known_property(p->type)) {
            return false;
        }
    }
    // Tile size and decoder configuration are mandatory; colr and pixi may be absent.
    return out.has_ispe && out.hvcc;
}

// Finds the longest side among the items that are the source of a "thmb" reference, whichever item
// they point to: 160x120 and 320x240 give 320. found stays false when no such item has a readable
// ispe.
ThumbnailSide thumbnail_of(std::span<const std::uint8_t> file, const HeifMeta& meta) {
    ThumbnailSide out;
    if (!meta.associations || !meta.properties || !meta.references)
        return out;
    for (const ItemRef& ref : *meta.references) {
        if (ref.type != "thmb")
            continue;
        const auto* list = associations_of(meta, ref.from);
        if (!list)
            continue;
        for (std::uint16_t index : *list) {
            const BoxAt* p = property(meta, index);
            if (!p || !p->is("ispe"))
                continue;
            FieldReader r(file, p->payload + 4, p->end);
            const auto w = static_cast<std::uint32_t>(r.take(4));
            const auto h = static_cast<std::uint32_t>(r.take(4));
            if (r.ok()) {
                out.found = true;
                out.largest = std::max({out.largest, w, h});
            }
            // Only the first ispe of an item counts, readable or not.
            break;
        }
    }
    return out;
}

} // namespace

// Lists the sibling boxes in [begin, end) without descending into them. A malformed box ends the
// walk and the boxes before it are still returned, so callers cannot tell a damaged tail from a
// normal end.
std::vector<BoxAt> boxes(std::span<const std::uint8_t> file, std::uint64_t begin, std::uint64_t end) {
    std::vector<BoxAt> out;
    end = std::min<std::uint64_t>(end, file.size());
    std::uint64_t pos = begin;
    // An accepted box is at least 8 bytes long, so pos advances on each round and the loop ends
    // even without the cap.
    while (out.size() < kMaxBoxesPerLevel && pos < end) {
        FieldReader r(file, pos, end);
        std::uint64_t size = r.take(4);
        const std::uint64_t type_at = pos + 4;
        r.skip(4);
        std::uint64_t header = 8;
        // Size 1 means the real size follows the type as 8 bytes; size 0 means the box runs to the
        // end of the range. A plain size of 24 at position 100 gives payload 108 and end 124.
        if (size == 1) {
            size = r.take(8);
            header = 16;
        } else if (size == 0) {
            size = end - pos;
        }
        // Comparing with end - pos avoids the overflow that pos + size could have. size < header
        // catches a 64-bit size too small for its own 16-byte header. Other functions rely on the
        // resulting order start < payload <= end <= file size.
        if (!r.ok() || size < 8 || size < header || size > end - pos)
            break;
        out.push_back({pos, pos + header, pos + size,
                       std::string(file.begin() + static_cast<std::ptrdiff_t>(type_at),
                                   file.begin() + static_cast<std::ptrdiff_t>(type_at + 4))});
        pos += size;
    }
    return out;
}

// Maps item ids to property indices, in file order. Any truncated entry discards the whole table.
std::optional<Associations> parse_ipma(std::span<const std::uint8_t> file, std::uint64_t begin,
                                       std::uint64_t end) {
    FieldReader r(file, begin, end);
    const auto version = r.take(1);
    const auto flags = r.take(3);
    const std::uint64_t count = r.take(4);
    if (!r.ok() || count >= 65'537)
        return std::nullopt;
    const bool wide = (flags & 1) != 0;
    Associations out;
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto id = static_cast<std::uint32_t>(r.take(version == 0 ? 2 : 4));
        const std::uint64_t n = r.take(1);
        std::vector<std::uint16_t> list;
        // The top bit is the essential flag and not part of the index: 0x83 means index 3, and in
        // the wide form 0x8102 means 258.
        for (std::uint64_t k = 0; k < n; ++k)
            list.push_back(static_cast<std::uint16_t>(wide ? r.take(2) & 0x7FFF : r.take(1) & 0x7F));
        // n is a single byte, so a truncated list gathers at most 255 zeros before it is dropped
        // here.
        if (!r.ok())
            return std::nullopt;
        out.try_emplace(id, std::move(list)); // the first entry of an id wins
    }
    return out;
}

std::optional<std::vector<ItemRef>> parse_iref(std::span<const std::uint8_t> file, std::uint64_t begin,
                                               std::uint64_t end) {
    if (begin >= end || begin >= file.size())
        return std::nullopt;
    // The box version sets the width of both source and target ids; the count between them is 2
    // bytes either way.
    const unsigned width = file[begin] == 0 ? 2 : 4;
    std::vector<ItemRef> out;
    for (const BoxAt& b : boxes(file, begin + 4, end)) {
        FieldReader r(file, b.payload, b.end);
        ItemRef ref;
        ref.type = b.type;
        ref.from = static_cast<std::uint32_t>(r.take(width));
        const std::uint64_t n = r.take(2);
        // Stops at the first failed read, as n can claim up to 65,535 targets that are not there.
        for (std::uint64_t k = 0; k < n && r.ok(); ++k)
            ref.to.push_back(static_cast<std::uint32_t>(r.take(width)));
        if (!r.ok())
            return std::nullopt;
        out.push_back(std::move(ref));
    }
    return out;
}

// Fails only when there is no meta box. A part that is missing or malformed leaves its own field
// empty, so callers must check the fields they use.
std::optional<HeifMeta> parse_meta(std::span<const std::uint8_t> file) {
    // The bytes may be just the head of a file: a top-level box that runs past them ends the walk,
    // so meta is found if it lies complete before that point.
    const auto top = boxes(file, 0, file.size());
    const auto meta_box = std::ranges::find_if(top, [](const BoxAt& b) { return b.is("meta"); });
    if (meta_box == top.end())
        return std::nullopt;
    HeifMeta m;
    bool ipma_seen = false;
    // meta carries 4 bytes of version and flags ahead of its child boxes.
    for (const BoxAt& b : boxes(file, meta_box->payload + 4, meta_box->end)) {
        if (b.is("pitm")) {
            // A later pitm replaces an earlier one even when it cannot be read.
            m.primary.reset();
            if (b.payload < b.end) {
                FieldReader r(file, b.payload + 4, file.size());
                const auto id = r.take(file[b.payload] == 0 ? 2 : 4);
                if (r.ok())
                    m.primary = static_cast<std::uint32_t>(id);
            }
        } else if (b.is("iinf")) {
            m.item_types = parse_iinf(file, b);
        } else if (b.is("iloc")) {
            m.locations = parse_iloc(file, b);
        } else if (b.is("iprp")) {
            for (const BoxAt& c : boxes(file, b.payload, b.end)) {
                // The first ipma counts even if parsing it fails; a later one does not stand in
                // for it. For ipco the last box wins.
                if (c.is("ipma") && !ipma_seen) {
                    ipma_seen = true;
                    m.associations = parse_ipma(file, c.payload, c.end);
                } else if (c.is("ipco")) {
                    m.properties = boxes(file, c.payload, c.end);
                }
            }
        } else if (b.is("iref")) {
            m.references = parse_iref(file, b.payload, b.end);
        } else if (b.is("idat")) {
            // Kept as absolute file positions, which grid_description adds offsets to and uses as
            // its limit.
            m.idat = std::pair{b.payload, b.end};
        }
    }
    return m;
}

// Works as an allowlist for the grid route: the property readers decline on other types. "clap" is
// absent, for example, so a grid with a crop is declined. Add a type only if the route handles it
// or may ignore it.
bool is_known_property(std::string_view type) {
    static constexpr std::array<std::string_view, 13> kKnown = {"amve", "cclv", "clli", "colr", "hvcC",
                                                                "imir", "irot", "ispe", "lsel", "mdcv",
                                                                "pasp", "pixi", "rloc"};
    return std::ranges::find(kKnown, type) != kKnown.end();
}

// Returns a grid only if everything about it is understood; one doubt gives nullopt. The first
// check matters to the helpers below, which dereference these optionals without testing them. The
// result holds views into file.
std::optional<TileGrid> tile_grid(std::span<const std::uint8_t> file, const HeifMeta& meta) {
    if (!meta.primary || !meta.item_types || !meta.locations || !meta.references || !meta.properties ||
        !meta.associations)
        return std::nullopt;
    const std::uint32_t primary = *meta.primary;
    const auto type = meta.item_types->find(primary);
    if (type == meta.item_types->end() || type->second != "grid")
        return std::nullopt;
    if (has_alpha_plane(file, meta, primary))
        return std::nullopt;
    TileGrid grid;
    std::optional<std::span<const std::uint8_t>> grid_colr;
    if (!read_grid_properties(file, meta, primary, grid, grid_colr))
        return std::nullopt;
    const auto description = grid_description(file, meta, primary);
    if (!description || !read_description(*description, grid))
        return std::nullopt;
    const std::vector<std::uint16_t>* first = nullptr;
    if (!read_tiles(file, meta, primary, grid, first))
        return std::nullopt;
    TileProperties tile;
    // Has to follow read_tiles, which sets first and has verified that the list holds for all
    // tiles.
    if (!read_tile_properties(file, meta, *first, grid, tile))
        return std::nullopt;
    // Set whenever read_tile_properties returns true.
    grid.hvcc = *tile.hvcc;
    // The tiles' own colour box takes precedence over the one on the grid item.
    grid.colr = tile.colr ? tile.colr : grid_colr;
    grid.pixi = tile.pixi;
    // Comes last because it judges the completed grid.
    if (!hevc::grid_is_sane(grid))
        return std::nullopt;
    return grid;
}

// Without a meta box the result is the same as for a file without thumbnails.
ThumbnailSide largest_thumbnail(std::span<const std::uint8_t> file) {
    const auto meta = parse_meta(file);
    return meta ? thumbnail_of(file, *meta) : ThumbnailSide{};
}

} // namespace kesta::decode::heif
