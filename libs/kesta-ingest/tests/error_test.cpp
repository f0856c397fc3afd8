/*
 * Pins down how ingest errors are numbered, worded and sent, mostly with tables of input and
 * expected result. An error is built either field by field or by IngestErr::io from an optional
 * path and a std::error_code; vi_text then joins its parts into one Vietnamese line, and to_json
 * and from_json carry it over the wire. The expected system messages and numbers are those of
 * Linux, so the tests depend on that platform and on untranslated system messages.
 */
#include <kesta/ingest/error.hpp>

#include <cerrno>

#include <gtest/gtest.h>

namespace kesta::ingest::error {
namespace {

using K = IngestErrKind;

// The numbers are written out rather than taken from the enumerators, so that moving a kind within
// the enum fails here.
TEST(IngestErr, KindsKeepTheirValuesCodeWordsAndTexts) {
    struct Row {
        int value;
        std::string_view code, base;
    };
    const Row rows[] = {
        {0, "readCard", "đọc thẻ"},
        {1, "readFirstCopy", "sao lưu: đọc bản ở đích 1"},
        {2, "readDest", "đọc file có sẵn ở đích"},
        {3, "write", "ghi"},
        {4, "writeThread", "lỗi luồng ghi"},
        {5, "sizeChanged", "file đổi cỡ khi đang chép"},
        {6, "nameConflict", "trùng tên ở đích, khác nội dung"},
        {7, "cardChanged", "nội dung trên thẻ khác lần chép trước"},
        {8, "backupMismatch", "sao lưu: bản ở đích 1 khác thẻ"},
        {9, "verifyMismatch", "kiểm lại đích: hash không khớp"},
        {10, "verifyRead", "kiểm lại đích: không đọc được"},
        {11, "xmp", "ghi XMP"},
        {12, "noFreeName", "không tìm được tên trống"},
        {13, "saveRecord", "không lưu được bản ghi thẻ"},
        {14, "destCount", "cần 1 hoặc 2 thư mục đích"},
        {15, "destMissing", "không thấy thư mục đích"},
        {16, "destOnCard", "thư mục đích nằm trên thẻ"},
        {17, "destSame", "hai thư mục đích phải khác nhau"},
        {18, "noSpace", "ổ đích không đủ chỗ (cần / còn)"},
    };
    // A kind added without a row stops the test at this point, because ASSERT leaves the function
    // before the loop runs.
    ASSERT_EQ(std::size(rows), kIngestErrKinds);
    for (const auto& r : rows) {
        const auto kind = static_cast<K>(r.value);
        EXPECT_EQ(code_word(kind), r.code) << r.value;
        EXPECT_EQ(base_text(kind), r.base) << r.value;
        // The wire names the kind by the same word.
        EXPECT_EQ(json::to_json(kind).value(), "\"" + std::string(r.code) + "\"");
        EXPECT_EQ(json::from_json<K>("\"" + std::string(r.code) + "\"").value(), kind);
    }
}

TEST(IngestErr, ViTextJoinsOnlyWhatIsThere) {
    struct Case {
        std::string detail;
        std::optional<std::string> os_text;
        std::string expected;
    };
    // An absent system text and an empty one must read the same: both give "ghi" with no dangling
    // ": ". The separator appears only between parts that hold text.
    const Case cases[] = {
        {"", std::nullopt, "ghi"},
        {"", "", "ghi"},
        {"", "Input/output error (os error 5)", "ghi: Input/output error (os error 5)"},
        {"/d/a.jpg", std::nullopt, "ghi: /d/a.jpg"},
        {"/d/a.jpg", "Input/output error (os error 5)", "ghi: /d/a.jpg: Input/output error (os error 5)"},
    };
    for (const auto& c : cases) {
        // The fourth field, the short system word, stays empty even where a system text is given,
        // so the joined line must come from the text and not from the word.
        IngestErr e{"", K::write, c.detail, std::nullopt, c.os_text};
        EXPECT_EQ(e.vi_text(), c.expected);
    }
}

// io_errc::stream, used further down, has the value 1, which is also the number of EPERM on Linux.
// A lookup by number alone would call it "denied", so the category has to be looked at as well.
TEST(IngestErr, OsKindTriesTheNumberThenTheCategory) {
    struct Case {
        int errnum;
        std::optional<std::string_view> kind;
    };
    // ETIMEDOUT and EEXIST are real system errors without a word of their own; they must give no
    // kind rather than a near match.
    const Case cases[] = {{EIO, "io"},
                          {ENXIO, "gone"},
                          {ENODEV, "gone"},
                          {ENOENT, "notFound"},
                          {EACCES, "denied"},
                          {EPERM, "denied"},
                          {EROFS, "readOnly"},
                          {ENOSPC, "full"},
                          {EDQUOT, "full"},
                          {ETIMEDOUT, {}},
                          {EEXIST, {}},
                          // A FUSE card whose daemon died, a network destination whose link went.
                          {ENOTCONN, "gone"},
                          {ECONNABORTED, "gone"}};
    for (const auto& c : cases) {
        EXPECT_EQ(os_kind(std::error_code(c.errnum, std::system_category())), c.kind) << c.errnum;
        // std::filesystem reports errno values in the generic category.
        EXPECT_EQ(os_kind(std::error_code(c.errnum, std::generic_category())), c.kind) << c.errnum;
    }
    // A code that is no OS error is judged by its category alone.
    EXPECT_EQ(os_kind(std::make_error_code(std::io_errc::stream)), std::nullopt);
    // A default error_code is 0 in the system category, meaning success, and success has no word
    // either.
    EXPECT_EQ(os_kind(std::error_code{}), std::nullopt);
}

TEST(IngestErr, IoCarriesThePathAndTheSystemError) {
    auto e = IngestErr::io(K::readCard, std::filesystem::path("/media/u/CARD/DCIM/a\xff.jpg"),
                           std::error_code(ENOENT, std::system_category()));
    // io is given only the absolute path, so the card-relative name stays empty until the caller
    // sets it, as the wire test below does.
    EXPECT_EQ(e.rel, "");
    // The byte 0xFF can never occur in UTF-8. It turns into the three bytes of U+FFFD, which keeps
    // the detail valid for JSON, since JSON text has to be UTF-8.
    EXPECT_EQ(e.detail, "/media/u/CARD/DCIM/a\xEF\xBF\xBD.jpg");
    EXPECT_EQ(e.os, "notFound");
    EXPECT_EQ(e.os_text, "No such file or directory (os error 2)");
    EXPECT_EQ(e.vi_text(),
              "đọc thẻ: /media/u/CARD/DCIM/a\xEF\xBF\xBD.jpg: No such file or directory (os error 2)");

    // With no path and no word for the error, the message still ends in the system text, so the
    // cause is not lost.
    auto bare =
        IngestErr::io(K::verifyRead, std::nullopt, std::error_code(ETIMEDOUT, std::system_category()));
    EXPECT_EQ(bare.detail, "");
    EXPECT_EQ(bare.os, std::nullopt);
    EXPECT_EQ(bare.vi_text(), "kiểm lại đích: không đọc được: Connection timed out (os error 110)");
}

TEST(IngestErr, WireFormHasFixedKeysAndNulls) {
    auto e = IngestErr::io(K::verifyRead, std::filesystem::path("/d/a.jpg"),
                           std::error_code(EIO, std::system_category()));
    e.rel = "DCIM/a.jpg";
    const std::string text = json::to_json(e).value();
    // The whole string is compared, so the order of the keys is fixed too. The raw string needs
    // the delimiter x because the text itself contains a bracket followed by a quote, which would
    // end a plain one.
    EXPECT_EQ(text, R"x({"rel":"DCIM/a.jpg","code":"verifyRead","detail":"/d/a.jpg","os":"io",)x"
                    R"x("osText":"Input/output error (os error 5)"})x");
    EXPECT_EQ(json::from_json<IngestErr>(text).value(), e);

    // Absent values are sent as null and their keys stay in place, so a reader finds the same five
    // keys in both forms.
    const IngestErr plain{"", K::destCount, "3", std::nullopt, std::nullopt};
    EXPECT_EQ(json::to_json(plain).value(),
              R"({"rel":"","code":"destCount","detail":"3","os":null,"osText":null})");
}

TEST(IngestErr, IoErrorTextPrefersItsOwnDetail) {
    // With an empty detail the text is made from the error code; in the next check the detail
    // replaces that text entirely and no "os error" number is added.
    EXPECT_EQ((IoError{std::error_code(ENOTDIR, std::generic_category()), {}}).text(),
              "Not a directory (os error 20)");
    EXPECT_EQ((IoError{std::make_error_code(std::errc::invalid_argument), "bad text"}).text(), "bad text");
}

} // namespace
} // namespace kesta::ingest::error
