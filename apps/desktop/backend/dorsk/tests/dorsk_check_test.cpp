// The album request check: each limit at its edge, and which check answers first.
#include "dorsk/check.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

using namespace kesta;

namespace dorsk_check_test {

// The base that passes the check. A table row changes this request or the number of ids, so its
// answer comes from that change.
cloud::CreateRequest good_request() {
    cloud::CreateRequest r;
    r.album.title = "Lan & Minh";
    r.album.selection_rule.kind = "none";
    r.album.permissions.download = "off";
    r.album.theme = "light";
    return r;
}

// Ids run from 1 to n. With the usual three, a cover of 2 is among them and 99 is not.
std::vector<std::int64_t> ids_of(std::size_t n) {
    std::vector<std::int64_t> ids(n);
    std::iota(ids.begin(), ids.end(), 1);
    return ids;
}

// Repeats a whole unit rather than a byte, so a multi-byte letter given n times makes n
// characters.
std::string repeat(std::string_view unit, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += unit;
    return s;
}

// The id is the same for each tag made here, so the row with 20 tags also shows that equal ids and
// names are accepted.
cloud::TagOption tag(std::string name) {
    return cloud::TagOption{"t", std::move(name), std::nullopt};
}

struct Case {
    const char* what;
    std::function<void(cloud::CreateRequest&)> change;
    // The number of ids passed to the check, not the ids themselves.
    std::size_t ids = 3;
    const char* answer; // nullptr: passes
};

TEST(CheckRequest, Table) {
    using R = cloud::CreateRequest&;
    // Limits are tested on both sides, such as 120 and 121 characters. Outer spaces do not count
    // in a title, so 120 letters with spaces around them pass, but they do count in a tag: 40
    // letters and one space are 41 and are refused. A rule must fit its kind: none takes no
    // numbers, min takes no maximum, and exact needs equal values above zero. The rows named
    // "before" break two things at once and expect the code of the check that runs first, for
    // example a cover outside the ids ahead of an empty title.
    const Case cases[] = {
        {"a good request", [](R) {}, 3, nullptr},
        {"120 characters with spaces around", [](R r) { r.album.title = "  " + repeat("a", 120) + " "; }, 3,
         nullptr},
        {"121 characters", [](R r) { r.album.title = repeat("a", 121); }, 3, "dorsk-bad-title"},
        {"120 Vietnamese characters", [](R r) { r.album.title = repeat("ệ", 120); }, 3, nullptr},
        {"only spaces", [](R r) { r.album.title = " \u3000 "; }, 3, "dorsk-bad-title"},
        {"a line break inside", [](R r) { r.album.title = "Lan\nMinh"; }, 3, "dorsk-bad-title"},
        {"a C1 control inside", [](R r) { r.album.title = "Lan\u0085Minh"; }, 3, "dorsk-bad-title"},
        // A title that would show otherwise than it is stored, or hide a part of it.
        {"a right-to-left override", [](R r) { r.album.title = "Cưới \u202e Lan"; }, 3, "dorsk-title-hidden"},
        {"a right-to-left mark", [](R r) { r.album.title = "a\u200fb"; }, 3, "dorsk-title-hidden"},
        {"a zero-width space", [](R r) { r.album.title = "a\u200bb"; }, 3, "dorsk-title-hidden"},
        {"5000 ids", [](R) {}, 5000, nullptr},
        {"5001 ids", [](R) {}, 5001, "dorsk-too-many"},
        {"no ids", [](R) {}, 0, "dorsk-no-photos"},
        {"code with a space inside", [](R r) { r.album.access_code = "ab cd"; }, 3, "dorsk-bad-code"},
        {"code with a no-break space", [](R r) { r.album.access_code = "ab\u00a0cd"; }, 3, "dorsk-bad-code"},
        {"code of 4", [](R r) { r.album.access_code = "abcd"; }, 3, nullptr},
        {"code of 4 multi-byte", [](R r) { r.album.access_code = "ệệệệ"; }, 3, nullptr},
        {"code of 33", [](R r) { r.album.access_code = repeat("a", 33); }, 3, "dorsk-bad-code"},
        {"empty code", [](R r) { r.album.access_code = ""; }, 3, "dorsk-bad-code"},
        {"range 10/10", [](R r) { r.album.selection_rule = {"range", 10, 10}; }, 3, nullptr},
        {"range 11/10", [](R r) { r.album.selection_rule = {"range", 11, 10}; }, 3, "dorsk-bad-rule"},
        {"exact 0/0", [](R r) { r.album.selection_rule = {"exact", 0, 0}; }, 3, "dorsk-bad-rule"},
        {"exact 5/5", [](R r) { r.album.selection_rule = {"exact", 5, 5}; }, 3, nullptr},
        {"none with min", [](R r) { r.album.selection_rule = {"none", 5, std::nullopt}; }, 3,
         "dorsk-bad-rule"},
        {"min with max", [](R r) { r.album.selection_rule = {"min", 3, 5}; }, 3, "dorsk-bad-rule"},
        {"max 4", [](R r) { r.album.selection_rule = {"max", std::nullopt, 4}; }, 3, nullptr},
        {"unknown kind", [](R r) { r.album.selection_rule = {"None", std::nullopt, std::nullopt}; }, 3,
         "dorsk-bad-rule"},
        {"extra price 0", [](R r) { r.album.package.extra_price = 0; }, 3, nullptr},
        {"extra price -1", [](R r) { r.album.package.extra_price = -1; }, 3, "dorsk-bad-package"},
        {"included -1", [](R r) { r.album.package.included_count = -1; }, 3, "dorsk-bad-package"},
        {"20 tags", [](R r) { r.album.permissions.tags.assign(20, tag("Chọn")); }, 3, nullptr},
        {"21 tags", [](R r) { r.album.permissions.tags.assign(21, tag("Chọn")); }, 3, "dorsk-bad-tags"},
        {"tag of 41", [](R r) { r.album.permissions.tags = {tag(repeat("a", 41))}; }, 3, "dorsk-bad-tags"},
        {"tag of 40 and a space", [](R r) { r.album.permissions.tags = {tag(repeat("a", 40) + " ")}; }, 3,
         "dorsk-bad-tags"},
        {"tag of spaces", [](R r) { r.album.permissions.tags = {tag("   ")}; }, 3, "dorsk-bad-tags"},
        {"download 1000", [](R r) { r.album.permissions.download = "1000"; }, 3, nullptr},
        {"download with a space", [](R r) { r.album.permissions.download = "off "; }, 3, "dorsk-bad-request"},
        {"theme capitalised", [](R r) { r.album.theme = "Dark"; }, 3, "dorsk-bad-request"},
        {"label aqua", [](R r) { r.kesta.picked_label = "aqua"; }, 3, nullptr},
        {"label grey", [](R r) { r.kesta.picked_label = "grey"; }, 3, "dorsk-bad-request"},
        {"kind fashion", [](R r) { r.album.kind = "fashion"; }, 3, nullptr},
        {"kind Wedding", [](R r) { r.album.kind = "Wedding"; }, 3, "dorsk-bad-request"},
        {"welcome of 2000", [](R r) { r.album.welcome = repeat("ê", 2000); }, 3, nullptr},
        {"welcome of 2001", [](R r) { r.album.welcome = repeat("ê", 2001); }, 3, "dorsk-bad-welcome"},
        {"cover among the ids", [](R r) { r.cover_item_id = 2; }, 3, nullptr},
        {"cover before title", [](R r) { r.cover_item_id = 99, r.album.title = ""; }, 3, "dorsk-bad-request"},
        {"title before no photos", [](R r) { r.album.title = ""; }, 0, "dorsk-bad-title"},
        {"code before rule", [](R r) { r.album.access_code = "ab", r.album.selection_rule.kind = "x"; }, 3,
         "dorsk-bad-code"},
        {"tags before theme", [](R r) { r.album.permissions.tags = {tag("")}, r.album.theme = "x"; }, 3,
         "dorsk-bad-tags"},
        {"request values before welcome",
         [](R r) { r.album.kind = "x", r.album.welcome = repeat("a", 2001); }, 3, "dorsk-bad-request"},
    };
    for (const auto& c : cases) {
        // A fresh request for each row, so that one row's change cannot leak into the next.
        auto request = good_request();
        c.change(request);
        const auto ids = ids_of(c.ids);
        auto got = app::dorsk::check_request(request, ids);
        // The assertion stops the test before an empty result is dereferenced. Comparing the
        // code's text rather than the code itself also pins the wording that callers receive.
        if (c.answer) {
            // The code's fixed text is the text the Parts give.
            ASSERT_TRUE(got) << c.what;
            EXPECT_EQ(code_text(*got), c.answer) << c.what;
        } else
            EXPECT_EQ(got, std::nullopt) << c.what;
    }
}

} // namespace dorsk_check_test
