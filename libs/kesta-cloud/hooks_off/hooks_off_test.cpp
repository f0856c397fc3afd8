// Built with the hooks source compiled as a release build compiles it: the variables of the test
// run reach nothing.
#include "kesta/cloud/oauth_config.hpp"
#include "kesta/cloud/test_hooks.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(DorskHooksOff, ReadNothingWithoutTheTestBuild) {
    setenv("KESTA_AUTOMATION", "1", 1);
    setenv("KESTA_TEST_DORSK_STUDIO_DOMAIN", "dorsk.test", 1);
    setenv("KESTA_TEST_DORSK_CA_FILE", "/tmp/ca.pem", 1);
    setenv("KESTA_TEST_DORSK_CONNECT_TO", "studio-b.dorsk.test:443:127.0.0.1:4443", 1);
    kesta::cloud::DorskConfig config;
    const std::string domain = config.studio_domain;
    kesta::cloud::dorsk_test_overrides(config);
    EXPECT_EQ(config.studio_domain, domain);
    EXPECT_TRUE(config.test_routing.ca_file.empty());
    EXPECT_TRUE(config.test_routing.connect_to.empty());
}

TEST(GoogleHooksOff, GoogleAddressesWhateverTheEnvironment) {
    setenv("KESTA_AUTOMATION", "1", 1);
    setenv("KESTA_TEST_GOOGLE_BASE", "http://127.0.0.1:4711", 1);
    EXPECT_EQ(kesta::cloud::google_endpoints(), kesta::cloud::Endpoints::defaults());
}

} // namespace
