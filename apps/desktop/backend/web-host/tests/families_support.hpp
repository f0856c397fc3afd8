#pragma once
// The command families as the transports register them, for the tests that check a family is there.
#include "road/router.hpp"
#include "web-host/families.hpp"

#include "kesta/app/app.hpp"

#include "library_commands_support.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>

namespace kesta::app::testing {

// Every family on the road's router, with the road's scripted Dorsk star sinks in place of the
// Dorsk feature's unless `seams` names others.
inline Result<FeatureSet*, std::string> register_families(Road& road, FamilySeams seams = {}) {
    if (!seams.stars)
        seams.stars = road.stars;
    return register_command_families(road.router, road.app, seams);
}

inline void expect_family_registered(CommandRouter& router, App& app,
                                     std::initializer_list<std::string_view> names) {
    auto registered = register_command_families(router, app);
    ASSERT_TRUE(registered) << registered.error();
    for (auto name : names)
        EXPECT_TRUE(router.registered(name)) << name;
}

inline void expect_family_registered(Road& road, std::initializer_list<std::string_view> names) {
    auto registered = register_families(road);
    ASSERT_TRUE(registered) << registered.error();
    for (auto name : names)
        EXPECT_TRUE(road.router.registered(name)) << name;
}

} // namespace kesta::app::testing
