/*
 * Pins down the text folding, the path keys, the media extension test and the quick hash of the
 * core library. The text tests compare with literal strings. The hash tests write files of known
 * content into a temporary directory, build a second file from the bytes the digest should cover
 * (head, tail, then length) and let the external xxhsum program hash it as an independent
 * reference. Without xxhsum and a POSIX shell those comparisons fail rather than being skipped.
 */
#include "kesta/core/text.hpp"

#include "kesta/base/temp_dir.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>

using namespace kesta::core;

namespace {

void write_text_bytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string pseudo_random(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng() & 0xFF);
    return s;
}

// The digest that the xxhsum CLI prints for a file (XXH3-64, seed 0), in its own words.
std::string xxhsum_h3(const std::filesystem::path& file) {
    // The quotes let the path hold spaces, but the path itself must contain no single quote.
    std::string cmd = "xxhsum -H3 '" + file.string() + "' 2>/dev/null";
    // A stream from popen must be closed with pclose, and unique_ptr does not run its deleter when
    // popen returned null.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    if (!pipe)
        return {};
    std::array<char, 256> buf{};
    std::string out;
    while (fgets(buf.data(), buf.size(), pipe.get()))
        out += buf.data();
    // "XXH3 (<file>) = <hex>": the digest is the last word.
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    // With no space in the output find_last_of gives npos, and npos + 1 wraps to 0: the whole text
    // comes back, or an empty string when the tool printed nothing.
    return out.substr(out.find_last_of(' ') + 1);
}

// Writes the value low byte first whatever the host's byte order: 100000 is 0x186A0 and gives a0
// 86 01 and five zero bytes.
std::string le64(std::uint64_t v) {
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i)
        s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

} // namespace

TEST(TextKeys, FoldVietnamese) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Letters with a decomposition lose their marks; đ has none and still becomes d, while æ, ø
    // and ß keep their shape and at most change case.
    const Case cases[] = {
        {"", ""},
        {"IMG_0001.JPG", "img_0001.jpg"},
        {"Đường Phố", "duong pho"},
        {"D\xCC\x9B\xC6\xB0o\xCC\x9B\xCC\x80ng", "duong"}, // decomposed input ("Dươờng"-style marks)
        {"CAFÉ", "cafe"},
        {"Cưới Đà Lạt", "cuoi da lat"},
        {"ÂĂÊÔƠƯ âăêôơư", "aaeoou aaeoou"},
        {"Æbler", "æbler"},
        {"ß", "ß"},
        {"Ø", "ø"},
        {"İ", "i"},       // İ decomposes to I + U+0307, and the mark is dropped before lower-casing
        {"ΟΔΟΣ", "οδοσ"}, // no final-sigma rule
        {"đđĐ", "ddd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fold_vietnamese(c.in), c.out) << c.in;
}

TEST(TextKeys, FoldIsIdempotent) {
    for (const char* s : {"Đường Phố", "Ảnh cưới 2024", "CAFÉ Ø ß", "İstanbul"}) {
        const std::string once = fold_vietnamese(s);
        EXPECT_EQ(fold_vietnamese(once), once) << s;
    }
}

TEST(TextKeys, PathKey) {
    const std::string composed = "\xE1\xBA\xA2nh/IMG_1.JPG"; // Ảnh precomposed
    const std::string decomposed = "A\xCC\x89nh/IMG_1.JPG";  // A + combining hook above
    EXPECT_EQ(path_key(composed), composed);
    EXPECT_EQ(path_key(decomposed), composed);
    EXPECT_NE(path_key("img_1.jpg"), path_key("IMG_1.JPG"));
    const std::string ascii = "Shoots/2024\\odd name;.JPG";
    EXPECT_EQ(path_key(ascii), ascii);
    // The owning form gives the same keys.
    for (const std::string& text : {composed, decomposed, ascii})
        EXPECT_EQ(take_path_key(text), path_key(text)) << text;
}

TEST(TextKeys, IsMediaExt) {
    for (const char* yes : {"jpg", "JPG", "Heic", "woff2", "3fr", "CR3", "m4a", "psb"})
        EXPECT_TRUE(is_media_ext(yes)) << yes;
    // The extension comes without its dot and must match as a whole, so .jpg and jpgx fail
    // although jpg passes.
    for (const char* no : {"avif", "pdf", ".jpg", "", "jpgx", "xmp"})
        EXPECT_FALSE(is_media_ext(no)) << no;
}

TEST(QuickHash, MatchesXxhsumOfHeadTailAndLength) {
    kesta::TempDir dir;
    struct Case {
        std::size_t size;
        std::string fed_without_length; // the bytes the digest must cover before the length
    };
    // The sizes straddle the 65536-byte limit: 65536 is all head, 65537 leaves a tail of one byte,
    // 100000 a tail of 34464, and 300000 skips 168928 bytes between head and tail.
    for (std::size_t size :
         {std::size_t{0}, std::size_t{65536}, std::size_t{65537}, std::size_t{100000}, std::size_t{300000}}) {
        const std::string content = pseudo_random(size, static_cast<unsigned>(size + 1));
        const auto file = dir / ("f" + std::to_string(size));
        write_text_bytes(file, content);

        std::string fed = content.substr(0, std::min<std::size_t>(size, 65536));
        if (size > 65536) {
            // Capping the tail at what lies beyond the head keeps bytes from being fed twice in
            // files under 131072 bytes.
            const std::size_t b = std::min<std::size_t>(size - 65536, 65536);
            fed += content.substr(size - b, b);
        }
        fed += le64(size);
        const auto oracle_file = dir / ("fed" + std::to_string(size));
        write_text_bytes(oracle_file, fed);
        const std::string expected = xxhsum_h3(oracle_file);
        // Sixteen hex digits make 64 bits. Stopping here keeps a missing tool from looking like a
        // wrong digest.
        ASSERT_EQ(expected.size(), 16u) << "xxhsum missing or changed its output";

        auto got = quick_hash(file);
        ASSERT_TRUE(got.has_value()) << got.error().text();
        EXPECT_EQ(*got, expected) << size;
    }
}

TEST(QuickHash, HundredThousandBytesIsWholeFileFollowedByLength) {
    // xxhsum -H3 of f followed by the bytes a0 86 01 00 00 00 00 00 (octal: sh printf has no \x).
    kesta::TempDir dir;
    const auto f = dir / "f";
    write_text_bytes(f, pseudo_random(100000, 7));
    // Head and tail together reach 131072 bytes, so for 100000 bytes they are the whole file and a
    // plain cat reproduces them.
    const std::string cmd = "cat '" + f.string() + "' > '" + (dir / "g").string() +
                            "' && printf '\\240\\206\\001\\000\\000\\000\\000\\000' >> '" +
                            (dir / "g").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(quick_hash(f).value(), xxhsum_h3(dir / "g"));
}

TEST(QuickHash, EmptyFileIsDigestOfEightZeroBytes) {
    kesta::TempDir dir;
    write_text_bytes(dir / "empty", "");
    write_text_bytes(dir / "zeros", std::string(8, '\0'));
    EXPECT_EQ(quick_hash(dir / "empty").value(), xxhsum_h3(dir / "zeros"));
}

TEST(QuickHash, MiddleOfLargeFileDoesNotCount) {
    kesta::TempDir dir;
    std::string a = pseudo_random(200 * 1024, 3);
    std::string b = a;
    // The file has 204800 bytes: the head ends at 65536 and the tail starts at 139264, so the
    // inverted range lies between them.
    for (std::size_t i = 70000; i < 130000; ++i)
        b[i] = static_cast<char>(~b[i]);
    write_text_bytes(dir / "a", a);
    write_text_bytes(dir / "b", b);
    EXPECT_EQ(quick_hash(dir / "a").value(), quick_hash(dir / "b").value());
    b[b.size() - 1] ^= 1;
    write_text_bytes(dir / "b", b);
    EXPECT_NE(quick_hash(dir / "a").value(), quick_hash(dir / "b").value());
}

TEST(QuickHash, Failures) {
    kesta::TempDir dir;
    auto missing = quick_hash(dir / "nope");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), CoreError::Kind::Io);
    EXPECT_EQ(missing.error().get<IoError>()->code, std::errc::no_such_file_or_directory);

    // The explicit length keeps the NUL inside the string. A C call would stop at it and look for
    // a file named a, so the error has to be invalid input and not a missing file.
    auto nul = quick_hash(std::filesystem::path(std::string("a\0b", 3)));
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(nul.error().kind(), CoreError::Kind::Io);
    EXPECT_EQ(nul.error().get<IoError>()->code, IoErrc::invalid_input);

    auto directory = quick_hash(dir.path());
    ASSERT_FALSE(directory.has_value());
    EXPECT_EQ(directory.error().kind(), CoreError::Kind::Io);
}

TEST(QuickHash, FileShorterThanItsLengthIsUnexpectedEof) {
    // Kernel attribute files in /sys report a length of 4096 and yield a few bytes: real files
    // whose reads stop before their recorded length.
    std::filesystem::path short_file;
    for (const char* candidate : {"/sys/kernel/uevent_seqnum", "/sys/devices/system/cpu/online",
                                  "/sys/kernel/mm/transparent_hugepage/enabled"}) {
        std::error_code ec;
        const auto recorded = std::filesystem::file_size(candidate, ec);
        if (ec)
            continue;
        std::ifstream f(candidate, std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (f.bad() || content.size() >= recorded)
            continue;
        short_file = candidate;
        break;
    }
    if (short_file.empty())
        GTEST_SKIP() << "no file here reads shorter than its length";
    // The recorded length decides how many bytes must arrive; fewer give an error and not a digest
    // of what was read.
    auto r = quick_hash(short_file);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().get<IoError>()->is_unexpected_eof());
    EXPECT_EQ(r.error().text(), "io: failed to fill whole buffer");
}
