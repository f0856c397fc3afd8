// The embedded-keyword readers: JPEG marker walk, first TIFF directory, Photoshop resources, IIM
// datasets and XMP dc:subject, and the cleaning of what they find. Every number read from the
// data is checked against the bytes actually present before it is used.
#include "kesta/base/utf8.hpp"
#include "kesta/core/iptc.hpp"
#include "kesta/core/text.hpp"
#include "kesta/core/xmp_read.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <unordered_set>

namespace kesta::core::iptc {

namespace {

// A view of bytes whose reads are checked: an access past the end answers nothing.
class Checked {
public:
    explicit Checked(Bytes data) : data_(data) {}
    std::uint64_t size() const { return data_.size(); }
    // Subtracts instead of adding, so a huge `at` or `len` from the data cannot wrap round and
    // pass. With 10 bytes, at 8 and len 4 compares 4 with 2 and fails. An empty range at the very
    // end passes.
    bool has(std::uint64_t at, std::uint64_t len) const { return at <= size() && len <= size() - at; }
    std::optional<std::uint8_t> u8(std::uint64_t at) const {
        if (!has(at, 1))
            return std::nullopt;
        return data_[at];
    }
    // Big-endian unsigned number of `len` bytes (1 to 4).
    std::optional<std::uint32_t> be(std::uint64_t at, std::uint64_t len) const {
        // The length is not checked against 4 here; callers keep to it, as earlier bytes would be
        // shifted out of the 32 bits.
        if (!has(at, len))
            return std::nullopt;
        std::uint32_t v = 0;
        // Each step moves the earlier bytes up by one place: 01 02 becomes 1, then 1 * 256 + 2 =
        // 258.
        for (std::uint64_t i = 0; i < len; ++i)
            v = (v << 8) | data_[at + i];
        return v;
    }
    std::optional<Bytes> slice(std::uint64_t at, std::uint64_t len) const {
        if (!has(at, len))
            return std::nullopt;
        return data_.subspan(at, len);
    }
    // The range test comes first, so memcmp never reads past the end and data shorter than the
    // signature just does not match.
    bool starts_with_at(std::uint64_t at, std::string_view sig) const {
        return has(at, sig.size()) && std::memcmp(data_.data() + at, sig.data(), sig.size()) == 0;
    }

private:
    // Not a copy: the bytes must outlive this object and the slices it hands out.
    Bytes data_;
};

std::string_view as_text(Bytes b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Picks the text encoding of one IIM value. Bytes that are valid UTF-8 are taken as such even when
// nothing declared it; invalid ones are repaired if UTF-8 was declared, and otherwise read one
// byte per character.
std::string iim_text(Bytes data, bool utf8_declared) {
    const std::string_view s = as_text(data);
    if (utf8::is_valid(s))
        return std::string(s);
    if (utf8_declared)
        return lossy_utf8(s);
    std::string out;
    // Each byte becomes the code point of the same number, which takes at most two bytes in UTF-8:
    // E9 turns into C3 A9.
    out.reserve(2 * data.size());
    for (std::uint8_t b : data)
        utf8::append(out, b);
    return out;
}

// Moves the strings over in order, so keywords stay in the order in which their blocks were found.
void append_all(std::vector<std::string>& out, std::vector<std::string>&& more) {
    for (auto& k : more)
        out.push_back(std::move(k));
}

// "&#65;", "&#x41;" or "&#X41;" (digits only, no sign); none for anything else or a value that is
// no Unicode scalar.
std::optional<char32_t> char_reference(std::string_view body) {
    // At least one character must follow the "#", so that front() below has something to read.
    if (body.size() < 2 || body.front() != '#')
        return std::nullopt;
    body.remove_prefix(1);
    unsigned base = 10;
    if (body.front() == 'x' || body.front() == 'X') {
        base = 16;
        body.remove_prefix(1);
    }
    // "#x" without digits ends here; without this test it would decode to 0.
    if (body.empty())
        return std::nullopt;
    std::uint64_t v = 0; // at most 8 digits fit in the 10-byte window, so no overflow
    for (char c : body) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        // For "#x41" this runs 0 * 16 + 4 = 4, then 4 * 16 + 1 = 65.
        v = v * base + d;
    }
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return std::nullopt;
    return static_cast<char32_t>(v);
}

// Decodes in a single pass and does not scan its own output again, so "&amp;lt;" becomes the text
// "&lt;" and not "<". An "&" that starts no known reference is kept as it is.
std::string decode_references(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '&') {
            out.push_back(text[i++]);
            continue;
        }
        // The ";" must come within the next 10 bytes.
        const std::string_view window = text.substr(i + 1, 10);
        // The position is relative to the byte after the "&", so it is also the length of the
        // reference's body.
        const std::size_t semi = window.find(';');
        if (semi == std::string_view::npos) {
            out.push_back(text[i++]);
            continue;
        }
        const std::string_view body = window.substr(0, semi);
        const char* named = body == "lt"     ? "<"
                            : body == "gt"   ? ">"
                            : body == "amp"  ? "&"
                            : body == "quot" ? "\""
                            : body == "apos" ? "'"
                                             : nullptr;
        if (named) {
            out.append(named);
        } else if (auto cp = char_reference(body)) {
            utf8::append(out, *cp);
        } else {
            // Copies the "&" alone; the bytes after it are scanned as usual, so a real reference
            // soon after it is still found.
            out.push_back(text[i++]);
            continue;
        }
        // Steps over the "&", the body and the ";": for "&lt;" semi is 2 and i moves on by 4.
        i += 1 + semi + 1;
    }
    return out;
}

// The XMP packet signature of a JPEG APP1 segment: the namespace URI and a zero byte.
const std::string kXmpSignature = std::string(xmp::kNsXmp) + '\0';
// The length is given because the signature ends in a zero byte, which a view made from the bare
// literal would leave out.
constexpr std::string_view kPhotoshopSignature{"Photoshop 3.0\0", 14};

// Byte order of a TIFF-structured file; numbers read through a ByteSource.
struct TiffReader {
    ByteSource& file;
    bool little;

    // Adds up the bytes from the lowest to the highest, walking forward for little-endian and
    // backward for big-endian: 2A 00 and 00 2A both give 42 in their own order. Nothing is checked
    // here, so the caller must have `len` bytes at `p`, and at most 4.
    std::uint32_t num(const std::uint8_t* p, int len) const {
        std::uint32_t v = 0;
        for (int i = 0; i < len; ++i)
            v |= static_cast<std::uint32_t>(p[little ? i : len - 1 - i]) << (8 * i);
        return v;
    }
    // Reads `len` bytes into `out`, replacing what it held. The range is tested before the resize,
    // so a length taken from the file cannot ask for more memory than the file is long.
    bool fetch(std::uint64_t offset, std::uint64_t len, std::vector<std::uint8_t>& out) const {
        if (offset > file.size() || len > file.size() - offset)
            return false;
        out.resize(len);
        return file.read(offset, out);
    }
};

// Bytes per value of a TIFF field type: type 3 looks up sizes[2] and gives 2. Types outside 1 to
// 11 count as 8, the largest size in the table.
std::uint64_t tiff_type_size(std::uint32_t type) {
    static constexpr std::array<std::uint8_t, 11> sizes{1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4};
    return type >= 1 && type <= 11 ? sizes[type - 1] : 8;
}

} // namespace

// Fills the whole of `out` or leaves it untouched and returns false; there are no short reads.
bool SpanSource::read(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset > data_.size() || out.size() > data_.size() - offset)
        return false;
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return true;
}

// Walks datasets laid out as 1C, record, dataset, two length bytes, value. From 1C 02 19 00 03 63
// 61 74 it takes "cat": the value starts at 5, its length is 3 and the next search starts at 8.
// Damaged data ends the walk, and the keywords found up to there are returned.
std::vector<std::string> iim_keywords(Bytes data) {
    std::vector<std::string> out;
    if (data.size() <= 4)
        return out;
    const Checked in(data);
    bool utf8_declared = false;
    std::uint64_t pos = 0;
    // The subtraction cannot wrap, since `pos` ends a value that slice() has found to lie inside
    // the data. Five bytes are the smallest dataset header.
    while (in.size() - pos >= 5) {
        // Searches for the next marker rather than expecting it at `pos`, so stray bytes between
        // datasets are skipped.
        const auto found = std::find(data.begin() + static_cast<std::ptrdiff_t>(pos), data.end(), 0x1C);
        if (found == data.end())
            break;
        const std::uint64_t marker = static_cast<std::uint64_t>(found - data.begin());
        const auto record = in.u8(marker + 1);
        const auto dataset = in.u8(marker + 2);
        const auto len16 = in.be(marker + 3, 2);
        if (!record || !dataset || !len16)
            break;
        std::uint64_t at = marker + 5;
        std::uint64_t len = *len16;
        // With length bytes 80 04 the width is 4, and the next four bytes, say 00 00 00 03, give
        // the real length 3.
        if (len & 0x8000) {
            // Extended: the low bits count the bytes holding the real length.
            const std::uint64_t width = len & 0x7FFF;
            if (width < 1 || width > 4)
                break;
            const auto real = in.be(at, width);
            if (!real)
                break;
            len = *real;
            at += width;
        }
        const auto value = in.slice(at, len);
        if (!value)
            break;
        // The declaration is applied in reading order: it affects the keywords after it, and a
        // later one can change it again.
        if (*record == 2 && (*dataset == 20 || *dataset == 25))
            out.push_back(iim_text(*value, utf8_declared));
        else if (*record == 1 && *dataset == 90)
            utf8_declared = as_text(*value) == "\x1b%G";
        // Jumps over the value, so a 1C byte inside it is not mistaken for a marker.
        pos = at + len;
    }
    return out;
}

// Walks the Photoshop resource blocks, each made of "8BIM", a two-byte id, a padded name, a
// four-byte size and the value. With an empty name the header takes 4 + 2 + 2 + 4 = 12 bytes, the
// least the loop asks for.
std::vector<std::string> resource_keywords(Bytes data) {
    std::vector<std::string> out;
    if (data.size() <= 11)
        return out;
    const Checked in(data);
    std::uint64_t pos = 0;
    while (in.has(pos, 12)) {
        if (!in.starts_with_at(pos, "8BIM"))
            break;
        const auto id = in.be(pos + 4, 2);
        const auto name_len = in.u8(pos + 6);
        if (!id || !name_len)
            break;
        // The length byte and the name together are padded to an even size.
        std::uint64_t name_total = 1 + static_cast<std::uint64_t>(*name_len);
        // An empty name takes 1 + 1 = 2 bytes, a name of 3 takes 4, and a name of 4 takes 5 + 1 =
        // 6.
        name_total += name_total & 1;
        const std::uint64_t size_at = pos + 6 + name_total;
        const auto size = in.be(size_at, 4);
        if (!size)
            break;
        const auto value = in.slice(size_at + 4, *size);
        if (!value)
            break;
        if (*id == 0x0404)
            append_all(out, iim_keywords(*value));
        // Values are padded to an even size as well, so one of 7 bytes moves on by 8. If the last
        // pad byte is absent, `pos` lands one past the end and has() stops the loop.
        pos = size_at + 4 + *size + (*size & 1);
    }
    return out;
}

// Finds the list items by plain text search, not with an XML parser, and looks at the first
// dc:subject element alone. The prefixes must therefore be spelled exactly "dc" and "rdf".
std::vector<std::string> xmp_subjects(Bytes data) {
    std::vector<std::string> out;
    // Repaired once up front, so the pieces cut out below come from valid UTF-8.
    const std::string text = lossy_utf8(as_text(data));
    constexpr std::string_view kOpen = "<dc:subject", kClose = "</dc:subject>";
    constexpr std::string_view kItem = "<rdf:li", kItemEnd = "</rdf:li>";
    const std::size_t open = text.find(kOpen);
    if (open == std::string::npos)
        return out;
    const std::size_t close = text.find(kClose, open + kOpen.size());
    if (close == std::string::npos)
        return out;
    const std::string_view body = std::string_view(text).substr(open, close - open);
    std::size_t pos = 0;
    for (;;) {
        const std::size_t li = body.find(kItem, pos);
        if (li == std::string_view::npos)
            break;
        // The opening tag may carry attributes, so its end is searched for instead of assumed.
        const std::size_t gt = body.find('>', li + kItem.size());
        if (gt == std::string_view::npos)
            break;
        if (body[gt - 1] == '/') { // <rdf:li/>
            pos = gt + 1;
            continue;
        }
        const std::size_t end = body.find(kItemEnd, gt + 1);
        if (end == std::string_view::npos)
            break;
        out.push_back(decode_references(body.substr(gt + 1, end - gt - 1)));
        pos = end + kItemEnd.size();
    }
    return out;
}

// Walks the JPEG segments from the third byte on and passes matching APP1 and APP13 payloads to
// the XMP and Photoshop readers. The first two bytes are not looked at here; bytes_keywords tests
// them before its call.
std::vector<std::string> jpeg_keywords(Bytes head) {
    std::vector<std::string> out;
    if (head.size() <= 5)
        return out;
    const Checked in(head);
    std::uint64_t pos = 2;
    while (in.has(pos, 4)) {
        if (head[pos] != 0xFF)
            break;
        const std::uint8_t marker = head[pos + 1];
        // These markers stand alone, with no length after them; reading one would take the next
        // marker for a size.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            pos += 2;
            continue;
        }
        // At the end of the image or the start of the scan data the run of header segments is
        // over.
        if (marker == 0xD9 || marker == 0xDA)
            break;
        // Can be dereferenced untested because the loop condition has covered these two bytes. The
        // length counts itself, so 16 means 14 bytes of payload, and below 2 it is invalid.
        const std::uint64_t len = *in.be(pos + 2, 2);
        if (len < 2)
            break;
        // A segment cut off by the end of `head` ends the walk, and earlier finds are kept.
        const auto payload = in.slice(pos + 4, len - 2);
        if (!payload)
            break;
        const Checked seg(*payload);
        if (marker == 0xE1 && payload->size() >= kXmpSignature.size() && seg.starts_with_at(0, kXmpSignature))
            append_all(out, xmp_subjects(payload->subspan(kXmpSignature.size())));
        else if (marker == 0xED && payload->size() >= kPhotoshopSignature.size() &&
                 seg.starts_with_at(0, kPhotoshopSignature))
            append_all(out, resource_keywords(payload->subspan(kPhotoshopSignature.size())));
        pos += 2 + len;
    }
    return out;
}

// Returns nullopt when the header or the directory cannot be read, and an empty list when they can
// but hold no keywords. The byte order comes from the first byte alone, so the caller has to know
// that this is a TIFF structure.
std::optional<std::vector<std::string>> tiff_keywords(ByteSource& file) {
    std::array<std::uint8_t, 8> header{};
    if (!file.read(0, header))
        return std::nullopt;
    const TiffReader tiff{file, header[0] == 'I'};
    const std::uint64_t ifd = tiff.num(header.data() + 4, 4);
    std::vector<std::uint8_t> buf;
    if (!tiff.fetch(ifd, 2, buf))
        return std::nullopt;
    // The cap bounds the memory and the work, whatever count the file claims.
    const std::uint64_t count = std::min<std::uint64_t>(tiff.num(buf.data(), 2), kMaxTiffEntries);
    std::vector<std::uint8_t> entries;
    if (!tiff.fetch(ifd + 2, count * 12, entries))
        return std::nullopt;

    std::vector<std::string> out;
    for (std::uint64_t i = 0; i < count; ++i) {
        // An entry is 12 bytes: tag at 0, type at 2, count at 4, and at 8 the value or its offset.
        const std::uint8_t* e = entries.data() + i * 12;
        const std::uint32_t tag = tiff.num(e, 2);
        if (tag != 700 && tag != 33723 && tag != 34377)
            continue;
        const std::uint64_t n = tiff.num(e + 4, 4);
        // A 32-bit count times at most 8 fits easily in 64 bits, so the size limit sees the true
        // product.
        const std::uint64_t size = n * tiff_type_size(tiff.num(e + 2, 2));
        if (n == 0 || size > kMaxTiffValueBytes)
            continue;
        Bytes value;
        // A value of up to four bytes is stored in the entry itself; a larger one leaves its file
        // offset there.
        if (size <= 4) {
            value = Bytes(e + 8, size);
        } else {
            // An unreadable value costs just this entry. `value` will point into `buf`, so it must
            // be used up before the next pass refills the buffer.
            if (!tiff.fetch(tiff.num(e + 8, 4), size, buf))
                continue;
            value = buf;
        }
        // Tag 33723 may hold either form, so its first bytes decide: with "8BIM" it is read as
        // resources, without it as bare IIM datasets.
        if (tag == 700)
            append_all(out, xmp_subjects(value));
        else if (tag == 34377 || (value.size() > 3 && Checked(value).starts_with_at(0, "8BIM")))
            append_all(out, resource_keywords(value));
        else
            append_all(out, iim_keywords(value));
    }
    return out;
}

// Chooses the reader by the first bytes. A JPEG is searched in its leading kJpegHeadBytes alone,
// and a TIFF that cannot be read gives an empty list, the same as an unknown format.
std::vector<std::string> bytes_keywords(Bytes data) {
    if (data.size() < 8)
        return {};
    if (data[0] == 0xFF && data[1] == 0xD8)
        return jpeg_keywords(data.first(std::min<std::size_t>(data.size(), kJpegHeadBytes)));
    const Checked in(data);
    if (in.starts_with_at(0, std::string_view("II*\0", 4)) ||
        in.starts_with_at(0, std::string_view("MM\0*", 4))) {
        SpanSource source(data);
        return tiff_keywords(source).value_or(std::vector<std::string>{});
    }
    return {};
}

// Strips control characters, trims, cuts to length and then drops repeats, in that order, so that
// keywords which become equal through cleaning count as one. Input order is kept.
std::vector<std::string> clean_keywords(std::span<const std::string> raw) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& keyword : raw) {
        std::string kept;
        kept.reserve(keyword.size());
        std::size_t pos = 0;
        // Drops U+0000 to U+001F and U+007F to U+009F, so a tab or line break inside a keyword
        // vanishes without leaving a space.
        while (auto cp = utf8::next(keyword, pos))
            if (!(*cp <= 0x1F || (*cp >= 0x7F && *cp <= 0x9F)))
                utf8::append(kept, *cp);
        std::string_view text = utf8::trim(kept);
        // Cut after the 255th code point.
        std::size_t chars = 0, cut = 0;
        // `cut` moves in bytes and `chars` in code points: "é" adds 2 to one and 1 to the other.
        // The cut thus falls between characters, not inside one.
        while (cut < text.size() && chars < kMaxKeywordChars) {
            (void)utf8::next(text, cut);
            ++chars;
        }
        text = text.substr(0, cut);
        if (text.empty())
            continue;
        // The lower-case form is compared but not stored: "Cat" followed by "cat" leaves "Cat".
        if (!seen.insert(utf8::to_lower_full(text)).second)
            continue;
        out.emplace_back(text);
        // Counts kept keywords, so empty ones and repeats do not use up the limit.
        if (out.size() == kMaxKeywords)
            break;
    }
    return out;
}

} // namespace kesta::core::iptc
