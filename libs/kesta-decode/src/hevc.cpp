/*
 * Wraps raw HEVC data and its decoder configuration into a HEIC file in memory, so that an
 * ordinary HEIC reader can open it. Small helpers append big-endian fields to a byte vector,
 * put_box and put_full_box frame them, and meta_single or meta_grid assembles the index that
 * describes the data. The wrap functions join ftyp, meta and mdat in that order. Since meta holds
 * absolute file offsets into mdat, they build it twice, and both builds must have the same length.
 */
#include "kesta/decode/hevc.hpp"

#include <cassert>

namespace kesta::decode::hevc {
namespace {

// Keeps the low 8 bits and drops the rest, which lets u16 and u32 pass shifted values without
// masking them. u16 of 0x1234 thus appends 0x12, then 0x34, the big-endian order that the box
// format uses.
void u8(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
}
void u16(Bytes& b, std::uint32_t v) {
    u8(b, v >> 8);
    u8(b, v);
}
void u32(Bytes& b, std::uint32_t v) {
    u16(b, v >> 16);
    u16(b, v);
}
void fourcc(Bytes& b, std::string_view t) {
    b.insert(b.end(), t.begin(), t.end());
}
void append(Bytes& b, std::span<const std::uint8_t> more) {
    b.insert(b.end(), more.begin(), more.end());
}

// The payload is 16 bytes: major brand, minor version 0 and two compatible brands. With the 8-byte
// box header that makes 24 bytes ahead of meta.
Bytes ftyp() {
    Bytes p;
    fourcc(p, "heic");
    u32(p, 0);
    fourcc(p, "mif1");
    fourcc(p, "heic");
    return put_box("ftyp", p);
}

Bytes hdlr() {
    Bytes p;
    u32(p, 0); // pre_defined
    fourcc(p, "pict");
    p.insert(p.end(), 12, 0); // reserved
    u8(p, 0);                 // empty name
    return put_full_box("hdlr", 0, p);
}

// Version 0 of pitm stores a 16-bit item id, so the id must not exceed 65535.
Bytes pitm(std::uint32_t id) {
    Bytes p;
    u16(p, id);
    return put_full_box("pitm", 0, p);
}

// A full box whose flags vary (infe of the grid file).
Bytes full_box_flags(std::string_view type, std::uint8_t version, std::uint32_t flags, const Bytes& payload) {
    Bytes p;
    // One version byte and 24 bits of flags precede the payload; u8 takes bits 16 to 23 and u16
    // the lower 16.
    u8(p, version);
    u8(p, flags >> 16);
    u16(p, flags);
    append(p, payload);
    return put_box(type, p);
}

// The property container and the association bytes of the optional boxes (numbered from `first`).
struct Properties {
    Bytes ipco;
    Bytes optional_assoc;
};

// Readers number properties by their position in ipco, starting at 1. hvcc is 1, the ispe boxes
// follow from 2, then colr and pixi. The callers write 1, 2 and 3 as literals, so a change of
// order here must be matched in their ipma entries. hvcc, colr and pixi are copied as they come
// and need their own box headers.
Properties properties(std::span<const std::uint8_t> hvcc, std::span<const Bytes> ispes, BoxBytes colr,
                      BoxBytes pixi) {
    Properties out;
    Bytes body;
    append(body, hvcc);
    for (const Bytes& i : ispes)
        append(body, i);
    // First number after the ispe boxes: 3 with one ispe, 4 with two.
    std::uint8_t next = static_cast<std::uint8_t>(2 + ispes.size());
    // An absent box takes no number. With one ispe and no colr, pixi becomes 3; with both present
    // colr is 3 and pixi 4.
    for (const BoxBytes& opt : {colr, pixi}) {
        if (!opt)
            continue;
        append(body, *opt);
        // The top bit of an association byte marks a property as essential. These small numbers
        // leave it clear, so a reader may ignore colr or pixi.
        out.optional_assoc.push_back(next++);
    }
    out.ipco = put_box("ipco", body);
    return out;
}

Bytes mdat_header(std::uint64_t length) {
    Bytes b;
    u32(b, static_cast<std::uint32_t>(length + 8));
    fourcc(b, "mdat");
    return b;
}

} // namespace

// The size field counts its own 4 bytes and the 4 type bytes, hence the 8 added to the payload.
// The type must be four characters long, or the header no longer matches that count.
Bytes put_box(std::string_view type, std::span<const std::uint8_t> payload) {
    assert(payload.size() + 8 <= UINT32_MAX);
    Bytes b;
    b.reserve(payload.size() + 8);
    u32(b, static_cast<std::uint32_t>(payload.size() + 8));
    fourcc(b, type);
    append(b, payload);
    return b;
}

Bytes put_full_box(std::string_view type, std::uint8_t version, std::span<const std::uint8_t> payload) {
    return full_box_flags(type, version, 0, Bytes(payload.begin(), payload.end()));
}

Bytes ispe_box(std::uint32_t width, std::uint32_t height) {
    Bytes p;
    u32(p, width);
    u32(p, height);
    return put_full_box("ispe", 0, p);
}

// Describes one coded picture with item id 1, whose data is a single extent of data_length bytes
// at first_offset. hvcc becomes property 1 and the size box property 2.
Bytes meta_single(std::span<const std::uint8_t> hvcc, BoxBytes colr, BoxBytes pixi, std::uint32_t data_length,
                  std::uint32_t width, std::uint32_t height, std::uint32_t first_offset) {
    Bytes iloc;
    u8(iloc, 0x44); // offset and length sizes 4
    u8(iloc, 0x00); // base offset size 0
    // Item count; version 0 of iloc uses 16-bit counts and ids.
    u16(iloc, 1);
    u16(iloc, 1); // item id
    u16(iloc, 0); // data reference index
    u16(iloc, 1); // extent count
    u32(iloc, first_offset);
    u32(iloc, data_length);

    Bytes infe;
    u16(infe, 1);
    // Protection index 0 means the item is not protected. The zero byte after the item type ends
    // an empty name.
    u16(infe, 0);
    fourcc(infe, "hvc1");
    u8(infe, 0);
    Bytes iinf;
    u16(iinf, 1);
    append(iinf, put_full_box("infe", 2, infe));

    const Bytes ispe[] = {ispe_box(width, height)};
    const Properties props = properties(hvcc, ispe, colr, pixi);
    Bytes ipma;
    u32(ipma, 1);
    u16(ipma, 1);
    // The count must equal the number of association bytes that follow: the two fixed ones plus
    // one for each optional box present.
    u8(ipma, static_cast<std::uint32_t>(2 + props.optional_assoc.size()));
    // 0x81 is the essential bit 0x80 plus property 1: a decoder can't do without the
    // configuration. 0x02 is the size box, not marked essential.
    u8(ipma, 0x81);
    u8(ipma, 0x02);
    append(ipma, props.optional_assoc);
    Bytes iprp = props.ipco;
    append(iprp, put_full_box("ipma", 0, ipma));

    Bytes body = hdlr();
    append(body, pitm(1));
    append(body, put_full_box("iloc", 0, iloc));
    append(body, put_full_box("iinf", 0, iinf));
    append(body, put_box("iprp", iprp));
    return put_full_box("meta", 0, body);
}

Bytes meta_grid(std::span<const std::uint8_t> hvcc, BoxBytes colr, BoxBytes pixi,
                std::span<const std::span<const std::uint8_t>> tiles, std::uint32_t tile_width,
                std::uint32_t tile_height, std::uint32_t rows, std::uint32_t columns, std::uint32_t width,
                std::uint32_t height, std::uint32_t first_offset) {
    // The grid record stores rows - 1 and columns - 1 in one byte each, so 256 is the largest side
    // and 0 can't be expressed.
    assert(rows >= 1 && rows <= 256 && columns >= 1 && columns <= 256);
    const auto n = static_cast<std::uint32_t>(tiles.size());
    // Tiles take the ids 1 to n and the grid comes after them; with 6 tiles the grid is item 7.
    const std::uint32_t grid_id = n + 1;

    Bytes iloc;
    u8(iloc, 0x44);
    u8(iloc, 0x00);
    // Version 2 of iloc has 32-bit counts and ids and a construction method for each item, which
    // the grid item needs.
    u32(iloc, n + 1);
    // Tiles lie back to back in mdat, so each offset is the previous one plus that tile's size.
    // From 500, tiles of 100 and 40 bytes get offsets 500 and 600. wrap_heic_grid must append them
    // in this same order.
    std::uint64_t offset = first_offset;
    for (std::uint32_t i = 0; i < n; ++i) {
        assert(offset + tiles[i].size() <= UINT32_MAX);
        u32(iloc, i + 1);
        u16(iloc, 0); // construction method: file offset
        u16(iloc, 0);
        u16(iloc, 1);
        u32(iloc, static_cast<std::uint32_t>(offset));
        u32(iloc, static_cast<std::uint32_t>(tiles[i].size()));
        offset += tiles[i].size();
    }
    u32(iloc, grid_id);
    u16(iloc, 1); // construction method: idat
    u16(iloc, 0);
    u16(iloc, 1);
    u32(iloc, 0);
    // Length of the grid record built below: four single bytes and two 32-bit sizes. It must
    // change together with that record.
    u32(iloc, 12);

    Bytes iinf;
    u32(iinf, n + 1);
    for (std::uint32_t id = 1; id <= n + 1; ++id) {
        Bytes infe;
        u32(infe, id);
        u16(infe, 0);
        fourcc(infe, id <= n ? "hvc1" : "grid");
        u8(infe, 0);
        // Flag 1 hides an item, so a reader shows the assembled grid and not its tiles. Version 3
        // of infe carries the 32-bit id.
        append(iinf, full_box_flags("infe", 3, id <= n ? 1 : 0, infe));
    }

    // Lists the tiles that the grid is made from. Their order here decides where each one lands:
    // left to right, then top to bottom.
    Bytes dimg;
    u32(dimg, grid_id);
    u16(dimg, n);
    for (std::uint32_t id = 1; id <= n; ++id)
        u32(dimg, id);
    const Bytes iref = put_full_box("iref", 1, put_box("dimg", dimg));

    // The tile size becomes property 2 and the full picture size property 3, the numbers used in
    // the associations below.
    const Bytes ispes[] = {ispe_box(tile_width, tile_height), ispe_box(width, height)};
    const Properties props = properties(hvcc, ispes, colr, pixi);
    Bytes ipma;
    u32(ipma, n + 1);
    for (std::uint32_t id = 1; id <= n; ++id) {
        u32(ipma, id);
        u8(ipma, static_cast<std::uint32_t>(2 + props.optional_assoc.size()));
        u8(ipma, 0x81);
        u8(ipma, 0x02);
        append(ipma, props.optional_assoc);
    }
    u32(ipma, grid_id);
    // The grid item has no coded data of its own and so no configuration property, which makes its
    // fixed count 1 and not 2.
    u8(ipma, static_cast<std::uint32_t>(1 + props.optional_assoc.size()));
    u8(ipma, 0x03);
    append(ipma, props.optional_assoc);
    Bytes iprp = props.ipco;
    append(iprp, put_full_box("ipma", 1, ipma));

    Bytes grid;
    u8(grid, 0); // version
    u8(grid, 1); // flags: 32-bit output size
    u8(grid, rows - 1);
    u8(grid, columns - 1);
    u32(grid, width);
    u32(grid, height);

    Bytes body = hdlr();
    append(body, pitm(grid_id));
    append(body, put_full_box("iloc", 2, iloc));
    append(body, put_full_box("iinf", 1, iinf));
    append(body, iref);
    append(body, put_box("iprp", iprp));
    append(body, put_box("idat", grid));
    return put_full_box("meta", 0, body);
}

Bytes wrap_heic(std::span<const std::uint8_t> hvcc, BoxBytes colr, BoxBytes pixi,
                std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height) {
    const Bytes head = ftyp();
    const auto len = static_cast<std::uint32_t>(data.size());
    // Offsets do not change the meta box's length: one pass learns it, the second fills it in.
    const std::size_t meta_len = meta_single(hvcc, colr, pixi, len, width, height, 0).size();
    // The data starts after ftyp, meta and the 8-byte mdat header. With 24 bytes of ftyp and a
    // meta box of 300 that is 332.
    const auto first = static_cast<std::uint32_t>(head.size() + meta_len + 8);
    Bytes out = head;
    append(out, meta_single(hvcc, colr, pixi, len, width, height, first));
    append(out, mdat_header(data.size()));
    append(out, data);
    return out;
}

Bytes wrap_heic_grid(std::span<const std::uint8_t> hvcc, BoxBytes colr, BoxBytes pixi,
                     std::span<const std::span<const std::uint8_t>> tiles, std::uint32_t tile_width,
                     std::uint32_t tile_height, std::uint32_t rows, std::uint32_t columns,
                     std::uint32_t width, std::uint32_t height) {
    const Bytes head = ftyp();
    const std::size_t meta_len =
        meta_grid(hvcc, colr, pixi, tiles, tile_width, tile_height, rows, columns, width, height, 0).size();
    const auto first = static_cast<std::uint32_t>(head.size() + meta_len + 8);
    std::uint64_t total = 0;
    for (const auto& t : tiles)
        total += t.size();
    Bytes out;
    // Exact final size, so the appends below don't reallocate a large buffer.
    out.reserve(head.size() + meta_len + 8 + total);
    append(out, head);
    append(out,
           meta_grid(hvcc, colr, pixi, tiles, tile_width, tile_height, rows, columns, width, height, first));
    append(out, mdat_header(total));
    for (const auto& t : tiles)
        append(out, t);
    return out;
}

} // namespace kesta::decode::hevc
