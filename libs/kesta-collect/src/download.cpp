#include "kesta/collect/download.hpp"
#include "kesta/base/ascii.hpp"
#include "kesta/collect/files.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <thread>

namespace kesta::collect {

namespace {

constexpr int kDownloadAttempts = 3;
constexpr std::size_t kSniffBytes = 16;
constexpr std::array<std::chrono::milliseconds, 2> kRetryWaits{std::chrono::milliseconds(600),
                                                               std::chrono::milliseconds(1'200)};

// A Content-Length as an unsigned decimal (an optional "+", digits only, within 64 bits).
std::optional<std::uint64_t> declared_length(std::string_view value) {
    auto v = ascii_trim(value);
    if (v.starts_with('+'))
        v.remove_prefix(1);
    if (v.empty())
        return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : v) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (n > (UINT64_MAX - d) / 10)
            return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

// The bytes already sniffed, then the rest of the body.
class SniffedThenBody final : public ByteSource {
public:
    SniffedThenBody(std::string_view head, GuardedBody& body) : head_(head), body_(body) {}

    Result<std::size_t, std::string> read(std::span<char> buffer) override {
        if (!head_.empty()) {
            const std::size_t n = std::min(buffer.size(), head_.size());
            std::memcpy(buffer.data(), head_.data(), n);
            head_.remove_prefix(n);
            return n;
        }
        auto n = body_.read(buffer);
        if (!n)
            return fail(std::move(n.error().message));
        return *n;
    }

private:
    std::string_view head_;
    GuardedBody& body_;
};

bool download_retryable(std::string_view text) {
    return text.starts_with("download failed") || text.starts_with("network error") ||
           text.starts_with("HTTP 5") || text == "empty file";
}

Result<std::filesystem::path, std::string>
download_attempt(const DownloadSettings& settings, std::string_view url,
                 std::optional<std::string_view> referer, const std::filesystem::path& folder,
                 std::optional<std::string_view> name, std::optional<std::string_view> fallback) {
    const auto deadline = settings.now() + settings.timeout;
    auto response = guarded_fetch(settings, url, referer, std::nullopt, deadline);
    if (!response)
        return fail(std::move(response).error());
    if (const auto cl = response->header("content-length")) {
        if (const auto n = declared_length(*cl); n && *n > settings.max_bytes)
            return fail(fmt::format("file too large (limit {} bytes)", settings.max_bytes));
    }
    const std::string type = media_essence(response->header("content-type").value_or(""));
    auto permit = DownloadLimiter::reserve(settings.limiter, settings.budget, 0);
    if (!permit)
        return fail(std::move(permit).error());
    GuardedBody body(*response, std::move(*permit), deadline, settings.clock);

    std::array<char, kSniffBytes> head{};
    std::size_t have = 0;
    while (have < head.size()) {
        auto n = body.read(std::span(head.data() + have, head.size() - have));
        if (!n)
            return fail("download failed: " + n.error().message);
        if (*n == 0)
            break;
        have += *n;
    }
    const std::string_view sniffed(head.data(), have);

    std::string media;
    if (type.starts_with("image/") || type.starts_with("video/")) {
        media = type;
    } else if (!type.empty() && type != "application/octet-stream" && type != "binary/octet-stream") {
        return fail(fmt::format("not an image or video (Content-Type {})", type));
    } else if (const auto kind = sniff_media_type(sniffed)) {
        media = *kind;
    } else {
        return fail(std::string("not an image or video"));
    }

    const auto base = choose_base_name(name, response->url().path(), fallback);
    const auto file = file_name_for(base, media);
    SniffedThenBody source(sniffed, body);
    auto saved = save_to_folder(folder, file, source, settings.max_bytes);
    if (saved)
        return saved;
    auto text = std::move(saved).error();
    if (text.find(kBudgetText) != std::string::npos)
        return fail(std::string(kBudgetText));
    if (text.find("timed out") != std::string::npos)
        return fail(std::string(kTimedOutText));
    return fail(std::move(text));
}

} // namespace

Result<std::filesystem::path, std::string>
download_to_folder(const DownloadSettings& settings, std::string_view url,
                   std::optional<std::string_view> referer, const std::filesystem::path& folder,
                   std::optional<std::string_view> name, std::optional<std::string_view> fallback) {
    for (int i = 0;; ++i) {
        auto got = download_attempt(settings, url, referer, folder, name, fallback);
        if (got || i + 1 == kDownloadAttempts || !download_retryable(got.error()))
            return got;
        const auto wait = kRetryWaits[static_cast<std::size_t>(i)];
        if (settings.sleep)
            settings.sleep(wait);
        else
            std::this_thread::sleep_for(wait);
    }
}

} // namespace kesta::collect
