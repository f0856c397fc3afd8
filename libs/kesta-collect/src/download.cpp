#include "kesta/collect/download.hpp"
#include "kesta/base/ascii.hpp"
#include "kesta/base/retry.hpp"
#include "kesta/collect/files.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <thread>

namespace kesta::collect {

namespace {

constexpr std::uint32_t kDownloadAttempts = 3;
constexpr std::size_t kSniffBytes = 16;
constexpr std::chrono::milliseconds kFirstWait{600};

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

// The bytes already sniffed, then the rest of the body; keeps the kind of a failed read, since
// the save passes on only its text.
class SniffedThenBody final : public ByteSource {
public:
    SniffedThenBody(std::string_view head, GuardedBody& body) : head_(head), body_(body) {}

    std::optional<BodyError::Kind> failed() const { return failed_; }

    Result<std::size_t, std::string> read(std::span<char> buffer) override {
        if (!head_.empty()) {
            const std::size_t n = std::min(buffer.size(), head_.size());
            std::memcpy(buffer.data(), head_.data(), n);
            head_.remove_prefix(n);
            return n;
        }
        auto n = body_.read(buffer);
        if (!n) {
            failed_ = n.error().kind;
            return fail(std::move(n.error().message));
        }
        return *n;
    }

private:
    std::string_view head_;
    GuardedBody& body_;
    std::optional<BodyError::Kind> failed_;
};

// The failures another attempt may pass: a broken transfer, a server error, an empty body.
bool download_retryable(const FetchError& e) {
    switch (e.kind) {
    case FetchError::Kind::network:
    case FetchError::Kind::empty:
        return true;
    case FetchError::Kind::http:
        return e.status >= 500 && e.status <= 599;
    default:
        return false;
    }
}

FetchError failure(FetchError::Kind kind, std::string text) {
    return FetchError{kind, std::move(text)};
}

Result<std::filesystem::path, FetchError>
download_attempt(const DownloadSettings& settings, std::string_view url,
                 std::optional<std::string_view> referer, const std::filesystem::path& folder,
                 std::optional<std::string_view> name, std::optional<std::string_view> fallback) {
    const auto deadline = settings.now() + settings.timeout;
    auto response = guarded_fetch(settings, url, referer, std::nullopt, deadline);
    if (!response)
        return fail(std::move(response).error());
    std::uint64_t declared = 0;
    if (const auto cl = response->header("content-length")) {
        if (const auto n = declared_length(*cl); n && *n > settings.max_bytes)
            return fail(failure(FetchError::Kind::other,
                                fmt::format("file too large (limit {} bytes)", settings.max_bytes)));
        else if (n)
            declared = *n;
    }
    const std::string type = media_essence(response->header("content-type").value_or(""));
    // A declared length is held from the start, so that downloads running at once never find the
    // budget spent midway: one that does not fit is refused before its first byte.
    auto permit = DownloadLimiter::reserve(settings.limiter, settings.budget, declared);
    if (!permit)
        return fail(failure(FetchError::Kind::budget, std::move(permit).error()));
    GuardedBody body(*response, std::move(*permit), deadline, settings.clock);

    std::array<char, kSniffBytes> head{};
    std::size_t have = 0;
    bool ended = false;
    while (have < head.size()) {
        auto n = body.read(std::span(head.data() + have, head.size() - have));
        // Any failure this early, a time-out or the budget included, is worth another attempt.
        if (!n)
            return fail(failure(FetchError::Kind::network, "download failed: " + n.error().message));
        if (*n == 0) {
            ended = true;
            break;
        }
        have += *n;
    }
    const std::string_view sniffed(head.data(), have);

    std::string media;
    if (type.starts_with("image/") || type.starts_with("video/")) {
        media = type;
    } else if (!type.empty() && type != "application/octet-stream" && type != "binary/octet-stream") {
        return fail(
            failure(FetchError::Kind::other, fmt::format("not an image or video (Content-Type {})", type)));
    } else if (const auto kind = sniff_media_type(sniffed)) {
        media = *kind;
    } else {
        return fail(failure(FetchError::Kind::other, "not an image or video"));
    }
    // What the save would answer for no bytes at all, told by kind so that it is tried again.
    if (ended && have == 0)
        return fail(failure(FetchError::Kind::empty, "empty file"));

    const auto base = choose_base_name(name, response->url().path(), fallback);
    const auto file = file_name_for(base, media);
    SniffedThenBody source(sniffed, body);
    auto saved = save_to_folder(folder, file, source, settings.max_bytes);
    if (saved)
        return std::move(*saved);
    switch (source.failed().value_or(BodyError::Kind::Other)) {
    case BodyError::Kind::Budget:
        return fail(failure(FetchError::Kind::budget, std::string(kBudgetText)));
    case BodyError::Kind::TimedOut:
        return fail(failure(FetchError::Kind::timed_out, std::string(kTimedOutText)));
    case BodyError::Kind::Other:
        break;
    }
    return fail(failure(FetchError::Kind::other, std::move(saved).error()));
}

} // namespace

Result<std::filesystem::path, std::string>
download_to_folder(const DownloadSettings& settings, std::string_view url,
                   std::optional<std::string_view> referer, const std::filesystem::path& folder,
                   std::optional<std::string_view> name, std::optional<std::string_view> fallback) {
    // Fixed waits of 600 ms, then 1.2 s: no random share, the longest wait caps the second.
    RetryPolicy<FetchError> policy;
    policy.retries = kDownloadAttempts - 1;
    policy.base = kFirstWait;
    policy.longest = 2 * kFirstWait;
    policy.random = nullptr;
    policy.wait = [&](RetryDuration d) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(d);
        if (settings.sleep)
            settings.sleep(wait);
        else
            std::this_thread::sleep_for(wait);
        return true;
    };
    auto got = with_retries<std::filesystem::path, FetchError>(
        policy, [&](std::uint32_t) -> Attempt<std::filesystem::path, FetchError> {
            auto attempt = download_attempt(settings, url, referer, folder, name, fallback);
            if (!attempt && download_retryable(attempt.error()))
                return TryAgain<FetchError>{std::move(attempt.error())};
            return attempt;
        });
    if (!got)
        return fail(std::move(got.error().text));
    return std::move(*got);
}

} // namespace kesta::collect
