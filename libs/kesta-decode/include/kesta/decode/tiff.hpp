#pragma once
// A reader of TIFF structures straight off a Source: headers at any offset, IFDs and entry values.
// Nothing is copied in; every value is re-read through the source when asked for, and every
// failure is an absent answer for the caller to judge.
#include "kesta/decode/source.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace kesta::decode::tiff {

// Reads a 16- or 32-bit value in the given byte order.
std::optional<std::uint16_t> read_u16(const Source& src, std::uint64_t offset, bool little_endian);
std::optional<std::uint32_t> read_u32(const Source& src, std::uint64_t offset, bool little_endian);

// The byte size of one value of a field type, 0 for types outside 1 to 13.
unsigned type_size(std::uint16_t type);

struct Header {
    const Source* source = nullptr;
    std::uint64_t base = 0; // absolute offset; every offset inside the structure is relative to it
    bool little_endian = true;
    std::uint32_t first_ifd = 0;

    // Byte orders "II" and "MM"; magics 42, 0x55 (RW2), 0x4F52 and 0x5352 (ORF). No BigTIFF.
    static std::optional<Header> parse(const Source& source, std::uint64_t offset);
};

struct Entry {
    std::uint64_t position = 0; // absolute offset of the 12-byte record
    const Source* source = nullptr;
    std::uint64_t base = 0;
    bool little_endian = true;
    std::uint32_t count = 0;
    std::uint16_t tag = 0;
    std::uint16_t type = 0;

    // Absolute start and byte length of the value, when it lies inside the file.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> data_range() const;
    std::optional<std::uint32_t> uint(std::uint32_t index = 0) const;
    std::optional<double> f64(std::uint32_t index = 0) const;
    std::optional<std::pair<std::int64_t, std::int64_t>> rational(std::uint32_t index = 0) const;
    // BYTE, ASCII and UNDEFINED: cut at the first NUL, invalid UTF-8 replaced, trimmed; never empty.
    std::optional<std::string> ascii() const;
    // Qualified: a unity batch of tests may hold another `Bytes` in this namespace.
    std::optional<decode::Bytes> bytes() const;
};

struct Ifd {
    static constexpr std::uint16_t kMaxEntries = 2048;

    std::uint64_t position = 0;
    std::uint64_t entries_start = 0;
    std::uint16_t count = 0;
    const Source* source = nullptr;
    std::uint64_t base = 0;
    bool little_endian = true;
    std::uint32_t next = 0; // 0 when none or unreadable

    // The IFD at a base-relative offset (first_ifd, a next offset or an IFD pointer's value).
    static std::optional<Ifd> read(const Header& header, std::uint64_t offset);
    // The same for writers that must not copy half a structure: an empty IFD is allowed, but the
    // next-IFD offset must be there and every entry of a known type must hold its whole value
    // inside the file (entries of unknown types are left for the caller to judge).
    static std::optional<Ifd> read_strict(const Header& header, std::uint64_t offset);

    std::optional<Entry> entry(std::uint32_t index) const;
    std::optional<Entry> get(std::uint16_t tag) const;
    std::optional<std::uint32_t> uint(std::uint16_t tag) const;
    std::optional<std::string> ascii(std::uint16_t tag) const;
};

} // namespace kesta::decode::tiff
