// The client with the real helper program over the tiny test pack: one batch end to end.
#include "kesta/base/testing/paths.hpp"
#include "kesta/cull/helper_client.hpp"

#include "kesta/base/temp_dir.hpp"

#include "../../../libs/kesta-cull/tests/shot_files_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace {

namespace fs = std::filesystem;
using namespace kesta::cull::helper;

TEST(HelperClientProgram, MeasuresABatchWithTheTestPack) {
    kesta::TempDir dir("kesta-helper-client");
    kesta::TempDir pack("kesta-helper-pack");
    for (const auto& e : fs::directory_iterator(fs::path(KESTA_CULL_TEST_PACK) / "files"))
        fs::copy_file(e.path(), pack / e.path().filename());
    // The helper's private copy of the runtime goes below the runtime folder it inherits.
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);

    std::vector<Job> jobs;
    for (int i = 0; i < 20; ++i) {
        const fs::path photo = dir / ("IMG_" + std::to_string(i) + ".jpg");
        // The first dimension runs from 160 to 312 in steps of 8, so no two photos have the same
        // dimensions.
        kesta::cull::testing::write_jpeg(photo, 160 + 8 * i, 120);
        jobs.push_back({100 + i, photo.string(), {}, fs::file_size(photo)});
    }
    auto client = Client::spawn(KESTA_CULL_HELPER_TESTPACK, pack.path(), 2);
    ASSERT_TRUE(client) << client.error();
    EXPECT_FALSE(client->models().empty());

    std::set<std::int64_t> ids;
    std::vector<std::string> failures;
    auto done = client->measure_all(
        jobs, 4, [] { return true; },
        [&](std::int64_t id, Outcome o) {
            // insert reports false in second for an id already seen, so a job answered twice fails
            // here with its id.
            EXPECT_TRUE(ids.insert(id).second) << id;
            if (!o)
                failures.push_back(o.error());
            else
                EXPECT_EQ(o->models, client->models()) << id;
        });
    ::unsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(done) << done.error();
    // The message is evaluated only when the check fails, and then the vector has a first element
    // to show.
    EXPECT_TRUE(failures.empty()) << failures.front();
    // Twenty distinct ids with 100 as the smallest and 119 as the largest leave no room for a gap
    // or a foreign id, so the three checks together prove that each job was answered.
    EXPECT_EQ(ids.size(), 20u);
    EXPECT_EQ(*ids.begin(), 100);
    EXPECT_EQ(*ids.rbegin(), 119);
}

} // namespace
