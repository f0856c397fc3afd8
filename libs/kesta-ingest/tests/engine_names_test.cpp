/*
 * Checks how a new name is picked when the wanted one is taken, and how temporary names are built.
 * The fixture ties a RunState to a real temporary folder, so free_name has to respect names
 * claimed in memory as well as files on disk. A number it hands out is claimed at once, for later
 * calls and for other threads.
 */
#include <kesta/base/temp_dir.hpp>
#include <kesta/ingest/lanes.hpp>
#include <kesta/ingest/plan.hpp>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace kesta::ingest::engine {
namespace {

namespace fs = std::filesystem;

// state is built from the members above it, so it has to stay declared after them.
struct NameFixture {
    TempDir tmp{"names"};
    CardInfo card;
    RunOptions options;
    std::atomic<bool> cancel{false};
    EventSink sink;
    RunState state{card, options, cancel, sink, CardRecord{}};
    std::string at(std::string_view name) const { return (tmp / name).string(); }
};

TEST(FreeName, TempNameSitsBesideTheFinalName) {
    EXPECT_EQ(temp_name("v012345678", "/d/2024/IMG_0001.CR3"),
              "/d/2024/.IMG_0001.CR3.v012345678.zelvik-part");
    EXPECT_EQ(temp_name("", "/d/x"), "/d/.x..zelvik-part");
}

TEST(FreeName, SkipsClaimedListedAndPresentNames) {
    NameFixture f;
    std::ofstream(f.tmp / "IMG_2.JPG") << "x"; // present on disk
    std::ofstream(f.tmp / "img_3.jpg") << "x"; // a case variant, listed
    f.state.taken.with([&](Taken& t) { t.keys.insert(name_key(f.at("IMG_4.JPG"))); });
    // _2 is on disk, _3 is there in another case and _4 is claimed, so _5 is the first free
    // number.
    EXPECT_EQ(free_name(f.state, f.at("IMG.JPG")), f.at("IMG_5.JPG"));
    EXPECT_EQ(free_name(f.state, f.at("IMG.JPG")), f.at("IMG_6.JPG")); // the first is claimed now
    // A leading dot starts the name, not an extension, so the number goes at the end.
    EXPECT_EQ(free_name(f.state, f.at(".hidden")), f.at(".hidden_2"));
    EXPECT_EQ(free_name(f.state, f.at("a.b.c")), f.at("a.b_2.c"));
}

TEST(FreeName, AllTakenGivesThePathBack) {
    NameFixture f;
    f.state.taken.with([&](Taken& t) {
        // The claims use a small x and the call a capital X: they collide only because name_key
        // folds case.
        for (int n = 2; n <= 99'999; ++n)
            t.keys.insert(name_key(f.at("x_" + std::to_string(n))));
    });
    EXPECT_EQ(free_name(f.state, f.at("X")), f.at("X"));
}

TEST(FreeName, TwoWorkersInDifferentCaseGetDifferentNumbers) {
    for (int round = 0; round < 20; ++round) {
        NameFixture f;
        std::string a, b;
        std::thread t1([&] { a = free_name(f.state, f.at("IMG_0001.JPG")); });
        std::thread t2([&] { b = free_name(f.state, f.at("img_0001.jpg")); });
        t1.join();
        t2.join();
        // Keys are compared, not strings: IMG_0001_2.JPG and img_0001_2.jpg differ as text but are
        // one name to name_key.
        EXPECT_NE(name_key(a), name_key(b)) << a << " " << b;
    }
}

} // namespace
} // namespace kesta::ingest::engine
