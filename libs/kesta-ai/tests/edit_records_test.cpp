/*
 * Pins the JSON text of an edit preview and of the pending record around it. Previews are written
 * and compared with exact text, then read back to an equal value, and the last test checks the
 * expiry that make_pending derives from a clock time.
 */
#include "kesta/ai/edit_records.hpp"

#include <gtest/gtest.h>

namespace {

using kesta::ai::EditOp;
using kesta::ai::EditPreview;
using kesta::ai::Pending;
namespace json = kesta::json;

TEST(RecordsAssistantEdit, PendingWritesEveryKeyInOrderWithNullForNone) {
    // The count is 3 with two names given, so the text shows that the count is written as stored
    // and not taken from the list.
    EditPreview tags{EditOp::AddTags, "Cưới Lan", 3, {"a.jpg", "b.jpg"}, {"bride", "first look"}, {}, {}, {}};
    auto text = json::to_json(Pending{7, tags, 1766100000123});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"id":7,"preview":{"op":"addTags","library":"Cưới Lan","count":3,)"
                     R"("names":["a.jpg","b.jpg"],"tags":["bride","first look"],"rating":null,"label":null,)"
                     R"("folder":null},"expiresAtMs":1766100000123})");

    // A rating of 0 is a value, not none; empty lists stay in the record.
    EditPreview rating{EditOp::SetRating, "L", 0, {}, {}, std::uint8_t{0}, {}, {}};
    EXPECT_EQ(json::to_json(rating).value(), R"({"op":"setRating","library":"L","count":0,"names":[],)"
                                             R"("tags":[],"rating":0,"label":null,"folder":null})");
}

TEST(RecordsAssistantEdit, EveryEditKindKeepsItsNameAndFieldsThroughAWriteAndRead) {
    const EditPreview cases[] = {
        {EditOp::AddTags, "L", 2, {"x"}, {"t"}, {}, {}, {}},
        {EditOp::RemoveTags, "L", 1, {"x"}, {"t", "u"}, {}, {}, {}},
        {EditOp::SetRating, "L", 1, {"x"}, {}, std::uint8_t{5}, {}, {}},
        {EditOp::SetColorLabel, "L", 1, {"x"}, {}, {}, std::string("red"), {}},
        {EditOp::SetColorLabel, "L", 1, {"x"}, {}, {}, {}, {}}, // clears the label
        {EditOp::AddToFolder, "L", 9, {"x"}, {}, {}, {}, std::string("Album")},
        {EditOp::RemoveFromFolder, "L", 9, {}, {}, {}, {}, std::string("Album")},
    };
    // Pairs with cases by index, and the loop is bounded by cases alone: a new case needs its name
    // at the same place, or names is read past its end.
    const std::string_view names[] = {"addTags",       "removeTags",  "setRating",       "setColorLabel",
                                      "setColorLabel", "addToFolder", "removeFromFolder"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto text = json::to_json(cases[i]).value();
        // The opening {"op":" is 7 characters, so addTags compares the first 14. This holds op as
        // the first key; the next check compares the whole name.
        EXPECT_EQ(text.substr(0, 7 + names[i].size()), "{\"op\":\"" + std::string(names[i])) << text;
        EXPECT_EQ(kesta::ai::op_name(cases[i].op), names[i]);
        auto back = json::from_json<EditPreview>(text);
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, cases[i]) << text;
    }
    // The other seven keys are present and readable, which leaves the op as the reason to refuse.
    auto bad = json::from_json<EditPreview>(
        R"({"op":"rename","library":"L","count":1,"names":[],"tags":[],"rating":null,"label":null,"folder":null})");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("unknown variant `rename`"), std::string::npos) << bad.error().message;
}

TEST(RecordsAssistantEdit, PendingDeadlineIsMillisecondsSinceTheEpoch) {
    using namespace std::chrono;
    // Rounding to the nearest millisecond would give 1766100000124 here, so the test tells it from
    // truncation.
    const system_clock::time_point at{milliseconds{1766100000123} + microseconds{999}};
    Pending p = kesta::ai::make_pending(4, {}, at);
    EXPECT_EQ(p.id, 4u);
    EXPECT_EQ(p.expires_at_ms, 1766100000123) << "parts of a millisecond are dropped";
}

} // namespace
