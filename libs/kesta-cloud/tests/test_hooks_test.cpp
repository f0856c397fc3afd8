// The environment hooks of the test build, read only while automation is asked for exactly.
#include "kesta/cloud/test_hooks.hpp"

#include "kesta/cloud/oauth_config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kesta::cloud::hooks_test {
namespace {

struct HookEnvironment {
    HookEnvironment() {
        setenv("KESTA_TEST_DORSK_STUDIO_DOMAIN", "dorsk.test", 1);
        setenv("KESTA_TEST_DORSK_CA_FILE", "/tmp/fake-ca.pem", 1);
        setenv("KESTA_TEST_DORSK_CONNECT_TO",
               "studio-b.dorsk.test:443:127.0.0.1:4443, evil.test:443:10.0.0.1:443,x:1:127.0.0.1:2 bad", 1);
    }
    ~HookEnvironment() {
        for (const char* name : {"KESTA_AUTOMATION", "KESTA_TEST_DORSK_STUDIO_DOMAIN",
                                 "KESTA_TEST_DORSK_CA_FILE", "KESTA_TEST_DORSK_CONNECT_TO"})
            unsetenv(name);
    }
};

TEST(DorskTestHooks, AppliedOnlyUnderAutomation) {
    HookEnvironment env;
    for (const char* automation : {"", "0", "yes", "1 "}) {
        setenv("KESTA_AUTOMATION", automation, 1);
        DorskConfig config;
        const std::string domain = config.studio_domain;
        dorsk_test_overrides(config);
        EXPECT_EQ(config.studio_domain, domain) << automation;
        EXPECT_TRUE(config.test_routing.connect_to.empty()) << automation;
    }
    setenv("KESTA_AUTOMATION", "1", 1);
    DorskConfig config;
    dorsk_test_overrides(config);
    EXPECT_EQ(config.studio_domain, "dorsk.test");
    EXPECT_EQ(config.test_routing.ca_file, "/tmp/fake-ca.pem");
    // Only mappings onto the loopback address are taken.
    EXPECT_EQ(config.test_routing.connect_to,
              (std::vector<std::string>{"studio-b.dorsk.test:443:127.0.0.1:4443", "x:1:127.0.0.1:2"}));
}

TEST(GoogleTestHooks, FakeAddressesOnlyUnderAutomationOnLoopback) {
    struct Restore {
        ~Restore() {
            unsetenv("KESTA_AUTOMATION");
            unsetenv("KESTA_TEST_GOOGLE_BASE");
        }
    } restore;
    setenv("KESTA_TEST_GOOGLE_BASE", "http://127.0.0.1:4711", 1);
    for (const char* automation : {"", "0", "1 "}) {
        setenv("KESTA_AUTOMATION", automation, 1);
        EXPECT_EQ(google_endpoints(), Endpoints::defaults()) << automation;
    }
    setenv("KESTA_AUTOMATION", "1", 1);
    const Endpoints fake = google_endpoints();
    EXPECT_EQ(fake, (Endpoints{"http://127.0.0.1:4711/o/oauth2/auth", "http://127.0.0.1:4711/token",
                               "http://127.0.0.1:4711/revoke", "http://127.0.0.1:4711/userinfo",
                               "http://127.0.0.1:4711/drive/v3", "http://127.0.0.1:4711/upload/drive/v3"}));
    setenv("KESTA_TEST_GOOGLE_BASE", "http://127.0.0.1:4711/", 1);
    EXPECT_EQ(google_endpoints(), fake);
    // Anything but the loopback address and a port keeps Google's addresses.
    for (const char* base : {"", "https://127.0.0.1:4711", "http://evil.test:4711", "http://127.0.0.1:4711/x",
                             "http://127.0.0.1:", "http://127.0.0.1:4711@evil.test"}) {
        setenv("KESTA_TEST_GOOGLE_BASE", base, 1);
        EXPECT_EQ(google_endpoints(), Endpoints::defaults()) << base;
    }
}

} // namespace
} // namespace kesta::cloud::hooks_test
