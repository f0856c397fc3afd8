#pragma once
// Fetching the culling pack: one file's gzip download unpacked into its ".part" file with both
// digests checked on the way, and the installation that brings a pack folder up to date.
#include "kesta/base/curl.hpp"
#include "kesta/base/result.hpp"
#include "kesta/cull/errors.hpp"
#include "kesta/cull/manifest.hpp"
#include "kesta/cull/pack.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace kesta::cull::pack {

// The byte gate in front of the gzip decoder: passes at most `budget` bytes, hashing and counting
// each one, so that anything a server sends beyond the expected length fails the gzip check.
class DigestReader {
public:
    explicit DigestReader(std::uint64_t budget);
    DigestReader(DigestReader&&) = delete;
    ~DigestReader();

    // Takes the leading part of `bytes` that the budget allows and answers its length; 0 once
    // the budget is used up.
    std::size_t pass(const char* bytes, std::size_t length);
    std::uint64_t budget() const { return budget_; }
    std::uint64_t count() const { return count_; }
    ml::manifest::Sha256 digest() const;

private:
    std::uint64_t budget_ = 0;
    std::uint64_t count_ = 0;
    EVP_MD_CTX* ctx_ = nullptr;
};

// The installation's HTTP client: TLS verification on, redirects not followed, a connect
// time-out, and a transfer that moves less than one byte in `read_timeout` fails.
struct HttpTimeouts {
    std::chrono::seconds connect{20};
    std::chrono::seconds read{60};
};
class HttpClient {
public:
    explicit HttpClient(HttpTimeouts timeouts = {});
    curl::Easy& handle() { return easy_; }
    const HttpTimeouts& timeouts() const { return timeouts_; }

private:
    curl::Easy easy_;
    HttpTimeouts timeouts_;
};

// Compressed bytes read so far for this file.
using ByteProgress = std::function<void(std::uint64_t)>;

// Fetches `address` (the file's gzip form) into `part`. The ".part" file is left for the caller
// on success and on failure alike.
Result<void, PackError> download_file(HttpClient& client, const std::string& address, const PackFile& file,
                                      const std::filesystem::path& part, const std::atomic<bool>& cancel,
                                      const ByteProgress& progress);

struct PackProgress {
    std::string file;
    std::uint64_t done = 0;  // gzip bytes fetched in this installation so far
    std::uint64_t total = 0; // gzip bytes this installation fetches
    friend bool operator==(const PackProgress&, const PackProgress&) = default;
};
using ProgressSink = std::function<void(const PackProgress&)>;

// Plain HTTP only to this machine with a port; HTTPS to any well-formed authority.
Result<void, PackError> check_download_address(std::string_view address);

// The file at the path (links followed) is exactly this pack file: length and SHA-256.
bool already_installed(const std::filesystem::path& path, const PackFile& file);

// Downloads every pack file the folder lacks from "<base>/<pack>/<file>.gz". Files finished stay
// on failure or cancellation; nothing is retried.
Result<void, PackError> install_for(const ml::manifest::Kept& manifest, std::string_view platform_key,
                                    std::string_view base, const std::filesystem::path& folder,
                                    const std::atomic<bool>& cancel, const ProgressSink& progress,
                                    HttpTimeouts timeouts = {});
Result<void, PackError> install(std::string_view base, const std::filesystem::path& folder,
                                const std::atomic<bool>& cancel, const ProgressSink& progress);

} // namespace kesta::cull::pack
