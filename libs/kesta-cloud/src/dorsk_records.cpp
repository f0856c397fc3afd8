/*
 * Checks studio data by fixed local rules: package tiers and prices, and the size and format of a
 * logo. It also prepares the names and code for pairing. The package checks return the text of the
 * first broken rule, or nothing when all hold; the logo check returns the content type or an error
 * text. Nothing here keeps state or contacts the service.
 */
#include "kesta/cloud/dorsk_records.hpp"

#include "kesta/base/utf8.hpp"

#include <array>
#include <cstring>

namespace kesta::cloud {

namespace {

constexpr std::size_t kMaxTiers = 8;
constexpr std::size_t kMaxTierName = 40;
constexpr std::uint64_t kMaxTierPrice = 10'000'000'000;
constexpr std::uint64_t kMaxTierIncluded = 5000;
constexpr std::uint64_t kMaxExtraPrice = 1'000'000'000;
constexpr std::size_t kMaxLogoBytes = 262'144;

// The size is tested first, so memcmp never reads past the end of a short file.
bool starts_with(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view sig) {
    return bytes.size() >= at + sig.size() && std::memcmp(bytes.data() + at, sig.data(), sig.size()) == 0;
}

} // namespace

std::optional<std::string> validate_tiers(std::span<const PackageTier> tiers) {
    if (tiers.size() > kMaxTiers)
        return "tối đa 8 gói";
    // One mark per id: "p3" sets taken[2], and a second "p3" is then refused. Ids may come in any
    // order and with gaps, and an empty list passes.
    std::array<bool, kMaxTiers> taken{};
    for (const PackageTier& t : tiers) {
        const bool id_form = t.id.size() == 2 && t.id[0] == 'p' && t.id[1] >= '1' && t.id[1] <= '8';
        if (!id_form || taken[static_cast<std::size_t>(t.id[1] - '1')])
            return "mã gói phải là p1…p8 và không trùng";
        taken[static_cast<std::size_t>(t.id[1] - '1')] = true;
        // Counted trimmed, so a name of only spaces, which clients would see as blank, is refused.
        const std::size_t chars = utf8::scalar_count(utf8::trim(t.name));
        if (chars < 1 || chars > kMaxTierName)
            return "tên gói 1–40 ký tự";
        // Unsigned, so a negative price or count is out of range too.
        const auto price = static_cast<std::uint64_t>(t.price);
        // A count of -1 becomes 18446744073709551615 and fails the upper limit. A price of 0 is
        // allowed, but the count must be at least 1.
        const auto included = static_cast<std::uint64_t>(t.included_count);
        if (price > kMaxTierPrice || included < 1 || included > kMaxTierIncluded)
            return "giá hoặc số ảnh của gói không hợp lệ";
    }
    return std::nullopt;
}

std::optional<std::string> check_packages(const PackageCatalog& catalog) {
    if (auto bad = validate_tiers(catalog.tiers))
        return bad;
    // The same unsigned reading refuses a negative extra price; 0 passes.
    if (static_cast<std::uint64_t>(catalog.extra_price) > kMaxExtraPrice)
        return "giá ảnh dư không hợp lệ";
    return std::nullopt;
}

Result<std::string_view, std::string> logo_content_type(std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return fail(std::string("chưa chọn ảnh logo"));
    if (bytes.size() > kMaxLogoBytes)
        return fail(std::string("logo tối đa 256 KB"));
    // Only the opening signature is compared; the picture is not decoded, so a damaged file with a
    // right start passes.
    if (starts_with(bytes, 0, std::string_view("\x89PNG\r\n\x1a\n", 8)))
        return "image/png";
    if (starts_with(bytes, 0, "\xff\xd8\xff"))
        return "image/jpeg";
    // RIFF also holds other formats, such as WAV, so the mark at byte 8 is needed too. Bytes 4 to
    // 7 hold the length and are skipped.
    if (bytes.size() >= 12 && starts_with(bytes, 0, "RIFF") && starts_with(bytes, 8, "WEBP"))
        return "image/webp";
    return fail(std::string("logo chỉ nhận PNG, JPEG hoặc WebP"));
}

PairingBody pairing_body(std::string_view device_name, std::string_view invite_code) {
    PairingBody body;
    body.name = std::string(utf8::trim(device_name));
    // Tested after trimming, so a name of only spaces also gets the default. A blank invite code
    // gets none and is sent as empty text.
    if (body.name.empty())
        body.name = "Zelvik";
    body.invite_code = std::string(utf8::trim(invite_code));
    return body;
}

} // namespace kesta::cloud
