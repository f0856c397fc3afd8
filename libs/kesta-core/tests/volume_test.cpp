/*
 * Runs the volume functions against the real file system instead of a fake. One test asks about
 * mounted directories, one about files, missing names and a malformed path. The last one follows a
 * symlink to its canonical path and checks the error for a missing one.
 */
#include <kesta/core/volume.hpp>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <kesta/base/temp_dir.hpp>

namespace kc = kesta::core;
namespace fs = std::filesystem;
using namespace std::string_literals;

TEST(VolumeFacade, AnswersForTheRootAndTmp) {
    const auto root = kc::volume_info("/");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->kind, "local");
    EXPECT_TRUE(root->key.starts_with("uuid:") || root->key.starts_with("dev:")) << root->key;
    const auto tmp = kc::volume_info("/tmp");
    ASSERT_TRUE(tmp);
    EXPECT_TRUE(kc::folder_online("/tmp", tmp->key));
    // One extra character is enough: the key has to match as a whole.
    EXPECT_FALSE(kc::folder_online("/tmp", tmp->key + "x"));
    EXPECT_TRUE(kc::free_space("/tmp").has_value());
}

TEST(VolumeFacade, BadPathsAndNonFolders) {
    kesta::TempDir tmp("kesta-volume");
    std::ofstream(tmp / "photo.jpg") << "x";
    EXPECT_FALSE(kc::folder_online(tmp / "photo.jpg"));
    EXPECT_FALSE(kc::folder_online(tmp / "missing"));
    EXPECT_TRUE(kc::folder_online(tmp.path()));

    // The s suffix keeps all seven characters, including the NUL. A plain literal would end there
    // and name /tmp, which is a valid folder.
    const fs::path nul("/tmp\0/x"s);
    EXPECT_FALSE(kc::volume_info(nul));
    EXPECT_FALSE(kc::free_space(nul));
    EXPECT_FALSE(kc::folder_online(nul));
    const auto bad = kc::canonical_path(nul);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, kc::IoErrc::invalid_input);
}

TEST(VolumeFacade, CanonicalPathResolvesOrCarriesTheSystemError) {
    kesta::TempDir tmp("kesta-volume");
    const auto base = kc::canonical_path(tmp.path());
    ASSERT_TRUE(base);
    fs::create_directories(*base / "a" / "b");
    fs::create_directory_symlink(*base / "a", *base / "l");
    // The link l leads to a, and b/../b folds to b, which leaves a/b. Base was made canonical
    // first, so a link in the temporary path cannot spoil the comparison.
    EXPECT_EQ(kc::canonical_path(*base / "l" / "b" / ".." / "b"), *base / "a" / "b");

    const auto missing = kc::canonical_path(*base / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), kc::IoError::os(ENOENT));
}
