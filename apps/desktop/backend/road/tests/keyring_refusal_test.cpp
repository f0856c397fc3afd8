// The keyring's failure kinds as the codes the Dorsk and Drive features both answer with: one
// mapping, so that a kind the keyring adds cannot reach one page as a code and the other without.
#include "road/keyring_refusal.hpp"

#include "kesta/cloud/error.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace kesta::app {
namespace {

TEST(RefusalCodes, TheKeyringsFailureKindsHaveOneMapping) {
    using Reason = cloud::CloudError::Keychain::Reason;
    const std::pair<Reason, RefusalCode> reasons[] = {{Reason::Locked, RefusalCode::keyring_locked},
                                                      {Reason::NoService, RefusalCode::keyring_missing},
                                                      {Reason::NoKeyring, RefusalCode::keyring_no_default},
                                                      {Reason::Failed, RefusalCode::keyring_failed}};
    for (const auto& [reason, code] : reasons) {
        SCOPED_TRACE(code_name(code));
        EXPECT_EQ(keyring_refusal(cloud::CloudError(cloud::CloudError::Keychain{"kept shut", reason})), code);
    }
    // Any other failure is the feature's to word.
    EXPECT_EQ(keyring_refusal(cloud::CloudError(cloud::CloudError::Network{"down"})), std::nullopt);
    EXPECT_EQ(keyring_refusal(cloud::CloudError(cloud::CloudError::NotPaired{})), std::nullopt);
}

} // namespace
} // namespace kesta::app
