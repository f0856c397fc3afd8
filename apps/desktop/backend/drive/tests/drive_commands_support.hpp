#pragma once
// The Drive family on a test road, as the feature declares it; the transports' composition of
// every feature is tested above this level.
#include "drive/feature.hpp"
#include "library_commands_support.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <utility>

namespace kesta::app::testing {

// The Drive family on the road's router, declared by a feature whose client is put together as the
// road's seams say; the road's App holds the feature (its exit step) and stops its threads.
inline std::shared_ptr<drive::DriveFeature>
declare_drive(Road& road, std::initializer_list<const char*> names, drive::DeliveryFn delivered = {}) {
    auto state = std::make_shared<Drive>();
    state->parts = *road.drive_seams;
    auto feature = std::make_shared<drive::DriveFeature>(FeatureContext(road.app), std::move(state),
                                                         std::move(delivered));
    stop_at_exit(road.app, feature);
    auto declared = feature->declare(road.router);
    EXPECT_TRUE(declared) << (declared ? "" : declared.error());
    for (auto name : names)
        EXPECT_TRUE(road.router.registered(name)) << name;
    return feature;
}

} // namespace kesta::app::testing
