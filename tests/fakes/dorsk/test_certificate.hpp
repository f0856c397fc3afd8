#pragma once
// A self-signed certificate for loopback TLS servers of the tests, made fresh by each test.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kesta::fakes {

struct TestCertificate {
    std::filesystem::path certificate; // PEM; also the CA file a client trusts
    std::filesystem::path key;         // PEM, unencrypted
};

// A P-256 key and a certificate valid for a day, for `dns_names` and 127.0.0.1, written into
// `folder`. None when OpenSSL fails.
std::optional<TestCertificate> make_test_certificate(const std::filesystem::path& folder,
                                                     const std::vector<std::string>& dns_names);

} // namespace kesta::fakes
