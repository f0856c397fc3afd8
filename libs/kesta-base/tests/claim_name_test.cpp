#include "kesta/base/claim_name.hpp"
#include "kesta/base/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ClaimName, NumberedNames) {
    struct Case {
        std::string_view name;
        int k;
        std::string_view want;
    } cases[] = {
        {"photo.jpg", 1, "photo.jpg"}, {"photo.jpg", 2, "photo (2).jpg"}, {"a.tar.gz", 3, "a.tar (3).gz"},
        {"noext", 2, "noext (2)"},     {".hidden", 2, ".hidden (2)"},     {"x.", 9999, "x (9999)."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kesta::numbered_name(c.name, c.k), c.want) << c.name << " " << c.k;
}

// A temporary on another volume cannot be linked or renamed; the exclusive-create copy claims the
// name, and a failure of the copy leaves no half-written file.
TEST(ClaimName, CrossVolumeTemporaryIsCopied) {
    kesta::TempDir dir("claim");
    std::ofstream(dir / "tmp") << "bytes";
    std::ofstream(dir / "a.jpg") << "old";
    auto refuse = [](int err) {
        return [err](const char*, const char*) {
            errno = err;
            return -1;
        };
    };
    const kesta::ClaimOps cross{refuse(EXDEV), refuse(EXDEV)};
    auto placed = kesta::claim_free_name(dir / "tmp", kesta::numbered_candidates(dir.path(), "a.jpg"), cross);
    ASSERT_TRUE(placed) << placed.error().message();
    EXPECT_EQ(*placed, dir / "a (2).jpg");
    EXPECT_EQ(read_file(*placed), "bytes");
    EXPECT_EQ(read_file(dir / "a.jpg"), "old");
    EXPECT_FALSE(fs::exists(dir / "tmp"));

    // A temporary that vanished: the copy fails and nothing is claimed.
    auto gone = kesta::claim_free_name(dir / "tmp", kesta::numbered_candidates(dir.path(), "b.jpg"), cross);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().value(), ENOENT);
    EXPECT_FALSE(fs::exists(dir / "b.jpg"));
}

} // namespace
