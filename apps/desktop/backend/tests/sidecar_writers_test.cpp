// The "xmp-write" thread with the library's own sidecar writer: an edit through the command road
// ends, in the background, in a sidecar beside the picture whose time the library records.
#include "commands/item_edit.hpp"
#include "shell-core/sidecar_writers.hpp"

#include "library_commands_support.hpp"
#include "xmp_support.hpp"

#include "kesta/core/xmp_read.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

using namespace kesta;
using namespace kesta::app;
using core::testing::ItemSpec;
using kesta::app::testing::error_of;
using kesta::app::testing::Road;

namespace {

std::string sidecar_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

TEST(SidecarWriting, RatingEditEndsInASidecarWithItsTimeRecorded) {
    Road road(true, false);
    ASSERT_TRUE(road.app.manage(std::make_shared<SidecarWriters>(library_sidecar_writers())));
    ASSERT_TRUE(register_item_edit_commands(road.router));
    const auto id = road.library.add_item(ItemSpec{.name = "IMG_0001.jpg"});
    ASSERT_TRUE(
        road.library.core_lib->xmp().set_xmp_settings(core::XmpSettings{.read = false, .write = true}));

    Reply r =
        road.call("set_rating_many", road.with_lib(R"("ids":[)" + std::to_string(id) + R"(],"rating":4)"));
    ASSERT_TRUE(r.ok) << error_of(r);

    // The answer does not wait for the sidecar: wait for the thread's last step, the recorded time.
    const auto sidecar = road.library.source / "1" / "IMG_0001.xmp";
    const auto recorded = [&] {
        return road.library.core_lib.query_int("SELECT coalesce(xmp_mtime_ms, -1) FROM items WHERE id=" +
                                               std::to_string(id));
    };
    for (int i = 0; i < 600 && recorded() == -1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(std::filesystem::exists(sidecar));
    auto fields = core::xmp::parse_fields(sidecar_text(sidecar));
    ASSERT_TRUE(fields) << sidecar_text(sidecar);
    EXPECT_EQ(fields->rating, 4) << sidecar_text(sidecar);
    EXPECT_EQ(recorded(), core::testing::mtime_ms_of(sidecar));
}
