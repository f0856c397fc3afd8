/*
 * Runs the pack download and installation against a local HTTP server. Helpers make reproducible
 * contents, gzip them and compute the digests that a manifest would hold; the server then hands
 * out the packed bytes, intact or spoiled. The tests move outward from the address check, through
 * download_file with one ".part" file, to install_for and install, which fetch what
 * already_installed does not accept. Digests and sizes cover both the packed and the unpacked
 * form, and progress is counted in packed bytes.
 */
#include "kesta/base/testing/paths.hpp"
#include "kesta/cull/pack_install.hpp"

#include "kesta/base/log.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/base/testing/log_capture.hpp"
#include "pack_server.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <openssl/sha.h>
#include <zlib.h>

namespace {

namespace fs = std::filesystem;
using namespace kesta::cull;
using namespace kesta::cull::pack;
using kesta::cull::testing::PackServer;
using kesta::cull::testing::Route;

std::string gzip(std::string_view data) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // format.
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives the worst case, so the single Z_FINISH call below can end the stream
    // without more output space.
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // Cuts the buffer to what was written; leftover zero bytes would change the digest and count
    // as trailing data.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

ml::manifest::Sha256 sha(std::string_view data) {
    ml::manifest::Sha256 out;
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.bytes.data());
    return out;
}

// The manifest keeps digests as text, two lower-case digits per byte, while PackFile takes the
// Sha256 itself.
std::string hex(const ml::manifest::Sha256& d) {
    std::string out;
    for (auto b : d.bytes)
        out += fmt::format("{:02x}", b);
    return out;
}

// Bytes that deflate only moderately, so that a few hundred KiB span several blocks both ways.
std::string content(std::size_t length, unsigned seed = 1) {
    // The same length and seed give the same bytes. Letters come from bits 24 to 26, as the low
    // bits of such a generator repeat quickly. Eight letters carry about three bits each, so the
    // packed form is a little over three eighths of the size.
    std::string out(length, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : out) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>("abcdefgh"[(x >> 24) & 7]);
    }
    return out;
}

// The expected sizes and digests come from the arguments, so a test can describe one file and
// serve another.
PackFile pack_file(std::string name, std::string_view data, std::string_view gz) {
    return PackFile{std::move(name), data.size(), sha(data), gz.size(), sha(gz), false};
}

// A file that cannot be opened reads as an empty string, so tests on empty or absent files also
// ask fs::exists.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces any earlier content. The stream is a temporary and closes at the end of the statement,
// so the bytes are there for the next line.
void write(const fs::path& p, std::string_view data) {
    std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// ---- the address check

TEST(PackAddress, AcceptsSecureAndLocalPlainOnly) {
    for (const char* ok : {"http://localhost:8080/p", "http://127.0.0.1:9/", "https://h.example/x",
                           "https://h.example", "http://localhost:1?x"})
        EXPECT_TRUE(check_download_address(ok)) << ok;
    // The host is compared whole, so 127.0.0.1.evil does not pass as 127.0.0.1. User names,
    // spaces, backslashes, empty hosts, ports with letters and an upper-case scheme are refused as
    // well.
    for (const char* bad :
         {"http://localhost", "http://localhost:", "http://10.0.0.1:80", "http://example.com:80", "HTTPS://x",
          "https://u@h/", "https://a b/", "ftp://h", "https://", "https:///x", "https://h\\x/",
          "http://localhost:8a", "http://127.0.0.1.evil:80", ""}) {
        auto r = check_download_address(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), PackError::download(fmt::format("refusing this download address: {}", bad)));
    }
}

// ---- one file's transfer

struct Fixture {
    kesta::TempDir dir;
    PackServer server;
    std::atomic<bool> cancel{false};
    std::vector<std::uint64_t> progress;
    fs::path part() const { return dir.path() / "f.bin.part"; }
    // The address is the same whatever file says, so the names in error messages come from the
    // PackFile. Progress adds up over calls on one Fixture.
    kesta::Result<void, PackError> fetch(const PackFile& file, HttpTimeouts timeouts = {}) {
        HttpClient client(timeouts);
        return download_file(client, server.base() + "/p/f.bin.gz", file, part(), cancel,
                             [&](std::uint64_t n) { progress.push_back(n); });
    }
};

TEST(PackDownload, UnpacksAndChecksBothDigests) {
    Fixture t;
    // 700 KiB unpack to two full blocks of 256 KiB and one of 188, hence three progress calls.
    const auto data = content(700 * 1024);
    const auto gz = gzip(data);
    t.server.route("/p/f.bin.gz", {gz});
    // An old part file must be replaced, not continued; otherwise the result would begin with
    // these bytes.
    write(t.part(), "stale leftover bytes that are longer than nothing");
    ASSERT_TRUE(t.fetch(pack_file("f.bin", data, gz)));
    EXPECT_EQ(read(t.part()), data);
    // One call per 256 KiB block, counting compressed bytes, never past the download.
    ASSERT_EQ(t.progress.size(), 3u);
    EXPECT_TRUE(std::is_sorted(t.progress.begin(), t.progress.end()));
    EXPECT_LE(t.progress.back(), gz.size());
}

TEST(PackDownload, EmptyFileCompletes) {
    Fixture t;
    // Packing nothing still gives a header and trailer, so there is a body to check although no
    // data comes out.
    const auto gz = gzip("");
    t.server.route("/p/f.bin.gz", {gz});
    ASSERT_TRUE(t.fetch(pack_file("f.bin", "", gz)));
    // The file has to be created even when there is no block to write.
    EXPECT_TRUE(fs::exists(t.part()));
    EXPECT_EQ(fs::file_size(t.part()), 0u);
}

TEST(PackDownload, FailuresNameTheFileAndStep) {
    const auto data = content(300 * 1024, 7);
    const auto gz = gzip(data);
    const auto small = content(1000, 3);
    const auto small_gz = gzip(small);
    auto bad_crc = gz;
    // A gzip stream ends with four checksum bytes and four length bytes. The sixth byte from the
    // end lies in the checksum, so the data still unpacks but does not match it.
    bad_crc[bad_crc.size() - 6] ^= 0x55;
    struct Case {
        const char* name;
        Route route;
        PackFile file;
        PackError want;
    };
    // Errors of the HTTP answer or the gzip stream are Download and name the step. Damaged is for
    // an answer that unpacks but differs from the manifest, and its text tells which form
    // differed: "f.bin.gz" for the packed bytes, "f.bin" for the content. A bad stream is found
    // first, so "bad checksum" is a Download error although its digest is wrong too.
    const Case cases[] = {
        {"two members", {gz + gz}, pack_file("f.bin", data, gz), PackError::damaged("f.bin.gz")},
        {"trailing bytes", {gz + "tail"}, pack_file("f.bin", data, gz), PackError::damaged("f.bin.gz")},
        // A correct download of a file shorter than the manifest says.
        {"fewer bytes",
         {small_gz},
         PackFile{"f.bin", 2000, sha(small), small_gz.size(), sha(small_gz), false},
         PackError::damaged("f.bin")},
        // Both checks fail: the gzip form is the one reported.
        {"both wrong",
         {small_gz + "x"},
         PackFile{"f.bin", 2000, sha(small), small_gz.size(), sha(small_gz), false},
         PackError::damaged("f.bin.gz")},
        {"404", {"", 404}, pack_file("f.bin", data, gz), PackError::download("f.bin: HTTP status 404")},
        {"403 with a body",
         {"denied", 403},
         pack_file("f.bin", data, gz),
         PackError::download("f.bin: HTTP status 403")},
        {"not gzip",
         {"plain text, not gzip"},
         pack_file("f.bin", data, gz),
         PackError::download("f.bin: invalid gzip header")},
        {"bad checksum",
         {bad_crc},
         pack_file("f.bin", data, gz),
         PackError::download("f.bin: corrupt gzip stream does not have a matching checksum")},
        {"short stream",
         {gz.substr(0, gz.size() / 2)},
         pack_file("f.bin", data, gz),
         PackError::download("f.bin: incomplete deflate stream")},
        {"empty body",
         {""},
         pack_file("f.bin", data, gz),
         PackError::download("f.bin: incomplete deflate stream")},
    };
    for (const auto& c : cases) {
        // A new folder and server for each case, so that no part file from an earlier one can
        // disturb the check below.
        Fixture t;
        t.server.route("/p/f.bin.gz", c.route);
        auto r = t.fetch(c.file);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.want) << c.name << ": " << r.error().display();
        // An error status is turned down before the part file is created, even when the answer has
        // a body.
        if (c.route.status >= 400) {
            EXPECT_FALSE(fs::exists(t.part())) << c.name;
        }
    }
    EXPECT_EQ(PackError::download("f.bin: HTTP status 403").code(), "cull-pack-offline");
}

TEST(PackDownload, LargerThanExpectedStopsAtTheCrossingBlock) {
    Fixture t;
    const auto data = content(700 * 1024, 5);
    const auto gz = gzip(data);
    t.server.route("/p/f.bin.gz", {gz});
    auto file = pack_file("f.bin", data, gz);
    // The first block ends at 262144, within the limit of 262154; the second would end at 524288.
    // The size is compared before a block is written, so an oversized answer cannot fill the disk.
    file.size = 256 * 1024 + 10;
    auto r = t.fetch(file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), PackError::damaged("f.bin (larger than expected)"));
    // The first block fitted; nothing of the second reached the file.
    EXPECT_EQ(read(t.part()), data.substr(0, 256 * 1024));
}

TEST(PackDownload, BrokenOffAndStalledAnswersFail) {
    const auto data = content(300 * 1024, 9);
    const auto gz = gzip(data);
    // One answer breaks off and the other stops coming. Just the kind and the leading file name
    // are fixed, not the wording of the cause.
    for (auto mode : {Route::Mode::Cut, Route::Mode::Stall}) {
        Fixture t;
        t.server.route("/p/f.bin.gz", {gz, 200, mode});
        auto r = t.fetch(pack_file("f.bin", data, gz),
                         HttpTimeouts{std::chrono::seconds(20), std::chrono::seconds(1)});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, PackError::Kind::Download) << r.error().display();
        EXPECT_TRUE(r.error().text.starts_with("f.bin: ")) << r.error().text;
    }
}

TEST(PackDownload, CancelTakesEffectAtTheNextBlock) {
    Fixture t;
    const auto data = content(900 * 1024, 11);
    const auto gz = gzip(data);
    t.server.route("/p/f.bin.gz", {gz});
    // Calls download_file directly, because the callback has to set the flag and the one in
    // Fixture::fetch does not.
    HttpClient client;
    auto r = download_file(client, t.server.base() + "/p/f.bin.gz", pack_file("f.bin", data, gz), t.part(),
                           t.cancel, [&](std::uint64_t n) {
                               t.progress.push_back(n);
                               // Set during the first of four blocks (900 KiB). The flag is read
                               // again before the next report, so exactly one is recorded.
                               t.cancel = true;
                           });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), PackError::cancelled());
    EXPECT_EQ(t.progress.size(), 1u);
}

// ---- installation

// A pack of four models and a runtime, served by the test's own routes.
struct FivePack {
    // The runtime must stay last: the constructor takes the final name as the runtime and the
    // others as models.
    std::vector<std::string> names{"a.onnx", "b.onnx", "c.onnx", "d.onnx", "rt.so"};
    std::vector<std::string> data;
    std::vector<std::string> gz;
    ml::manifest::Kept manifest;

    FivePack() {
        ml::manifest::Manifest m;
        m.pack = "pk";
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Length and seed differ per file, so a mix-up between two files would show in size
            // and content.
            data.push_back(content(100 * 1024 + i * 7000, static_cast<unsigned>(i + 20)));
            gz.push_back(gzip(data.back()));
            const ml::manifest::GzEntry g{gz.back().size(), sha(gz.back())};
            if (i + 1 < names.size())
                m.models.push_back(
                    {"id" + std::to_string(i), "t", names[i], hex(sha(data[i])), data[i].size(), true, g});
            else
                m.runtimes.push_back({"test-x", names[i], hex(sha(data[i])), data[i].size(), g});
        }
        manifest = std::move(m);
    }
    // The path is the manifest's pack name, then the file name with ".gz".
    void serve(PackServer& s) const {
        for (std::size_t i = 0; i < names.size(); ++i)
            s.route("/pk/" + names[i] + ".gz", {gz[i]});
    }
    // Packed bytes of all five files, the total that progress reports when none is installed yet.
    std::uint64_t total() const {
        std::uint64_t t = 0;
        for (const auto& g : gz)
            t += g.size();
        return t;
    }
};

// Holds the records of one installation; tests use a new one per run to keep them apart.
struct InstallRun {
    std::atomic<bool> cancel{false};
    std::vector<PackProgress> progress;
    kesta::Result<void, PackError> run(const FivePack& p, std::string_view base, const fs::path& folder) {
        return install_for(p.manifest, "test-x", base, folder, cancel,
                           [&](const PackProgress& r) { progress.push_back(r); });
    }
};

TEST(PackInstall, FetchesWhatIsMissingAndNothingTwice) {
    kesta::TempDir dir;
    PackServer server;
    FivePack pack;
    pack.serve(server);
    // Neither level exists yet, so the installation has to create both.
    const auto folder = dir.path() / "data" / "cull-pack";
    kesta::log::testing::LogCapture log;
    InstallRun first;
    // Slashes at the end of the base address must be dropped, as the requested paths are compared
    // exactly below.
    ASSERT_TRUE(first.run(pack, server.base() + "///", folder));
    for (std::size_t i = 0; i < pack.names.size(); ++i) {
        EXPECT_EQ(read(folder / pack.names[i]), pack.data[i]);
        EXPECT_FALSE(fs::exists(folder / (pack.names[i] + ".part")));
    }
    std::vector<std::string> want_requests;
    for (const auto& n : pack.names)
        want_requests.push_back("/pk/" + n + ".gz");
    // Files are fetched one after another in manifest order, the models first and then the
    // runtime.
    EXPECT_EQ(server.requests(), want_requests);
    ASSERT_FALSE(first.progress.empty());
    // The counter runs on across files and ends at the total, so it does not start over with each
    // file.
    EXPECT_EQ(first.progress.back(), (PackProgress{"rt.so", pack.total(), pack.total()}));
    for (std::size_t i = 1; i < first.progress.size(); ++i)
        EXPECT_LE(first.progress[i - 1].done, first.progress[i].done);
    const auto infos = log.messages(kesta::log::Level::Info, "kesta_cull::pack");
    EXPECT_NE(std::find(infos.begin(), infos.end(), "cull pack: installed c.onnx"), infos.end());

    // Installed: no request, no record.
    InstallRun again;
    ASSERT_TRUE(again.run(pack, server.base(), folder));
    EXPECT_EQ(server.requests().size(), pack.names.size());
    EXPECT_TRUE(again.progress.empty());

    // Right length, wrong content: fetched again and replaced.
    std::string changed = pack.data[1];
    // Changing one bit keeps the length, so just the digest can reveal it.
    changed[0] ^= 1;
    write(folder / pack.names[1], changed);
    InstallRun repair;
    ASSERT_TRUE(repair.run(pack, server.base(), folder));
    EXPECT_EQ(server.requests().back(), "/pk/b.onnx.gz");
    EXPECT_EQ(server.requests().size(), pack.names.size() + 1);
    EXPECT_EQ(read(folder / pack.names[1]), pack.data[1]);
    // The total covers what this run has to fetch, here b.onnx alone, not the whole pack.
    EXPECT_EQ(repair.progress.back(), (PackProgress{"b.onnx", pack.gz[1].size(), pack.gz[1].size()}));
}

TEST(PackInstall, AFailureKeepsFinishedFilesAndStops) {
    kesta::TempDir dir;
    PackServer server;
    FivePack pack;
    pack.serve(server);
    // Takes the place of the route set by serve. The extra bytes make the packed form fail its
    // check.
    server.route("/pk/c.onnx.gz", {pack.gz[2] + "more"});
    InstallRun run;
    auto r = run.run(pack, server.base(), dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), PackError::damaged("c.onnx.gz"));
    // The finished files stay usable, so a later run can skip them.
    EXPECT_TRUE(already_installed(dir.path() / "a.onnx", files_for(pack.manifest, "test-x")->at(0)));
    EXPECT_TRUE(fs::exists(dir.path() / "b.onnx"));
    EXPECT_FALSE(fs::exists(dir.path() / "c.onnx"));
    // download_file may leave its part file behind on failure; the installation removes it.
    EXPECT_FALSE(fs::exists(dir.path() / "c.onnx.part"));
    // d.onnx and the runtime are not requested after the failure.
    EXPECT_EQ(server.requests(),
              (std::vector<std::string>{"/pk/a.onnx.gz", "/pk/b.onnx.gz", "/pk/c.onnx.gz"}));
}

TEST(PackInstall, RefusalsComeBeforeAnythingIsCreated) {
    kesta::TempDir dir;
    FivePack pack;
    InstallRun run;
    const auto folder = dir.path() / "pack";
    auto refused = run.run(pack, "http://example.com:80", folder);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), PackError::download("refusing this download address: http://example.com:80"));
    // The address is acceptable here, so the unknown platform is what stops the call, with no
    // request made.
    auto unsupported = install_for(pack.manifest, "linux-none", "https://h.example", folder, run.cancel, {});
    ASSERT_FALSE(unsupported);
    EXPECT_EQ(unsupported.error(), PackError::unsupported("linux-none"));
    EXPECT_FALSE(fs::exists(folder));
}

TEST(PackInstall, AlreadyInstalledFollowsLinksAndChecksContent) {
    kesta::TempDir dir;
    // Three MiB and five bytes, so the content does not end on a round block boundary.
    const std::string data = content(3 * 1024 * 1024 + 5, 2);
    // The packed size and digest are placeholders: the check looks at the installed content, not
    // at the download.
    const PackFile f{"m.onnx", data.size(), sha(data), 1, {}, false};
    write(dir.path() / "real", data);
    fs::create_symlink(dir.path() / "real", dir.path() / "link");
    EXPECT_TRUE(already_installed(dir.path() / "link", f));
    EXPECT_FALSE(already_installed(dir.path() / "absent", f));
    EXPECT_FALSE(already_installed(dir.path(), f)); // a folder
    std::string other = data;
    // Just the last byte differs, so the digest has to cover the file to its end.
    other.back() ^= 1;
    write(dir.path() / "other", other);
    EXPECT_FALSE(already_installed(dir.path() / "other", f));
    write(dir.path() / "short", data.substr(1));
    EXPECT_FALSE(already_installed(dir.path() / "short", f));
}

// The built-in test pack, runtime included, from the packed files in the build tree.
TEST(PackInstall, InstallsTheTestPack) {
    kesta::TempDir dir;
    PackServer server(KESTA_CULL_TEST_PACK);
    // The runtime is the last entry, which the checks on list.back() rely on.
    const auto list = files().value();
    std::atomic<bool> cancel{false};

    // Cancelled in the runtime's first record: the models stay, the runtime's ".part" goes.
    std::vector<PackProgress> seen;
    auto r = install(server.base(), dir.path(), cancel, [&](const PackProgress& p) {
        seen.push_back(p);
        if (p.file == list.back().file)
            cancel = true;
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), PackError::cancelled());
    EXPECT_EQ(seen.back().file, list.back().file);
    // One record for the runtime shows that the flag took effect at its next block.
    EXPECT_EQ(
        std::count_if(seen.begin(), seen.end(), [&](const auto& p) { return p.file == list.back().file; }),
        1);
    EXPECT_FALSE(fs::exists(dir.path() / (list.back().file + ".part")));
    // The models finished before the cancel, so the runtime alone is missing.
    auto partial = pack::status(dir.path()).value();
    EXPECT_EQ(partial.missing, std::vector<std::string>{list.back().file});

    // The same flag is passed again; left set, it would cancel the second run too.
    cancel = false;
    seen.clear();
    ASSERT_TRUE(
        install(server.base(), dir.path(), cancel, [&](const PackProgress& p) { seen.push_back(p); }));
    auto s = pack::status(dir.path()).value();
    EXPECT_TRUE(s.ready);
    EXPECT_TRUE(s.missing.empty());
    // With the models in place, done and total both come down to the runtime's packed size.
    EXPECT_EQ(seen.back().done, list.back().gz_size);
    EXPECT_EQ(seen.back().total, list.back().gz_size);
}

} // namespace
