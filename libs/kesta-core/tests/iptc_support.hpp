#pragma once
// Byte builders for the embedded-keyword tests: IIM datasets, Photoshop resource blocks, XMP
// packets and the JPEG segments that carry them. Only the structure the readers look at is
// built; the pictures themselves are not decodable.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::core::testing {

using ByteVec = std::vector<std::uint8_t>;

// Byte by byte: g++ 12 at -O3 takes the range inserts of these small vectors for overflows.
inline void put(ByteVec& out, std::string_view s) {
    for (char c : s)
        out.push_back(static_cast<std::uint8_t>(c));
}
inline void put(ByteVec& out, const ByteVec& b) {
    for (std::uint8_t c : b)
        out.push_back(c);
}
inline void put_be(ByteVec& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline ByteVec bytes_of(std::string_view s) {
    ByteVec out;
    put(out, s);
    return out;
}
inline ByteVec cat(std::initializer_list<ByteVec> parts) {
    ByteVec out;
    for (const auto& p : parts)
        put(out, p);
    return out;
}

// One IIM dataset; `ext_width` > 0 writes the length in the extended form over that many bytes.
inline ByteVec iim(std::uint8_t record, std::uint8_t dataset, std::string_view data, int ext_width = 0) {
    ByteVec out{0x1C, record, dataset};
    if (ext_width > 0) {
        put_be(out, 0x8000u | static_cast<unsigned>(ext_width), 2);
        put_be(out, data.size(), ext_width);
    } else {
        put_be(out, data.size(), 2);
    }
    put(out, data);
    return out;
}
inline ByteVec iim_keyword(std::string_view k) {
    return iim(2, 25, k);
}
inline ByteVec iim_utf8_declared() {
    return iim(1, 90, "\x1b%G");
}

// One "8BIM" block: id, Pascal name padded to an even size, 32-bit size, data padded to even.
inline ByteVec resource(std::uint16_t id, const ByteVec& data, std::string_view name = "") {
    ByteVec out;
    put(out, "8BIM");
    put_be(out, id, 2);
    out.push_back(static_cast<std::uint8_t>(name.size()));
    put(out, name);
    if ((1 + name.size()) % 2)
        out.push_back(0);
    put_be(out, data.size(), 4);
    put(out, data);
    if (data.size() % 2)
        out.push_back(0);
    return out;
}

inline std::string xmp_packet(const std::vector<std::string>& subjects, std::string_view prefix = "dc") {
    std::string p =
        "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
        "rdf:about=\"\" xmlns:" +
        std::string(prefix) + "=\"http://purl.org/dc/elements/1.1/\"><" + std::string(prefix) +
        ":subject><rdf:Bag>";
    for (const auto& s : subjects)
        p += "<rdf:li>" + s + "</rdf:li>";
    p += "</rdf:Bag></" + std::string(prefix) + ":subject></rdf:Description></rdf:RDF></x:xmpmeta>";
    return p;
}

// A JPEG marker segment with its length.
inline ByteVec segment(std::uint8_t marker, const ByteVec& payload) {
    ByteVec out{0xFF, marker};
    put_be(out, payload.size() + 2, 2);
    put(out, payload);
    return out;
}
inline ByteVec app1_xmp(std::string_view packet) {
    ByteVec p = bytes_of(std::string_view("http://ns.adobe.com/xap/1.0/\0", 29));
    put(p, packet);
    return segment(0xE1, p);
}
inline ByteVec app13(const ByteVec& resources) {
    ByteVec p = bytes_of(std::string_view("Photoshop 3.0\0", 14));
    put(p, resources);
    return segment(0xED, p);
}
// SOI, the segments, a start of scan with `scan_bytes` of entropy data, EOI.
inline ByteVec jpeg(std::initializer_list<ByteVec> segments, std::size_t scan_bytes = 16) {
    ByteVec out{0xFF, 0xD8};
    for (const auto& s : segments)
        put(out, s);
    put(out, segment(0xDA, ByteVec{1, 1, 0, 0, 0x3F, 0}));
    out.insert(out.end(), scan_bytes, 0x55);
    put(out, ByteVec{0xFF, 0xD9});
    return out;
}

inline void write_bytes(const std::filesystem::path& path, const ByteVec& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The first fixture of the keyword reader: APP1 XMP with "Bride" before APP13 IPTC with
// "Wedding" and "wedding".
inline ByteVec bride_wedding_jpeg() {
    return jpeg({app1_xmp(xmp_packet({"Bride"})),
                 app13(resource(0x0404, cat({iim_keyword("Wedding"), iim_keyword("wedding")})))});
}

} // namespace kesta::core::testing
