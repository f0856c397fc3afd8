// One file by the resumable protocol against the loopback Google fake, the progress record and the
// chunk body.
#include "drive_client_support.hpp"
#include "kesta/base/sha256.hpp"
#include "kesta/base/temp_dir.hpp"

#include <fstream>
#include <random>

namespace kesta::cloud::drive_upload_test {
namespace {

using namespace drive_test;

// Tests that need a second PUT use this size plus one byte. A file of exactly 8,388,608 bytes goes
// out in a single PUT, and one byte more adds a second PUT that carries only that byte.
constexpr std::uint64_t kChunk = 8'388'608;

// Each byte depends on its position, so a chunk that is dropped, repeated or put at the wrong
// offset changes the file's SHA-256. The i * 131 term alone would repeat every 251 bytes; i / 4099
// shifts the sequence by one every 4099 bytes. For example, byte 2 is 262 % 251 = 11.
std::string pattern(std::uint64_t n) {
    std::string bytes(n, '\0');
    for (std::uint64_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 4099) % 251);
    return bytes;
}

// Each rig starts with one folder already created on its own fake, so request and file counts
// never begin at zero. The progress callback holds this, so a rig has to stay where it was built
// and must not be copied or moved.
struct UploadRig : DriveRig {
    TempDir dir{"kesta-upload"};
    std::string parent;
    std::vector<UploadProgress> reports;
    std::function<void(const UploadProgress&)> on_report;
    // The report is stored before the hook runs, so a hook that cancels the upload still leaves
    // its own report in the list. The counters start with 0 total bytes and one file, which fits
    // the single file index 0 used by upload().
    Progress progress{[this](const UploadProgress& p) {
                          reports.push_back(p);
                          if (on_report)
                              on_report(p);
                      },
                      0, 1};

    // The folder call gets its own flag that stays false, apart from the cancel flag that the
    // tests set. The fatal gtest assertions return from the function and can't be used in a
    // constructor, so a failure is recorded with EXPECT and the parent id is left empty.
    UploadRig() {
        std::atomic<bool> never{false};
        auto folder = client->create_folder("Đám cưới", std::nullopt, never);
        EXPECT_TRUE(folder);
        parent = folder ? folder->id : "";
    }
    // Binary mode keeps the bytes exactly as given. The stream is a temporary, so it is flushed
    // and closed at the end of its statement, before the path is returned for upload.
    std::string write(std::string_view name, const std::string& bytes) {
        const auto p = (dir / std::string(name)).string();
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    // Passes file index 0, the one slot that progress was built for, and the rig's cancel flag, so
    // a report hook can stop the transfer while this call is still running.
    Result<std::string, CloudError> upload(const std::string& path) {
        return client->upload_file(parent, path, 0, progress, cancel);
    }
    std::vector<std::string> ranges() const {
        std::vector<std::string> out;
        for (const auto& r : requests("PUT", "/upload/"))
            out.push_back(r.header("Content-Range").value_or("(none)"));
        return out;
    }
    // Each POST to the upload path opens a session, so this counts the first session plus the
    // restarts.
    std::size_t starts() const { return requests("POST", "/upload/").size(); }
    // Returns a copy of the stored file with that id, or nullopt when the fake holds none, so
    // callers assert on it before reading fields.
    std::optional<fakes::google::Node> node(std::string_view id) const {
        for (auto& n : fake.files())
            if (n.id == id)
                return n;
        return std::nullopt;
    }
};

// The name keeps its case while the extension is matched without regard to case. A leading dot
// starts a name, not an extension, so ".jpg" gets the generic type, as does a trailing dot. Paths
// with no usable last part, such as ".." or "/", fall back to "file". A byte that is not UTF-8
// becomes U+FFFD, written here as its three bytes EF BF BD, and the extension after it still
// counts.
TEST(DriveUploadFile, NamesAndMimeTypes) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"/a/IMG_0001.JPG", "IMG_0001.JPG", "image/jpeg"},
        {"/a/photo.Cr3", "photo.Cr3", "image/x-canon-cr3"},
        {"/a/.jpg", ".jpg", "application/octet-stream"},
        {"/a/archive.tar.gz", "archive.tar.gz", "application/octet-stream"},
        {"/a/final.", "final.", "application/octet-stream"},
        {"/a/x.HEIF", "x.HEIF", "image/heif"},
        {"/a/b.tiff", "b.tiff", "image/tiff"},
        {"/a/noext", "noext", "application/octet-stream"},
        {"/a/..", "file", "application/octet-stream"},
        {"/", "file", "application/octet-stream"},
        {"/a/bad\xff.png", "bad\xef\xbf\xbd.png", "image/png"},
    };
    for (const auto& [path, name, mime] : cases) {
        EXPECT_EQ(drive_file_name(path), name) << path;
        EXPECT_EQ(upload_mime_type(path), mime) << path;
    }
}

// The Range header names the last byte held, inclusive, so the next byte to send is that number
// plus one: 0-4194303 resumes at 4194304. Spaces and a plus sign around the number are tolerated,
// but the unit must be lowercase "bytes". A missing or unreadable header gives 0, which sends the
// file from its start.
TEST(DriveUploadFile, ResumePoints) {
    const std::vector<std::pair<std::optional<std::string>, std::uint64_t>> cases{
        {std::nullopt, 0},      {"bytes=0-4194303", 4194304},
        {"  bytes=0-99 ", 100}, {"bytes=0-+9", 10},
        {"Bytes=0-9", 0},       {"bytes=0", 0},
        {"bytes=0-x", 0},       {"bytes=", 0},
        {"items=0-9", 0},       {"bytes=0- 7 ", 8},
        {"bytes=0-", 0},
    };
    for (const auto& [range, point] : cases)
        EXPECT_EQ(resume_point(range), point) << range.value_or("(none)");
}

// The second argument is the chunk's position in the file, and reports are file positions, so 1000
// is added to each. With reads of 100,000 bytes, 200,000 is still under the interval and 300,000
// is the first total past it; the next report falls 300,000 bytes later, which is also the chunk's
// end.
TEST(DriveUploadFile, ChunkReaderReportsAndStops) {
    const std::vector<std::uint8_t> chunk(600'000, 'x');
    std::atomic<bool> cancel{false};
    std::vector<std::uint64_t> seen;
    const ProgressFn note = [&](std::uint64_t n) { seen.push_back(n); };
    ChunkReader reader(chunk, 1000, &cancel, &note);
    std::string out(100'000, '\0');
    std::uint64_t total = 0;
    // A read of zero bytes marks the end of the chunk, while a failed result means the reader
    // stopped early. The two must be told apart, or a cancelled chunk would look complete.
    for (;;) {
        auto got = reader.read(out);
        ASSERT_TRUE(got);
        if (*got == 0)
            break;
        total += *got;
    }
    EXPECT_EQ(total, chunk.size());
    // Past 262,144 since the last report, and once at the end.
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{1000 + 300'000, 1000 + 600'000}));

    // A null progress callback is allowed. The flag is raised before the first read, so the reader
    // has to check it before handing out bytes even though the whole chunk is still available.
    ChunkReader stopped(chunk, 0, &cancel, nullptr);
    cancel = true;
    EXPECT_FALSE(stopped.read(out));
    EXPECT_EQ(stopped.failure(), "cancelled");
}

// Both sides of the chunk boundary are covered, then the empty file. Content-Range ends are
// inclusive, so a file of 8,388,609 bytes ends at 8388608 and its last range starts and ends on
// the same byte.
TEST(DriveUploadFile, ChunksByteExactAndEmptyFile) {
    for (const std::uint64_t size : {kChunk, kChunk + 1}) {
        UploadRig rig;
        const std::string bytes = pattern(size);
        auto id = rig.upload(rig.write("IMG_0001.JPG", bytes));
        ASSERT_TRUE(id) << error_text(id);
        if (size == kChunk)
            EXPECT_EQ(rig.ranges(), (std::vector<std::string>{"bytes 0-8388607/8388608"}));
        else
            EXPECT_EQ(rig.ranges(),
                      (std::vector<std::string>{"bytes 0-8388607/8388609", "bytes 8388608-8388608/8388609"}));
        auto node = rig.node(*id);
        ASSERT_TRUE(node);
        // The hash covers the stored content as a whole, which shows that the chunks were joined
        // in order without a gap or an overlap.
        EXPECT_EQ(node->sha256, sha256_hex(bytes));
        EXPECT_EQ(node->name, "IMG_0001.JPG");
        EXPECT_EQ(node->mime_type, "image/jpeg");
        EXPECT_EQ(node->parents, std::vector<std::string>{rig.parent});
        const auto start = rig.requests("POST", "/upload/");
        ASSERT_EQ(start.size(), 1u);
        EXPECT_EQ(start[0].header("X-Upload-Content-Length"), std::to_string(size));
        EXPECT_EQ(start[0].json_body, R"({"name":"IMG_0001.JPG","parents":[")" + rig.parent + "\"]}");
        for (const auto& r : rig.requests("PUT", "/upload/"))
            EXPECT_EQ(r.rejected, "");
        // Reports at most every 262,144 bytes of a chunk, rising to the chunk's end.
        ASSERT_FALSE(rig.reports.empty());
        // Integer division gives 32 full intervals for both sizes, so at most 36 reports are
        // accepted. The extra 4 leaves room for reports that do not fall on an interval.
        EXPECT_LE(rig.reports.size(), size / ChunkReader::kReportEvery + 4);
        EXPECT_EQ(rig.reports.back().file_sent, size);
    }
    UploadRig rig;
    auto id = rig.upload(rig.write("empty.png", ""));
    ASSERT_TRUE(id) << error_text(id);
    EXPECT_EQ(rig.requests("POST", "/upload/")[0].header("X-Upload-Content-Length"), "0");
    const auto puts = rig.requests("PUT", "/upload/");
    ASSERT_EQ(puts.size(), 1u);
    // No first and last byte can describe a body of zero bytes, so the empty file is finished by
    // one PUT with an asterisk in place of the range. With data left to send, the same form is
    // only a status query.
    EXPECT_EQ(puts[0].header("Content-Range"), "bytes */0");
    EXPECT_EQ(puts[0].body_length, 0u);
    EXPECT_EQ(rig.node(*id)->size, 0u);
}

TEST(DriveUploadFile, LocalFileFaultsBeforeAnyRequest) {
    UploadRig rig;
    // Taken after the rig is built, because creating the parent folder already sent requests. The
    // equal count at the end then shows that none of the three bad paths reached the network.
    const auto before = rig.fake.requests().size();
    const std::string folder = (rig.dir / "album").string();
    std::filesystem::create_directory(folder);
    const std::string missing = (rig.dir / "gone.jpg").string();
    EXPECT_EQ(error_text(rig.upload(folder)), "lỗi đọc file: " + folder + ": không phải file");
    EXPECT_EQ(error_text(rig.upload(missing)),
              "lỗi đọc file: " + missing + ": No such file or directory (os error 2)");
    // The explicit length of 3 keeps the null byte inside the path; built from the bare literal,
    // the string would stop at "a". Only the prefix of the message is checked.
    EXPECT_TRUE(error_text(rig.upload(std::string("a\0b", 3))).starts_with("lỗi đọc file: "));
    EXPECT_EQ(rig.fake.requests().size(), before);
}

// The reply's Range, not the number of bytes just sent, decides where the next PUT begins. With
// 0-4194303 held, the remaining 4,194,305 bytes fit in one chunk and run to the end of the file.
// With an empty range the client sends the full first chunk again, and the last byte follows in a
// further PUT, hence the check for at least two.
TEST(DriveUploadFile, ResumesWhereTheServerSays) {
    struct Case {
        std::string range;
        std::string second;
    };
    for (const Case& c :
         {Case{"bytes=0-4194303", "bytes 4194304-8388608/8388609"}, Case{"", "bytes 0-8388607/8388609"}}) {
        UploadRig rig;
        rig.fake.add_rule(rule("PUT", "/upload/", [&](Rule& r) { r.range_override = c.range; }));
        const std::string bytes = pattern(kChunk + 1);
        auto id = rig.upload(rig.write("a.nef", bytes));
        ASSERT_TRUE(id) << error_text(id);
        const auto ranges = rig.ranges();
        ASSERT_GE(ranges.size(), 2u);
        EXPECT_EQ(ranges[1], c.second);
        EXPECT_EQ(rig.node(*id)->sha256, sha256_hex(bytes));
    }
}

// A 404 or 410 on a PUT means the session is gone, so the client opens a new one and starts again
// from byte 0. It does this at most three times: one refusal gives 2 sessions, and four refusals
// give min(4, 3) + 1 = 4 sessions and then an error.
TEST(DriveUploadFile, GoneSessionsRestart) {
    struct Case {
        int status;
        int times;
        bool ok;
    };
    for (const Case& c : {Case{404, 1, true}, Case{410, 1, true}, Case{404, 4, false}, Case{410, 4, false}}) {
        UploadRig rig;
        rig.fake.add_rule(rule("PUT", "/upload/", [&](Rule& r) {
            r.status = c.status;
            r.times = c.times;
        }));
        const std::string bytes = pattern(5000);
        auto id = rig.upload(rig.write("x.jpg", bytes));
        EXPECT_EQ(rig.starts(), static_cast<std::size_t>(std::min(c.times, 3) + 1)) << c.status;
        // Each restart sends the file's progress back to zero, and the first start sends no such
        // report, so the number of zero reports equals the number of restarts.
        const auto zeros = std::ranges::count_if(rig.reports, [](auto& p) { return p.file_sent == 0; });
        EXPECT_EQ(zeros, std::min(c.times, 3)) << c.status;
        if (c.ok) {
            ASSERT_TRUE(id) << error_text(id);
            EXPECT_EQ(rig.node(*id)->sha256, sha256_hex(bytes));
        } else {
            ASSERT_FALSE(id);
            ASSERT_TRUE(id.error().is<CloudError::DriveHttp>());
            // The last error carries 404 in both failing cases, including the one where the server
            // answered 410.
            EXPECT_EQ(id.error().get<CloudError::DriveHttp>()->status, 404);
        }
    }
}

// The session address from the start reply is checked before any file bytes are sent. An empty
// address has its own message, while one that fails the origin check or can't be parsed gets the
// message about a foreign address.
TEST(DriveUploadFile, SessionAddressMustBeTheUploadOrigin) {
    UploadRig probe;
    const std::string tail = "/upload/drive/v3/files?uploadType=resumable&upload_id=u1";
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "dữ liệu không hợp lệ: Drive không trả địa chỉ phiên tải"},
        {"http://127.0.0.2:" + std::to_string(probe.fake.port()) + tail,
         "dữ liệu không hợp lệ: địa chỉ phiên tải lên không thuộc Google"},
        {"http://127.0.0.1:" + std::to_string(probe.fake.port() + 1) + tail,
         "dữ liệu không hợp lệ: địa chỉ phiên tải lên không thuộc Google"},
        {"https://127.0.0.1:" + std::to_string(probe.fake.port()) + tail,
         "dữ liệu không hợp lệ: địa chỉ phiên tải lên không thuộc Google"},
        {"not a url", "dữ liệu không hợp lệ: địa chỉ phiên tải lên không thuộc Google"},
    };
    for (const auto& [location, text] : cases) {
        UploadRig rig;
        rig.fake.add_rule(rule("POST", "/upload/", [&](Rule& r) { r.location_override = location; }));
        EXPECT_EQ(error_text(rig.upload(rig.write("x.jpg", "abc"))), text) << location;
        // Matching "/" covers PUTs to any path, so the file's content was not sent to this fake at
        // all.
        EXPECT_TRUE(rig.requests("PUT", "/").empty()) << location;
    }
}

// After a failed chunk the client can't know how much arrived, so it first sends an empty status
// PUT and continues from the answer. Each block builds its own rig, so request counts and waits do
// not mix.
TEST(DriveUploadFile, FailuresRetryFromTheStatus) {
    {
        // A refused token: the cache is emptied, and the status is asked with a new token.
        UploadRig rig;
        rig.fake.add_rule(rule("PUT", "/upload/", [](Rule& r) {
            r.status = 401;
            r.body = R"({"error":{"code":401,"message":"Invalid Credentials"}})";
        }));
        // Creating the folder has already used a token, so only the increase of one shows the
        // refresh.
        const auto tokens = rig.requests("POST", "/token").size();
        auto id = rig.upload(rig.write("x.jpg", pattern(3000)));
        ASSERT_TRUE(id) << error_text(id);
        EXPECT_EQ(rig.requests("POST", "/token").size(), tokens + 1);
        const auto ranges = rig.ranges();
        // The three PUTs are the refused chunk, the status query for 3000 bytes, and the chunk
        // again.
        ASSERT_EQ(ranges.size(), 3u);
        EXPECT_EQ(ranges[1], "bytes */3000");
        EXPECT_EQ(rig.waits("PUT", "/upload/")[0], 1s);
    }
    {
        // Nine failures without progress end with the ninth.
        UploadRig rig;
        CapturedLog log;
        rig.fake.add_rule(rule("PUT", "/upload/", [](Rule& r) {
            r.status = 503;
            r.times = 9;
        }));
        EXPECT_EQ(error_text(rig.upload(rig.write("x.jpg", pattern(100)))),
                  "Google Drive báo lỗi HTTP 503: HTTP 503");
        // The rule matches status queries as well as chunks, so the queries fail too and the
        // failure count keeps rising. The ninth failure is returned instead of retried, which
        // leaves eight retry lines, and the second of them reads failures=2.
        EXPECT_EQ(rig.requests("PUT", "/upload/").size(), 9u);
        const auto lines = log.messages(log::Level::Debug, "kesta_cloud::drive");
        ASSERT_EQ(lines.size(), 8u);
        EXPECT_EQ(lines[1],
                  "kesta-cloud: chunk retry file=0 failures=2 error=Google Drive báo lỗi HTTP 503: HTTP 503");
        // Back-off is waited out in slices of at most 50 ms, so a cancel does not have to sit
        // through a whole delay.
        for (const auto& slice : rig.clock->slices())
            EXPECT_LE(slice, 50ms);
    }
    {
        // A connection that dies inside a chunk: the status says nothing is held, the file goes again.
        UploadRig rig;
        rig.fake.add_rule(rule("PUT", "/upload/", [](Rule& r) { r.close_after_bytes = 1'000'000; }));
        const std::string bytes = pattern(2'000'000);
        auto id = rig.upload(rig.write("x.jpg", bytes));
        ASSERT_TRUE(id) << error_text(id);
        EXPECT_EQ(rig.ranges(), (std::vector<std::string>{"bytes 0-1999999/2000000", "bytes */2000000",
                                                          "bytes 0-1999999/2000000"}));
        EXPECT_EQ(rig.node(*id)->sha256, sha256_hex(bytes));
    }
    {
        // A 403 that is no rate limit ends at once.
        UploadRig rig;
        rig.fake.add_rule(rule("PUT", "/upload/", [](Rule& r) {
            r.status = 403;
            r.body = R"({"error":{"message":"The user has not granted the app"}})";
        }));
        EXPECT_EQ(error_text(rig.upload(rig.write("x.jpg", "abc"))),
                  "Google Drive báo lỗi HTTP 403: The user has not granted the app");
        // A single PUT shows that neither a status query nor a retry followed the refusal.
        EXPECT_EQ(rig.requests("PUT", "/upload/").size(), 1u);
    }
}

TEST(DriveUploadFile, CancelDuringAChunk) {
    UploadRig rig;
    // The first report comes from inside the chunk, since 3,000,000 bytes is well past the report
    // interval, so the flag goes up while the body is still being read.
    rig.on_report = [&](const UploadProgress&) { rig.cancel = true; };
    EXPECT_EQ(error_text(rig.upload(rig.write("x.jpg", pattern(3'000'000)))), "đã huỷ");
    // The aborted chunk may or may not have reached the fake's handler; nothing follows it.
    EXPECT_LE(rig.requests("PUT", "/upload/").size(), 1u);
    // The one entry left is the parent folder made by the rig; the cancelled file was not created.
    EXPECT_EQ(rig.fake.files().size(), 1u);
}

// Compares the totals that Progress carries along with a full recount after each of 5000 random
// reports. The fixed seed makes the same sequence on every run, so a failure can be repeated.
TEST(DriveProgress, RunningSumMatchesRecount) {
    constexpr std::size_t files = 50;
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> sizes(files);
    for (auto& s : sizes)
        s = random() % 10'000;
    std::vector<std::uint64_t> oracle(files, 0);
    std::uint64_t done = 0, failed = 0;
    std::size_t checked = 0;
    Progress progress(
        [&](const UploadProgress& p) {
            // The callback runs inside report(), so the expected values must be updated before
            // that call; otherwise each comparison would be one report behind.
            std::uint64_t sum = 0;
            for (auto s : oracle)
                sum += s;
            EXPECT_EQ(p.sent, sum);
            EXPECT_EQ(p.done, done);
            EXPECT_EQ(p.failed, failed);
            EXPECT_EQ(p.total_files, files);
            // The byte total is handed through as given to the constructor; 123 is unrelated to
            // the sum of the sizes.
            EXPECT_EQ(p.total_bytes, 123u);
            ++checked;
        },
        123, files);
    for (int n = 0; n < 5000; ++n) {
        const std::size_t i = random() % files;
        // Two of the four values mean Uploading, so about half the reports move bytes while the
        // rest finish or fail a file.
        const auto kind = random() % 4;
        const FileState state = kind == 0   ? FileState::Done
                                : kind == 1 ? FileState::Failed
                                            : FileState::Uploading;
        std::optional<std::uint64_t> bytes;
        if (state == FileState::Done)
            bytes = sizes[i];
        else if (state == FileState::Uploading)
            bytes = random() % 20'000;
        // The count is replaced, not added to, and may go down when a file reports fewer bytes
        // than before. Uploading values reach 19,999 while sizes stay below 10,000, so the cap is
        // hit often. A failed report has no value and leaves the count as it was.
        if (bytes)
            oracle[i] = std::min(*bytes, sizes[i]);
        // The same file can be picked again after it finished, and each Done or Failed report
        // counts once more, so these are counts of reports, not of distinct files.
        done += state == FileState::Done;
        failed += state == FileState::Failed;
        progress.report(i, "p", sizes[i], state, bytes);
    }
    EXPECT_EQ(checked, 5000u);
}

// File a reports 10 bytes but is capped at its size of 4. File b reaches 6 and then fails without
// a byte count, so its 6 stay in the sum. The last report therefore shows 4 + 6 = 10 sent, with
// one file done and one failed.
TEST(DriveProgress, BytesAreCappedAndKeptOnFailure) {
    std::vector<UploadProgress> seen;
    Progress progress([&](const UploadProgress& p) { seen.push_back(p); }, 14, 2);
    progress.report(0, "a", 4, FileState::Uploading, 10);
    progress.report(1, "b", 10, FileState::Uploading, 6);
    progress.report(1, "b", 10, FileState::Failed, std::nullopt);
    progress.report(0, "a", 4, FileState::Done, 4);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].file_sent, 4u);
    EXPECT_EQ(seen[2].file_sent, 6u);
    EXPECT_EQ(seen[2].failed, 1u);
    EXPECT_EQ(seen[3].sent, 10u);
    EXPECT_EQ(seen[3].done, 1u);
    EXPECT_EQ(seen[3].state, FileState::Done);
}

} // namespace
} // namespace kesta::cloud::drive_upload_test
