// Media facts: camera labels, the QuickTime box reader over clips made by ffmpeg and exiftool (with
// their boxes patched), media_info by kind, and the read_meta routes that needed these readers.
#include "kesta/decode/media.hpp"
#include "kesta/decode/meta.hpp"

#include "hdr_support.hpp"
#include "jpeg_support.hpp"
#include "meta_support.hpp"
#include "video_support.hpp"

#include "kesta/base/temp_dir.hpp"

#include <gtest/gtest.h>

#include <random>

namespace kesta::decode {
namespace {

using namespace testing;
using Bytes = testing::Bytes;
using media::MediaInfo;
using media::MovMeta;

// The movies are made once per test program: a 1080p clip takes ffmpeg a moment.
struct Movies {
    // Declared first because the paths below are built from it while the members are initialised
    // in order.
    kesta::TempDir dir{"kesta-movies"};
    std::filesystem::path rotated = dir / "rotated.mov";
    std::filesystem::path small = dir / "small.mov";
    std::filesystem::path user_data = dir / "userdata.mov";
    std::filesystem::path mkv = dir / "small.mkv";
    std::filesystem::path avi = dir / "small.avi";

    Movies() {
        rotated_clip(rotated, {"-movflags", "use_metadata_tags", "-metadata", "com.apple.quicktime.make=Canon",
                               "-metadata", "com.apple.quicktime.model=Canon EOS R5"});
        Bytes b = read_bytes(rotated);
        // The reader is tested on keys inside moov/meta. If they are not there after encoding,
        // hoist_meta changes the bytes and the file is rewritten; otherwise the clip stays as it
        // is.
        if (!box_at(b, {"moov", "meta", "keys"})) {
            hoist_meta(b);
            write_bytes(rotated, b);
        }
        // small has to exist before the two ffmpeg calls at the end, which take it as their input.
        clip(small, "320x240", 5, 25);
        clip(user_data, "64x48", 1, 5);
        // This clip carries maker and model as user data instead of metadata keys, which gives the
        // reader its second source to find them in.
        auto tag = run_tool({"exiftool", "-q", "-overwrite_original", "-UserData:Make=SONY",
                             "-UserData:Model=ILCE-7M4", user_data.string()});
        // EXPECT because a fatal assertion cannot be used in a constructor. A failure is recorded
        // and the remaining movies are still made.
        EXPECT_EQ(tag.status, 0) << tag.err;
        // The stream is copied unchanged into Matroska, so only the container differs from
        // small.mov. The AVI is encoded again as MPEG-4.
        ffmpeg({"-i", small.string(), "-c", "copy", mkv.string()});
        ffmpeg({"-i", small.string(), "-c:v", "mpeg4", avi.string()});
    }
};

const Movies& movies() {
    static Movies m;
    return m;
}

// Reads from memory, so a test can patch or cut the bytes and try again without writing a file.
std::optional<MovMeta> mov_meta_of(const Bytes& b) {
    return media::read_mov_meta(Source::from_bytes(b));
}

TEST(CameraLabel, MakersModelsAndEdgeCases) {
    using O = std::optional<std::string>;
    // Empty braces mean an absent value. Company words are dropped from the make, and a model that
    // starts with the make loses it, ignoring case and a joining underscore or space: zelvik_Z9
    // becomes Zelvik Z9. The same rule cuts OM from OM-1 and leaves the odd-looking "OM System
    // -1".
    struct Case {
        O make, model, label;
    } cases[] = {
        {"NIKON CORPORATION", "NIKON Z 6_2", "Nikon Z 6_2"},
        {"SONY", "ILCE-7M4", "Sony ILCE-7M4"},
        {"Canon", "Canon EOS R5", "Canon EOS R5"},
        {"FUJIFILM", "X-T5", "Fujifilm X-T5"},
        {"SEIKO EPSON CORP.", {}, "SEIKO EPSON"},
        {"Motorola Inc.", "moto g", "Motorola moto g"},
        {"OM Digital Solutions", "OM-1", "OM System -1"},
        {"Apple", "Apple", "Apple"},
        {std::string(" \0 \t", 4), "X100V", "X100V"},
        {{}, {}, {}},
        {{}, "  ", {}},
        {"  Leica Camera AG\0", {}, "Leica"},
        {"Konica-Minolta", "DiMAGE A2", "Konica Minolta DiMAGE A2"},
        {"Zelvik Imaging Co., Ltd.", "zelvik_Z9", "Zelvik Z9"},
        {"GoPro", "GoPro", "GoPro"},
        {"Samsung", "samsung  _Galaxy", "Samsung Galaxy"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(media::camera_label(c.make, c.model), c.label)
            << c.make.value_or("-") << " / " << c.model.value_or("-");
    // The length is given because the view has to include the final NUL: three bytes for the wide
    // space U+3000, then a space, Z and NUL make 6. Each of them except Z is trimmed.
    EXPECT_EQ(media::clean_text(std::string_view("\u3000 Z\0", 6)), "Z");
}

TEST(ReadMovMeta, RotatedClipWithMakerKeys) {
    const Bytes b = read_bytes(movies().rotated);
    // Checks the fixture before the reader, so a clip with its keys elsewhere is not mistaken for
    // a fault in read_mov_meta.
    ASSERT_TRUE(box_at(b, {"moov", "meta", "keys"})) << "keys must sit in moov/meta";
    ASSERT_TRUE(box_at(b, {"moov", "meta", "ilst"}));
    auto m = mov_meta_of(b);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->duration_ms, 5000u);
    // The size is the one shown after rotation, taller than it is wide.
    EXPECT_EQ(m->width, 1080u);
    EXPECT_EQ(m->height, 1920u);
    EXPECT_EQ(m->make, "Canon");
    EXPECT_EQ(m->model, "Canon EOS R5");
}

TEST(ReadMovMeta, UserDataMakerAndModel) {
    auto m = mov_meta_of(read_bytes(movies().user_data));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->make, "SONY");
    EXPECT_EQ(m->model, "ILCE-7M4");
    EXPECT_EQ(std::pair(m->width, m->height), std::pair(std::optional(64u), std::optional(48u)));
}

TEST(ReadMovMeta, MovieHeaderDurations) {
    Bytes b = read_bytes(movies().rotated);
    // The arguments are units per second and length in units: 3000 / 600 is 5 seconds. Each later
    // call overwrites the same header in b.
    set_mvhd(b, 600, 3000);
    EXPECT_EQ(mov_meta_of(b)->duration_ms, 5000u);
    // All ones marks an unknown length in a QuickTime header. Only the duration goes missing; size
    // and maker are still read.
    set_mvhd(b, 600, 0xFFFFFFFF);
    auto unknown = mov_meta_of(b);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->duration_ms, std::nullopt);
    EXPECT_EQ(unknown->width, 1080u);
    EXPECT_EQ(unknown->make, "Canon");
    // Zero units per second cannot be divided by, so the answer is no duration.
    set_mvhd(b, 0, 3000);
    EXPECT_EQ(mov_meta_of(b)->duration_ms, std::nullopt);
    // 1000 / 3 seconds are 333333.33 ms.
    set_mvhd(b, 3, 1000);
    EXPECT_EQ(mov_meta_of(b)->duration_ms, 333'333u); // fraction dropped
}

TEST(ReadMovMeta, RefusalsAndDamagedBoxes) {
    // Not a movie: the first box is none of the seven, or there is no moov.
    EXPECT_FALSE(mov_meta_of(read_bytes(movies().mkv)));
    EXPECT_FALSE(mov_meta_of(read_bytes(movies().avi)));
    // A single well-formed ftyp box of 16 bytes: the first box is accepted, but no moov follows.
    EXPECT_FALSE(mov_meta_of(Bytes{0, 0, 0, 16, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ', 0, 0, 0, 0}));
    EXPECT_FALSE(mov_meta_of(Bytes{}));
    // A movie header cut short makes the whole answer nothing.
    Bytes bare = bare_movie(1000, 2000);
    EXPECT_EQ(mov_meta_of(bare)->duration_ms, 2000u);
    // Keeps the first box of 16 bytes, the moov header of 8, the mvhd header of 8 and 14 bytes of
    // its body, 46 in all. In a version 0 header the time scale starts at byte 12, so only half of
    // it is left.
    Bytes cut(bare.begin(), bare.begin() + 16 + 8 + 8 + 14);
    // Both sizes are patched to fit the cut, 30 for moov at 16 and 22 for mvhd at 24. The boxes
    // then nest correctly, and the short header body is the only damage.
    put_be32(cut, 16, static_cast<std::uint32_t>(cut.size() - 16));
    put_be32(cut, 24, static_cast<std::uint32_t>(cut.size() - 24));
    EXPECT_FALSE(mov_meta_of(cut));

    // Every prefix and random damage: never a crash, never a read outside the bytes.
    const Bytes movie = read_bytes(movies().user_data);
    // Cuts at lengths 0, 97, 194 and so on. The result is ignored, since the point is that the
    // call returns.
    for (std::size_t n = 0; n < movie.size(); n += 97)
        (void)mov_meta_of(Bytes(movie.begin(), movie.begin() + static_cast<std::ptrdiff_t>(n)));
    // A fixed seed makes the damage the same on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
        Bytes damaged = movie;
        // Positions may repeat and a new value may equal the old one, so a round changes at most
        // four bytes.
        for (int k = 0; k < 4; ++k)
            damaged[rng() % damaged.size()] = static_cast<std::uint8_t>(rng());
        (void)mov_meta_of(damaged);
    }
}

TEST(ReadMovMeta, KeyAndTextLimits) {
    // The numbers are offset and length. Outer spaces are trimmed, and the byte FF, never valid in
    // UTF-8, becomes the replacement character.
    EXPECT_EQ(media::read_box_text(Source::from_bytes(Bytes{' ', 'a', 0xFF, ' '}), 0, 4), "a\uFFFD");
    const Source spaces = Source::from_bytes(Bytes(300, ' '));
    // Text that is empty after trimming counts as absent, not as an empty string.
    EXPECT_EQ(media::read_box_text(spaces, 0, 10), std::nullopt);
    EXPECT_EQ(media::read_box_text(spaces, 0, 0), std::nullopt);
    const Source letters = Source::from_bytes(Bytes(300, 'x'));
    EXPECT_EQ(media::read_box_text(letters, 0, 256)->size(), 256u);
    // 256 bytes is the longest text accepted. One more gives nothing rather than a shortened text.
    EXPECT_EQ(media::read_box_text(letters, 0, 257), std::nullopt);
    // 290 + 20 runs past the 300 bytes there are, so nothing is returned, not even the part that
    // exists.
    EXPECT_EQ(media::read_box_text(letters, 290, 20), std::nullopt);
}

TEST(MediaInfo, Videos) {
    auto rotated = media::media_info(movies().rotated.string());
    ASSERT_TRUE(rotated) << error_of(rotated);
    // The fields are duration, camera label, width and height. The label joins make and model
    // without saying Canon twice.
    EXPECT_EQ(*rotated, (MediaInfo{5000u, "Canon EOS R5", 1080u, 1920u}));

    kesta::TempDir dir("kesta-media-info");
    Bytes b = read_bytes(movies().rotated);
    set_mvhd(b, 600, 3000);
    write_bytes(dir / "a.mov", b);
    EXPECT_EQ(media::media_info((dir / "a.mov").string())->duration_ms, 5000u);
    set_mvhd(b, 600, 0xFFFFFFFF);
    write_bytes(dir / "b.mov", b);
    // An unknown length does not fail the call: label and size are still returned.
    EXPECT_EQ(media::media_info((dir / "b.mov").string()).value(),
              (MediaInfo{std::nullopt, "Canon EOS R5", 1080u, 1920u}));

    // Containers the box walk does not read are measured by FFmpeg: a duration only.
    for (const auto& p : {movies().mkv, movies().avi}) {
        auto info = media::media_info(p.string());
        ASSERT_TRUE(info) << p << ": " << error_of(info);
        ASSERT_TRUE(info->duration_ms) << p;
        // The range leaves room for how each container stores or estimates its length.
        EXPECT_NEAR(static_cast<double>(*info->duration_ms), 5000, 100) << p;
        EXPECT_EQ(info->width, std::nullopt);
    }

    Bytes noise(4096);
    std::mt19937 rng(3);
    for (auto& v : noise)
        v = static_cast<std::uint8_t>(rng());
    write_bytes(dir / "noise.mov", noise);
    // The name says video, but neither the box reader nor FFmpeg can make sense of the noise, so
    // the container is reported as unreadable.
    EXPECT_EQ(error_of(media::media_info((dir / "noise.mov").string())),
              "unsupported: video container not readable");
    EXPECT_TRUE(media::media_info((dir / "missing.mov").string()).error().is_io());
}

TEST(MediaInfo, AudioFontsDocumentsAndPictures) {
    kesta::TempDir dir("kesta-media-info");
    // 44100 bytes at two a frame are 22050 frames, which last 500 ms at 44100 a second.
    write_bytes(dir / "half.wav", riff({chunk("fmt ", fmt_body(1, 1, 44100, 16)), chunk("data", Bytes(44100, 0))}));
    write_bytes(dir / "none.wav", riff({chunk("fmt ", fmt_body(1, 1, 44100, 16)), chunk("data", Bytes{})}));
    EXPECT_EQ(media::media_info((dir / "half.wav").string()).value(), (MediaInfo{500u, {}, 280u, 140u}));
    // No samples gives an absent duration, not 0. The size is that of the waveform picture,
    // 280x140, and does not depend on the sound.
    EXPECT_EQ(media::media_info((dir / "none.wav").string()).value(), (MediaInfo{{}, {}, 280u, 140u}));

    const std::filesystem::path dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    // A font has no size of its own, so the card's 600x600 is reported.
    EXPECT_EQ(media::media_info(dejavu.string()).value(), (MediaInfo{{}, {}, 600u, 600u}));

    run_script("make_pdf.py", {(dir / "a4.pdf").string()});
    EXPECT_EQ(media::media_info((dir / "a4.pdf").string()).value(), (MediaInfo{{}, {}, 595u, 842u}));
    run_script("make_pdf.py", {(dir / "odd.pdf").string(), "--size", "100.5x20.4"});
    // Page sizes are rounded to the nearest whole point: 100.5 becomes 101 and 20.4 becomes 20.
    EXPECT_EQ(media::media_info((dir / "odd.pdf").string()).value(), (MediaInfo{{}, {}, 101u, 20u}));

    // Pictures: read_meta with the camera label; a GIF keeps a size of 0.
    const auto jpg = dir / "shot.jpg";
    write_bytes(jpg, make_jpeg(test_image(60, 40), 90));
    auto tag = run_tool({"exiftool", "-q", "-overwrite_original", "-Make=NIKON CORPORATION", "-Model=NIKON Z 6_2",
                         jpg.string()});
    ASSERT_EQ(tag.status, 0) << tag.err;
    EXPECT_EQ(media::media_info(jpg.string()).value(), (MediaInfo{{}, "Nikon Z 6_2", 60u, 40u}));
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=24x16", "-frames:v", "1", (dir / "a.gif").string()});
    EXPECT_EQ(media::media_info((dir / "a.gif").string()).value(), (MediaInfo{{}, {}, 24u, 16u}));

    write_bytes(dir / "notes.txt", Bytes(10, 'x'));
    EXPECT_EQ(error_of(media::media_info((dir / "notes.txt").string())), "unsupported: unknown file type");
    // Zero bytes under a font name: the kind is known from the name, so this is a corrupt font and
    // not an unknown file type.
    write_bytes(dir / "bad.ttf", Bytes(64, 0));
    EXPECT_EQ(error_of(media::media_info((dir / "bad.ttf").string())),
              "corrupt: font: CoreText cannot read this file");
}

TEST(ReadMeta, HeifExifAndTheBridgeProbe) {
    kesta::TempDir dir("kesta-heif-meta");
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", (dir / "a.png").string()});
    auto enc = run_tool({"heif-enc", "-q", "50", "-o", (dir / "tagged.heic").string(), (dir / "a.png").string()});
    ASSERT_EQ(enc.status, 0) << enc.err;
    // Copied before the tagging below, which leaves plain.heic as the twin without EXIF.
    std::filesystem::copy_file(dir / "tagged.heic", dir / "plain.heic");
    // 6000x4000 is deliberately not the real 64x48, so the size that comes back shows whether EXIF
    // or the picture itself was used.
    tag_capture(dir / "tagged.heic", {"-ExifImageWidth=6000", "-ExifImageHeight=4000", "-EXIF:Rating=4"});

    int reads = 0;
    imageio::Context counting;
    // Counts reads made through this context. The counter is shared with the plain file further
    // down, which works because it is still 0 by then.
    counting.on_read = [&](std::uint64_t, std::uint64_t) { ++reads; };
    auto m = read_meta((dir / "tagged.heic").string(), counting);
    ASSERT_TRUE(m) << error_of(m);
    EXPECT_EQ(reads, 0) << "the EXIF size answers without the bridge";
    expect_capture(*m, "heic");
    EXPECT_EQ(m->rating, 4);
    // Width and height come back swapped, as for a picture that EXIF says is turned by a quarter.
    // The PNG and WebP below swap 64x48 in the same way.
    EXPECT_EQ(std::pair(m->width, m->height), std::pair(4000u, 6000u));

    // The same block in a PNG eXIf chunk and a WebP EXIF chunk, as exiftool writes them.
    for (const char* name : {"tagged.png", "tagged.webp"}) {
        ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", (dir / name).string()});
        tag_capture(dir / name);
        auto tagged = read_meta((dir / name).string());
        ASSERT_TRUE(tagged) << name << ": " << error_of(tagged);
        expect_capture(*tagged, name);
        EXPECT_EQ(std::pair(tagged->width, tagged->height), std::pair(48u, 64u)) << name;
    }

    // Without EXIF the bridge sizes it.
    auto plain = read_meta((dir / "plain.heic").string(), counting);
    ASSERT_TRUE(plain) << error_of(plain);
    // The count was 0 until this call, so anything above it comes from sizing plain.heic.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(std::pair(plain->width, plain->height), std::pair(64u, 48u));
    EXPECT_EQ(plain->exposure, std::nullopt);

    // A damaged header and no EXIF: nothing to tell.
    Bytes damaged = read_bytes(dir / "plain.heic");
    // At most 200 bytes are kept and those from 40 on are changed, since XOR with a value other
    // than 0 alters every byte. The untouched start still lets the file be taken for HEIF.
    damaged.resize(std::min<std::size_t>(damaged.size(), 200));
    for (std::size_t i = 40; i < damaged.size(); ++i)
        damaged[i] ^= 0x5A;
    write_bytes(dir / "damaged.heic", damaged);
    EXPECT_EQ(error_of(read_meta((dir / "damaged.heic").string())),
              "corrupt: HEIF: no EXIF and no readable image header");
}

TEST(ReadMeta, DocumentsMoviesAndHeaderSizes) {
    kesta::TempDir dir("kesta-meta-routes");
    make_psd(dir / "a.psd", 30, 20);
    make_rgbe(dir / "a.hdr", 12, 7);
    write_exr_half((dir / "a.exr").string(), 9, 5, Imf::WRITE_RGB,
                   [](int, int) { return Imf::Rgba(0.5f, 0.5f, 0.5f); });
    run_script("make_pdf.py", {(dir / "a4.pdf").string()});
    struct Case {
        std::string file;
        std::uint32_t w, h;
    } cases[] = {{"a.psd", 30, 20}, {"a.hdr", 12, 7}, {"a.exr", 9, 5}, {"a4.pdf", 595, 842}};
    for (const auto& c : cases) {
        auto m = read_meta((dir / c.file).string());
        ASSERT_TRUE(m) << c.file << ": " << error_of(m);
        EXPECT_EQ(std::pair(m->width, m->height), std::pair(c.w, c.h)) << c.file;
        // Orientation 1 is upright, the value for files that state none.
        EXPECT_EQ(m->orientation, 1);
    }

    auto clip_meta = read_meta(movies().rotated.string());
    ASSERT_TRUE(clip_meta) << error_of(clip_meta);
    EXPECT_EQ(std::pair(clip_meta->width, clip_meta->height), std::pair(1080u, 1920u));
    EXPECT_EQ(clip_meta->make, "Canon");
    EXPECT_EQ(clip_meta->model, "Canon EOS R5");

    // A Matroska file has a duration but neither size nor maker.
    EXPECT_EQ(error_of(read_meta(movies().mkv.string())), "unsupported: no size in this file's header");
    // A complete 26-byte PSD header: signature, version 7, six reserved bytes, 3 channels, 9x9
    // pixels, 8 bits and RGB mode. Only the version is out of order, so it has to be what is
    // refused.
    write_bytes(dir / "bad.psd",
                Bytes{'8', 'B', 'P', 'S', 0, 7, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 9, 0, 0, 0, 9, 0, 8, 0, 3});
    EXPECT_EQ(error_of(read_meta((dir / "bad.psd").string())), "corrupt: PSD: version 7");
    // The song is a sound MP3, so the refusal is about the kind of file and not about damage.
    sine(dir / "song.mp3", {"-c:a", "libmp3lame"});
    EXPECT_EQ(error_of(read_meta((dir / "song.mp3").string())), "unsupported: audio has no image metadata");
}

} // namespace
} // namespace kesta::decode
