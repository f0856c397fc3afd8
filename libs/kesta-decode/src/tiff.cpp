/*
 * Reads TIFF structures straight from a Source, without loading the file. Header::parse settles
 * the byte order and the base that offsets count from, Ifd::read finds a directory through it, and
 * the entries then fetch their values on demand. Header, Ifd and Entry carry a plain pointer to
 * the Source, which must outlive them. Offsets come from the file, so sums are checked for
 * overflow and ranges against the file length, and a bad value gives nullopt.
 */
#include "kesta/decode/tiff.hpp"

#include "kesta/base/utf8.hpp"

#include <bit>
#include <cstring>

namespace kesta::decode::tiff {

// The bytes 2A 00 give 42 when little-endian and 0x2A00 when big-endian.
std::optional<std::uint16_t> read_u16(const Source& src, std::uint64_t offset, bool le) {
    auto b = src.bytes_at<2>(offset);
    if (!b)
        return std::nullopt;
    return le ? static_cast<std::uint16_t>((*b)[0] | (*b)[1] << 8)
              : static_cast<std::uint16_t>((*b)[0] << 8 | (*b)[1]);
}

std::optional<std::uint32_t> read_u32(const Source& src, std::uint64_t offset, bool le) {
    auto b = src.bytes_at<4>(offset);
    if (!b)
        return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        // The most significant byte has to be shifted in first, so little-endian data is walked
        // backwards: 01 02 00 00 is taken as 00, 00, 02, 01 and gives 513.
        int idx = le ? 3 - i : i;
        v = v << 8 | (*b)[idx];
    }
    return v;
}

namespace {

std::optional<std::uint64_t> read_u64(const Source& src, std::uint64_t offset, bool le) {
    auto b = src.bytes_at<8>(offset);
    if (!b)
        return std::nullopt;
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        int idx = le ? 7 - i : i;
        v = v << 8 | (*b)[idx];
    }
    return v;
}

} // namespace

// Bytes per element of a TIFF field type. Zero marks an unknown type, for which data_range gives
// nothing, while a strict directory read lets the entry pass.
unsigned type_size(std::uint16_t type) {
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
        return 1;
    case 3:
    case 8:
        return 2;
    case 4:
    case 9:
    case 11:
    case 13:
        return 4;
    case 5:
    case 10:
    case 12:
        return 8;
    default:
        return 0;
    }
}

std::optional<Header> Header::parse(const Source& source, std::uint64_t offset) {
    auto order = source.bytes_at<2>(offset);
    if (!order || (*order)[0] != (*order)[1] || ((*order)[0] != 'I' && (*order)[0] != 'M'))
        return std::nullopt;
    bool le = (*order)[0] == 'I';
    // The header takes eight bytes; this keeps the sums below from wrapping.
    if (offset > UINT64_MAX - 8)
        return std::nullopt;
    auto magic = read_u16(source, offset + 2, le);
    if (!magic || (*magic != 42 && *magic != 0x55 && *magic != 0x4F52 && *magic != 0x5352))
        return std::nullopt;
    auto first = read_u32(source, offset + 4, le);
    if (!first)
        return std::nullopt;
    // The first directory's offset is stored unchecked: a zero or an offset past the end is
    // refused when the directory is read.
    return Header{&source, offset, le, *first};
}

namespace {

// Strict: an empty IFD is allowed, the next-IFD offset must be there and every entry of a known
// type must hold its whole value inside the file.
std::optional<Ifd> read_ifd(const Header& header, std::uint64_t offset, bool strict) {
    const Source& src = *header.source;
    // Offset zero stands for "no directory", as at the end of a chain.
    if (offset == 0 || header.base > UINT64_MAX - offset)
        return std::nullopt;
    // Offsets in the file count from the TIFF header, which may itself lie inside another file;
    // position is absolute.
    std::uint64_t position = header.base + offset;
    if (position >= src.file_len())
        return std::nullopt;
    auto count = read_u16(src, position, header.little_endian);
    if (!count || *count < (strict ? 0 : 1) || *count > Ifd::kMaxEntries)
        return std::nullopt;
    // position < file_len, so none of these sums can overflow.
    std::uint64_t end = position + 2 + 12ull * *count;
    if (end > src.file_len())
        return std::nullopt;
    // A lenient read takes a missing next offset as the end of the chain, so a directory that
    // stops exactly at the end of the file is still read.
    auto next = read_u32(src, end, header.little_endian);
    if (strict && !next)
        return std::nullopt;
    Ifd ifd;
    ifd.position = position;
    ifd.entries_start = position + 2;
    ifd.count = *count;
    ifd.source = &src;
    ifd.base = header.base;
    ifd.little_endian = header.little_endian;
    ifd.next = next.value_or(0);
    for (std::uint32_t i = 0; strict && i < ifd.count; ++i) {
        auto e = ifd.entry(i);
        if (!e || (type_size(e->type) != 0 && !e->data_range()))
            return std::nullopt;
    }
    return ifd;
}

} // namespace

std::optional<Ifd> Ifd::read(const Header& header, std::uint64_t offset) {
    return read_ifd(header, offset, false);
}

std::optional<Ifd> Ifd::read_strict(const Header& header, std::uint64_t offset) {
    return read_ifd(header, offset, true);
}

// An entry is 12 bytes: tag at 0, type at 2, count at 4 and the value field at 8. Entry 2 thus
// starts 24 bytes after entries_start.
std::optional<Entry> Ifd::entry(std::uint32_t index) const {
    if (index >= count)
        return std::nullopt;
    std::uint64_t pos = entries_start + 12ull * index;
    auto tag = read_u16(*source, pos, little_endian);
    auto type = read_u16(*source, pos + 2, little_endian);
    auto n = read_u32(*source, pos + 4, little_endian);
    if (!tag || !type || !n)
        return std::nullopt;
    return Entry{pos, source, base, little_endian, *n, *tag, *type};
}

// Scans from the start without relying on sorted tags; of duplicates, the first readable one wins.
std::optional<Entry> Ifd::get(std::uint16_t tag) const {
    for (std::uint32_t i = 0; i < count; ++i) {
        auto e = entry(i);
        if (e && e->tag == tag)
            return e;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> Ifd::uint(std::uint16_t tag) const {
    auto e = get(tag);
    return e ? e->uint(0) : std::nullopt;
}

std::optional<std::string> Ifd::ascii(std::uint16_t tag) const {
    auto e = get(tag);
    return e ? e->ascii() : std::nullopt;
}

// Gives the absolute start and the byte length of the value, checked to lie inside the file. Two
// 16-bit values take 4 bytes and sit in the entry itself; three take 6, so the field holds their
// offset from base instead.
std::optional<std::pair<std::uint64_t, std::uint64_t>> Entry::data_range() const {
    unsigned size = type_size(type);
    if (size == 0)
        return std::nullopt;
    std::uint64_t length = std::uint64_t{size} * count; // at most 8 × 2^32: no overflow
    std::uint64_t start;
    if (length <= 4) {
        start = position + 8;
    } else {
        auto off = read_u32(*source, position + 8, little_endian);
        if (!off || base > UINT64_MAX - *off)
            return std::nullopt;
        start = base + *off;
        if (start >= source->file_len())
            return std::nullopt;
    }
    // The first test must come before the sum, which could otherwise wrap and look as if it were
    // inside the file.
    if (start > UINT64_MAX - length || start + length > source->file_len())
        return std::nullopt;
    return std::pair{start, length};
}

std::optional<std::uint32_t> Entry::uint(std::uint32_t index) const {
    if (index >= count)
        return std::nullopt;
    // Only unsigned integers and raw bytes are taken, so a negative value cannot turn up as a huge
    // positive one.
    if (type != 1 && type != 7 && type != 3 && type != 4 && type != 13)
        return std::nullopt;
    auto range = data_range();
    if (!range)
        return std::nullopt;
    std::uint64_t at = range->first + std::uint64_t{type_size(type)} * index;
    switch (type) {
    case 1:
    case 7: {
        auto b = source->bytes_at<1>(at);
        return b ? std::optional<std::uint32_t>((*b)[0]) : std::nullopt;
    }
    case 3: {
        auto v = read_u16(*source, at, little_endian);
        return v ? std::optional<std::uint32_t>(*v) : std::nullopt;
    }
    // Only the 4-byte types 4 and 13 get this far.
    default:
        return read_u32(*source, at, little_endian);
    }
}

// Unsigned integers and rationals are handed to uint and rational, which do their own index and
// range checks. The types that break out of the first switch share the checks between the two
// switches.
std::optional<double> Entry::f64(std::uint32_t index) const {
    switch (type) {
    case 1:
    case 3:
    case 4:
    case 7:
    case 13: {
        auto v = uint(index);
        return v ? std::optional<double>(*v) : std::nullopt;
    }
    case 5:
    case 10: {
        auto r = rational(index);
        // A zero denominator gives no value here, though rational itself returns such a pair.
        if (!r || r->second == 0)
            return std::nullopt;
        return static_cast<double>(r->first) / static_cast<double>(r->second);
    }
    case 8:
    case 9:
    case 11:
    case 12:
        break;
    default:
        return std::nullopt;
    }
    if (index >= count)
        return std::nullopt;
    auto range = data_range();
    if (!range)
        return std::nullopt;
    std::uint64_t at = range->first + std::uint64_t{type_size(type)} * index;
    switch (type) {
    case 8: {
        auto v = read_u16(*source, at, little_endian);
        // The cast restores the sign: 0xFFFE becomes -2, not 65534.
        return v ? std::optional<double>(static_cast<std::int16_t>(*v)) : std::nullopt;
    }
    case 9: {
        auto v = read_u32(*source, at, little_endian);
        return v ? std::optional<double>(static_cast<std::int32_t>(*v)) : std::nullopt;
    }
    case 11: {
        auto v = read_u32(*source, at, little_endian);
        // The bits are taken as they are, so NaN and infinity can come out and callers must test
        // for them.
        return v ? std::optional<double>(std::bit_cast<float>(*v)) : std::nullopt;
    }
    // Only type 12 is left, since the first switch has dealt with the others.
    default: {
        auto v = read_u64(*source, at, little_endian);
        return v ? std::optional<double>(std::bit_cast<double>(*v)) : std::nullopt;
    }
    }
}

// 64-bit parts hold both the unsigned 32-bit values of type 5 and the signed ones of type 10
// without loss.
std::optional<std::pair<std::int64_t, std::int64_t>> Entry::rational(std::uint32_t index) const {
    if ((type != 5 && type != 10) || index >= count)
        return std::nullopt;
    auto range = data_range();
    if (!range)
        return std::nullopt;
    std::uint64_t at = range->first + 8ull * index;
    auto num = read_u32(*source, at, little_endian);
    auto den = read_u32(*source, at + 4, little_endian);
    if (!num || !den)
        return std::nullopt;
    if (type == 5)
        return std::pair<std::int64_t, std::int64_t>(*num, *den);
    return std::pair<std::int64_t, std::int64_t>(static_cast<std::int32_t>(*num),
                                                 static_cast<std::int32_t>(*den));
}

// Text ends at the first NUL, so "AB", NUL, "CD" gives "AB". Blank text counts as absent, which
// lets a caller that fills only empty fields take a later tag.
std::optional<std::string> Entry::ascii() const {
    if (type != 1 && type != 2 && type != 7)
        return std::nullopt;
    auto raw = bytes();
    if (!raw)
        return std::nullopt;
    std::string_view s(reinterpret_cast<const char*>(raw->data()), raw->size());
    if (auto nul = s.find('\0'); nul != std::string_view::npos)
        s = s.substr(0, nul);
    std::string text;
    // Valid UTF-8 is copied as it is; anything else is rebuilt code point by code point, so that
    // the result is encoded afresh.
    if (utf8::is_valid(s)) {
        text.assign(s);
    } else {
        std::size_t pos = 0;
        while (auto cp = utf8::next(s, pos))
            utf8::append(text, *cp);
    }
    auto trimmed = utf8::trim(text);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

std::optional<Bytes> Entry::bytes() const {
    auto range = data_range();
    if (!range)
        return std::nullopt;
    return source->get(range->first, range->second);
}

} // namespace kesta::decode::tiff
