#include "kesta/platform/notify.hpp"

#include "kesta/base/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

// Without a session bus the service cannot be reached: the call answers its error, never hangs
// or crashes.
TEST(Notify, UnreachableServiceIsAnError) {
    kesta::TempDir dir;
    const std::string address = "unix:path=" + (dir / "no-bus").string();
    ASSERT_EQ(::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1), 0);
    auto r = kesta::platform::show_notification("Zelvik Kesta", "Xuất ảnh xong");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
}
