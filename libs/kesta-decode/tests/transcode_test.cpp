/*
 * Exercises the conversion path step by step: the checks on names, the private staging folder, the
 * placing of a finished file under a free name, the image encoders and the movie export, and then
 * convert_file, which joins them. Most tests work on real files in a temporary folder and compare
 * bytes, headers or the output of outside tools. A Converter lets a test replace the image
 * encoder, the movie exporter or the sleep between polls. The cancel flag is shared with the
 * running conversion, so a replaced callback can raise it at a chosen moment.
 */
#include "kesta/decode/codec.hpp"
#include "kesta/decode/export.hpp"
#include "kesta/decode/transcode.hpp"
#include "kesta/platform/media.hpp"

#include "imageio_support.hpp"
#include "jpeg_support.hpp"
#include "raster_support.hpp"

#include <gtest/gtest.h>
#include <webp/decode.h>

#include <barrier>
#include <set>
#include <sstream>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace kesta::decode::testing {
namespace {

namespace fs = std::filesystem;
namespace tc = transcode;
using platform::FakeMovieExporter;
using platform::MovieExportStatus;

// Lists staging folders by their name prefix, in whatever order the directory gives. Tests use it
// after a conversion to find leftovers and during one to see the folders in use.
std::vector<std::string> staging_left(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(".zelvik-convert-"))
            out.push_back(e.path().filename().string());
    return out;
}

// A 40 x 30 picture whose left half is fully transparent red and right half opaque blue.
RgbaImage half_transparent() {
    RgbaImage img{40, 30, {}};
    img.pixels.resize(img.byte_size());
    for (std::uint32_t y = 0; y < img.height; ++y)
        for (std::uint32_t x = 0; x < img.width; ++x) {
            // Four bytes per pixel, row by row: x = 5, y = 15 starts at (15 * 40 + 5) * 4 = 2420.
            // The index is widened to size_t before it is multiplied.
            std::uint8_t* p = img.pixels.data() + (std::size_t{y} * img.width + x) * 4;
            const bool left = x < img.width / 2;
            // The transparent half keeps full red under alpha 0, so a conversion that merely
            // dropped alpha would show red where white is expected.
            p[0] = left ? 255 : 0;
            p[1] = 0;
            p[2] = left ? 0 : 255;
            p[3] = left ? 0 : 255;
        }
    return img;
}

// Embeds a colour profile next to the alpha channel, so one input can show whether both survive a
// conversion.
fs::path write_alpha_png(const TempDir& dir, const std::string& name = "alpha.png") {
    PngSpec spec = rgba_png(half_transparent());
    spec.icc = icc_profile();
    const fs::path path = dir / name;
    write_bytes(path, make_png(spec));
    return path;
}

ConvertOptions options(ConvertKind kind) {
    ConvertOptions o;
    o.kind = kind;
    return o;
}

// The top byte is cast to unsigned before the shift, because a value of 128 or more shifted by 24
// does not fit in a signed int.
std::uint32_t le32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

TEST(ConvertKind, AcceptsByKindAndMovieName) {
    struct Case {
        ConvertKind kind;
        const char* path;
        bool accepted;
    };
    // Only the last extension counts and its case does not matter, so "clip.mov.mp4" is refused
    // and "clip.MOV" taken. A bare ".mov" is a name without an extension. ToJpg refuses a file
    // that is already a JPEG; CompressJpg is the kind that takes those.
    const Case cases[] = {
        {ConvertKind::MovToMp4, "/v/clip.MOV", true},
        {ConvertKind::MovToMp4, "clip.mov", true},
        {ConvertKind::MovToMp4, "/v/clip.mov.mp4", false},
        {ConvertKind::MovToMp4, "/v/.mov", false},
        {ConvertKind::MovToMp4, "/v/clip", false},
        {ConvertKind::MovToMp4, "/v/..", false},
        {ConvertKind::MovToMp4, "/v/clip.movie", false},
        {ConvertKind::ToJpg, "/p/a.jpg", false},
        {ConvertKind::ToJpg, "/p/a.heic", true},
        {ConvertKind::ToJpg, "/p/a.cr2", true},
        {ConvertKind::ToJpg, "/p/a.png", true},
        {ConvertKind::ToWebp, "/p/a.jpg", true},
        {ConvertKind::ToWebp, "/p/a.tif", false},
        {ConvertKind::ToPng, "/p/a.webp", true},
        {ConvertKind::ToPng, "/p/a.png", false},
        {ConvertKind::CompressJpg, "/p/a.JPEG", true},
        {ConvertKind::CompressJpg, "/p/a.heic", false},
        {ConvertKind::ToJpg, "/p/clip.mov", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tc::accepts(c.kind, c.path), c.accepted) << c.path << " " << tc::message_name(c.kind);
    // ToJpg and CompressJpg share the extension "jpg" and differ only in the message name.
    const std::pair<ConvertKind, std::pair<const char*, const char*>> names[] = {
        {ConvertKind::ToJpg, {"ToJpg", "jpg"}},       {ConvertKind::ToWebp, {"ToWebp", "webp"}},
        {ConvertKind::ToPng, {"ToPng", "png"}},       {ConvertKind::MovToMp4, {"MovToMp4", "mp4"}},
        {ConvertKind::CompressJpg, {"CompressJpg", "jpg"}},
    };
    for (const auto& [kind, texts] : names) {
        EXPECT_EQ(tc::message_name(kind), texts.first);
        EXPECT_EQ(tc::extension(kind), texts.second);
    }
}

TEST(SafeStem, CleansTheLastComponent) {
    // One extension is removed, then leading dots and spaces: " .hidden.tar.gz" becomes "
    // .hidden.tar" and then "hidden.tar". Colon, backslash and tab turn into underscores, and a
    // byte that is not valid UTF-8 turns into U+FFFD, the bytes EF BF BD. When nothing is left, as
    // with "...png", the name is "converted". A long stem is not cut.
    const std::pair<std::string, std::string> cases[] = {
        {"/d/ .hidden.tar.gz", "hidden.tar"},
        {"a:b\\c.png", "a_b_c"},
        {"/d/...png", "converted"},
        {"photo", "photo"},
        {"/d/..", "converted"},
        {"/d/.profile", "profile"},
        {"/d/tab\there.jpg", "tab_here"},
        {"/d/bad\xff.jpg", "bad\xEF\xBF\xBD"},
        {std::string(300, 'x') + ".jpg", std::string(300, 'x')},
    };
    for (const auto& [path, stem] : cases)
        EXPECT_EQ(tc::safe_stem(path), stem) << path;
    EXPECT_EQ(tc::convert_target_name("/d/a.heic", ConvertKind::ToWebp), "a.webp");
}

TEST(Staging, PrivateFolderWithTheNamedFormRemovedWithItsFiles) {
    TempDir dir;
    fs::path kept;
    {
        // Two folders from the same process in the same parent, so the process id in the name
        // cannot be what tells them apart.
        auto a = tc::Staging::create(dir.path());
        auto b = tc::Staging::create(dir.path());
        ASSERT_TRUE(a && b);
        EXPECT_NE(a->path(), b->path());
        // ".zelvik-convert-{pid}-{hex}-{n}-XXXXXX"
        const std::string name = a->path().filename().string();
        const std::string lead = fmt::format(".zelvik-convert-{}-", ::getpid());
        ASSERT_TRUE(name.starts_with(lead)) << name;
        std::vector<std::string> parts;
        // What follows the process id is split at the dashes: "1f-0-aB3xYz" would give a hex part,
        // a decimal part and a tail of six characters.
        std::stringstream rest(name.substr(lead.size()));
        for (std::string part; std::getline(rest, part, '-');)
            parts.push_back(part);
        ASSERT_EQ(parts.size(), 3u) << name;
        EXPECT_EQ(parts[0].find_first_not_of("0123456789abcdef"), std::string::npos) << name;
        EXPECT_EQ(parts[1].find_first_not_of("0123456789"), std::string::npos) << name;
        EXPECT_EQ(parts[2].size(), 6u) << name;
        struct stat st{};
        ASSERT_EQ(::stat(a->path().c_str(), &st), 0);
        // Only the owner may enter the folder, whatever the permissions of the destination around
        // it.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // The folder is not empty when it goes, so its removal has to take the files along.
        write_bytes(a->path() / "x.jpg", {1, 2, 3});
        write_bytes(a->path() / "y.jpg", {4});
        // The path is copied out because the Staging object ends with this scope, and its
        // destructor is what the next check is about.
        kept = a->path();
    }
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_TRUE(staging_left(dir.path()).empty());
    // A missing parent is reported as an I/O error.
    auto missing = tc::Staging::create(dir / "no-such-folder");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_io());
}

TEST(PlaceUnique, NumbersPastTakenNamesAndTheSourceItself) {
    TempDir dir;
    write_bytes(dir / "staged", {7, 7});
    write_bytes(dir / "a.jpg", {1});
    fs::create_symlink(dir / "a.jpg", dir / "b.jpg"); // the source, seen through a link
    // "a.jpg" is taken, so the first number tried is 2; there is no "a (1).jpg".
    auto first = tc::place_unique(dir / "staged", dir.path(), "a", "jpg", dir / "z.png");
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(first->filename(), "a (2).jpg");
    EXPECT_FALSE(fs::exists(dir / "staged")); // placed, not copied
    // The first call used up the staged file, so the second needs a new one.
    write_bytes(dir / "staged", {7, 7});
    // The wanted name "b.jpg" is a link to the source "a.jpg". Writing through it would destroy
    // the source, so the link counts as taken, and the source must still hold its single byte
    // afterwards.
    auto own = tc::place_unique(dir / "staged", dir.path(), "b", "jpg", dir / "a.jpg");
    ASSERT_TRUE(own) << own.error().text();
    EXPECT_EQ(own->filename(), "b (2).jpg");
    EXPECT_EQ(read_bytes(dir / "a.jpg"), Bytes{1});
    EXPECT_EQ(read_bytes(*own), (Bytes{7, 7}));
}

// A scratch folder on /dev/shm, a file system other than the test's temporary folder, so a hard
// link from it fails with EXDEV and place_unique has to copy.
struct OtherVolume {
    // Stays empty when the folder could not be made, which differs_from then reports as false.
    fs::path path;
    OtherVolume() {
        std::string templ = "/dev/shm/kesta-transcode-XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs a writable buffer and templ
        // holds the final name afterwards.
        if (::mkdtemp(templ.data()))
            path = templ;
    }
    // The error_code form keeps a failed removal from throwing out of the destructor.
    ~OtherVolume() {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
    // Compares device numbers, since a hard link cannot cross from one device to another. The
    // empty path is tested first, so the calls to stat are not reached without a folder.
    bool differs_from(const fs::path& other) const {
        struct stat a{}, b{};
        return !path.empty() && ::stat(path.c_str(), &a) == 0 && ::stat(other.c_str(), &b) == 0 &&
               a.st_dev != b.st_dev;
    }
};

TEST(PlaceUnique, CopiesAcrossVolumesAndRunsOutOfNames) {
    TempDir dir;
    OtherVolume shm;
    // With only one file system the link would succeed and the copy would go untested, so the test
    // is skipped instead of passing for the wrong reason.
    if (!shm.differs_from(dir.path()))
        GTEST_SKIP() << "no second file system for the copy";
    write_bytes(shm.path / "staged", {5, 6, 7});
    write_bytes(dir / "a.jpg", {1});
    auto copied = tc::place_unique(shm.path / "staged", dir.path(), "a", "jpg", dir / "src.heic");
    ASSERT_TRUE(copied) << copied.error().text();
    EXPECT_EQ(copied->filename(), "a (2).jpg");
    EXPECT_EQ(read_bytes(*copied), (Bytes{5, 6, 7}));
    EXPECT_EQ(read_bytes(dir / "a.jpg"), Bytes{1});
    struct stat st{};
    ASSERT_EQ(::stat(copied->c_str(), &st), 0);
    // A link count of 1 shows that the placed file has no second name left anywhere.
    EXPECT_EQ(st.st_nlink, 1u);
    // umask can be read only by setting it, so it is set to 0 and put back at once. The value
    // belongs to the whole process, so no other thread should create files in between.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The copy gets the mode of an ordinary new file: with a mask of 022 this is 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);

    // Every name from "s.jpg" to "s (9999).jpg" taken: both the link and the copy give up.
    const fs::path full = dir / "full";
    fs::create_directory(full);
    write_bytes(full / "s.jpg", {});
    // Together with "s.jpg" this makes 9999 taken names, the plain one and the numbers 2 to 9999.
    for (int n = 2; n <= 9999; ++n)
        write_bytes(full / fmt::format("s ({}).jpg", n), {});
    write_bytes(dir / "staged", {9});
    write_bytes(shm.path / "staged", {9}); // the copy above used it up
    // The first staged file shares a file system with the target and takes the link route; the
    // second lies on the other volume and takes the copy route. Both must end with the same error.
    for (const fs::path& staged : {dir / "staged", shm.path / "staged"}) {
        auto none = tc::place_unique(staged, full, "s", "jpg", dir / "src.heic");
        ASSERT_FALSE(none) << staged;
        EXPECT_EQ(none.error().kind(), DecodeError::Kind::Unsupported);
        EXPECT_EQ(none.error().detail(), "convert: no free file name");
    }
    // The search stops at 9999, and giving up must neither add a file nor overwrite the first one.
    EXPECT_FALSE(fs::exists(full / "s (10000).jpg"));
    EXPECT_EQ(read_bytes(full / "s.jpg"), Bytes{});
}

TEST(ConvertImage, TransparentPngOverWhiteAsJpegAndWithAlphaAsWebp) {
    TempDir dir;
    const fs::path png = write_alpha_png(dir);
    auto jpeg = tc::convert_image(png.string(), options(ConvertKind::ToJpg));
    ASSERT_TRUE(jpeg) << jpeg.error().text();
    auto rgba = jpeg::decode_scaled(*jpeg, 0, jpeg::Scale{1, 1}, false, false, false);
    ASSERT_TRUE(rgba) << rgba.error().text();
    // Both samples lie well away from the colour edge at x = 20, where JPEG blurs the halves into
    // each other. The limits leave room for lossy rounding.
    const std::uint8_t* left = px(*rgba, 5, 15);
    const std::uint8_t* right = px(*rgba, 35, 15);
    EXPECT_GT(left[0], 245);
    EXPECT_GT(left[1], 245);
    EXPECT_GT(left[2], 245);
    EXPECT_LT(right[0], 20);
    EXPECT_GT(right[2], 230);
    EXPECT_EQ(icc_of_jpeg(*jpeg), icc_profile());

    auto webp = tc::convert_image(png.string(), options(ConvertKind::ToWebp));
    ASSERT_TRUE(webp) << webp.error().text();
    const Bytes& w = *webp;
    // Guards the fixed offsets read below, the highest of which ends at byte 34.
    ASSERT_GT(w.size(), 60u);
    EXPECT_EQ(std::string(w.begin(), w.begin() + 4), "RIFF");
    // The RIFF size field leaves out the eight bytes made up of the tag and the field itself.
    EXPECT_EQ(le32(w, 4), w.size() - 8);
    EXPECT_EQ(std::string(w.begin() + 12, w.begin() + 16), "VP8X");
    // The flags follow the 12-byte RIFF header and the 8-byte VP8X chunk header. 0x30 is 0x20 for
    // a colour profile plus 0x10 for alpha. The VP8X payload is ten bytes long, so the next chunk
    // starts at 30 and has to be ICCP.
    EXPECT_EQ(w[20], 0x30);
    EXPECT_EQ(std::string(w.begin() + 30, w.begin() + 34), "ICCP");
    int width = 0, height = 0;
    std::uint8_t* pixels = WebPDecodeRGBA(w.data(), w.size(), &width, &height);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(width, 40);
    EXPECT_EQ(height, 30);
    // The last term, 3, picks the alpha byte of the pixel, first in the transparent half and then
    // in the opaque one.
    EXPECT_EQ(pixels[(15 * 40 + 5) * 4 + 3], 0);
    EXPECT_EQ(pixels[(15 * 40 + 35) * 4 + 3], 255);
    // The decoder allocated this buffer, so the library's own function has to free it.
    WebPFree(pixels);
    write_bytes(dir / "out.webp", w);
    // A second reader, separate from the offsets above, has to find the same two features.
    const ToolRun info = run_tool({"webpmux", "-info", (dir / "out.webp").string()});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("Features present: ICC profile transparency"), std::string::npos) << info.out;
}

TEST(ConvertImage, PngAndLosslessWebpKeepAlphaAndProfile) {
    TempDir dir;
    const fs::path png = write_alpha_png(dir);
    auto out = tc::convert_image(png.string(), options(ConvertKind::ToPng));
    ASSERT_TRUE(out) << out.error().text();
    // Reads the PNG back through the codec, so alpha and profile are judged from what was written
    // and not from the input.
    auto back = codec::open_bytes(*out);
    ASSERT_TRUE(back);
    EXPECT_TRUE((*back)->header().has_alpha);
    EXPECT_EQ((*back)->header().icc, icc_profile());

    ConvertOptions lossless = options(ConvertKind::ToWebp);
    lossless.lossless = true;
    auto webp = tc::convert_image(png.string(), lossless);
    ASSERT_TRUE(webp) << webp.error().text();
    int width = 0, height = 0;
    std::uint8_t* pixels = WebPDecodeRGBA(webp->data(), webp->size(), &width, &height);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels[(15 * 40 + 5) * 4 + 3], 0);
    // Offset 2 is the blue byte. Lossless coding lets the test ask for exactly 255, where the JPEG
    // test needs a margin.
    EXPECT_EQ(pixels[(15 * 40 + 35) * 4 + 2], 255);
    WebPFree(pixels);
}

TEST(ConvertImage, QualityClampAndEdgeRule) {
    TempDir dir;
    const fs::path jpg = dir / "a.jpg";
    write_bytes(jpg, make_jpeg(test_image(64, 48)));
    // Compresses the same JPEG with a given quality and edge limit. A failure is recorded and
    // gives empty bytes, so the caller goes on without reading a missing value.
    auto at = [&](std::uint8_t q, std::optional<std::uint32_t> edge = {}) {
        ConvertOptions o = options(ConvertKind::CompressJpg);
        o.quality = q;
        o.max_edge = edge;
        auto bytes = tc::convert_image(jpg.string(), o);
        EXPECT_TRUE(bytes) << bytes.error().text();
        return bytes ? *bytes : Bytes{};
    };
    // Quality is held to 1 to 100, so values outside must give the same bytes as the nearest
    // limit.
    EXPECT_EQ(at(0), at(1));
    EXPECT_EQ(at(255), at(100));
    // Without this check, an encoder that ignored quality altogether would pass the two
    // comparisons above.
    EXPECT_NE(at(1), at(100));
    // An edge of 0 or none at all means no resizing, and 500 does not enlarge a 64x48 picture.
    // With 32 the long side is halved and the short one follows, 48 to 24.
    const std::pair<std::optional<std::uint32_t>, std::pair<std::uint32_t, std::uint32_t>> edges[] = {
        {0, {64, 48}}, {500, {64, 48}}, {32, {32, 24}}, {std::nullopt, {64, 48}}};
    for (const auto& [edge, size] : edges) {
        auto d = codec::open_bytes(at(90, edge));
        ASSERT_TRUE(d);
        EXPECT_EQ((*d)->header().width, size.first);
        EXPECT_EQ((*d)->header().height, size.second);
    }
    // The raster branch resizes with its own filter.
    ConvertOptions small = options(ConvertKind::ToJpg);
    small.max_edge = 20;
    auto shrunk = tc::convert_image(write_alpha_png(dir).string(), small);
    ASSERT_TRUE(shrunk) << shrunk.error().text();
    auto d = codec::open_bytes(*shrunk);
    ASSERT_TRUE(d);
    EXPECT_EQ((*d)->header().width, 20u);
    // The long side goes from 40 to 20, so the height goes from 30 to 15.
    EXPECT_EQ((*d)->header().height, 15u);
}

TEST(ConvertImage, WebpLimitsAndDecoderErrors) {
    TempDir dir;
    // WebP allows at most 16383 pixels on a side, so this width is one too many. A height of 2
    // keeps the picture small.
    RgbaImage wide{16'384, 2, std::vector<std::uint8_t>(16'384 * 2 * 4, 200)};
    const fs::path png = dir / "wide.png";
    write_bytes(png, make_png(rgb_png(wide)));
    auto lossy = tc::convert_image(png.string(), options(ConvertKind::ToWebp));
    ASSERT_FALSE(lossy);
    EXPECT_EQ(lossy.error(), DecodeError::decode("webp: 16384x2 cannot be encoded"));
    ConvertOptions lossless = options(ConvertKind::ToWebp);
    lossless.lossless = true;
    auto big = tc::convert_image(png.string(), lossless);
    ASSERT_FALSE(big);
    // The lossless route refuses the same size with a text of its own, so the two messages are
    // checked separately.
    EXPECT_EQ(big.error(), DecodeError::decode("webp: 16384x2 is larger than WebP allows"));
    // A complete PNG signature followed by only two bytes: the type can be recognised but there is
    // nothing to decode.
    write_bytes(dir / "broken.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0});
    auto broken = tc::convert_image((dir / "broken.png").string(), options(ConvertKind::ToJpg));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), DecodeError::Kind::Decode);
    EXPECT_TRUE(broken.error().detail().starts_with("convert: ")) << broken.error().text();
    auto missing = tc::convert_image((dir / "missing.png").string(), options(ConvertKind::ToJpg));
    ASSERT_FALSE(missing);
    // A file that is not there must be an I/O error, unlike the decode error for the damaged one.
    EXPECT_TRUE(missing.error().is_io());
}

const DecodeError& decode_error(const tc::ConvertFailure& f) {
    static const DecodeError none = DecodeError::no_preview();
    const auto* e = std::get_if<DecodeError>(&f);
    return e ? *e : none;
}

TEST(ConvertFile, RefusalsAndCancelLeaveNothingBehind) {
    TempDir dir;
    const fs::path jpg = dir / "a.jpg";
    write_bytes(jpg, make_jpeg(test_image(32, 24)));
    tc::CancelFlag cancel{0};
    // The empty braces pass no progress callback, which convert_file has to accept.
    auto wrong = tc::convert_file(jpg, options(ConvertKind::ToJpg), dir.path(), cancel, {});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(decode_error(wrong.error()),
              DecodeError::unsupported(fmt::format("convert: {} is not a ToJpg input", jpg.string())));

    // The folder's name ends in ".jpg", so it gets past the check on names and is refused for not
    // being a file.
    fs::create_directory(dir / "folder.jpg");
    auto folder = tc::convert_file(dir / "folder.jpg", options(ConvertKind::CompressJpg), dir.path(), cancel, {});
    ASSERT_FALSE(folder);
    EXPECT_EQ(decode_error(folder.error()), DecodeError::unsupported("convert: source is not a file"));
    // The destination here is the source file itself, which exists but is not a folder.
    auto not_dir = tc::convert_file(jpg, options(ConvertKind::CompressJpg), jpg, cancel, {});
    ASSERT_FALSE(not_dir);
    EXPECT_EQ(decode_error(not_dir.error()), DecodeError::unsupported("convert: destination is not a folder"));
    auto gone = tc::convert_file(dir / "gone.jpg", options(ConvertKind::CompressJpg), dir.path(), cancel, {});
    ASSERT_FALSE(gone);
    EXPECT_TRUE(decode_error(gone.error()).is_io());

    // Raised before the call, so the conversion has to stop without producing anything.
    cancel = 1;
    auto stopped = tc::convert_file(jpg, options(ConvertKind::CompressJpg), dir.path(), cancel, {});
    ASSERT_FALSE(stopped);
    EXPECT_EQ(decode_error(stopped.error()), DecodeError::cancelled());

    // A cancel that arrives during the work is seen after it; the staged file goes with its folder.
    cancel = 0;
    tc::Converter late = tc::default_converter();
    // Raises the flag and then encodes for real, so valid bytes come back and only a later look at
    // the flag can stop the file from being placed.
    late.image = [&](const std::string& path, const ConvertOptions& o) {
        cancel = 1;
        return tc::convert_image(path, o);
    };
    auto after = tc::convert_file(jpg, options(ConvertKind::CompressJpg), dir.path(), cancel, {}, late);
    ASSERT_FALSE(after);
    EXPECT_EQ(decode_error(after.error()), DecodeError::cancelled());

    cancel = 0;
    tc::Converter throwing = tc::default_converter();
    // An exception from the encoder must not leave convert_file. It comes back as an InternalFault
    // that carries the text of the exception.
    throwing.image = [](const std::string&, const ConvertOptions&) -> Result<Bytes, DecodeError> {
        throw std::runtime_error("encoder blew up");
    };
    auto fault = tc::convert_file(jpg, options(ConvertKind::CompressJpg), dir.path(), cancel, {}, throwing);
    ASSERT_FALSE(fault);
    const auto* internal = std::get_if<tc::InternalFault>(&fault.error());
    ASSERT_NE(internal, nullptr);
    EXPECT_EQ(internal->text, "encoder blew up");

    EXPECT_TRUE(staging_left(dir.path()).empty());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    // Directory order is not fixed, so the names are sorted before the comparison. The full list
    // catches any leftover, not just staging folders.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.jpg", "folder.jpg"}));
}

TEST(ConvertFile, NeverReplacesAndNumbersNewFiles) {
    TempDir dir;
    const fs::path jpg = dir / "a.jpg";
    write_bytes(jpg, make_jpeg(test_image(48, 32)));
    const Bytes original = read_bytes(jpg);
    tc::CancelFlag cancel{0};
    std::vector<float> seen;
    // Source and destination folder are the same, so the plain name "a.jpg" belongs to the source
    // and the result becomes "a (2).jpg".
    auto own = tc::convert_file(jpg, options(ConvertKind::CompressJpg), dir.path(), cancel,
                                [&](float f) { seen.push_back(f); });
    ASSERT_TRUE(own);
    EXPECT_EQ(own->path, dir / "a (2).jpg");
    // Images leave the method unset; the movie conversions fill it.
    EXPECT_FALSE(own->method);
    EXPECT_EQ(read_bytes(jpg), original);
    // An image conversion reports progress once, when it is done.
    EXPECT_EQ(seen, std::vector<float>{1.0f});

    const fs::path out = dir / "out";
    fs::create_directory(out);
    write_bytes(dir / "a.heic", heif_enc(dir, test_image(48, 32), {}, "src"));
    fs::rename(dir / "src.heic", dir / "a.heic");
    // The same input is converted twice into an empty folder, so the first result gets the plain
    // name and the second gets number 2.
    for (const char* expected : {"a.jpg", "a (2).jpg"}) {
        auto made = tc::convert_file(dir / "a.heic", options(ConvertKind::ToJpg), out, cancel, {});
        ASSERT_TRUE(made) << decode_error(made.error()).text();
        EXPECT_EQ(made->path, out / expected);
        struct stat st{};
        ASSERT_EQ(::stat(made->path.c_str(), &st), 0);
        const mode_t mask = ::umask(0);
        ::umask(mask);
        // The file was staged in a folder closed to others, yet it must end with the ordinary mode
        // for new files, 0666 less the umask.
        EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
    }
    EXPECT_TRUE(staging_left(out).empty());
}

TEST(ConvertFile, KeepsExifWithGpsByDefault) {
    TempDir dir;
    const fs::path jpg = dir / "gps.jpg";
    write_bytes(jpg, make_jpeg(test_image(40, 30)));
    const ToolRun tag = run_tool({"exiftool", "-q", "-overwrite_original", "-Make=Zelvik", "-GPSLatitude=10.5",
                                  "-GPSLatitudeRef=N", "-GPSLongitude=106.7", "-GPSLongitudeRef=E", jpg.string()});
    ASSERT_EQ(tag.status, 0) << tag.err;
    const fs::path out = dir / "out";
    fs::create_directory(out);
    tc::CancelFlag cancel{0};
    // Only the kind is given, so quality and GPS handling come from the defaults of the JSON
    // reader: quality 90 and location kept.
    auto plain = json::from_json<ConvertOptions>(R"({"kind":"compressJpg"})");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->quality, 90);
    auto made = tc::convert_file(jpg, *plain, out, cancel, {});
    ASSERT_TRUE(made);
    const ToolRun read = run_tool({"exiftool", "-s", "-Make", "-GPSLatitude", "-ImageWidth", made->path.string()});
    EXPECT_NE(read.out.find("Zelvik"), std::string::npos) << read.out;
    // Looks for the tag name, so the check does not depend on how exiftool formats the coordinate.
    EXPECT_NE(read.out.find("GPSLatitude"), std::string::npos) << read.out;
    EXPECT_NE(read.out.find("40"), std::string::npos) << read.out;

    ConvertOptions stripped = *plain;
    // Same source and folder with one option changed. The second file gets its own number, so its
    // path is taken from the result.
    stripped.strip_gps = true;
    auto no_gps = tc::convert_file(jpg, stripped, out, cancel, {});
    ASSERT_TRUE(no_gps);
    const ToolRun read2 = run_tool({"exiftool", "-s", "-Make", "-GPSLatitude", no_gps->path.string()});
    // The camera make has to remain, which shows that the location was taken out of the metadata
    // and not the whole block dropped.
    EXPECT_NE(read2.out.find("Zelvik"), std::string::npos) << read2.out;
    EXPECT_EQ(read2.out.find("GPSLatitude"), std::string::npos) << read2.out;
}

TEST(ConvertFile, HeicToJpgKeepsOrStripsGps) {
    TempDir dir;
    write_bytes(dir / "a.heic", heif_enc(dir, test_image(40, 30), {}, "src"));
    fs::rename(dir / "src.heic", dir / "a.heic");
    const ToolRun tag = run_tool({"exiftool", "-q", "-overwrite_original", "-Make=Zelvik", "-GPSLatitude=10.5",
                                  "-GPSLatitudeRef=N", "-GPSLongitude=106.7", "-GPSLongitudeRef=E",
                                  (dir / "a.heic").string()});
    ASSERT_EQ(tag.status, 0) << tag.err;
    tc::CancelFlag cancel{0};
    struct Case {
        const char* json;
        bool gps;
    };
    // Both cases write beside the source, and the second finds "a.jpg" taken by the first. The
    // JSON key is "stripGps", while the field in the options is strip_gps.
    for (const Case& c : {Case{R"({"kind":"toJpg"})", true}, Case{R"({"kind":"toJpg","stripGps":true})", false}}) {
        SCOPED_TRACE(c.json);
        auto opts = json::from_json<ConvertOptions>(c.json);
        ASSERT_TRUE(opts);
        auto made = tc::convert_file(dir / "a.heic", *opts, dir.path(), cancel, {});
        ASSERT_TRUE(made) << decode_error(made.error()).text();
        const ToolRun read =
            run_tool({"exiftool", "-s", "-Make", "-GPSLatitude", "-GPSLongitude", "-ImageWidth", made->path.string()});
        EXPECT_NE(read.out.find("Zelvik"), std::string::npos) << read.out;
        // The colon ties the number to the start of a value, so a 40 elsewhere in the output does
        // not count.
        EXPECT_NE(read.out.find(": 40"), std::string::npos) << read.out;
        // Compared with the flag of the case, so the tag has to be present in one run and absent
        // in the other.
        EXPECT_EQ(read.out.find("GPSLatitude") != std::string::npos, c.gps) << read.out;
        EXPECT_EQ(read.out.find("GPSLongitude") != std::string::npos, c.gps) << read.out;
    }
}

// Two conversions into one folder at the same moment: each has its own staging folder while both
// are inside the encoder, and each file gets its own name.
TEST(ConvertFile, ConcurrentConversionsStageApart) {
    TempDir dir;
    const fs::path png = write_alpha_png(dir, "a.png");
    const fs::path out = dir / "out";
    fs::create_directory(out);
    // Used twice by each encoder call: first to wait until both conversions have arrived, then to
    // hold them until both have listed the folder.
    std::barrier both(2);
    std::vector<std::string> seen[2];
    tc::Converter converter = tc::default_converter();
    // Copied before the member is replaced, because the new function calls it; reading
    // converter.image there would make it call itself.
    const auto encode = converter.image;
    std::atomic<int> next{0};
    converter.image = [&](const std::string& source, const ConvertOptions& o) {
        // Each call takes its own index, 0 or 1, so the two threads write to different elements of
        // seen and need no lock.
        const int me = next.fetch_add(1);
        both.arrive_and_wait(); // both staging folders exist now
        seen[me] = staging_left(out);
        // Without this second wait, one conversion could finish and remove its staging folder
        // before the other had listed it.
        both.arrive_and_wait();
        return encode(source, o);
    };
    tc::CancelFlag cancel{0};
    // Each thread fills its own slot. The optional lets the array exist before there is a result
    // to hold.
    std::optional<Result<tc::ConvertResult, tc::ConvertFailure>> results[2];
    {
        // Releases both threads together. It is declared before the threads, so it outlives them:
        // they are joined at the end of the scope, and only then are the results read.
        std::barrier start(2);
        std::jthread threads[2];
        for (int i = 0; i < 2; ++i)
            threads[i] = std::jthread([&, i] {
                start.arrive_and_wait();
                results[i].emplace(tc::convert_file(png, options(ConvertKind::ToJpg), out, cancel, {}, converter));
            });
    }
    for (const auto& seen_by : seen) {
        ASSERT_EQ(seen_by.size(), 2u);
        EXPECT_NE(seen_by[0], seen_by[1]);
    }
    ASSERT_TRUE(results[0] && *results[0] && results[1] && *results[1]);
    std::vector<std::string> names = {(*results[0])->path.filename().string(),
                                      (*results[1])->path.filename().string()};
    std::sort(names.begin(), names.end());
    // A space sorts before a dot, so "a (2).jpg" comes first. Which conversion got which name is
    // left open.
    EXPECT_EQ(names, (std::vector<std::string>{"a (2).jpg", "a.jpg"}));
    EXPECT_TRUE(staging_left(out).empty());

    // Many folders made at once from two threads never share a name.
    std::vector<tc::Staging> made[2];
    {
        std::barrier start(2);
        std::jthread threads[2];
        for (int i = 0; i < 2; ++i)
            threads[i] = std::jthread([&, i] {
                start.arrive_and_wait();
                // A failed creation is passed over here and shows up below as a total under 100.
                for (int k = 0; k < 50; ++k)
                    if (auto s = tc::Staging::create(out))
                        made[i].push_back(std::move(*s));
            });
    }
    // The folders are kept in made, so all of them still exist while their names are compared and
    // none can be a reused name.
    ASSERT_EQ(made[0].size() + made[1].size(), 100u);
    std::set<fs::path> distinct;
    for (const auto& list : made)
        for (const auto& s : list)
            distinct.insert(s.path());
    EXPECT_EQ(distinct.size(), 100u);
}

// ---- Movies over the scripted exporter ----

FakeMovieExporter::Script script(std::vector<MovieExportStatus> statuses, std::optional<std::string> error = {},
                                std::vector<float> progress = {}) {
    FakeMovieExporter::Script s;
    s.statuses = std::move(statuses);
    s.error = std::move(error);
    s.progress = std::move(progress);
    return s;
}

// Describes a preset that exists but cannot write MP4, which is a different case from a preset
// missing from the map.
FakeMovieExporter::Script without_mp4() {
    FakeMovieExporter::Script s;
    s.mp4 = false;
    return s;
}

// Bundles the state of one export: the scripted exporter, the flag that a callback may raise, and
// the records of progress and sleeps. Each test or case starts from a new one.
struct MovieRun {
    FakeMovieExporter exporter;
    tc::CancelFlag cancel{0};
    std::vector<float> progress;
    int sleeps = 0;

    // The source path is only a name here, since the scripted exporter stands in for the real
    // work.
    Result<std::string, DecodeError> run(const fs::path& out, std::function<void()> on_sleep = {}) {
        return tc::export_movie("/v/clip.mov", out, cancel, [&](float f) { progress.push_back(f); }, exporter,
                                [&](std::chrono::milliseconds ms) {
                                    // The wait between polls must be 100 ms. It is counted and not
                                    // slept, so the tests take no real time.
                                    EXPECT_EQ(ms.count(), 100);
                                    ++sleeps;
                                    if (on_sleep)
                                        on_sleep();
                                });
    }
};

TEST(ExportMovie, FallsBackToTheReencodeAndReportsProgress) {
    TempDir dir;
    MovieRun m;
    // The first preset starts and then fails, which has to lead to a second attempt with "h264"
    // and not to an error.
    m.exporter.presets["passthrough"] =
        script({MovieExportStatus::Exporting, MovieExportStatus::Failed}, "Invalid data found when processing input");
    m.exporter.presets["h264"] = script(
        {MovieExportStatus::Waiting, MovieExportStatus::Exporting, MovieExportStatus::Completed}, {},
        {-0.5f, 0.4f, 2.0f});
    auto method = m.run(dir / "out.mp4");
    ASSERT_TRUE(method) << method.error().text();
    EXPECT_EQ(*method, "h264");
    EXPECT_EQ(m.exporter.asked(), (std::vector<std::string>{"passthrough", "h264"}));
    // The first zero comes from the passthrough attempt. The second is -0.5 raised to 0, and 0.4
    // passes unchanged. The 2.0 belongs to the completed poll and is not reported.
    EXPECT_EQ(m.progress, (std::vector<float>{0.0f, 0.0f, 0.4f}));
    // One sleep for each poll that found the export unfinished: one in the first attempt and two
    // in the second.
    EXPECT_EQ(m.sleeps, 3);
    EXPECT_TRUE(fs::exists(dir / "out.mp4"));
}

TEST(ExportMovie, FailureTexts) {
    TempDir dir;
    using S = FakeMovieExporter::Script;
    struct Case {
        std::optional<S> passthrough, h264;
        bool writer;
        DecodeError error;
    };
    // The error of the last attempt decides. In the fourth row the text "boom" from passthrough is
    // dropped, and h264, which gives no text, yields the general "export failed". In the last row
    // h264 is still tried although passthrough cannot write MP4, and its own text is used. Without
    // an MP4 writer, two usable presets do not help.
    const Case cases[] = {
        {S{}, S{}, false, DecodeError::unsupported("AVFoundation: no MPEG-4 file type")},
        {std::nullopt, std::nullopt, true, DecodeError::unsupported("AVFoundation: preset not available")},
        {without_mp4(), without_mp4(), true,
         DecodeError::unsupported("AVFoundation: MP4 not supported for this preset")},
        {script({MovieExportStatus::Failed}, "boom"), script({MovieExportStatus::Failed}), true,
         DecodeError::decode("AVFoundation: export failed")},
        {without_mp4(), script({MovieExportStatus::Failed}, "Broken pipe"), true,
         DecodeError::decode("AVFoundation: Broken pipe")},
    };
    for (const Case& c : cases) {
        MovieRun m;
        m.exporter.mp4_writer = c.writer;
        // An empty optional leaves the preset out of the map, which the exporter treats as not
        // available.
        if (c.passthrough)
            m.exporter.presets["passthrough"] = *c.passthrough;
        if (c.h264)
            m.exporter.presets["h264"] = *c.h264;
        auto r = m.run(dir / "out.mp4");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error) << c.error.text();
        EXPECT_FALSE(fs::exists(dir / "out.mp4"));
    }
}

TEST(ExportMovie, CancelWhilePollingIsSentOnceAndRemovesTheOutput) {
    TempDir dir;
    MovieRun m;
    m.exporter.presets["passthrough"] = script({MovieExportStatus::Exporting});
    // The session takes two polls to notice; the cancel is still sent only once.
    auto r = m.run(dir / "out.mp4", [&] { m.cancel = 1; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), DecodeError::cancelled());
    EXPECT_EQ(m.exporter.cancels(), 1u);
    EXPECT_FALSE(fs::exists(dir / "out.mp4"));
    // A cancel is not a failed attempt, so "h264" must not be tried after it.
    EXPECT_EQ(m.exporter.asked(), std::vector<std::string>{"passthrough"});
}

TEST(ConvertFile, MovieThroughTheExporterAndItsCancel) {
    TempDir dir;
    const fs::path mov = dir / "clip.MOV";
    // convert_file wants a source that exists as a file. Eight bytes, a lone box header, are
    // enough because the exporter is scripted.
    write_bytes(mov, {0, 0, 0, 8, 'f', 't', 'y', 'p'});
    FakeMovieExporter exporter;
    // A default script stands for an export that succeeds at once.
    exporter.presets["passthrough"] = {};
    // The exporter is passed by address, so it has to outlive the converter. The sleep does
    // nothing, which keeps polling from slowing the test.
    tc::Converter converter{tc::convert_image, &exporter, [](std::chrono::milliseconds) {}};
    tc::CancelFlag cancel{0};
    auto made = tc::convert_file(mov, options(ConvertKind::MovToMp4), dir.path(), cancel, {}, converter);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->path, dir / "clip.mp4");
    EXPECT_EQ(made->method, "passthrough");

    exporter.presets["passthrough"] = script({MovieExportStatus::Exporting});
    // Cancels at the first wait, which is reached only because the new script reports the export
    // as still running.
    converter.sleep = [&](std::chrono::milliseconds) { cancel = 1; };
    auto stopped = tc::convert_file(mov, options(ConvertKind::MovToMp4), dir.path(), cancel, {}, converter);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(decode_error(stopped.error()), DecodeError::cancelled());
    EXPECT_TRUE(staging_left(dir.path()).empty());
    // "clip.mp4" is there from the first run, so a file wrongly placed by the cancelled one would
    // carry the number 2.
    EXPECT_FALSE(fs::exists(dir / "clip (2).mp4"));
}

} // namespace
} // namespace kesta::decode::testing
