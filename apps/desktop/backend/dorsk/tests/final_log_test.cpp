// Reading the final-review log page by page: its stop rules and a failed page.
#include "dorsk_final_support.hpp"

#include "dorsk/final_log.hpp"

using namespace kesta;
using namespace kesta::app::testing;

namespace final_log_test {

using fakes::Answer;

// Each row gives the scripted pages, the requests expected and the entries returned. Ten pages of
// three make 30. In the second row the last id is 3 on both pages, so reading stops, yet the
// repeated page's entry is kept: 3 + 1 = 4.
TEST(FinalLogPages, StopRules) {
    const std::vector<LogPagesCase> cases{
        {endless_log_pages(3), 10, 30, "ten requests at most"},
        {{final_log_page(1, 3, true), final_log_page(3, 1, true)}, 2, 4, "the last id did not grow"},
        {{final_log_page(1, 2, true), final_log_page(0, 0, true)}, 2, 2, "an empty page"},
        {{final_log_page(1, 2, true), final_log_page(3, 2, false)}, 2, 4, "no more"},
    };
    for (const auto& c : cases) {
        // A new rig for each row, so pages left unread by one cannot answer the next.
        FinalRig rig;
        rig.script_log(c.pages);
        auto r = app::dorsk::final_log_entries(rig.dorsk.client(), rig.remote);
        ASSERT_TRUE(r) << c.why << ": " << r.error().display_text();
        EXPECT_EQ(rig.requests_to("/final/log").size(), c.requests) << c.why;
        EXPECT_EQ(r->size(), c.entries) << c.why;
    }
    // The second request asks after the first page's last id.
    FinalRig rig;
    rig.script_log({final_log_page(1, 2, true), final_log_page(3, 1, false)});
    ASSERT_TRUE(app::dorsk::final_log_entries(rig.dorsk.client(), rig.remote));
    std::vector<std::string> queries;
    for (const auto& r : rig.requests_to("/final/log"))
        queries.push_back(r.query);
    // Reading starts after 0; the first page holds ids 1 and 2, hence after=2.
    EXPECT_EQ(queries, (std::vector<std::string>{"after=0", "after=2"}));
}

// Two entries were read before the 404, but the caller gets only the error and never a partial log
// it could take for complete.
TEST(FinalLogPages, AFailedPageDropsWhatWasRead) {
    FinalRig rig;
    rig.script_log({final_log_page(1, 2, true)});
    rig.fake().script("GET", rig.log_route(), Answer::error(404, "not_found", "x"));
    auto r = app::dorsk::final_log_entries(rig.dorsk.client(), rig.remote);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().get<cloud::CloudError::Service>(), nullptr);
}

} // namespace final_log_test
