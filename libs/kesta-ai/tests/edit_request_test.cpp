/*
 * Holds the rules for an edit request as JSON and for its normal form, each as a table of rows run
 * by one loop. Reading takes an object with its keys in any order or an array in a fixed order,
 * and refuses what does not fit exactly. Writing gives one fixed object text that must read back
 * to the same request. Reading and normalizing are tested apart: a label such as "Red " is read
 * unchanged, and normalized() is what trims and lower-cases it.
 */
#include "kesta/ai/edit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace json = kesta::json;
using kesta::ai::EditRequest;
using namespace kesta::ai::edit_op;
using Ids = std::vector<std::int64_t>;
using Tags = std::vector<std::string>;

TEST(EditRequestRead, EveryRuleTheReaderHolds) {
    // Limits are tried on both sides: rating 255 reads and 256 does not, and an id of
    // 9223372036854775808 is one past the largest int64. Whole numbers spelled 1.0 or 1e0 are
    // refused too, so the spelling counts as well as the value. In the array form the op comes
    // first and the fields follow in the writer's order, so addToFolder takes the folder id before
    // the ids.
    const struct {
        const char* text;
        std::optional<EditRequest> want; // none: unreadable
    } cases[] = {
        {R"({"op":"addTags","ids":[1,2],"tags":["a"]})", AddTags{{1, 2}, {"a"}}},
        {R"({"tags":[],"ids":[],"op":"removeTags"})", RemoveTags{}}, // keys in any order
        {R"({"op":"setRating","ids":[1],"rating":255})", SetRating{{1}, 255}},
        {R"({"op":"setColorLabel","ids":[1]})", SetColorLabel{{1}, {}}}, // label absent = null
        {R"({"op":"setColorLabel","ids":[1],"label":null})", SetColorLabel{{1}, {}}},
        {R"({"op":"setColorLabel","ids":[1],"label":"Red "})", SetColorLabel{{1}, "Red "}},
        {R"({"op":"addToFolder","ids":[-9223372036854775808],"folderId":9223372036854775807})",
         AddToFolder{INT64_MAX, {INT64_MIN}}},
        {R"({"op":"removeFromFolder","folderId":3,"ids":[4]})", RemoveFromFolder{3, {4}}},
        {R"(["setColorLabel",[1],null])", SetColorLabel{{1}, {}}},
        {R"(["addToFolder",7,[1,2]])", AddToFolder{7, {1, 2}}},
        {R"(["addTags",[1],["x"]])", AddTags{{1}, {"x"}}},

        {R"({"op":"setRating","ids":[1],"rating":1,"x":1})", {}},     // unknown key
        {R"({"op":"setRating","ids":[1],"rating":1,"tags":[]})", {}}, // another kind's key
        {R"({"op":"addTags","ids":[1],"ids":[2],"tags":[]})", {}},    // a key twice
        {R"({"op":"addTags","op":"addTags","ids":[1],"tags":[]})", {}},
        {R"({"op":"SetRating","ids":[1],"rating":1})", {}}, // case counts
        {R"({"op":"rename","ids":[1]})", {}},
        {R"({"ids":[1],"rating":1})", {}},
        {R"({"op":"addTags","ids":[1]})", {}}, // every field but label is required
        {R"({"op":"addToFolder","ids":[1]})", {}},
        {R"({"op":"setRating","ids":[1],"rating":256})", {}},
        {R"({"op":"setRating","ids":[1],"rating":-1})", {}},
        {R"({"op":"setRating","ids":[1],"rating":1.0})", {}},
        {R"({"op":"setRating","ids":[1],"rating":1e0})", {}},
        {R"({"op":"setRating","ids":[1.5],"rating":1})", {}},
        {R"({"op":"setRating","ids":[9223372036854775808],"rating":1})", {}},
        {R"({"op":"setRating","ids":["1"],"rating":1})", {}},
        {R"({"op":"setRating","ids":1,"rating":1})", {}},
        {R"({"op":"addToFolder","folderId":1.0,"ids":[1]})", {}},
        {R"({"op":"addTags","ids":[1],"tags":[1]})", {}},
        {R"({"op":"addTags","ids":[1],"tags":"a"})", {}},
        {R"({"op":"setColorLabel","ids":[1],"label":5})", {}},
        {R"(["setColorLabel",[1]])", {}}, // the array form holds every field, label too
        {R"(["setRating",[1],5,6])", {}},
        {R"(["SetRating",[1],5])", {}},
        {R"([])", {}},
        {R"("addTags")", {}},
    };
    for (const auto& c : cases) {
        auto got = json::from_json<EditRequest>(c.text);
        // A row ending in {} has an empty want and expects a refusal, while RemoveTags{} is a
        // present value with empty lists. The continue keeps such rows from the dereferences
        // below.
        if (!c.want) {
            EXPECT_FALSE(got) << c.text << " read";
            continue;
        }
        ASSERT_TRUE(got) << c.text << ": " << got.error().message;
        EXPECT_EQ(*got, *c.want) << c.text;
    }
    // The table shows just that this text is refused; here the message must also name the
    // offending key.
    auto unknown = json::from_json<EditRequest>(R"({"op":"setRating","ids":[1],"rating":1,"x":1})");
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().message.find("unknown field `x`"), std::string::npos)
        << unknown.error().message;
}

// A missing label is written as null, not left out, although the reader takes both.
TEST(EditRequestWrite, OpFirstThenTheFieldsInTableOrderAndReadsBack) {
    const struct {
        EditRequest request;
        const char* want;
    } cases[] = {
        {AddTags{{1, 2}, {"Été"}}, R"({"op":"addTags","ids":[1,2],"tags":["Été"]})"},
        {RemoveTags{{1}, {"a"}}, R"({"op":"removeTags","ids":[1],"tags":["a"]})"},
        {SetRating{{1}, 0}, R"({"op":"setRating","ids":[1],"rating":0})"},
        {SetColorLabel{{1}, {}}, R"({"op":"setColorLabel","ids":[1],"label":null})"},
        {SetColorLabel{{1}, "red"}, R"({"op":"setColorLabel","ids":[1],"label":"red"})"},
        {AddToFolder{7, {1}}, R"({"op":"addToFolder","folderId":7,"ids":[1]})"},
        {RemoveFromFolder{7, {1}}, R"({"op":"removeFromFolder","folderId":7,"ids":[1]})"},
    };
    for (const auto& c : cases) {
        auto text = json::to_json(c.request);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.want);
        EXPECT_EQ(json::from_json<EditRequest>(*text).value(), c.request) << *text;
    }
}

TEST(EditNormalForm, IdsTagsAndLabelOnly) {
    // Ids keep the place of their first occurrence and are not sorted: 3, 1, 3, 2, 1 becomes 3, 1,
    // 2. Tags are trimmed, blank ones dropped, and those differing just in case merged into the
    // first spelling, so b, A, a, B leaves b and A. In the Greek row the last sigma of ΣΑΣ
    // lower-cases to ς; a letter-by-letter mapping would give σασ and keep σας as a second tag.
    const struct {
        EditRequest in;
        EditRequest want;
    } cases[] = {
        {SetRating{{3, 1, 3, 2, 1}, 9}, SetRating{{3, 1, 2}, 9}}, // rating kept, even out of range
        {AddToFolder{5, {2, 2, 8}}, AddToFolder{5, {2, 8}}},
        {RemoveFromFolder{-1, {}}, RemoveFromFolder{-1, {}}},
        {AddTags{{1}, {" Été ", "été", "ÉTÉ"}}, AddTags{{1}, {"Été"}}},
        {RemoveTags{{1}, {"", "  ", "\u3000\u00a0", "\t\n"}}, RemoveTags{{1}, {}}},
        {AddTags{{1}, {"b", "\u2003A\u0085", "a", "B", "c d"}}, AddTags{{1}, {"b", "A", "c d"}}},
        {AddTags{{1}, {"ΣΑΣ", "σας", "İ", "i̇"}}, AddTags{{1}, {"ΣΑΣ", "İ"}}}, // full case mapping
        {SetColorLabel{{1}, "RED "}, SetColorLabel{{1}, "red"}},
        {SetColorLabel{{1}, "\u00a0Blue\n"}, SetColorLabel{{1}, "blue"}},
        {SetColorLabel{{1}, "   "}, SetColorLabel{{1}, {}}},
        {SetColorLabel{{1}, {}}, SetColorLabel{{1}, {}}},
        {SetColorLabel{{1}, "grey"}, SetColorLabel{{1}, "grey"}}, // refused later, not here
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.in.normalized(), c.want) << json::to_json(c.in).value();
        // Normalizing a second time must change nothing, so a request already in normal form can
        // go through again.
        EXPECT_EQ(c.want.normalized(), c.want) << "normal form is stable: " << json::to_json(c.want).value();
    }
}

} // namespace
