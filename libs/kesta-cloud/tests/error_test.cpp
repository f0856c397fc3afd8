/*
 * Checks the error type shared by the cloud code: the layout of its variant at compile time, and
 * the text each kind shows to the user at run time. It also checks that system errors, whether
 * given as an error_code or an errno value, become a FileRead with the system's own message.
 */
#include "kesta/cloud/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <type_traits>

namespace {

using kesta::cloud::CloudError;

// A move that can't throw lets containers such as std::vector move these errors when they grow
// instead of copying them.
static_assert(std::is_nothrow_move_constructible_v<CloudError>);
// Adding or removing a kind stops the build here. The table below covers all 18 kinds in 20 rows,
// since Service and ServerMoved appear twice, so a new kind needs a row there too.
static_assert(std::variant_size_v<CloudError::Kind> == 18);
// Together with the count, these fix the first and last positions, index 0 and index 17.
static_assert(std::is_same_v<std::variant_alternative_t<0, CloudError::Kind>, CloudError::ConfigMissing>);
static_assert(std::is_same_v<std::variant_alternative_t<17, CloudError::Kind>, CloudError::ServerMoved>);

// ServerMoved shows only its sentence, with or without an address. The free to_string must give
// the same text as display_text.
TEST(CloudError, EveryKindDisplaysItsText) {
    struct Case {
        CloudError error;
        const char* text;
    };
    const Case cases[] = {
        {CloudError::ConfigMissing{"/d/google-oauth.json"},
         "chưa cấu hình Google: thiếu file /d/google-oauth.json"},
        {CloudError::ConfigInvalid{"x"}, "file cấu hình Google không hợp lệ: x"},
        {CloudError::NotSignedIn{}, "chưa đăng nhập Google"},
        {CloudError::SessionExpired{}, "phiên Google đã hết hạn, cần đăng nhập lại"},
        {CloudError::AuthRefused{"access_denied"}, "Google từ chối đăng nhập: access_denied"},
        {CloudError::StateMismatch{}, "phản hồi đăng nhập không khớp (state sai), đã dừng"},
        {CloudError::AuthTimeout{}, "hết thời gian chờ đăng nhập"},
        {CloudError::Cancelled{}, "đã huỷ"},
        {CloudError::Network{"timed out"}, "lỗi mạng: timed out"},
        {CloudError::DriveHttp{403, "quota"}, "Google Drive báo lỗi HTTP 403: quota"},
        {CloudError::Keychain{"k"}, "lỗi kho khoá bảo mật: k"},
        {CloudError::FileRead{"f"}, "lỗi đọc file: f"},
        {CloudError::InvalidData{"d"}, "dữ liệu không hợp lệ: d"},
        {CloudError::NotPaired{}, "chưa ghép đôi với máy chủ Zelvik Dorsk"},
        // The service's code is never shown.
        {CloudError::Service{"maintenance", "đang bảo trì", 503},
         "máy chủ Zelvik Dorsk báo lỗi 503: đang bảo trì"},
        {CloudError::Service{"", "HTTP 500", 500}, "máy chủ Zelvik Dorsk báo lỗi 500: HTTP 500"},
        {CloudError::TicketExpired{}, "vé tải lên đã hết hạn"},
        {CloudError::ForeignAddress{"r"}, "máy chủ Zelvik Dorsk trả địa chỉ lạ, đã từ chối: r"},
        {CloudError::ServerMoved{"Câu.", "https://a.dorsk.test"}, "Câu."},
        {CloudError::ServerMoved{"Câu.", std::nullopt}, "Câu."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display_text(), c.text);
        EXPECT_EQ(to_string(c.error), c.text);
    }
}

// The expected text is asked from the system at run time, so the test does not depend on the
// platform's wording. The error_code overload of file_size reports the missing path without
// throwing.
TEST(CloudError, IoErrorsBecomeFileReadWithTheSystemsText) {
    std::error_code ec;
    (void)std::filesystem::file_size("/nonexistent/kesta-cloud-test", ec);
    ASSERT_TRUE(ec);
    const CloudError e = CloudError::from_io(ec);
    ASSERT_TRUE(e.is<CloudError::FileRead>());
    EXPECT_EQ(e.display_text(), "lỗi đọc file: " + std::system_category().message(ENOENT));
    EXPECT_EQ(CloudError::from_errno(EACCES),
              CloudError(CloudError::FileRead{std::system_category().message(EACCES)}));
}

} // namespace
