#pragma once
// The one way the serve-mode tests point the Dorsk client at the fake service: variables of the
// test run's environment, read only by a test build (KESTA_TEST_HOOKS, set with KESTA_TESTS) and
// only while KESTA_AUTOMATION is exactly "1". Release builds compile the function empty.
#include "kesta/cloud/dorsk_client.hpp"

namespace kesta::cloud {

// KESTA_TEST_DORSK_STUDIO_DOMAIN, KESTA_TEST_DORSK_CA_FILE and KESTA_TEST_DORSK_CONNECT_TO (mappings
// "host:port:127.0.0.1:port", separated by commas or blanks; a mapping to any other address is
// dropped) into `config`. Without the hooks it reads nothing and changes nothing.
void dorsk_test_overrides(DorskConfig& config);

} // namespace kesta::cloud
