/*
 * Turns each kind of CloudError into one line of Vietnamese text, and wraps system error codes as
 * file-read errors. The text is chosen by the type held in the variant, with details such as a
 * path, status or server message added where that kind carries them.
 */
#include "kesta/cloud/error.hpp"

#include <fmt/format.h>

namespace kesta::cloud {
namespace {

// Joins several lambdas into one callable: the using line brings every operator() into one
// overload set, from which std::visit picks by argument type.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
// Lets the lambda types be deduced from the braces, as they cannot be written out.
template <class... F>
Overload(F...) -> Overload<F...>;

} // namespace

std::string CloudError::display_text() const {
    using E = CloudError;
    // There is no catch-all, so a new kind without its own lambda fails to compile. All branches
    // must return the same type, which is why bare literals are wrapped in std::string.
    return std::visit(
        Overload{
            [](const E::ConfigMissing& e) { return "chưa cấu hình Google: thiếu file " + e.path; },
            [](const E::ConfigInvalid& e) { return "file cấu hình Google không hợp lệ: " + e.text; },
            [](const E::NotSignedIn&) { return std::string("chưa đăng nhập Google"); },
            [](const E::SessionExpired&) {
                return std::string("phiên Google đã hết hạn, cần đăng nhập lại");
            },
            [](const E::AuthRefused& e) { return "Google từ chối đăng nhập: " + e.text; },
            [](const E::StateMismatch&) {
                return std::string("phản hồi đăng nhập không khớp (state sai), đã dừng");
            },
            [](const E::AuthTimeout&) { return std::string("hết thời gian chờ đăng nhập"); },
            [](const E::Cancelled&) { return std::string("đã huỷ"); },
            [](const E::Network& e) { return "lỗi mạng: " + e.text; },
            [](const E::DriveHttp& e) {
                return fmt::format("Google Drive báo lỗi HTTP {}: {}", e.status, e.message);
            },
            [](const E::Keychain& e) { return "lỗi kho khoá bảo mật: " + e.text; },
            [](const E::FileRead& e) { return "lỗi đọc file: " + e.text; },
            [](const E::InvalidData& e) { return "dữ liệu không hợp lệ: " + e.text; },
            [](const E::NotPaired&) { return std::string("chưa ghép đôi với máy chủ Zelvik Dorsk"); },
            [](const E::Service& e) {
                return fmt::format("máy chủ Zelvik Dorsk báo lỗi {}: {}", e.status, e.message);
            },
            [](const E::TicketExpired&) { return std::string("vé tải lên đã hết hạn"); },
            [](const E::ForeignAddress& e) {
                return "máy chủ Zelvik Dorsk trả địa chỉ lạ, đã từ chối: " + e.text;
            },
            [](const E::ServerMoved& e) { return e.message; },
        },
        kind_);
}

// Uses the code's own category for the text and adds no path, unlike io_error in the upload code.
CloudError CloudError::from_io(std::error_code ec) {
    return FileRead{ec.message()};
}

// Takes an errno value, which must be saved before another call can overwrite it.
CloudError CloudError::from_errno(int err) {
    return FileRead{std::system_category().message(err)};
}

} // namespace kesta::cloud
