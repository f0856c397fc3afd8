// The manifest the programs carry: until the packing step fills in the real files, the build has no
// pack to offer, and nothing else is affected.
#include "kesta/cull/clip.hpp"
#include "kesta/cull/pack.hpp"
#include "kesta/cull/pack_install.hpp"

#include "kesta/base/json.hpp"
#include "kesta/base/temp_dir.hpp"

#include <gtest/gtest.h>

namespace {

using namespace kesta::cull;

// The published linear head is not in the tree, so the programs carry no table and score nothing
// with it, rather than score with a partly known one.
TEST(ReleaseManifest, NoLinearHeadTable) {
    EXPECT_TRUE(ml::clip::head_table().empty());
    EXPECT_EQ(ml::clip::aesthetic_head(std::vector<float>(512, 0.0f)), std::nullopt);
}

TEST(ReleaseManifest, ReadsAndListsThePack) {
    const auto& m = ml::manifest::manifest();
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->pack, "cull-2");
    const char* ids[] = {"yunet", "face-mesh", "face-blendshapes", "clip-vision", "charm-para", "charm-pos"};
    ASSERT_EQ(m->models.size(), std::size(ids));
    for (std::size_t i = 0; i < m->models.size(); ++i) {
        EXPECT_EQ(m->models[i].id, ids[i]);
        EXPECT_EQ(m->models[i].required, i == 0) << ids[i];
    }
    std::vector<std::string> platforms;
    for (const auto& r : m->runtimes)
        platforms.push_back(r.platform);
    EXPECT_EQ(platforms, (std::vector<std::string>{"macos-arm64", "macos-x64", "windows-x64", "linux-x64"}));
    EXPECT_EQ(m->runtimes.back().file, "libonnxruntime.so.1");
    EXPECT_EQ(ml::manifest::model_entry("clip-vision")->tag, "clip-b32-int8");
    EXPECT_EQ(pack::pack_name().value(), "cull-2");
}

// No file of the pack is described yet: this build carries no models, which the status reports as
// a computer without a pack, not as a disk that cannot take the files.
TEST(ReleaseManifest, IncompleteEntriesAreAComputerWithoutAPack) {
    kesta::TempDir dir;
    auto s = pack::status(dir.path());
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(kesta::json::to_json(*s).value(),
              R"({"pack":"cull-2","supported":false,"ready":false,"missing":[],"downloadBytes":0,)"
              R"("diskBytes":0,"installedBytes":0,"incomplete":true})");
    EXPECT_EQ(pack::remove(dir.path()).value(), 0u);
    const std::string text =
        "manifest entry face_detection_yunet_2023mar.onnx incomplete (run scripts/cull-pack.py)";
    EXPECT_EQ(pack::files().error().display(), text);
    // Install stops there too: no folder made, nothing asked of the server.
    std::atomic<bool> cancel{false};
    auto installed = pack::install("http://127.0.0.1:9", dir.path() / "pack", cancel, {});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().display(), text);
    EXPECT_EQ(installed.error().code(), "cull-unsupported");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "pack"));
}

} // namespace
