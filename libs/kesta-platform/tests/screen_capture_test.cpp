// The pieces of the capture methods that need no desktop, and the system's own method against a
// virtual X screen (run by the ctest ScreenCapture.ScrotOnXvfb, which names the screen's size).
#include "kesta/platform/screen_capture.hpp"

#include "kesta/base/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace kesta::platform {
namespace {

TEST(ScreenCapture, SlurpGeometryMustHaveItsExactForm) {
    // The whole text must match, so a trailing newline, a doubled space or anything after the
    // height is refused. Offsets may be negative, sizes may not, and a ten-digit offset is refused
    // even though 1234567890 would fit in 32 bits.
    const std::pair<std::string_view, bool> cases[] = {
        {"10,20 300x200", true},   {"-1920,0 640x480", true}, {"0,0 1x1", true},
        {"10,20 300x200\n", false}, {"10,20  300x200", false}, {"10,20 300x", false},
        {"10, 20 300x200", false}, {"10,20 -300x200", false}, {"", false},
        {"10,20 300x200; rm", false}, {"1234567890,0 1x1", false},
    };
    for (const auto& [text, ok] : cases)
        EXPECT_EQ(valid_geometry(text), ok) << text;
}

TEST(ScreenCapture, ModesAndWaitStatusesInTheSystemsWords) {
    EXPECT_EQ(capture_mode("full"), CaptureMode::Full);
    EXPECT_EQ(capture_mode("window"), CaptureMode::Window);
    EXPECT_EQ(capture_mode("area"), CaptureMode::Area);
    // Mode names are matched by case: "FULL" is not "full" and ends up as Area.
    EXPECT_EQ(capture_mode("FULL"), CaptureMode::Area);
    // These are raw wait statuses as waitpid fills them in: the exit code sits in the second byte,
    // so 1 << 8 is exit code 1, while a bare 9 in the low bits means ended by signal 9.
    EXPECT_EQ(wait_status_text(1 << 8), "exit status: 1");
    EXPECT_EQ(wait_status_text(9), "signal: 9");
}

TEST(ScreenCapture, SystemProviderWritesTheScreen) {
    const char* screen = std::getenv("KESTA_CAPTURE_SCREEN"); // "WxH" of the virtual screen
    if (!screen)
        GTEST_SKIP() << "needs the virtual screen of ScreenCapture.ScrotOnXvfb";
    auto provider = system_capture_provider();
    ASSERT_NE(provider, nullptr);
    TempDir dir("capture");
    auto outcome = provider->capture(CaptureMode::Full, dir / "shot.png");
    ASSERT_EQ(outcome.kind, CaptureOutcome::Kind::Written) << outcome.error;

    std::ifstream in(dir / "shot.png", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The signature takes 8 bytes, the first chunk's length and type 8 more, then width and height
    // 4 each: 24 bytes must exist before be32 may read at 16 and 20.
    ASSERT_GE(bytes.size(), 24u);
    ASSERT_EQ(bytes.substr(1, 3), "PNG");
    // PNG stores numbers with the high byte first: 00 00 05 00 gives 1280. The cast to unsigned
    // char keeps a byte of 0x80 or more from being sign-extended.
    auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i)
            v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    EXPECT_EQ(std::to_string(be32(16)) + "x" + std::to_string(be32(20)), screen);
}

} // namespace
} // namespace kesta::platform
