// Ingest errors: kinds, texts and the OS-error codes.
#include <kesta/ingest/error.hpp>

#include <array>
#include <cerrno>

#include <kesta/base/os_error.hpp>
#include <kesta/base/utf8.hpp>

namespace kesta::ingest::error {
namespace {

struct KindText {
    std::string_view code;
    std::string_view base;
};

// Indexed by the numeric value of IngestErrKind, so the rows must stand in the order of the
// enumerators. Too many rows do not compile, but a missing one does: the rows after it shift up
// and the last is left with empty texts.
constexpr std::array<KindText, kIngestErrKinds> kKinds{{
    {"readCard", "đọc thẻ"},
    {"readFirstCopy", "sao lưu: đọc bản ở đích 1"},
    {"readDest", "đọc file có sẵn ở đích"},
    {"write", "ghi"},
    {"writeThread", "lỗi luồng ghi"},
    {"sizeChanged", "file đổi cỡ khi đang chép"},
    {"nameConflict", "trùng tên ở đích, khác nội dung"},
    {"cardChanged", "nội dung trên thẻ khác lần chép trước"},
    {"backupMismatch", "sao lưu: bản ở đích 1 khác thẻ"},
    {"verifyMismatch", "kiểm lại đích: hash không khớp"},
    {"verifyRead", "kiểm lại đích: không đọc được"},
    {"xmp", "ghi XMP"},
    {"noFreeName", "không tìm được tên trống"},
    {"saveRecord", "không lưu được bản ghi thẻ"},
    {"destCount", "cần 1 hoặc 2 thư mục đích"},
    {"destMissing", "không thấy thư mục đích"},
    {"destOnCard", "thư mục đích nằm trên thẻ"},
    {"destSame", "hai thư mục đích phải khác nhau"},
    {"noSpace", "ổ đích không đủ chỗ (cần / còn)"},
}};

// A value outside the table falls back to row 0, readCard, instead of reading past the end; a
// negative one becomes a huge index in the cast and lands there too.
const KindText& kind_text(IngestErrKind kind) {
    const auto i = static_cast<std::size_t>(kind);
    return kKinds[i < kKinds.size() ? i : 0];
}

bool is_os(const std::error_code& code) {
    return code.category() == std::system_category() || code.category() == std::generic_category();
}

} // namespace

std::string_view code_word(IngestErrKind kind) {
    return kind_text(kind).code;
}

std::string_view base_text(IngestErrKind kind) {
    return kind_text(kind).base;
}

// Sorts a code in two steps: the first switch answers at once for a failing or vanished medium,
// the second names the ordinary refusals. A code that fits neither, zero included, gives nullopt.
std::optional<std::string_view> os_kind(const std::error_code& code) {
    int errnum = -1;
    if (is_os(code)) {
        switch (code.value()) {
        case EIO:
            return "io";
        case ENXIO:
        case ENODEV:
        // A FUSE daemon that died, a network share whose connection went: the medium is gone.
        case ENOTCONN:
        case ECONNABORTED:
            return "gone";
        default:
            errnum = code.value();
        }
    } else if (const auto cond = code.default_error_condition(); cond.category() == std::generic_category()) {
        // A code of a foreign category counts only through its generic equivalent: one that maps
        // to no_such_file_or_directory arrives here as ENOENT and becomes "notFound". Without an
        // equivalent errnum stays -1, which matches no case below.
        errnum = cond.value();
    }
    // By number, not by std::errc: EDQUOT has no errc and keeps the system category.
    switch (errnum) {
    case ENOENT:
        return "notFound";
    case EACCES:
    case EPERM:
        return "denied";
    case EROFS:
        return "readOnly";
    case ENOSPC:
    case EDQUOT:
        return "full";
    default:
        return std::nullopt;
    }
}

IngestErr IngestErr::io(IngestErrKind kind, const std::optional<std::filesystem::path>& path,
                        const std::error_code& code) {
    IngestErr e;
    e.kind = kind;
    if (path)
        e.detail = utf8::lossy(path->native());
    if (auto k = os_kind(code))
        e.os = std::string(*k);
    // Kept even when os_kind knows no word for the code, so the message still tells the cause.
    e.os_text = os_error_text(code);
    return e;
}

// Joins the parts with ": " and leaves out empty ones: kind write with detail "/d/a.jpg" and no OS
// text reads "ghi: /d/a.jpg".
std::string IngestErr::vi_text() const {
    std::string out(base_text(kind));
    if (!detail.empty()) {
        out += ": ";
        out += detail;
    }
    if (os_text && !os_text->empty()) {
        out += ": ";
        out += *os_text;
    }
    return out;
}

std::string IoError::text() const {
    if (!detail.empty())
        return detail;
    return os_error_text(code);
}

} // namespace kesta::ingest::error
