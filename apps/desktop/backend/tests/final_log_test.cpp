// Reading the final-review log page by page: its stop rules and a failed page.
#include "dorsk_final_support.hpp"

#include "dorsk/final_log.hpp"

using namespace kesta;
using namespace kesta::app::testing;

namespace final_log_test {

using fakes::Answer;

// Builds one page of n entries with consecutive ids from first, so page(3, 2, false) holds ids 3
// and 4. Doubled braces are fmt's escape for literal ones, and n = 0 gives an empty items array.
std::string page(std::int64_t first, int n, bool more) {
    std::string items;
    for (int i = 0; i < n; ++i)
        items += fmt::format(R"({}{{"id":{},"at":{},"kind":"final.review","by":{{"type":"client"}}}})",
                             i ? "," : "", first + i, 1000 + first + i);
    return fmt::format(R"({{"items":[{}],"more":{}}})", items, more ? "true" : "false");
}

// Counts by path ending, so other requests the rig may have made are left out.
std::size_t log_requests(FinalRig& rig) {
    std::size_t n = 0;
    for (const auto& r : rig.fake().log())
        n += r.path.ends_with("/final/log");
    return n;
}

TEST(FinalLogPages, StopRules) {
    struct Case {
        std::vector<std::string> pages;
        std::size_t requests, entries;
        std::string why;
    };
    // Ids keep growing and every page promises more, so only the request limit can end the read.
    // Twelve pages are scripted so that the answers do not run out first: 10 requests of 3 entries
    // give 30.
    std::vector<std::string> endless;
    for (int p = 0; p < 12; ++p)
        endless.push_back(page(1 + p * 3, 3, true));
    // In the second case the first page ends at id 3 and the next page ends at 3 again, so reading
    // stops there. That page's entry is still kept, giving 3 + 1 = 4.
    const std::vector<Case> cases{
        {endless, 10, 30, "ten requests at most"},
        {{page(1, 3, true), page(3, 1, true)}, 2, 4, "the last id did not grow"},
        {{page(1, 2, true), page(0, 0, true)}, 2, 2, "an empty page"},
        {{page(1, 2, true), page(3, 2, false)}, 2, 4, "no more"},
    };
    for (const auto& c : cases) {
        // A new rig for each case keeps scripted answers and logged requests from carrying over
        // into the next.
        FinalRig rig;
        for (const auto& p : c.pages)
            rig.fake().script("GET", "/studio/albums/" + rig.remote + "/final/log", Answer::json(200, p));
        auto r = app::dorsk::final_log_entries(rig.dorsk.client(), rig.remote);
        ASSERT_TRUE(r) << c.why << ": " << r.error().display_text();
        EXPECT_EQ(log_requests(rig), c.requests) << c.why;
        EXPECT_EQ(r->size(), c.entries) << c.why;
    }
    // The second request asks after the first page's last id.
    FinalRig rig;
    rig.fake().script("GET", "/studio/albums/" + rig.remote + "/final/log",
                      Answer::json(200, page(1, 2, true)));
    rig.fake().script("GET", "/studio/albums/" + rig.remote + "/final/log",
                      Answer::json(200, page(3, 1, false)));
    ASSERT_TRUE(app::dorsk::final_log_entries(rig.dorsk.client(), rig.remote));
    std::vector<std::string> queries;
    for (const auto& r : rig.fake().log())
        if (r.path.ends_with("/final/log"))
            queries.push_back(r.query);
    // Reading starts after id 0. The first page holds ids 1 and 2, so the next request continues
    // after 2.
    EXPECT_EQ(queries, (std::vector<std::string>{"after=0", "after=2"}));
}

TEST(FinalLogPages, AFailedPageDropsWhatWasRead) {
    FinalRig rig;
    rig.fake().script("GET", "/studio/albums/" + rig.remote + "/final/log",
                      Answer::json(200, page(1, 2, true)));
    rig.fake().script("GET", "/studio/albums/" + rig.remote + "/final/log",
                      Answer::error(404, "not_found", "x"));
    auto r = app::dorsk::final_log_entries(rig.dorsk.client(), rig.remote);
    // The two entries of the first page are not returned as a partial result; the caller gets only
    // the error.
    ASSERT_FALSE(r);
    // The typed get yields a pointer, non-null here because the error holds the Service
    // alternative.
    EXPECT_NE(r.error().get<cloud::CloudError::Service>(), nullptr);
}

} // namespace final_log_test
