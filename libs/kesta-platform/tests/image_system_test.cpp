// The Linux image engines' colour conversion and their refusals, and the fake's script and log.
#include "kesta/platform/image_system.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesta::platform::image_system {
namespace {

// The default of four pixels makes a 2 x 2 RGBA image of 16 bytes, fully opaque.
std::vector<std::uint8_t> pixels(std::uint8_t r, std::uint8_t g, std::uint8_t b, int n = 4) {
    std::vector<std::uint8_t> out;
    for (int i = 0; i < n; ++i)
        out.insert(out.end(), {r, g, b, 255});
    return out;
}

TEST(ImageSystem, NclxDescriptionsToSrgb) {
    // Declared before the system because the callback refers to it.
    int transforms = 0;
    auto system = make_linux_image_system({.on_transform = [&](std::span<const std::uint8_t> icc) {
        ++transforms;
        EXPECT_GT(icc.size(), 128u);
    }});
    struct Case {
        const char* name;
        Nclx nclx;
        bool changes;
    };
    // The flag tells whether a transform must run. sRGB needs none, an unspecified description is
    // left as it is, and PQ is one the conversion does not handle.
    const Case cases[] = {
        {"sRGB", {1, 13, 6, true}, false},
        {"unspecified", {2, 2, 6, true}, false},
        {"Display P3", {12, 13, 6, true}, true},
        {"BT.2020 with BT.709 transfer", {9, 1, 9, true}, true},
        {"PQ is not expressible", {9, 16, 9, true}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transforms = 0;
        auto px = pixels(200, 40, 40);
        const auto before = px;
        // Success is expected in every case: a description that leads to no transform keeps the
        // pixels and is not an error.
        ASSERT_TRUE(system->to_srgb(px, 2, 2, Colour{.nclx = c.nclx}));
        EXPECT_EQ(transforms, c.changes ? 1 : 0);
        EXPECT_EQ(px != before, c.changes);
        // Bytes 3, 7, 11 and 15 are the alpha values, which a colour transform must not touch.
        for (std::size_t i = 3; i < px.size(); i += 4)
            EXPECT_EQ(px[i], 255);
    }
}

TEST(ImageSystem, UnusableProfilesLeavePixelsAlone) {
    auto system = make_linux_image_system();
    auto px = pixels(10, 20, 30);
    const auto before = px;
    // The buffer is not empty, so it is the content that has to be rejected. The call still
    // succeeds, as it does below for a colour with no profile at all.
    ASSERT_TRUE(system->to_srgb(px, 2, 2, Colour{.icc = std::vector<std::uint8_t>(200, 0x42)}));
    EXPECT_EQ(px, before);
    ASSERT_TRUE(system->to_srgb(px, 2, 2, Colour{}));
    EXPECT_EQ(px, before);
}

TEST(ImageSystem, EnginesRefuseWhatTheyDoNotRead) {
    auto& system = linux_image_system();
    // Plain text of 300 bytes, so the engines have data to examine and must refuse it for what it
    // is.
    auto text = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>(300, 'a'));
    for (Engine e : {Engine::Heif, Engine::Raw}) {
        SCOPED_TRACE(engine_name(e));
        auto r = system.open(e, Input::of_bytes(text));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().failure, Failure::CannotOpen);
    }
    EXPECT_FALSE(system.open(Engine::Heif, Input::of_path("/nonexistent/x.heic")));
    EXPECT_FALSE(system.open(Engine::Raw, Input::of_path("/nonexistent/x.dng")));
    EXPECT_FALSE(system.open(Engine::Psd, Input::of_path("/nonexistent/x.psd")));
    EXPECT_FALSE(system.heif_supported(*text));
}

TEST(ImageSystem, FakeFollowsItsScriptAndLogsCalls) {
    FakeImageSystem fake({.size = PixelSize{4000, 3000}, .embedded = PixelSize{160, 120}});
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(12, 0);
    auto dec = fake.open(Engine::Raw, Input::of_bytes(bytes));
    ASSERT_TRUE(dec);
    EXPECT_EQ((*dec)->image_size(), (PixelSize{4000, 3000}));
    auto small = (*dec)->thumbnail(1024, false);
    ASSERT_TRUE(small);
    EXPECT_TRUE(small->from_thumbnail);
    // The embedded preview is returned at its own 160 pixels and not enlarged to the 1024 asked
    // for.
    EXPECT_EQ(small->width, 160u);
    auto full = (*dec)->thumbnail(1024, true);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->width, 1024u);
    // With the flag set, the preview is passed over and the full image is scaled: 3000 * 1024 /
    // 4000 = 768.
    EXPECT_EQ(full->height, 768u);
    // The log is compared whole, so order counts. The number after "bytes" is the input's length,
    // and the flag shows as "ifabsent" for false and "always" for true.
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"open raw bytes 12", "image_size",
                                                      "thumbnail 1024 ifabsent", "thumbnail 1024 always"}));
}

} // namespace
} // namespace kesta::platform::image_system
