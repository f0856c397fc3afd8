// A bookmark's cover picture: from the inline data the companion sends, or downloaded through the
// guard. Only a JPEG, PNG, WebP or GIF of at most 10 MiB becomes a cover.
#include "kesta/base/base64.hpp"
#include "kesta/collect/files.hpp"
#include "kesta/collect/http.hpp"
#include "kesta/collect/routes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace kesta::collect {

namespace {

constexpr std::string_view kNotAPicture = "not a JPEG/PNG/WebP/GIF picture";
// An upper bound: fetch_cover uses the smaller of this and the configured timeout, so 60 s becomes
// 20 s and 5 s stays 5 s.
constexpr auto kCoverTimeout = std::chrono::seconds(20);

std::string cover_too_large() {
    return fmt::format("file too large (limit {} bytes)", kMaxCoverBytes);
}

} // namespace

// Goes by the bytes, not by a declared type. A type that the sniffing knows but that is not one of
// these four gives no extension either.
std::optional<std::string_view> picture_ext(std::span<const unsigned char> bytes) {
    const auto type = sniff_media_type(bytes);
    if (!type)
        return std::nullopt;
    if (*type == "image/jpeg")
        return "jpg";
    if (*type == "image/png")
        return "png";
    if (*type == "image/webp")
        return "webp";
    if (*type == "image/gif")
        return "gif";
    return std::nullopt;
}

InlineCover cover_from_data(std::string_view text) {
    constexpr std::string_view marker = ";base64,";
    // Only a data URL loses its prefix; any other text is taken as Base64 whole.
    if (text.size() >= 5 && text.starts_with("data:")) {
        // The search starts after "data:". A data URL without the marker keeps its prefix and goes
        // to the decoder as it is.
        if (const auto at = text.find(marker, 5); at != std::string_view::npos)
            text.remove_prefix(at + marker.size());
    }
    InlineCover out;
    // Checked on the encoded text, so an oversized one is never decoded. This is the one fault
    // that also sets skip_address.
    if (text.size() > kMaxCoverText) {
        out.fault = "too large";
        out.skip_address = true;
        return out;
    }
    auto bytes = base64_decode(text);
    if (!bytes) {
        out.fault = "bad base64: " + bytes.error();
        return out;
    }
    // The size test comes first, so data that decodes to more than the limit is not sniffed and
    // gets the same fault as an unknown format.
    const auto ext = bytes->size() <= kMaxCoverBytes ? picture_ext(*bytes) : std::nullopt;
    if (!ext) {
        out.fault = std::string(kNotAPicture);
        return out;
    }
    out.cover = CoverPicture{std::string(bytes->begin(), bytes->end()), std::string(*ext)};
    return out;
}

Result<CoverPicture, std::string> fetch_cover(const DownloadSettings& settings, std::string_view address,
                                              std::optional<std::string_view> referer) {
    const auto deadline = settings.now() + std::min<Clock::duration>(settings.timeout, kCoverTimeout);
    auto response = guarded_fetch(settings, address, referer, std::nullopt, deadline);
    if (!response)
        return fail(std::move(response.error().text));
    // An early refusal when the server declares its size. A missing or unreadable header is passed
    // over, because the loop below counts the real bytes.
    if (const auto cl = response->header("content-length")) {
        if (const auto n = content_length(*cl); n && *n > kMaxCoverBytes)
            return fail(cover_too_large());
    }
    // Starts with nothing reserved; GuardedBody::read grows the permit as bytes arrive.
    auto permit = DownloadLimiter::reserve(settings.limiter, settings.budget, 0);
    if (!permit)
        return fail(std::move(permit).error());
    GuardedBody body(*response, std::move(*permit), deadline, settings.clock);
    std::string bytes;
    std::vector<char> buf(kBodyPiece);
    // One byte past the limit tells a picture of exactly 10 MiB from a larger one.
    while (bytes.size() <= kMaxCoverBytes) {
        // With exactly kMaxCoverBytes held, this asks for 1 more byte. If the body has ended, the
        // picture is accepted; if a byte comes, the loop stops and the size check refuses it.
        const auto want = std::min<std::size_t>(buf.size(), kMaxCoverBytes + 1 - bytes.size());
        auto n = body.read(std::span(buf.data(), want));
        if (!n)
            return fail("download failed: " + n.error().message);
        if (*n == 0)
            break;
        bytes.append(buf.data(), *n);
    }
    if (bytes.size() > kMaxCoverBytes)
        return fail(cover_too_large());
    const auto ext = picture_ext(bytes);
    if (!ext)
        return fail(std::string(kNotAPicture));
    return CoverPicture{std::move(bytes), std::string(*ext)};
}

} // namespace kesta::collect
