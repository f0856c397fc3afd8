#pragma once
// The Dorsk family on a test road, as the feature declares it; the transports' composition of
// every family is tested above this level.
#include "dorsk_support.hpp"

#include "dorsk/feature.hpp"
#include "road/router.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

namespace kesta::app::testing {

inline void expect_dorsk_registered(DorskRoad& rig, std::initializer_list<const char*> names) {
    auto registered = rig.feature().declare(rig.road.router);
    ASSERT_TRUE(registered) << registered.error();
    for (auto name : names)
        EXPECT_TRUE(rig.road.router.registered(name)) << name;
}

} // namespace kesta::app::testing
