#pragma once
// The command families as the transports register them, for the tests that check a family is there.
#include "road/router.hpp"
#include "web-host/families.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>

namespace kesta::app::testing {

inline void expect_family_registered(CommandRouter& router, std::initializer_list<std::string_view> names) {
    auto registered = register_command_families(router);
    ASSERT_TRUE(registered) << registered.error();
    for (auto name : names)
        EXPECT_TRUE(router.registered(name)) << name;
}

} // namespace kesta::app::testing
