// The change feed's rate limit through the real client: one 429 starts the poller's pause at once,
// and dorsk_check_new answers from the cache while it lasts.
#include "dorsk_commands_support.hpp"
#include "dorsk_support.hpp"

#include "fakes/dorsk/fake_service.hpp"

#include <fmt/format.h>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::testing;

namespace dorsk_change_pause_test {

TEST(DorskChangePause, TooManyRequestsIsOneRequestThenThePause) {
    DorskRoad net(true);
    expect_dorsk_registered(net, {"dorsk_check_new"});
    net.road.library.core_lib.exec(fmt::format(
        "INSERT INTO dorsk_albums(remote_id, server_url, title, settings_json, status, created_ms) "
        "VALUES('alb-9', '{}', 'Cưới', '{{}}', 'published', 0)",
        net.fake.base()));
    net.fake.script("GET", "/studio/changes",
                    fakes::Answer::error(429, "rate_limited", "chậm lại").header("Retry-After", "30"), 20);
    auto feed_requests = [&] {
        std::size_t n = 0;
        for (const auto& r : net.fake.log())
            n += r.path.ends_with("/studio/changes");
        return n;
    };

    EXPECT_EQ(net.road.answer("dorsk_check_new", "{}"), "[]");
    EXPECT_EQ(feed_requests(), 1u) << "the 429 is not tried again";
    // Within the pause the check answers from the cache without a request.
    EXPECT_EQ(net.road.answer("dorsk_check_new", "{}"), "[]");
    EXPECT_EQ(feed_requests(), 1u);
}

} // namespace dorsk_change_pause_test
