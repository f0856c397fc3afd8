/*
 * Pins down how a DecodeError reads and compares. One test runs a table of errors through text(),
 * fmt formatting and debug(): the first two must agree word for word, the last is a quoted,
 * escaped form. The other covers an io error built from a system error code, and equality.
 */
#include "kesta/decode/error.hpp"

#include <gtest/gtest.h>

namespace kesta::decode {
namespace {

TEST(DecodeError, DisplayAndDebugForms) {
    struct Case {
        DecodeError error;
        const char* text;
        const char* debug;
    };
    // The case with quotes and a newline keeps them raw in text() but escaped in debug(). The io
    // case built from a string has no system code, so debug() shows Custom, not Os with a number.
    const Case cases[] = {
        {DecodeError::unsupported("unknown file type"), "unsupported: unknown file type",
         "Unsupported(\"unknown file type\")"},
        {DecodeError::corrupt("empty file"), "corrupt: empty file", "Corrupt(\"empty file\")"},
        {DecodeError::no_preview(), "no embedded preview", "NoPreview"},
        {DecodeError::decode("max_side must be > 0"), "decode: max_side must be > 0",
         "Decode(\"max_side must be > 0\")"},
        {DecodeError::cancelled(), "cancelled", "Cancelled"},
        {DecodeError::corrupt("say \"hi\"\n"), "corrupt: say \"hi\"\n", "Corrupt(\"say \\\"hi\\\"\\n\")"},
        {DecodeError::io(std::string("an earlier read from this file failed")),
         "io: an earlier read from this file failed",
         "Io(Custom { error: \"an earlier read from this file failed\" })"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.text(), c.text);
        EXPECT_EQ(c.error.debug(), c.debug);
        EXPECT_EQ(fmt::format("{}", c.error), c.text);
    }
}

TEST(DecodeError, IoCarriesTheSystemErrorAndIsSetApart) {
    auto e = DecodeError::io(std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_TRUE(e.is_io());
    EXPECT_EQ(e.kind(), DecodeErrorKind::Io);
    EXPECT_EQ(e.text(), "io: No such file or directory");
    EXPECT_EQ(e.debug(), "Io(Os { code: 2, message: \"No such file or directory\" })");
    EXPECT_EQ(e.io_code(), std::errc::no_such_file_or_directory);
    EXPECT_FALSE(DecodeError::corrupt("x").is_io());
    EXPECT_EQ(DecodeError::corrupt("x"), DecodeError::corrupt("x"));
    // Both sides hold the same message, so the kind alone must make them differ.
    EXPECT_NE(DecodeError::corrupt("x"), DecodeError::decode("x"));
}

} // namespace
} // namespace kesta::decode
