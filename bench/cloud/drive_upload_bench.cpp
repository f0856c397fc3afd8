// The cost of one progress report with few and with many files (it must not grow with the count),
// and a folder-tree upload of three 20 MiB files through the resumable protocol against the
// in-process Google fake, with its throughput and the process's peak resident memory.
#include "fakes/google/fake_google.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/cloud/drive_client.hpp"
#include "kesta/cloud/memory_store.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <fstream>
#include <string>
#include "../support/peak_rss.hpp"

namespace {

using ::bench::peak_rss_kib;
using ::bench::peak_rss_mib;

using namespace kesta;
using namespace kesta::cloud;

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
    fakes::google::FakeGoogle fake;
    if (!fake.start(0)) {
        state.SkipWithError("the fake did not start");
        return;
    }
    const std::string refresh = fake.seed_refresh_token();
    auto item = std::make_shared<testing::MemoryItem>();
    item->value.emplace(
        stored_sign_in_json(StoredSignIn{SecretString(refresh), "owner@example.test", {}, {}}).view());
    const std::string b = fake.base();
    auto client = DriveClient::with_parts(OAuthConfig{"kesta-test.apps.fake", std::nullopt},
                                          std::make_unique<testing::MemoryStore>(item),
                                          Endpoints{b + "/o/oauth2/auth", b + "/token", b + "/revoke",
                                                    b + "/userinfo", b + "/drive/v3", b + "/upload/drive/v3"},
                                          DriveSettings{});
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
    std::atomic<bool> cancel{false};
    const double before = peak_rss_mib();
    for (auto _ : state) {
        auto result =
            client->upload_tree({"Bench", files, Share{}}, {}, [](const UploadProgress&) {}, cancel);
        if (!result || result->uploaded.size() != files.size()) {
            state.SkipWithError(result ? "a file failed" : result.error().display_text().c_str());
            return;
        }
        // The fake's copies go, so that every round starts alike; the client's cached token and
        // stored root folder are kept valid.
        state.PauseTiming();
        fake.reset();
        fake.seed_refresh_token(refresh);
        client->forget_token();
        {
            auto view = client->stored_sign_in();
            if (view && **view) {
                (*view)->value().root_folder_id.reset();
                (*view)->value().root_folder_name.reset();
            }
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 3 * kSize));
    state.counters["peak_rss_MiB"] = peak_rss_mib();
    state.counters["rss_before_MiB"] = before;
}
BENCHMARK(BM_UploadTree3x20MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
