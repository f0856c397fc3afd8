#pragma once
// The Dorsk family on a test road, as the rig's feature declared it; the transports' composition
// of every family is tested above this level.
#include "dorsk_support.hpp"

#include "dorsk/feature.hpp"
#include "road/router.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

namespace kesta::app::testing {

inline void expect_dorsk_registered(DorskRoad& rig, std::initializer_list<const char*> names) {
    (void)rig.feature();
    for (auto name : names)
        EXPECT_TRUE(rig.road.router.registered(name)) << name;
}

} // namespace kesta::app::testing
