// Library icons: the decoder each source goes to, the centre square and its size, transparency,
// the old icon kept through every failure, and the command's work under the registry lock.
#include "library/library_icon.hpp"

#include "icon_fixtures.hpp"
#include "library_commands_support.hpp"
#include "shell_test_support.hpp"

#include "kesta/base/base64.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/testing/log_capture.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
namespace lib = kesta::app::libraries;
using namespace kesta::app::testing;

namespace {

// Each test gets a fresh temporary folder. The library file itself is never created in it, only
// its parent folder, so the icon functions are shown to work from the path alone. The icon is
// expected beside that path with `.sqlite` replaced by `.icon.png`.
struct LibraryIcon : ::testing::Test {
    kesta::TempDir dir{"kesta-icon"};
    fs::path library = dir / "libraries" / "Studio.sqlite";
    fs::path icon = dir / "libraries" / "Studio.icon.png";
    void SetUp() override { fs::create_directories(library.parent_path()); }

    // Sorted because a directory iterator promises no order; the tests compare the whole list, so
    // a stray temporary file shows up too.
    std::vector<std::string> folder() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(library.parent_path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

} // namespace

// All cases set the icon of the same library, so from the second one on each also replaces an icon
// that is already there.
TEST_F(LibraryIcon, IconIsTheCentreSquareAtMost256PixelsAsRgbaPng) {
    // Alpha rises with x, so the square's edges show where it was cut.
    write_png(dir / "wide.png", picture(200, 100, [](std::uint32_t x, std::uint32_t y) {
                  // x stays below 200 and y below 100, so both fit a byte and the casts lose
                  // nothing.
                  return Pixel{static_cast<std::uint8_t>(y), 10, 20, static_cast<std::uint8_t>(x)};
              }));
    // The upper-case extension must find its decoder as well, and a single pixel is the smallest
    // square there is.
    write_png(dir / "ONE.PNG", picture(1, 1, [](auto, auto) { return Pixel{1, 2, 3, 4}; }));
    // The square is 280 on a side and shrinks to 256. Its centre pixel must come out in the first
    // of the two colours.
    write_gif(dir / "anim.gif", 300, 280, GifColorType{200, 10, 10}, GifColorType{10, 10, 200});
    // The square is 40 on a side, cut from row (90 - 40) / 2 = 25 on. Green holds the row number,
    // so the first row of the icon must read 25.
    write_webp(dir / "tall.webp", picture(40, 90, [](auto, std::uint32_t y) {
                   return Pixel{0, static_cast<std::uint8_t>(y), 0, 200};
               }));
    // A square of 1200 brought down to 256. JPEG has no alpha, so the icon must be opaque.
    write_jpeg(dir / "photo.jpg", 1600, 1200);

    struct Case {
        const char* source;
        std::uint32_t side;
        // Runs on the icon decoded again from disk, not on the source picture.
        std::function<void(const kesta::decode::RgbaImage&)> check;
    };
    const Case cases[] = {
        {"wide.png", 100,
         [](const auto& img) {
             // Cut from x = 50, kept as it was: no resampling below 256.
             EXPECT_EQ(pixel_of(img, 0, 7), (Pixel{7, 10, 20, 50}));
             // The last column is 50 + 99 = 149, so the cut takes 50 columns off either side.
             EXPECT_EQ(pixel_of(img, 99, 99), (Pixel{99, 10, 20, 149}));
         }},
        {"ONE.PNG", 1, [](const auto& img) { EXPECT_EQ(pixel_of(img, 0, 0), (Pixel{1, 2, 3, 4})); }},
        {"anim.gif", 256,
         [](const auto& img) { EXPECT_EQ(pixel_of(img, 128, 128), (Pixel{200, 10, 10, 255})); }},
        {"tall.webp", 40,
         [](const auto& img) {
             EXPECT_EQ(pixel_of(img, 3, 0), (Pixel{0, 25, 0, 200})); // from y = 25
         }},
        {"photo.jpg", 256, [](const auto& img) { EXPECT_EQ(pixel_of(img, 10, 200)[3], 255); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        auto r = lib::set_icon(library, dir / c.source);
        // Stops the whole test, since the reads below would otherwise look at the icon of the case
        // before.
        ASSERT_TRUE(r) << r.error();
        const std::string bytes = read_file(icon);
        // 8 bits a channel and colour type 6, which in PNG is RGB with alpha; a source without
        // alpha is stored that way too.
        EXPECT_EQ(png_header(bytes), (PngHeader{c.side, c.side, 8, 6, 0}));
        c.check(decode_png(icon));
    }
    // Nothing but the library's icon is left beside it.
    EXPECT_EQ(folder(), std::vector<std::string>{"Studio.icon.png"});
}

TEST_F(LibraryIcon, EveryFailureKeepsTheOldIcon) {
    write_png(dir / "good.png", picture(8, 8, [](auto, auto) { return Pixel{9, 9, 9, 255}; }));
    ASSERT_TRUE(lib::set_icon(library, dir / "good.png"));
    // The exact bytes, so that even the same picture encoded anew would count as a change.
    const std::string before = read_file(icon);

    write_jpeg(dir / "photo.png", 16, 16); // a JPEG under a PNG name
    // The header claims 40000 by 40000 pixels, which would take 6.4 GB as four-byte RGBA.
    write_file(dir / "huge.png", png_header_only(40000, 40000));
    write_file(dir / "zero.webp", "");
    struct Case {
        const char* source;
        // Only the start of the error is pinned. An empty start matches any text, so `missing.jpg`
        // must fail but may word it freely.
        std::string text_start;
    };
    // `photo.png` must fail in the PNG decoder: the name's extension picks the decoder, not the
    // content.
    const Case cases[] = {
        {"photo.png", "decode: png: "}, {"huge.png", "decode: "},
        {"zero.webp", "decode: "},      {"missing.jpg", ""},
        {"missing.png", "io: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        auto r = lib::set_icon(library, dir / c.source);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(c.text_start)) << r.error();
        EXPECT_EQ(read_file(icon), before);
    }
    // A failed attempt must not leave a half-made file in the library's folder either.
    EXPECT_EQ(folder(), std::vector<std::string>{"Studio.icon.png"});
}

TEST_F(LibraryIcon, ClearRemovesTheIconAndAMissingOneIsNoError) {
    // No icon has been set yet, so this is the clear that finds nothing.
    EXPECT_TRUE(lib::clear_icon(library));
    write_png(dir / "good.png", picture(3, 3, [](auto, auto) { return Pixel{1, 1, 1, 255}; }));
    ASSERT_TRUE(lib::set_icon(library, dir / "good.png"));
    ASSERT_TRUE(fs::exists(icon));
    EXPECT_TRUE(lib::clear_icon(library));
    EXPECT_FALSE(fs::exists(icon));
    // Neither file exists here; the icon's path is worked out from the library's name alone.
    EXPECT_EQ(lib::icon_path(dir / "library.sqlite"), dir / "library.icon.png");
}

TEST_F(LibraryIcon, SetLibraryIconListsTheNewIconAsA256PixelRgbaPng) {
    Road road;
    const fs::path data = road.state->data_dir;
    write_jpeg(data / "pictures" / "big.jpg", 1600, 1200);
    kesta::log::testing::LogCapture log;

    // The open library is the default one, registered as "Zelvik" by the load.
    auto infos = lib::set_library_icon(*road.state, data / "library.sqlite", data / "pictures" / "big.jpg");
    ASSERT_TRUE(infos) << infos.error();
    ASSERT_EQ(infos->size(), 1u);
    ASSERT_TRUE((*infos)[0].icon.has_value());
    const std::string prefix = "data:image/png;base64,";
    ASSERT_TRUE((*infos)[0].icon->starts_with(prefix));
    // The decoder used here takes base64 without padding, so the trailing `=` signs go first.
    std::string b64 = infos->front().icon->substr(prefix.size());
    while (!b64.empty() && b64.back() == '=')
        b64.pop_back();
    auto png = kesta::base64_decode_unpadded(b64);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png_header(std::string(png->begin(), png->end())), (PngHeader{256, 256, 8, 6, 0}));
    // The listed data URL carries the very bytes of the icon file.
    EXPECT_EQ(std::string(png->begin(), png->end()), read_file(data / "library.icon.png"));
    EXPECT_TRUE(log.at(kesta::log::Level::Warn).empty());
    EXPECT_TRUE(log.at(kesta::log::Level::Error).empty());

    // Clearing it lists the library without an icon.
    infos = lib::set_library_icon(*road.state, data / "library.sqlite", std::nullopt);
    ASSERT_TRUE(infos);
    EXPECT_FALSE(infos->front().icon.has_value());

    // A failed icon is logged and answered; an unknown library is refused before any icon work.
    auto bad = lib::set_library_icon(*road.state, data / "library.sqlite", data / "pictures" / "none.png");
    ASSERT_FALSE(bad);
    const auto lines = log.at(kesta::log::Level::Warn);
    // The capture has run since before the first call, so the single line also shows that setting
    // and clearing logged no warning.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(log.at(kesta::log::Level::Error).empty());
    EXPECT_EQ(lines[0].target, "zelvik_kesta_lib::libraries");
    EXPECT_EQ(lines[0].message, "library icon: " + bad.error());
    // The picture is the good one from above, so the refusal can only come from the library.
    bad =
        lib::set_library_icon(*road.state, data / "libraries" / "Nope.sqlite", data / "pictures" / "big.jpg");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "library not found");
    EXPECT_FALSE(fs::exists(data / "libraries" / "Nope.icon.png"));
}
