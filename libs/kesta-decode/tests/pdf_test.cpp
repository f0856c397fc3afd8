/*
 * Renders generated PDFs through pdf::render_page and checks the size, the pixels and the errors,
 * then tests the layers below it on their own. The fixture's make runs a script that writes each
 * document, with options for the page size, rotation and leading junk. render_page and pdf::open
 * also accept an engine, which lets tests cut the file short at a chosen moment or give canned
 * answers. pdf::Reader is tested directly, because its failure flag must survive later successful
 * reads.
 */
#include "kesta/decode/pdf.hpp"
#include "media_support.hpp"

#include <fmt/ranges.h>

#include <unistd.h>

namespace kesta::decode {
namespace {

using testing::run_script;
using testing::run_tool;

class PdfPages : public ::testing::Test {
protected:
    // The arguments are taken by value because the output path is inserted in front of them: the
    // script expects it first, before the options.
    std::filesystem::path make(const std::string& name, std::vector<std::string> args = {}) {
        auto out = dir_ / name;
        args.insert(args.begin(), out.string());
        run_script("make_pdf.py", args);
        return out;
    }
    kesta::TempDir dir_{"kesta-pdf"};
};

TEST_F(PdfPages, PagesRenderFittedToTheLongerSide) {
    struct Case {
        std::vector<std::string> args;
        std::uint32_t max_side, width, height;
    };
    // The scale is max_side over the longer side, at most 8, and the sides are rounded. The
    // default page is 595 × 842: for 1024 the scale is about 1.216, so 595 becomes 723.6 and then
    // 724. For 8000 it would be about 9.5, so 8 applies and gives 4760 × 6736. Turns of 90 and
    // -270 are the same and swap the sides before fitting; 180 does not.
    const Case cases[] = {
        {{}, 1024, 724, 1024},  // A4
        {{}, 8000, 4760, 6736}, // enlarged at most 8 times
        {{"--size", "842x595", "--rotate", "90"}, 842, 595, 842},
        {{"--size", "842x595", "--rotate", "-270"}, 842, 595, 842},
        {{"--size", "842x595", "--rotate", "180"}, 842, 842, 595},
        {{"--junk", "17"}, 100, 71, 100}, // junk before the header still opens
        {{"--size", "10x10"}, 1000, 80, 80},
    };
    int i = 0;
    for (const auto& c : cases) {
        // The counter gives each case its own file, so no document overwrites an earlier one.
        auto path = make(fmt::format("p{}.pdf", i++), c.args);
        auto page = pdf::render_page(path, c.max_side);
        ASSERT_TRUE(page) << fmt::format("{}", fmt::join(c.args, " ")) << ": " << page.error().text();
        EXPECT_EQ(page->width, c.width) << fmt::format("{}", fmt::join(c.args, " "));
        EXPECT_EQ(page->height, c.height) << fmt::format("{}", fmt::join(c.args, " "));
        // Four bytes per pixel and no padding between rows, which the pixel lookup in the next
        // test relies on. The width is widened first so that the product is computed in size_t.
        EXPECT_EQ(page->rgba.size(), std::size_t{page->width} * page->height * 4);
    }
}

TEST_F(PdfPages, DrawsTheContentUprightOverOpaqueWhite) {
    auto page =
        pdf::render_page(make("a4.pdf"), 842); // scale 1: the square covers 10..110 from the bottom left
    ASSERT_TRUE(page) << page.error().text();
    // Rows are counted from the top, while PDF coordinates start at the bottom, hence the 842 - 60
    // below. That point is row 782 on a page 595 wide, so its pixel starts at byte (782 * 595 +
    // 60) * 4 = 1861400.
    auto px = [&](std::uint32_t x, std::uint32_t y) {
        const auto* p = &page->rgba[(std::size_t{y} * page->width + x) * 4];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    // The middle of the square must be opaque blue. An upside-down page would put the square near
    // the top and leave this point white.
    EXPECT_EQ(px(60, 842 - 60), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(px(5, 5), (std::array<int, 4>{255, 255, 255, 255}));
    EXPECT_EQ(px(200, 842 - 60), (std::array<int, 4>{255, 255, 255, 255}));

    // A page that draws nothing must still be 255 in all four channels, so the white background is
    // painted and not left transparent.
    auto empty = pdf::render_page(make("empty.pdf", {"--empty"}), 300);
    ASSERT_TRUE(empty) << empty.error().text();
    EXPECT_TRUE(std::all_of(empty->rgba.begin(), empty->rgba.end(), [](std::uint8_t b) { return b == 255; }));
}

TEST_F(PdfPages, BadFilesFailWithTheirTexts) {
    struct Case {
        std::filesystem::path path;
        DecodeErrorKind kind;
        std::string text;
    };
    const auto empty = dir_ / "empty-file.pdf";
    testing::write_bytes(empty, {});
    const auto garbage = dir_ / "garbage.pdf";
    // The header is valid but no document follows, so the file passes the header check and fails
    // only when the engine opens it.
    const std::string g = "%PDF-1.4\nthis is not a document at all\n";
    testing::write_bytes(garbage, testing::Bytes(g.begin(), g.end()));
    const auto plain = make("plain.pdf");
    const auto encrypted = dir_ / "encrypted.pdf";
    // qpdf takes the user password, the owner password and the key length, in that order. The user
    // password is not empty, so the file cannot be opened without one.
    auto q = run_tool({"qpdf", "--encrypt", "u", "o", "256", "--", plain.string(), encrypted.string()});
    ASSERT_EQ(q.status, 0) << q.err;

    // The size rows lie just outside what is accepted: a side under one unit, and one above
    // 200000. Junk of 1100 bytes hides the header, although 17 bytes did not in the rendering
    // test, so the search covers only the start of the file.
    const Case cases[] = {
        {make("small.pdf", {"--size", "0.5x100"}), DecodeErrorKind::Corrupt, "PDF: bad page size 0.5x100"},
        {make("wide.pdf", {"--size", "200001x100"}), DecodeErrorKind::Corrupt,
         "PDF: bad page size 200001x100"},
        {make("late.pdf", {"--junk", "1100"}), DecodeErrorKind::Corrupt, "PDF: no %PDF- header"},
        {encrypted, DecodeErrorKind::Unsupported, "PDF: password protected"},
        {empty, DecodeErrorKind::Corrupt, "PDF: empty file"},
        {garbage, DecodeErrorKind::Corrupt, "PDF: CoreGraphics cannot open file"},
    };
    for (const auto& c : cases) {
        auto r = pdf::render_page(c.path, 1024);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().kind(), c.kind) << c.path << ": " << r.error().text();
        EXPECT_EQ(r.error().detail(), c.text) << c.path;
    }
    // A missing file carries the system's error code, which is compared as a condition and not by
    // its text.
    auto missing = pdf::open(dir_ / "missing.pdf");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().io_code(), std::errc::no_such_file_or_directory);
}

// Truncates the file right after the engine has opened it, as a volume that goes away would.
class TruncatingEngine final : public platform::PdfEngine {
public:
    explicit TruncatingEngine(std::filesystem::path path) : path_(std::move(path)) {}
    Result<std::unique_ptr<platform::PdfDocument>, platform::PdfOpenError>
    open(std::shared_ptr<platform::PdfByteSource> source) const override {
        // The order matters: the real engine opens the whole file first, so opening succeeds and
        // only later reads meet the missing data. Resizing changes the file in place, so a
        // descriptor that is already open sees the new length.
        auto doc = platform::poppler_pdf().open(std::move(source));
        std::filesystem::resize_file(path_, std::filesystem::file_size(path_) / 4);
        return doc;
    }

private:
    std::filesystem::path path_;
};

TEST_F(PdfPages, AFileThatShrinksWhileDrawingIsAnIoError) {
    // The large stream makes sure that cutting the file to a quarter removes data the page needs.
    const auto path = make("big.pdf", {"--big-stream", "4000000"});
    // This check must come first, since the next call shortens the file for good. It also shows
    // that the later failure is due to the cut and not to the document.
    ASSERT_TRUE(pdf::render_page(path, 64)) << "the whole file renders";
    auto r = pdf::render_page(path, 64, TruncatingEngine(path));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), DecodeErrorKind::Io);
    EXPECT_EQ(r.error().detail(), "PDF: read failed (file shrunk or volume gone)");
}

TEST_F(PdfPages, ReaderDeliversWholeRangesOrNothing) {
    const auto path = dir_ / "ten";
    testing::write_bytes(path, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    UniqueFd fd(::open(path.c_str(), O_RDONLY));
    // The reader takes over the descriptor and is told a length of 10, which it keeps using after
    // the file shrinks.
    pdf::Reader reader(std::move(fd), 10);
    std::uint8_t buf[16] = {};
    // Starting before the file or at its end gives nothing, and a range running past the end is
    // clipped: 16 bytes from 7 become 3. None of these counts as a failure.
    EXPECT_EQ(reader.get_bytes(buf, -1, 4), 0u);
    EXPECT_EQ(reader.get_bytes(buf, 10, 4), 0u);
    EXPECT_EQ(reader.get_bytes(buf, 7, 16), 3u);
    EXPECT_EQ(buf[0], 7);
    EXPECT_FALSE(reader.failed());
    std::filesystem::resize_file(path, 5);
    // Bytes 2 to 7 lie within the promised 10, but the file now ends after byte 4. Only three of
    // the six could be read, so the reader returns 0 and sets the flag.
    EXPECT_EQ(reader.get_bytes(buf, 2, 6), 0u) << "a short read delivers nothing";
    EXPECT_TRUE(reader.failed());
    // Bytes 0 and 1 still exist, so this read succeeds. As the flag stays set, a caller can check
    // it once after many reads.
    EXPECT_EQ(reader.get_bytes(buf, 0, 2), 2u);
    EXPECT_TRUE(reader.failed()) << "the flag never goes back";
}

TEST_F(PdfPages, EngineAnswersMapToTheirTexts) {
    const auto path = make("any.pdf");
    struct Case {
        platform::FakePdfEngine engine;
        DecodeErrorKind kind;
        std::string text;
    };
    // The third case leaves its engine at the defaults: it opens but has no pages, which pdf::open
    // itself refuses.
    Case cases[3];
    cases[0].engine.encrypted = true;
    cases[0].kind = DecodeErrorKind::Unsupported;
    cases[0].text = "PDF: password protected";
    cases[1].engine.unreadable = true;
    cases[1].kind = DecodeErrorKind::Corrupt;
    // The fake engine leads to the same wording as the garbage file above, so this text belongs to
    // the decode layer and not to an engine.
    cases[1].text = "PDF: CoreGraphics cannot open file";
    cases[2].kind = DecodeErrorKind::Corrupt;
    cases[2].text = "PDF: no pages";
    for (const auto& c : cases) {
        auto r = pdf::open(path, c.engine);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), c.kind);
        EXPECT_EQ(r.error().detail(), c.text);
    }
    platform::FakePdfEngine ok;
    ok.pages = {{842, 595}};
    auto doc = pdf::open(path, ok);
    ASSERT_TRUE(doc);
    auto size = pdf::page_size(*doc->doc->page(0));
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 842);
    // Pages are counted from 0, so with one page index 1 is already past the end and must give an
    // empty result.
    EXPECT_FALSE(doc->doc->page(1));
}

} // namespace
} // namespace kesta::decode
