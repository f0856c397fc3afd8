#pragma once
// TLS material for the loopback fakes, made fresh with OpenSSL at start: a CA and a leaf certificate
// it signed, for "*.dorsk.test", the given names, localhost and 127.0.0.1.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kesta::fakes {

struct TlsMaterial {
    std::filesystem::path ca;          // PEM: what a client trusts
    std::filesystem::path certificate; // PEM: the server's leaf
    std::filesystem::path key;         // PEM, unencrypted, mode 0600
};

// Written into `folder` (the caller's private folder), valid for a day. None when OpenSSL fails.
std::optional<TlsMaterial> make_tls_material(const std::filesystem::path& folder,
                                             const std::vector<std::string>& extra_names = {});

} // namespace kesta::fakes
