/*
 * Gathers the facts shown for a file (size, duration, camera) without decoding its pictures in
 * full. media_info picks the way by file kind. Videos are read box by box through read_mov_meta,
 * with the system's video support asked for the duration when that finds nothing; PDF, audio and
 * font files have functions of their own, and the rest goes through read_meta. camera_label joins
 * maker and model text from either source into one name. In the box readers a failed read and a
 * value that is not there are kept apart.
 */
#include "kesta/decode/media.hpp"

#include "kesta/base/utf8.hpp"
#include "kesta/decode/audio.hpp"
#include "kesta/decode/file_kind.hpp"
#include "kesta/decode/meta.hpp"
#include "kesta/decode/pdf.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace kesta::decode::media {
namespace {

// Bounds the walk over a file of many small boxes; a moov box behind the 64th is not found.
constexpr int kMaxTopBoxes = 64;
// The count in the file is not relied on; names past this one are not read.
constexpr std::uint32_t kMaxKeys = 256;
// In bytes. Longer text is left out altogether, not cut.
constexpr std::uint64_t kMaxBoxText = 256;

struct Maker {
    std::string_view key;
    std::string_view name;
};

// Compared with the lower-cased first word of the maker text, in this order.
constexpr std::array<Maker, 24> kMakers = {{
    {"nikon", "Nikon"},       {"sony", "Sony"},           {"canon", "Canon"},     {"fujifilm", "Fujifilm"},
    {"fuji", "Fujifilm"},     {"olympus", "Olympus"},     {"om", "OM System"},    {"panasonic", "Panasonic"},
    {"pentax", "Pentax"},     {"ricoh", "Ricoh"},         {"leica", "Leica"},     {"hasselblad", "Hasselblad"},
    {"samsung", "Samsung"},   {"apple", "Apple"},         {"google", "Google"},   {"dji", "DJI"},
    {"gopro", "GoPro"},       {"sigma", "Sigma"},         {"xiaomi", "Xiaomi"},   {"huawei", "Huawei"},
    {"phase", "Phase One"},   {"kodak", "Kodak"},         {"minolta", "Minolta"}, {"konica", "Konica Minolta"},
}};

// Cut off a maker that is not in the table, tried in this order.
constexpr std::array<std::string_view, 9> kSuffixes = {
    " CORPORATION", " Corporation", " CORP.", " Corp.", " CO.,LTD", " Co., Ltd.", " IMAGING", " Imaging", " Inc.",
};

bool is_word_break(char c) {
    return c == ' ' || c == '-' || c == '_';
}

// Text that is blank once cleaned counts as not there, so camera_label need not test for it. The
// copy is needed because clean_text returns a view.
std::optional<std::string> cleaned(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    const std::string_view c = clean_text(*text);
    if (c.empty())
        return std::nullopt;
    return std::string(c);
}

// The length is tested first, since four bytes are compared whatever `type` holds.
bool is_type(const bmff::Box& box, std::string_view type) {
    return type.size() == 4 && std::memcmp(box.kind.data(), type.data(), 4) == 0;
}

std::optional<std::uint64_t> u64_be(const Source& s, std::uint64_t at) {
    auto b = s.bytes_at<8>(at);
    if (!b)
        return std::nullopt;
    std::uint64_t v = 0;
    for (std::uint8_t byte : *b)
        v = v << 8 | byte;
    return v;
}

// Step 4: nothing for a failed read; an inner nothing for an unknown duration.
std::optional<std::optional<std::uint64_t>> movie_duration(const Source& s, const bmff::Box& mvhd) {
    const auto version = s.bytes_at<1>(mvhd.payload);
    if (!version)
        return std::nullopt;
    std::optional<std::uint32_t> scale;
    std::optional<std::uint64_t> duration;
    // Version 1 has 64-bit creation and modification times and a 64-bit duration, so the scale
    // moves from 12 to 20 and the duration from 16 to 24.
    if ((*version)[0] == 1) {
        scale = s.u32_be(mvhd.payload + 20);
        duration = u64_be(s, mvhd.payload + 24);
    } else {
        scale = s.u32_be(mvhd.payload + 12);
        if (auto d = s.u32_be(mvhd.payload + 16))
            duration = *d;
    }
    if (!scale || !duration)
        return std::nullopt;
    // All ones marks a duration the writer did not know, and a scale of 0 cannot be divided by.
    if (*scale == 0 || *duration == 0xFFFF'FFFFu || *duration == std::numeric_limits<std::uint64_t>::max())
        return std::optional<std::uint64_t>{};
    // A 64-bit duration times 1000 may not fit 64 bits, hence the wider type. 4530 units at 600 a
    // second give 7550 ms; fractions are dropped.
    const unsigned __int128 ms = static_cast<unsigned __int128>(*duration) * 1000u / *scale;
    if (ms >= (static_cast<unsigned __int128>(1) << 63))
        return std::optional<std::uint64_t>{};
    return std::optional<std::uint64_t>{static_cast<std::uint64_t>(ms)};
}

// Step 5: false for a failed read of the first video track's header.
bool track_size(const Source& s, const bmff::Box& moov, MovMeta& out) {
    // Takes the first track whose handler is video, and leaves the size unset if there is none or
    // it has no header.
    bmff::Boxes children(s, moov.payload, moov.end);
    while (auto trak = children.next()) {
        if (!is_type(*trak, "trak"))
            continue;
        auto mdia = find_box(s, trak->payload, trak->end, "mdia");
        auto hdlr = mdia ? find_box(s, mdia->payload, mdia->end, "hdlr") : std::nullopt;
        // The handler type comes after the version and flags and one more 32-bit field, hence the
        // 8.
        if (!hdlr || !s.matches_at(hdlr->payload + 8, std::string_view("vide")))
            continue;
        auto tkhd = find_box(s, trak->payload, trak->end, "tkhd");
        if (!tkhd)
            return true;
        const auto version = s.bytes_at<1>(tkhd->payload);
        if (!version)
            return false;
        // The wider times and duration of version 1 push the matrix back by 12 bytes. Its entries
        // a and d lie at 0 and 16, and width and height follow its 36 bytes.
        const std::uint64_t matrix = tkhd->payload + ((*version)[0] == 1 ? 52 : 40);
        const auto a = s.u32_be(matrix), d = s.u32_be(matrix + 16);
        const auto w = s.u32_be(matrix + 36), h = s.u32_be(matrix + 40);
        if (!a || !d || !w || !h)
            return false;
        // Integer parts of the 16.16 values: a and d are signed.
        const std::int32_t ai = static_cast<std::int32_t>(*a) / 65536, di = static_cast<std::int32_t>(*d) / 65536;
        // Width and height are unsigned, so a shift drops the fraction. The division used for a
        // and d rounds towards zero, where a shift would turn a tiny negative value into -1.
        const std::uint32_t wi = *w >> 16, hi = *h >> 16;
        if (wi > 0 && hi > 0) {
            // With a and d both zero the matrix swaps the axes, a turn by 90 or 270 degrees: a
            // stored 1920 x 1080 is shown as 1080 x 1920.
            const bool quarter = ai == 0 && di == 0;
            out.width = quarter ? hi : wi;
            out.height = quarter ? wi : hi;
        }
        return true;
    }
    return true;
}

// Step 6: the "keys" and "ilst" boxes of the movie's meta box.
void metadata_keys(const Source& s, const bmff::Box& meta, MovMeta& out) {
    // "keys" lists names and "ilst" holds values that refer to them by number, so neither is of
    // use without the other.
    auto keys = find_box(s, meta.payload, meta.end, "keys");
    auto ilst = find_box(s, meta.payload, meta.end, "ilst");
    if (!keys || !ilst) {
        // A full box (version and flags) in front of the children, as MPEG-4 writes it.
        if (!keys)
            keys = find_box(s, meta.payload + 4, meta.end, "keys");
        if (!ilst)
            ilst = find_box(s, meta.payload + 4, meta.end, "ilst");
    }
    if (!keys || !ilst)
        return;
    std::vector<std::string> names;
    // The box starts with version and flags, then the count, then the entries from byte 8 on.
    const auto count = s.u32_be(keys->payload + 4);
    std::uint64_t at = keys->payload + 8;
    for (std::uint32_t i = 0; count && i < std::min(*count, kMaxKeys); ++i) {
        const auto size = s.u32_be(at);
        // An entry's size includes its own 8 bytes in front of the name. A smaller one would be no
        // name at all, and 0 would not move on. Names read before a bad entry stay usable.
        if (!size || *size < 8 || at + *size > keys->end)
            break;
        auto name = s.get(at + 8, *size - 8);
        if (!name)
            break;
        names.push_back(
            utf8::lossy(std::string_view(reinterpret_cast<const char*>(name->data()), name->size())));
        at += *size;
    }
    bmff::Boxes items(s, ilst->payload, ilst->end);
    while (auto item = items.next()) {
        // The four bytes that are the type in other boxes are here a number counted from 1: 00 00
        // 00 02 means names[1].
        const std::uint32_t index = std::uint32_t(item->kind[0]) << 24 | std::uint32_t(item->kind[1]) << 16 |
                                    std::uint32_t(item->kind[2]) << 8 | item->kind[3];
        if (index == 0 || index > names.size())
            continue;
        const std::string& name = names[index - 1];
        std::optional<std::string>* field = name == "com.apple.quicktime.make"    ? &out.make
                                            : name == "com.apple.quicktime.model" ? &out.model
                                                                                  : nullptr;
        if (!field)
            continue;
        auto data = find_box(s, item->payload, item->end, "data");
        // Type 1 is UTF-8 text. A failed read compares unequal too, so the item is passed over.
        if (!data || s.u32_be(data->payload) != 1u)
            continue;
        // The text follows the type and a locale of four bytes each.
        const std::uint64_t text = data->payload + 8;
        *field = text <= data->end ? read_box_text(s, text, data->end - text) : std::nullopt;
    }
}

// Step 7: QuickTime's "©mak" and "©mod" user data, only for what is still missing.
void user_data(const Source& s, const bmff::Box& udta, MovMeta& out) {
    bmff::Boxes children(s, udta.payload, udta.end);
    while (auto box = children.next()) {
        if (box->kind[0] != 0xA9)
            continue;
        const std::string_view tag(reinterpret_cast<const char*>(box->kind.data()) + 1, 3);
        std::optional<std::string>* field = tag == "mak" && !out.make    ? &out.make
                                            : tag == "mod" && !out.model ? &out.model
                                                                         : nullptr;
        if (!field)
            continue;
        // A 16-bit length and a 16-bit language code stand in front of the text. The length is cut
        // to what the box holds.
        const auto length = s.u16_be(box->payload);
        const std::uint64_t text = box->payload + 4;
        if (!length || text > box->end)
            continue;
        *field = read_box_text(s, text, std::min<std::uint64_t>(*length, box->end - text));
    }
}

Result<MediaInfo, DecodeError> pdf_info(const std::string& path) {
    auto doc = pdf::open(path);
    if (!doc)
        return fail(std::move(doc).error());
    auto page = doc->doc->page(0);
    if (!page)
        return fail(DecodeError::corrupt("PDF: no page 1"));
    auto size = pdf::page_size(*page);
    if (!size)
        return fail(std::move(size).error());
    // Asked after the page was used, so that a size worked out from a file that could not be read
    // is not passed on.
    if (doc->reader->failed())
        return fail(DecodeError::io(std::string(pdf::kReadFailed)));
    // Rounded and then held to the 32-bit range, as converting a double outside it is undefined:
    // 595.28 becomes 595.
    const auto side = [](double v) {
        return static_cast<std::uint32_t>(std::clamp(std::round(v), 0.0, 4'294'967'295.0));
    };
    MediaInfo info;
    info.width = side(size->width);
    info.height = side(size->height);
    return info;
}

Result<MediaInfo, DecodeError> video_info(const std::string& path) {
    auto src = Source::open(path);
    if (!src)
        return fail(std::move(src).error());
    auto mov = read_mov_meta(*src);
    // Has to come before `mov` is looked at: nothing there may mean a failed read as well as
    // another container, and the second alone should reach the fallback.
    if (src->failed())
        return fail(src->read_embedded(0, 0).error()); // the latched error, or that it was taken
    MediaInfo info;
    if (mov) {
        info.duration_ms = mov->duration_ms;
        info.width = mov->width;
        info.height = mov->height;
        info.camera = camera_label(mov->make, mov->model);
        return info;
    }
    // The fallback gives a duration but no size and no camera.
    info.duration_ms = video_duration(path);
    if (!info.duration_ms)
        return fail(DecodeError::unsupported("video container not readable"));
    return info;
}

Result<MediaInfo, DecodeError> audio_info(const std::string& path) {
    auto pcm = audio::open_pcm(path);
    if (!pcm)
        return fail(std::move(pcm).error());
    MediaInfo info;
    const double rate = (*pcm)->sample_rate();
    const std::uint64_t frames = (*pcm)->frames();
    // An unknown rate or length leaves the duration unset rather than 0. 66150 frames at 44100 a
    // second give 1500 ms.
    if (rate > 0 && frames != 0) {
        const double ms = std::round(static_cast<double>(frames) * 1000.0 / rate);
        // As a double this limit is 2 to the power of 64, so whatever is below it fits the
        // conversion.
        if (ms < 18'446'744'073'709'551'615.0)
            info.duration_ms = static_cast<std::uint64_t>(ms);
    }
    // A sound has no size of its own; these are fixed values, not read from the file.
    info.width = 280;
    info.height = 140;
    return info;
}

Result<MediaInfo, DecodeError> font_facts(const std::string& path) {
    auto faces = font::descriptors_of(path);
    if (!faces)
        return fail(std::move(faces).error());
    // The first face stands for the whole file, and one without glyphs makes it count as corrupt.
    auto face = font::Face::open(faces->front(), 12);
    if (!face || face->glyph_count() == 0)
        return fail(DecodeError::corrupt("font: no glyphs"));
    MediaInfo info;
    info.width = 600;
    info.height = 600;
    return info;
}

} // namespace

// Strips white space and NULs from both ends until nothing changes, as removing one may uncover
// the other: a space, a NUL and a space in front of a name take two rounds. The result is a view
// into the text passed in.
std::string_view clean_text(std::string_view s) {
    for (;;) {
        const std::size_t before = s.size();
        s = utf8::trim(s);
        while (!s.empty() && s.front() == '\0')
            s.remove_prefix(1);
        while (!s.empty() && s.back() == '\0')
            s.remove_suffix(1);
        if (s.size() == before)
            return s;
    }
}

// Makes one label out of maker and model without naming the maker twice: "Foo Corp." and "Foo X1"
// give "Foo X1". With one of the two missing the other stands alone, and a model alone is not
// changed beyond the cleaning.
std::optional<std::string> camera_label(const std::optional<std::string>& make_text,
                                        const std::optional<std::string>& model_text) {
    const auto make = cleaned(make_text);
    const auto model = cleaned(model_text);
    if (!make)
        return model;
    const std::size_t word_end =
        std::find_if(make->begin(), make->end(), is_word_break) - make->begin();
    const std::string key = utf8::to_lower_full(std::string_view(*make).substr(0, word_end));
    std::string brand;
    auto known = std::find_if(kMakers.begin(), kMakers.end(), [&](const Maker& m) { return m.key == key; });
    if (known != kMakers.end()) {
        brand = known->name;
    } else {
        brand = *make;
        // Everything from the suffix on goes, not just the suffix itself; the loop runs on, so
        // several may be cut in turn.
        for (std::string_view suffix : kSuffixes)
            if (auto at = brand.find(suffix); at != std::string::npos)
                brand.resize(at);
        brand = std::string(utf8::trim(brand));
    }
    if (!model)
        return brand;
    const std::string lower_model = utf8::to_lower_full(*model);
    // Tried from the brand to the maker's first word. For "Foo Bar Inc." and "Foo 7" only the last
    // fits, and the label becomes "Foo Bar 7".
    const std::string prefixes[] = {utf8::to_lower_full(brand), utf8::to_lower_full(*make), key};
    for (const std::string& prefix : prefixes) {
        if (prefix.empty() || prefix.size() > lower_model.size() || !lower_model.starts_with(prefix))
            continue;
        // The prefix must end at a word's end: "Foox1" does not begin with the brand "Foo" and is
        // kept whole, as "Foo Foox1".
        if (prefix.size() < lower_model.size() && !is_word_break(lower_model[prefix.size()]))
            continue;
        // The rest is cut from the model as written; a lower-casing that changed lengths cannot be
        // mapped back, so that prefix does not count.
        if (lower_model.size() != model->size())
            continue;
        std::string_view rest = std::string_view(*model).substr(prefix.size());
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '_'))
            rest.remove_prefix(1);
        // A model that just repeats the maker adds nothing.
        if (rest.empty())
            return brand;
        return fmt::format("{} {}", brand, rest);
    }
    return fmt::format("{} {}", brand, *model);
}

// Finds the first box of a type among those directly in the range, not inside their children. The
// end is held to the file's length, whatever a parent box claims.
std::optional<bmff::Box> find_box(const Source& source, std::uint64_t start, std::uint64_t end,
                                  std::string_view type) {
    bmff::Boxes boxes(source, start, std::min(end, source.file_len()));
    while (auto box = boxes.next())
        if (is_type(*box, type))
            return box;
    return std::nullopt;
}

std::optional<std::string> read_box_text(const Source& source, std::uint64_t offset, std::uint64_t length) {
    if (length < 1 || length > kMaxBoxText)
        return std::nullopt;
    auto bytes = source.get(offset, length);
    if (!bytes)
        return std::nullopt;
    const std::string text =
        utf8::lossy(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    const std::string_view trimmed = utf8::trim(text);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

// Returns nothing both for a file that is not of this kind and for a failed read; video_info tells
// them apart by asking the source. Missing details do not fail it: they stay unset.
std::optional<MovMeta> read_mov_meta(const Source& s) {
    static constexpr std::string_view kFirst[] = {"ftyp", "free", "moov", "mdat", "pnot", "skip", "wide"};
    bmff::Boxes top(s, 0, s.file_len());
    std::optional<bmff::Box> first, moov;
    for (int n = 0; n < kMaxTopBoxes; ++n) {
        auto box = top.next();
        if (!box)
            break;
        if (!first)
            first = box;
        if (!moov && is_type(*box, "moov"))
            moov = box;
    }
    // Files are told by their first box, so other data that happens to hold a moov box further on
    // is turned away.
    if (!first ||
        std::none_of(std::begin(kFirst), std::end(kFirst), [&](std::string_view t) { return is_type(*first, t); }))
        return std::nullopt;
    if (!moov)
        return std::nullopt;
    MovMeta out;
    if (auto mvhd = find_box(s, moov->payload, moov->end, "mvhd")) {
        auto duration = movie_duration(s, *mvhd);
        // The outer nothing is a failed read; an unknown duration arrives as an inner nothing and
        // is passed on.
        if (!duration)
            return std::nullopt;
        out.duration_ms = *duration;
    }
    if (!track_size(s, *moov, out))
        return std::nullopt;
    if (auto meta = find_box(s, moov->payload, moov->end, "meta"))
        metadata_keys(s, *meta, out);
    // Comes after the keys, which therefore win; user data fills in what they left open.
    if (!out.make || !out.model)
        if (auto udta = find_box(s, moov->payload, moov->end, "udta"))
            user_data(s, *udta, out);
    return out;
}

Result<std::unique_ptr<platform::VideoAsset>, DecodeError> url_asset(const std::string& path,
                                                                     const platform::VideoSystem& system) {
    auto asset = system.open(path);
    if (!asset)
        return fail(DecodeError::decode(fmt::format("AVFoundation: {}", asset.error().text)));
    return std::move(*asset);
}

std::optional<std::uint64_t> video_duration(const std::string& path, const platform::VideoSystem& system) {
    struct stat st;
    // Folders, devices and empty files are turned away before the video system is asked to open
    // them.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        return std::nullopt;
    auto asset = url_asset(path, system);
    if (!asset)
        return std::nullopt;
    return (*asset)->duration_ms();
}

// The kind alone decides which reader is used, and a reader that fails is not followed by another,
// except for the duration fallback inside video_info.
Result<MediaInfo, DecodeError> media_info(const std::string& path) {
    switch (file_kind(path)) {
    case FileKind::Pdf:
        return pdf_info(path);
    case FileKind::Video:
        return video_info(path);
    case FileKind::Audio:
        return audio_info(path);
    case FileKind::Font:
        return font_facts(path);
    case FileKind::Gif: {
        auto meta = read_meta(path);
        if (!meta)
            return fail(std::move(meta).error());
        // A GIF gets its size and no camera, even if the metadata names one.
        MediaInfo info;
        info.width = meta->width;
        info.height = meta->height;
        return info;
    }
    case FileKind::Other:
        return fail(DecodeError::unsupported("unknown file type"));
    default:
        break;
    }
    auto meta = read_meta(path);
    if (!meta)
        return fail(std::move(meta).error());
    MediaInfo info;
    info.camera = camera_label(meta->make, meta->model);
    // A size of 0 means the metadata had none, so the field keeps its default.
    if (meta->width != 0)
        info.width = meta->width;
    if (meta->height != 0)
        info.height = meta->height;
    return info;
}

} // namespace kesta::decode::media
