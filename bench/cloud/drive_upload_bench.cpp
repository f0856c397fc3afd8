// The cost of one progress report with few and with many files (it must not grow with the count),
// a folder-tree upload of three 20 MiB files through the resumable protocol against the in-process
// Google fake, with its throughput and the process's peak resident memory, and a studio's upload of
// 200 files of 1.5 MiB (300 MiB) beside curl sending the same session starts and chunks to the same
// fake on as many connections as the client's workers (`curl --parallel --parallel-max 3`), so the
// client's throughput can be read as a share of curl's.
//
// A wedding's delivery, 540 files (500 of 4.51 MB and 40 of 12.63 MB, 2.76 GB; the large ones go in
// two chunks), through the client beside curl sending the same starts and chunks in one stream (one
// connection, one transfer after the other). The fake keeps a connection for any number of requests
// here, so that its keep-alive limit bounds neither side. Pin it with taskset; the counters give the
// processors it may use, the streams each side ran and the machine's load.
#include "fakes/google/fake_google.hpp"
#include "kesta/base/processors.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/cloud/drive_client.hpp"
#include "kesta/cloud/memory_store.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "../support/peak_rss.hpp"
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

extern char** environ;

namespace {

using ::bench::peak_rss_kib;
using ::bench::peak_rss_mib;

using namespace kesta;
using namespace kesta::cloud;

// A signed-in client of a fresh fake; `reset` empties the fake between rounds and keeps the
// client's sign-in valid there.
struct DriveRig {
    explicit DriveRig(fakes::google::GoogleOptions options = {}, DriveSettings tuning = {})
        : fake(std::move(options)), settings(tuning) {}
    fakes::google::FakeGoogle fake;
    DriveSettings settings;
    std::string refresh;
    std::shared_ptr<testing::MemoryItem> item = std::make_shared<testing::MemoryItem>();
    std::shared_ptr<DriveClient> client;

    bool start() {
        if (!fake.start(0))
            return false;
        refresh = fake.seed_refresh_token();
        item->value.emplace(
            stored_sign_in_json(StoredSignIn{SecretString(refresh), "owner@example.test", {}, {}}).view());
        const std::string b = fake.base();
        client = DriveClient::with_parts(OAuthConfig{"kesta-test.apps.fake", std::nullopt},
                                         std::make_unique<testing::MemoryStore>(item),
                                         Endpoints{b + "/o/oauth2/auth", b + "/token", b + "/revoke",
                                                   b + "/userinfo", b + "/drive/v3", b + "/upload/drive/v3"},
                                         settings);
        return true;
    }
    void reset() {
        fake.reset();
        fake.seed_refresh_token(refresh);
        client->forget_token();
        auto view = client->stored_sign_in();
        if (view && **view) {
            (*view)->value().root_folder_id.reset();
            (*view)->value().root_folder_name.reset();
        }
    }
    // One timed upload of `files` into a folder `name` per round; the fake's copies go between
    // rounds (untimed), so that every round starts alike. False once the bench is skipped.
    bool upload_rounds(benchmark::State& state, const std::string& name,
                       const std::vector<std::string>& files) {
        std::atomic<bool> cancel{false};
        for (auto _ : state) {
            auto result =
                client->upload_tree({name, files, Share{}}, {}, [](const UploadProgress&) {}, cancel);
            if (!result || result->uploaded.size() != files.size()) {
                state.SkipWithError(result ? "a file failed" : result.error().display_text().c_str());
                return false;
            }
            state.PauseTiming();
            reset();
            state.ResumeTiming();
        }
        return true;
    }
};

void BM_ProgressReport(benchmark::State& state) {
    const auto files = static_cast<std::size_t>(state.range(0));
    std::uint64_t seen = 0;
    Progress progress([&](const UploadProgress& p) { seen += p.sent; }, files * 1000, files);
    std::size_t i = 0;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        progress.report(i, "/photos/IMG_0001.JPG", 1000, FileState::Uploading, bytes % 1000);
        i = (i + 7) % files;
        ++bytes;
    }
    benchmark::DoNotOptimize(seen);
}
BENCHMARK(BM_ProgressReport)->Arg(100)->Arg(10000);

void BM_UploadTree3x20MiB(benchmark::State& state) {
    constexpr std::size_t kSize = 20 * 1024 * 1024;
    DriveRig rig;
    if (!rig.start()) {
        state.SkipWithError("the fake did not start");
        return;
    }
    TempDir dir("kesta-upload-bench");
    std::vector<std::string> files;
    std::string bytes(kSize, '\0');
    for (std::size_t i = 0; i < kSize; ++i)
        bytes[i] = static_cast<char>(i * 131 % 251);
    for (int f = 0; f < 3; ++f) {
        files.push_back((dir / ("IMG_" + std::to_string(f) + ".JPG")).string());
        std::ofstream(files.back(), std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(kSize));
    }
    bytes.clear();
    bytes.shrink_to_fit();
    const double before = peak_rss_mib();
    if (!rig.upload_rounds(state, "Bench", files))
        return;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 3 * kSize));
    state.counters["peak_rss_MiB"] = peak_rss_mib();
    state.counters["rss_before_MiB"] = before;
}
BENCHMARK(BM_UploadTree3x20MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

constexpr std::size_t kStudioFiles = 200;
constexpr std::size_t kStudioFileSize = 1536 * 1024;
constexpr int kConnections = 3; // DriveSettings::workers

// The 200 files, written once for both benchmarks.
const std::vector<std::string>& studio_files() {
    static const TempDir dir("kesta-upload-studio");
    static const std::vector<std::string> files = [] {
        std::vector<std::string> out;
        std::string bytes(kStudioFileSize, '\0');
        for (std::size_t f = 0; f < kStudioFiles; ++f) {
            for (std::size_t i = 0; i < kStudioFileSize; ++i)
                bytes[i] = static_cast<char>((i * 131 + f * 7) % 251);
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%04zu.JPG", f);
            out.push_back((dir / name).string());
            std::ofstream(out.back(), std::ios::binary)
                .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        return out;
    }();
    return files;
}

void machine_counters(benchmark::State& state) {
    state.counters["cpus"] = static_cast<double>(kesta::processor_count());
    state.counters["workers"] = static_cast<double>(DriveSettings{}.workers); // the rig's client's
    double load[1] = {0};
    state.counters["load1"] = getloadavg(load, 1) == 1 ? load[0] : -1;
}

void BM_UploadTree200Files(benchmark::State& state) {
    const auto& files = studio_files();
    DriveRig rig;
    if (!rig.start()) {
        state.SkipWithError("the fake did not start");
        return;
    }
    if (!rig.upload_rounds(state, "Studio", files))
        return;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStudioFiles * kStudioFileSize));
    machine_counters(state);
}
BENCHMARK(BM_UploadTree200Files)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One quoted value of a curl config file.
std::string curl_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// A fresh token and a folder `name` for curl's transfers: the folder's id and the header that
// carries the token.
struct CurlTarget {
    std::string folder_id;
    std::string bearer;
};
std::optional<CurlTarget> curl_target(DriveRig& rig, std::string_view name, const std::atomic<bool>& cancel) {
    auto token = rig.client->access_token(cancel);
    if (!token)
        return std::nullopt;
    auto folder = rig.client->create_folder(name, std::nullopt, cancel);
    if (!folder)
        return std::nullopt;
    std::string bearer = "Authorization: Bearer ";
    bearer.append(token->view());
    return CurlTarget{folder->id, std::move(bearer)};
}

// curl on the config file, the transfers `parallel` at a time (1: one after the other on one
// connection); the status of every transfer, one a line.
std::optional<std::string> run_curl(const std::string& config, const std::string& codes,
                                    int parallel = kConnections) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, codes.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args{"curl", "--silent", "--show-error", "--no-progress-meter"};
    if (parallel > 1) {
        args.insert(args.end(), {"--parallel", "--parallel-max", std::to_string(parallel)});
    }
    args.insert(args.end(), {"--config", config});
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    std::ifstream in(codes);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool all_ok(const std::string& codes) {
    std::istringstream in(codes);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line); ++n)
        if (line != "200")
            return false;
    return n == kStudioFiles;
}

// curl with the client's requests of an upload: each file's session start, then its one chunk (a
// 1.5 MiB file is a single chunk of the client's 8 MiB), with the same headers and bodies.
void BM_CurlSameChunks200Files(benchmark::State& state) {
    const auto& files = studio_files();
    DriveRig rig;
    if (!rig.start()) {
        state.SkipWithError("the fake did not start");
        return;
    }
    TempDir work("kesta-upload-curl");
    const std::string upload = rig.fake.base() + "/upload/drive/v3/files?uploadType=resumable&fields=id";
    const std::string size = std::to_string(kStudioFileSize);
    std::string range = "Content-Range: bytes 0-";
    range.append(std::to_string(kStudioFileSize - 1)).append("/").append(size);
    std::string upload_length = "X-Upload-Content-Length: ";
    upload_length.append(size);
    // Where curl writes the answer head of a file's session start, with the session's address.
    const auto head_of = [&work](std::size_t f) {
        std::string name = "h";
        name += std::to_string(f);
        return work / name;
    };
    std::atomic<bool> cancel{false};
    for (auto _ : state) {
        state.PauseTiming();
        auto target = curl_target(rig, "Studio", cancel);
        if (!target) {
            state.SkipWithError("no token or folder");
            return;
        }
        const std::string& bearer = target->bearer;
        std::ofstream starts(work / "starts.conf");
        for (std::size_t f = 0; f < files.size(); ++f) {
            const std::string name = drive_file_name(files[f]);
            starts << "url = " << curl_quoted(upload) << "\nrequest = \"POST\"\n"
                   << "header = " << curl_quoted(bearer) << "\n"
                   << "header = \"Content-Type: application/json; charset=UTF-8\"\n"
                   << "header = \"X-Upload-Content-Type: image/jpeg\"\n"
                   << "header = " << curl_quoted(upload_length) << "\n"
                   << "header = \"Expect:\"\n"
                   << "data-binary = "
                   << curl_quoted("{\"name\":\"" + name + "\",\"parents\":[\"" + target->folder_id + "\"]}")
                   << "\ndump-header = " << curl_quoted(head_of(f).string())
                   << "\noutput = \"/dev/null\"\nwrite-out = \"%{http_code}\\n\"\n";
            if (f + 1 < files.size())
                starts << "next\n";
        }
        starts.close();
        state.ResumeTiming();

        const auto started = run_curl((work / "starts.conf").string(), (work / "starts.codes").string());
        std::ofstream chunks(work / "chunks.conf");
        for (std::size_t f = 0; f < files.size(); ++f) {
            std::ifstream head(head_of(f));
            std::string location;
            for (std::string line; std::getline(head, line);)
                if (line.rfind("Location: ", 0) == 0 || line.rfind("location: ", 0) == 0)
                    location = line.substr(10, line.find_last_not_of("\r") - 9);
            chunks << "url = " << curl_quoted(location) << "\nupload-file = " << curl_quoted(files[f]) << "\n"
                   << "header = " << curl_quoted(bearer) << "\nheader = " << curl_quoted(range) << "\n"
                   << "header = \"Expect:\"\noutput = \"/dev/null\"\nwrite-out = \"%{http_code}\\n\"\n";
            if (f + 1 < files.size())
                chunks << "next\n";
        }
        chunks.close();
        const auto sent = run_curl((work / "chunks.conf").string(), (work / "chunks.codes").string());
        if (!started || !sent || !all_ok(*started) || !all_ok(*sent)) {
            state.SkipWithError("curl did not send every file");
            return;
        }
        state.PauseTiming();
        if (rig.fake.files().size() != files.size() + 1)
            state.SkipWithError("the fake does not hold every file");
        rig.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStudioFiles * kStudioFileSize));
    machine_counters(state);
}
BENCHMARK(BM_CurlSameChunks200Files)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---- A wedding's delivery beside curl in one stream ---------------------------------------------

constexpr std::size_t kWeddingSmall = 500;
constexpr std::size_t kWeddingLarge = 40;
constexpr std::size_t kSmallSize = 4'510'000;  // an 8.6 MP JPEG
constexpr std::size_t kLargeSize = 12'630'000; // a 24 MP one
constexpr std::uint64_t kChunk = 8'388'608;    // DriveSettings::chunk_size

struct WeddingFile {
    std::string path;
    std::size_t size = 0;
    // The file's chunks as files of their own, for curl (a whole file when it is one chunk).
    std::vector<std::string> chunks;
};

std::uint64_t wedding_bytes() {
    return kWeddingSmall * kSmallSize + kWeddingLarge * kLargeSize;
}

// Written once for both benchmarks: bytes that differ from file to file.
const std::vector<WeddingFile>& wedding_files() {
    static const TempDir dir("kesta-upload-wedding");
    static const std::vector<WeddingFile> files = [] {
        std::vector<WeddingFile> out;
        std::string bytes(kLargeSize, '\0');
        for (std::size_t f = 0; f < kWeddingSmall + kWeddingLarge; ++f) {
            const std::size_t size = f < kWeddingSmall ? kSmallSize : kLargeSize;
            for (std::size_t i = 0; i < size; ++i)
                bytes[i] = static_cast<char>((i * 131 + f * 7 + (i >> 12)) % 251);
            char name[32];
            std::snprintf(name, sizeof name, "DSC_%04zu.JPG", f);
            WeddingFile file{(dir / name).string(), size, {}};
            std::ofstream(file.path, std::ios::binary)
                .write(bytes.data(), static_cast<std::streamsize>(size));
            if (size <= kChunk) {
                file.chunks.push_back(file.path);
            } else {
                for (std::uint64_t at = 0, part = 0; at < size; at += kChunk, ++part) {
                    const std::uint64_t length = std::min<std::uint64_t>(kChunk, size - at);
                    file.chunks.push_back(
                        (dir / (std::string(name) + ".part" + std::to_string(part))).string());
                    std::ofstream(file.chunks.back(), std::ios::binary)
                        .write(bytes.data() + at, static_cast<std::streamsize>(length));
                }
            }
            out.push_back(std::move(file));
        }
        return out;
    }();
    return files;
}

fakes::google::GoogleOptions kept_alive() {
    fakes::google::GoogleOptions o;
    o.keep_alive_requests = 1'000'000;
    return o;
}

// The processors this run may use, the streams the side ran (the client's workers, or curl's one)
// and the machine's load.
void wedding_counters(benchmark::State& state, int streams) {
    machine_counters(state);
    state.counters["workers"] = streams;
    state.counters["files"] = static_cast<double>(kWeddingSmall + kWeddingLarge);
}

// With the client's 3 workers, and with one (a stream as curl's).
void BM_UploadTreeWedding540(benchmark::State& state) {
    const auto& wedding = wedding_files();
    std::vector<std::string> files;
    for (const auto& f : wedding)
        files.push_back(f.path);
    DriveSettings tuning;
    tuning.workers = static_cast<std::uint64_t>(state.range(0));
    DriveRig rig(kept_alive(), tuning);
    if (!rig.start()) {
        state.SkipWithError("the fake did not start");
        return;
    }
    if (!rig.upload_rounds(state, "Wedding", files))
        return;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wedding_bytes()));
    wedding_counters(state, static_cast<int>(tuning.workers));
}
BENCHMARK(BM_UploadTreeWedding540)
    ->Arg(3)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// curl, one transfer after the other on one connection: each file's session start, then its chunks
// with the client's headers, ranges and bodies.
void BM_CurlOneStreamWedding540(benchmark::State& state) {
    const auto& files = wedding_files();
    DriveRig rig(kept_alive());
    if (!rig.start()) {
        state.SkipWithError("the fake did not start");
        return;
    }
    TempDir work("kesta-upload-curl-wedding");
    const std::string upload = rig.fake.base() + "/upload/drive/v3/files?uploadType=resumable&fields=id";
    const auto head_of = [&work](std::size_t f) {
        std::string name = "h";
        name += std::to_string(f);
        return work / name;
    };
    std::atomic<bool> cancel{false};
    std::size_t chunk_count = 0;
    for (const auto& f : files)
        chunk_count += f.chunks.size();
    for (auto _ : state) {
        state.PauseTiming();
        auto target = curl_target(rig, "Wedding", cancel);
        if (!target) {
            state.SkipWithError("no token or folder");
            return;
        }
        const std::string& bearer = target->bearer;
        std::ofstream starts(work / "starts.conf");
        for (std::size_t f = 0; f < files.size(); ++f) {
            const std::string name = drive_file_name(files[f].path);
            starts << "url = " << curl_quoted(upload) << "\nrequest = \"POST\"\n"
                   << "header = " << curl_quoted(bearer) << "\n"
                   << "header = \"Content-Type: application/json; charset=UTF-8\"\n"
                   << "header = \"X-Upload-Content-Type: image/jpeg\"\n"
                   << "header = " << curl_quoted("X-Upload-Content-Length: " + std::to_string(files[f].size))
                   << "\nheader = \"Expect:\"\n"
                   << "data-binary = "
                   << curl_quoted("{\"name\":\"" + name + "\",\"parents\":[\"" + target->folder_id + "\"]}")
                   << "\ndump-header = " << curl_quoted(head_of(f).string())
                   << "\noutput = \"/dev/null\"\nwrite-out = \"%{http_code}\\n\"\n";
            if (f + 1 < files.size())
                starts << "next\n";
        }
        starts.close();
        state.ResumeTiming();

        const auto started = run_curl((work / "starts.conf").string(), (work / "starts.codes").string(), 1);
        std::ofstream chunks(work / "chunks.conf");
        for (std::size_t f = 0; f < files.size(); ++f) {
            std::ifstream head(head_of(f));
            std::string location;
            for (std::string line; std::getline(head, line);)
                if (line.rfind("Location: ", 0) == 0 || line.rfind("location: ", 0) == 0)
                    location = line.substr(10, line.find_last_not_of("\r") - 9);
            std::uint64_t at = 0;
            for (std::size_t c = 0; c < files[f].chunks.size(); ++c) {
                const std::uint64_t length = std::min<std::uint64_t>(kChunk, files[f].size - at);
                const std::string range = "Content-Range: bytes " + std::to_string(at) + "-" +
                                          std::to_string(at + length - 1) + "/" +
                                          std::to_string(files[f].size);
                chunks << "url = " << curl_quoted(location)
                       << "\nupload-file = " << curl_quoted(files[f].chunks[c]) << "\n"
                       << "header = " << curl_quoted(bearer) << "\nheader = " << curl_quoted(range) << "\n"
                       << "header = \"Expect:\"\noutput = \"/dev/null\"\nwrite-out = \"%{http_code}\\n\"\n";
                at += length;
                if (f + 1 < files.size() || c + 1 < files[f].chunks.size())
                    chunks << "next\n";
            }
        }
        chunks.close();
        const auto sent = run_curl((work / "chunks.conf").string(), (work / "chunks.codes").string(), 1);
        // A chunk that is not the last answers 308.
        const auto codes_ok = [](const std::optional<std::string>& codes, std::size_t want) {
            if (!codes)
                return false;
            std::istringstream in(*codes);
            std::size_t n = 0;
            for (std::string line; std::getline(in, line); ++n)
                if (line != "200" && line != "308")
                    return false;
            return n == want;
        };
        if (!codes_ok(started, files.size()) || !codes_ok(sent, chunk_count)) {
            state.SkipWithError("curl did not send every file");
            return;
        }
        state.PauseTiming();
        if (rig.fake.files().size() != files.size() + 1)
            state.SkipWithError("the fake does not hold every file");
        rig.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wedding_bytes()));
    wedding_counters(state, 1);
}
BENCHMARK(BM_CurlOneStreamWedding540)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
