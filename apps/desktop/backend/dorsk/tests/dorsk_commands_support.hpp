#pragma once
// The Dorsk family on a test router, as the feature declares it; the transports' composition of
// every family is tested above this level.
#include "dorsk/dorsk.hpp"
#include "road/router.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

namespace kesta::app::testing {

inline void expect_dorsk_registered(CommandRouter& router, std::initializer_list<const char*> names) {
    auto registered = register_dorsk_commands(router);
    ASSERT_TRUE(registered) << registered.error();
    for (auto name : names)
        EXPECT_TRUE(router.registered(name)) << name;
}

} // namespace kesta::app::testing
