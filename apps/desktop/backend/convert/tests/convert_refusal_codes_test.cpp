// The conversion's own refusal that needs a job running: a second start while the slot is taken.
#include "convert_support.hpp"
#include "refusal_cases_support.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::testing;
using namespace kesta::app::testing::refusals;

// busy: the convert slot while a conversion runs.
TEST(ConvertRefusalCodes, ATakenJobSlotIsBusy) {
    ConvertRoad c;
    ConvertGate gate;
    c.before = gate.hold();
    const auto id = c.import_jpeg(c.source() / "x.jpg");
    const std::string args = c.road.with_lib(R"("ids":[)" + std::to_string(id) +
                                             R"(],"options":{"kind":"compressJpg"},"dest":{"kind":"beside"},)"
                                             R"("skipExisting":false)");
    ASSERT_EQ(c.road.answer("convert_start", args), "1");
    ASSERT_TRUE(gate.await_arrivals(1));
    expect_refusal(c.road.call("convert_start", args), "convert_start", RefusalCode::busy, "busy");
    gate.open();
    c.done();
}
