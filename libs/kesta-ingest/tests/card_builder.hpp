#pragma once
// Camera cards for the ingest tests and benchmarks, written into a temporary folder: tiny JPEGs
// (libjpeg) with an EXIF block built by TiffWriter and an optional XMP packet, CR3-shaped raw files
// from tests/fixtures/make_cr3.py, sidecars, clips and the noise cards carry. No GoogleTest here,
// so the benchmarks share it; a step that fails throws std::runtime_error.
#include "kesta/base/testing/paths.hpp"
#include "tiff_builder.hpp"

#include <jpeglib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kesta::ingest::testing {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// 2024-05-01T08:00:00Z, the modification time the builder gives files unless told otherwise.
inline constexpr std::int64_t kBaseMtime = 1714550400;

struct Exif {
    std::optional<std::string> make;
    std::optional<std::string> model;
    std::optional<std::string> taken;  // "YYYY:MM:DD HH:MM:SS"
    std::optional<std::string> offset; // "+07:00"
};

// An 8×8 JPEG written with libjpeg; `seed` varies the pixels.
inline Bytes tiny_jpeg(unsigned seed = 1) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = 8;
    c.image_height = 8;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 80, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(8 * 3);
    for (unsigned y = 0; y < 8; ++y) {
        for (unsigned x = 0; x < 24; ++x)
            row[x] = static_cast<JSAMPLE>((x * 9 + y * 17 + seed * 31) & 0xFF);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    Bytes out(mem, mem + size);
    jpeg_destroy_compress(&c);
    std::free(mem);
    return out;
}

// Make and Model, those of `e` that are given.
inline std::vector<decode::testing::TiffEntry> camera_entries(const decode::testing::TiffWriter& w,
                                                              const Exif& e) {
    std::vector<decode::testing::TiffEntry> out;
    if (e.make)
        out.push_back(w.text(271, *e.make));
    if (e.model)
        out.push_back(w.text(272, *e.model));
    return out;
}

// DateTimeOriginal and OffsetTimeOriginal, those of `e` that are given.
inline std::vector<decode::testing::TiffEntry> time_entries(const decode::testing::TiffWriter& w,
                                                            const Exif& e) {
    std::vector<decode::testing::TiffEntry> out;
    if (e.taken)
        out.push_back(w.text(36867, *e.taken));
    if (e.offset)
        out.push_back(w.text(36881, *e.offset));
    return out;
}

// IFD0 with Make and Model, and an Exif IFD with DateTimeOriginal and OffsetTimeOriginal.
inline Bytes exif_tiff(const Exif& e) {
    decode::testing::TiffWriter w;
    const auto exif = time_entries(w, e);
    auto ifd0 = camera_entries(w, e);
    if (!exif.empty())
        ifd0.push_back(w.longs(34665, {w.add_ifd(exif)}));
    w.add_ifd(ifd0, true);
    return w.bytes();
}

// Only the Exif IFD, as a CR3's CMT2 box holds it.
inline Bytes exif_ifd_tiff(const Exif& e) {
    decode::testing::TiffWriter w;
    w.add_ifd(time_entries(w, e), true);
    return w.bytes();
}

// An XMP packet rating the photo, as an element or as an attribute of the description.
inline std::string xmp_packet(int rating, bool attribute_form) {
    const std::string r = std::to_string(rating);
    std::string p = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                    "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"";
    if (attribute_form)
        p += " xmp:Rating=\"" + r + "\"/>\n";
    else
        p += ">\n<xmp:Rating>" + r + "</xmp:Rating>\n</rdf:Description>\n";
    p += "</rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
    return p;
}

inline Bytes app_segment(std::uint8_t marker, const Bytes& payload) {
    Bytes seg = {0xFF, marker, 0, 0};
    const std::size_t len = payload.size() + 2;
    seg[2] = static_cast<std::uint8_t>(len >> 8);
    seg[3] = static_cast<std::uint8_t>(len & 0xFF);
    seg.insert(seg.end(), payload.begin(), payload.end());
    return seg;
}

// A tiny JPEG with the EXIF block as APP1 and, when given, an XMP packet as a second APP1.
inline Bytes camera_jpeg(const Exif& e, const std::optional<std::string>& xmp = std::nullopt,
                         unsigned seed = 1) {
    Bytes jpeg = tiny_jpeg(seed);
    Bytes segments;
    Bytes exif = {'E', 'x', 'i', 'f', 0, 0};
    const Bytes tiff = exif_tiff(e);
    exif.insert(exif.end(), tiff.begin(), tiff.end());
    segments = app_segment(0xE1, exif);
    if (xmp) {
        const std::string ns = "http://ns.adobe.com/xap/1.0/";
        Bytes payload(ns.begin(), ns.end());
        payload.push_back(0);
        payload.insert(payload.end(), xmp->begin(), xmp->end());
        const Bytes seg = app_segment(0xE1, payload);
        segments.insert(segments.end(), seg.begin(), seg.end());
    }
    jpeg.insert(jpeg.begin() + 2, segments.begin(), segments.end());
    return jpeg;
}

inline Bytes random_bytes(std::size_t n, std::uint32_t seed) {
    Bytes out(n);
    std::uint32_t s = seed * 2654435761u + 7;
    for (auto& b : out) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        b = static_cast<std::uint8_t>(s);
    }
    return out;
}

inline void write_file(const fs::path& p, const Bytes& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        throw std::runtime_error("cannot write " + p.string());
}

inline void write_text(const fs::path& p, std::string_view text) {
    write_file(p, Bytes(text.begin(), text.end()));
}

// Sets the modification (and access) time without following a link.
inline void set_mtime(const fs::path& p, std::int64_t seconds, long nanos = 0) {
    const timespec times[2] = {{static_cast<time_t>(seconds), nanos}, {static_cast<time_t>(seconds), nanos}};
    if (::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("cannot set the time of " + p.string());
}

inline fs::path fixture_script(const std::string& name) {
    return fs::path(KESTA_SOURCE_DIR) / "tests" / "fixtures" / name;
}

inline void run_python(const std::string& script, std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/python3", fixture_script(script).string()});
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start python3");
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(script + " failed");
}

// A CR3-shaped raw file whose metadata boxes carry make, model and capture time.
inline void write_cr3(const fs::path& out, const Exif& e, const fs::path& scratch) {
    fs::create_directories(out.parent_path());
    fs::create_directories(scratch);
    decode::testing::TiffWriter ifd0;
    ifd0.add_ifd(camera_entries(ifd0, e), true);
    const fs::path cmt1 = scratch / "cmt1.tif", cmt2 = scratch / "cmt2.tif";
    write_file(cmt1, ifd0.bytes());
    write_file(cmt2, exif_ifd_tiff(e));
    run_python("make_cr3.py", {out.string(), "--cmt1", cmt1.string(), "--cmt2", cmt2.string()});
}

// The process's time zone for the life of the object (tests of local times).
class ScopedTz {
public:
    explicit ScopedTz(const char* tz) {
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTz() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ScopedTz(const ScopedTz&) = delete;
    ScopedTz& operator=(const ScopedTz&) = delete;

private:
    std::optional<std::string> old_;
};

// The card of the scan tests, under `root` (which must exist):
//   DCIM/100TEST/IMG_0001.CR3 (shot 10:00:05 +07:00), IMG_0001.JPG (10:00:04 +07:00, mode 0444,
//   XMP rating 4), IMG_0001.XMP, LINK.JPG (a link to IMG_0001.JPG), ._IMG_0001.JPG, Thumbs.db;
//   DCIM/101TEST/IMG_0001.XMP, IMG_0002.CR3 (random bytes);
//   PRIVATE/M4ROOT/CLIP/C0001.MP4, C0001M01.XML, CLIP.LRF;
//   .DS_Store, .Trashes/501/IMG_9999.JPG, $RECYCLE.BIN/x.jpg, System Volume Information/x.jpg,
//   MISC/x.webp.
// Every file's modification time is kBaseMtime plus its place in this list, in seconds.
struct FixtureCard {
    static constexpr const char* kCameraMake = "ACME CORPORATION";
    static constexpr const char* kCameraModel = "ACME X1";
    // 2024-05-01T10:00:04+07:00 and 10:00:05+07:00 in epoch milliseconds.
    static constexpr std::int64_t kJpegShotMs = 1714532404000;
    static constexpr std::int64_t kCr3ShotMs = 1714532405000;

    static std::int64_t mtime_of(int place) { return kBaseMtime + place; }

    static void build(const fs::path& root, const fs::path& scratch) {
        const Exif jpg{kCameraMake, kCameraModel, "2024:05:01 10:00:04", "+07:00"};
        const Exif cr3{"ACME", "Z100", "2024:05:01 10:00:05", "+07:00"};
        const fs::path d100 = root / "DCIM" / "100TEST", d101 = root / "DCIM" / "101TEST",
                       clip = root / "PRIVATE" / "M4ROOT" / "CLIP";
        std::vector<fs::path> order;
        auto put = [&](const fs::path& p, const Bytes& b) {
            write_file(p, b);
            order.push_back(p);
        };
        write_cr3(d100 / "IMG_0001.CR3", cr3, scratch);
        order.push_back(d100 / "IMG_0001.CR3");
        put(d100 / "IMG_0001.JPG", camera_jpeg(jpg, xmp_packet(4, false)));
        put(d100 / "IMG_0001.XMP", Bytes{'<', 'x', '/', '>'});
        put(d100 / "._IMG_0001.JPG", random_bytes(64, 1));
        put(d100 / "Thumbs.db", random_bytes(32, 2));
        put(d101 / "IMG_0001.XMP", Bytes{'<', 'x', '/', '>'});
        put(d101 / "IMG_0002.CR3", random_bytes(4096, 3));
        put(clip / "C0001.MP4", random_bytes(2048, 4));
        put(clip / "C0001M01.XML", Bytes{'<', 'x', '/', '>'});
        put(clip / "CLIP.LRF", random_bytes(512, 5));
        put(root / ".DS_Store", random_bytes(16, 6));
        put(root / ".Trashes" / "501" / "IMG_9999.JPG", tiny_jpeg(7));
        put(root / "$RECYCLE.BIN" / "x.jpg", tiny_jpeg(8));
        put(root / "System Volume Information" / "x.jpg", tiny_jpeg(9));
        put(root / "MISC" / "x.webp", random_bytes(40, 10));
        for (std::size_t i = 0; i < order.size(); ++i)
            set_mtime(order[i], mtime_of(static_cast<int>(i)));
        fs::create_symlink("IMG_0001.JPG", d100 / "LINK.JPG");
        if (::chmod((d100 / "IMG_0001.JPG").c_str(), 0444) != 0)
            throw std::runtime_error("chmod failed");
    }
};

} // namespace kesta::ingest::testing
