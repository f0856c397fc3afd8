// The in-memory body readers: what each read hands out, when progress is told, and a cancel
// seen by the agent as the end of the transfer.
#include "fakes/dorsk/fake_service.hpp"
#include "kesta/cloud/body_reader.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace kesta::cloud::body_reader_test {
namespace {

// Fills the buffer with the low byte of i * 7, so neighbouring bytes differ and byte 37 is 259 -
// 256 = 3. The pattern repeats every 256 bytes, so a lost, doubled or shifted byte makes the
// comparison with the source fail.
std::vector<std::uint8_t> body(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(i * 7);
    return out;
}

// Collects every progress value in the order it was told. The lambda holds this object's own
// address and the readers are given a pointer to fn, so a Reports must stay where it was made and
// outlive its reader; a copy's fn would still write into the first object.
struct Reports {
    std::vector<std::uint64_t> values;
    ProgressFn fn = [this](std::uint64_t v) { values.push_back(v); };
};

TEST(BodyReader, ReportsInStepsAboveWhatIsUnreported) {
    struct Case {
        std::size_t size, piece;
        std::vector<std::uint64_t> reports;
    };
    // Reports are increments, told once 65,536 bytes have gathered or the data has ended. For
    // 200,000 bytes in pieces of 65,536 that gives three full steps and then 200,000 - 196,608 =
    // 3,392. One byte short of a step is still reported at the end, and an empty body reports
    // nothing.
    const std::vector<Case> cases{
        {100'000, 16'384, {65'536, 34'464}},
        {10, 4096, {10}},
        {0, 4096, {}},
        {65'535, 65'535, {65'535}},
        {200'000, 65'536, {65'536, 65'536, 65'536, 3'392}},
    };
    for (const auto& c : cases) {
        const auto data = body(c.size);
        Reports seen;
        BodyReader reader(data, nullptr, &seen.fn);
        std::vector<std::uint8_t> got, piece(c.piece);
        std::vector<std::size_t> after_piece;
        for (;;) {
            auto n = reader.read_some(piece);
            ASSERT_TRUE(n);
            // A successful read of zero bytes is the only sign of the end, so the empty case
            // leaves here on its first pass.
            if (*n == 0)
                break;
            got.insert(got.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(*n));
            // Notes how many reports had been made after each piece, which the final list alone
            // can't tell. With 16,384-byte pieces the fourth one brings the total to 65,536.
            after_piece.push_back(seen.values.size());
        }
        EXPECT_EQ(got, data) << c.size;
        EXPECT_EQ(seen.values, c.reports) << c.size;
        EXPECT_EQ(std::accumulate(seen.values.begin(), seen.values.end(), std::uint64_t{0}), c.size);
        if (c.size == 100'000) { // the first report comes with the fourth piece
            EXPECT_EQ(after_piece[3], 1u);
        }
        EXPECT_EQ(reader.position(), c.size);
    }
}

TEST(BodyReader, ACancelStopsTheNextRead) {
    const auto data = body(100'000);
    std::atomic<bool> cancel{true};
    Reports seen;
    // The flag is already set, so the first read must fail before it hands out a byte, and the
    // position stays at 0.
    BodyReader before(data, &cancel, &seen.fn);
    std::vector<std::uint8_t> piece(1000);
    auto none = before.read_some(piece);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), (ReadError{ReadError::Kind::Cancelled, "cancelled"}));
    EXPECT_EQ(before.position(), 0u);

    cancel = false;
    BodyReader midway(data, &cancel, &seen.fn);
    // These 1,000 bytes are below one step, so nothing is told yet. After the cancel they stay
    // unreported, which is why the list shared by both readers is still empty at the end.
    ASSERT_TRUE(midway.read_some(piece));
    cancel = true;
    EXPECT_FALSE(midway.read_some(piece));
    std::vector<std::uint8_t> rest;
    EXPECT_FALSE(midway.read_to_end(rest));
    EXPECT_EQ(midway.position(), 1000u);
    EXPECT_TRUE(seen.values.empty());
}

TEST(BodyReader, WholeReads) {
    const auto data = body(1000);
    BodyReader exact(data, nullptr, nullptr);
    std::vector<std::uint8_t> first(600), second(600);
    ASSERT_TRUE(exact.read_exact(first));
    // Asks for 600 bytes when 400 are left. The 400 are copied into the front of the buffer before
    // the error is returned, so a failed exact read still moves the position.
    auto short_read = exact.read_exact(second);
    ASSERT_FALSE(short_read);
    EXPECT_EQ(short_read.error().kind, ReadError::Kind::UnexpectedEnd);
    EXPECT_EQ(exact.position(), 1000u); // the rest was handed out first
    EXPECT_TRUE(std::equal(second.begin(), second.begin() + 400, data.begin() + 600));

    // The byte already in the vector must survive: read_to_end appends and returns only the number
    // of bytes it added, 1,000 of the final 1,001.
    std::vector<std::uint8_t> all{9};
    BodyReader whole(data, nullptr, nullptr);
    ASSERT_EQ(whole.read_to_end(all), 1000u);
    EXPECT_EQ(all.size(), 1001u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), all.begin() + 1));

    // The count returned is in bytes, not characters: the accented letter takes two bytes in
    // UTF-8, so these eight characters count as 9.
    const std::string_view word = "Xin chào";
    const std::vector<std::uint8_t> utf8(word.begin(), word.end());
    std::string text = "> ";
    BodyReader as_text(utf8, nullptr, nullptr);
    ASSERT_EQ(as_text.read_to_text(text), word.size());
    EXPECT_EQ(text, "> Xin chào");

    // 0xc3 opens a two-byte UTF-8 sequence whose second byte is absent. The text is refused as a
    // whole, so not even the valid 'a' is appended.
    const std::vector<std::uint8_t> broken{'a', 0xc3};
    std::string kept = "> ";
    BodyReader bad(broken, nullptr, nullptr);
    auto refused = bad.read_to_text(kept);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ReadError::Kind::InvalidData);
    EXPECT_EQ(kept, "> ");
}

TEST(BodyReader, TheAgentEndsATransferWhoseReaderIsCancelled) {
    fakes::FakeDorsk fake(fakes::FakeOptions{}.lenient());
    http::HttpAgent agent(http::AgentOptions{});
    // The body is many steps long, so the cancel raised at the first report comes while most of it
    // is still unread. That is what lets the test expect a position short of the end.
    const auto data = body(4 * 1024 * 1024);
    std::atomic<bool> cancel{false};
    // Cancelled from inside the transfer, once the first step has gone out.
    ProgressFn stop = [&](std::uint64_t) { cancel = true; };
    // The reader keeps the addresses of the flag and the callback, and the callback sets the very
    // flag the reader checks. The report of one read therefore makes a later read fail, with no
    // second thread involved.
    BodyReader reader(data, &cancel, &stop);
    const std::string url = fake.base() + "/api/v1/studio/uploads/x";
    http::Request request;
    request.method = "PUT";
    request.url = url;
    request.headers = {"Content-Type: image/jpeg"};
    request.body = static_cast<http::BodyReader*>(&reader);
    auto sent = agent.send(request);
    ASSERT_FALSE(sent);
    EXPECT_NE(sent.error().find("cancelled"), std::string::npos) << sent.error();
    EXPECT_LT(reader.position(), data.size());
}

TEST(ChunkReader, ReportsTheFilesBytesSoFar) {
    const auto chunk = body(600'000);
    Reports seen;
    // Values here are absolute: the chunk's offset in the file plus what has been read. Two pieces
    // of 262,144 give 1,310,720 and 1,572,864, and the last 75,712 bytes end at 1,048,576 +
    // 600,000 = 1,648,576.
    ChunkReader reader(chunk, 1'048'576, nullptr, &seen.fn);
    std::vector<std::uint8_t> piece(262'144);
    while (*reader.read_some(piece) > 0) {
    }
    EXPECT_EQ(seen.values, (std::vector<std::uint64_t>{1'310'720, 1'572'864, 1'648'576}));

    Reports small;
    ChunkReader pieces(chunk, 0, nullptr, &small.fn);
    // With smaller pieces the reports thin out: 200,000 unreported bytes are not yet enough,
    // 300,000 are. The sixth piece then brings 300,000 more and also ends the chunk.
    std::vector<std::uint8_t> tenth(100'000);
    while (*pieces.read_some(tenth) > 0) {
    }
    EXPECT_EQ(small.values, (std::vector<std::uint64_t>{300'000, 600'000}));
}

} // namespace
} // namespace kesta::cloud::body_reader_test
