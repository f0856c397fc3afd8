// Whole album jobs of 24-megapixel photos published to the fake Dorsk service, which runs as a
// process of its own (tests/fakes/dorsk's program), so that the peak resident memory measured is the
// job's alone:
// - BM_DorskAlbumJob/<n>x24MP: wall time, peak RSS of this process over the job, first-pass photos
//   per second, and the time from the first pass's last confirmation to the done report with the
//   album's link (n = 500 and 360; KESTA_BENCH_PHOTOS replaces both).
// The fake runs on the processors the run is not pinned to (it stands for another machine).
// - BM_DorskFirstPassVsVips: the job's first pass against `vipsthumbnail` making the same grid
//   (800x400 box) and view (2048) sizes of the same files with as many workers as the job has
//   encoder threads, one after the other in this run; `ratio` is the job's photos per second over
//   vipsthumbnail's.
// `encoders` counts the job's encoder threads seen running during its first pass (the threads named
// "dorsk-enc-<i>"), beside `processors`, the processors the job was given; the job's own log
// lines go to standard error.
// The photos are hard links of one generated camera-like JPEG (6000x4000, baseline 4:2:2, about
// 9 MB), so 500 of them take the disk of one; with KESTA_BENCH_RESTARTS set it carries a restart
// marker after every MCU row, as many cameras write them (jpegtran). Run it pinned (taskset) and
// give the core count with the figures.
#include "dorsk/album_job.hpp"
#include "dorsk/state.hpp"

#include "../support/camera_jpeg.hpp"
#include "../support/cpu_time.hpp"
#include "../support/fake_dorsk_process.hpp"
#include "../support/peak_rss.hpp"
#include "kesta/base/allocator.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/cloud/dorsk_client.hpp"
#include "kesta/cloud/dorsk_command_records.hpp"
#include "kesta/cloud/http.hpp"
#include "kesta/cloud/memory_store.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/decode/web.hpp"
#include "kesta/dorsk/store.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kesta;
using namespace kesta::app::dorsk;
using Clock = std::chrono::steady_clock;
namespace http = kesta::cloud::http;

constexpr std::string_view kToken = "dkd_bench0001";

std::optional<int> photos_from_env() {
    const char* n = std::getenv("KESTA_BENCH_PHOTOS");
    if (!n)
        return std::nullopt;
    return std::max(1, std::atoi(n));
}

// Minor page faults of this process so far.
long minor_faults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// The names starting with `prefix` among this process's threads. A thread takes its starter's name,
// so the helper threads of an encoder's decode carry the encoder's: distinct names count encoders.
std::set<std::string> thread_names(std::string_view prefix) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name.starts_with(prefix))
            names.insert(std::move(name));
    }
    return names;
}

// Warnings, errors and the job's own lines (not the decoders' notes of every picture).
const bool kLogToStderr = [] {
    log::set_sink([](log::Level level, std::string_view target, std::string_view message) {
        if (level <= log::Level::Warn || (level == log::Level::Info && target == kLogTarget))
            fmt::print(stderr, "{} {}: {}\n",
                       level == log::Level::Error  ? "ERROR"
                       : level == log::Level::Warn ? "WARN"
                                                   : "INFO",
                       target, message);
    });
    return true;
}();

// When each step of a job was seen, and the most encoder threads seen at once.
class TimingSink final : public JobSink {
public:
    void progress(const JobProgress& p) override {
        std::lock_guard lock(mu);
        if (p.phase == "uploading")
            encoders = std::max(encoders, thread_names("dorsk-enc-").size());
        if (p.phase == "uploading" && p.done + p.failed >= p.total) {
            first_pass_end = Clock::now();
            first_pass_cpu = bench::cpu_seconds(RUSAGE_SELF);
            first_pass_faults = minor_faults();
        }
        if (p.phase == "done")
            zoom_end = Clock::now();
    }
    void done(const cloud::JobDone& d) override {
        std::lock_guard lock(mu);
        report = d;
        linked = Clock::now();
    }
    void albums_changed() override {}

    std::mutex mu;
    cloud::JobDone report;
    std::optional<Clock::time_point> first_pass_end, linked, zoom_end;
    double first_pass_cpu = 0;
    long first_pass_faults = 0;
    std::size_t encoders = 0;
};

cloud::CreateRequest request() {
    cloud::CreateRequest r;
    r.album.title = "Bench";
    r.album.selection_rule = cloud::SelectionRule{"any", std::nullopt, std::nullopt};
    r.album.package = cloud::Package{std::nullopt, 0, "VND", {}, std::nullopt};
    r.album.permissions = cloud::Permissions{true, {}, false, false, false, "off"};
    r.album.theme = "gray";
    return r;
}

// `n` photos of one 6000x4000 JPEG in a library, and the client paired with the fake.
struct Shoot {
    TempDir dir{"kesta-dorsk-album-bench"};
    ::bench::FakeDorskProcess fake;
    std::shared_ptr<core::Library> lib;
    std::vector<std::int64_t> items;
    std::vector<std::string> files;
    std::shared_ptr<cloud::DorskClient> client;
    std::string error;

    explicit Shoot(int n) {
        if (!fake.ok()) {
            error = "the fake service did not start";
            return;
        }
        http::HttpAgent agent(http::AgentOptions{});
        if (!fake.control(agent, "device", fmt::format(R"({{"id":"dev-1","token":"{}"}})", kToken))) {
            error = "the fake refused the device";
            return;
        }
        auto item = std::make_shared<cloud::testing::MemoryItem>();
        item->value.emplace(
            cloud::encode_session(cloud::Session{fake.base(), "dev-1", SecretString(kToken), "Studio"})
                .view());
        cloud::DorskConfig config;
        config.studio_domain = "dorsk.test";
        config.upload_concurrency = 48;
        client = std::make_shared<cloud::DorskClient>(std::make_unique<cloud::testing::MemoryStore>(item),
                                                      std::move(config));
        auto opened = core::Library::open_deferred(dir / "library.sqlite");
        if (!opened) {
            error = opened.error().text();
            return;
        }
        lib = std::move(*opened);
        const fs::path folder = dir / "shoot";
        fs::create_directories(folder);
        const bool restarts = std::getenv("KESTA_BENCH_RESTARTS") != nullptr;
        const fs::path written = restarts ? dir / "plain.jpg" : folder / "IMG_0000.jpg";
        if (!::bench::write_camera_jpeg(written.string(), 1) ||
            (restarts &&
             !::bench::rewrite_with_restarts(written.string(), (folder / "IMG_0000.jpg").string()))) {
            error = "jpeg";
            return;
        }
        const auto size = static_cast<std::int64_t>(fs::file_size(folder / "IMG_0000.jpg"));
        auto w = core::LibraryTesting::writer(*lib);
        if (!w->execute("INSERT INTO folders(path, name, added_at_ms) VALUES(?, 'shoot', 0)",
                        folder.string())) {
            error = "folder";
            return;
        }
        const std::int64_t folder_id = w->last_insert_rowid();
        for (int i = 0; i < n; ++i) {
            const std::string name = fmt::format("IMG_{:04}.jpg", i);
            if (i > 0)
                fs::create_hard_link(folder / "IMG_0000.jpg", folder / name);
            files.push_back((folder / name).string());
            auto r =
                w->execute("INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, "
                           "path_key) VALUES(?, ?, ?, 'jpg', ?, 0, 0, ?)",
                           folder_id, name, name, size, name);
            if (!r) {
                error = "item";
                return;
            }
            items.push_back(w->last_insert_rowid());
        }
    }

    // One whole job of a fresh album; the sink holds its times.
    bool run(TimingSink& sink, Clock::time_point& started, double* cpu_at_start = nullptr) {
        auto album = kesta::core::dorsk::dorsk_create_album(*lib, fake.base(), "Bench",
                                                            cloud::album_settings(request()), items);
        if (!album) {
            error = album.error().text();
            return false;
        }
        AlbumJobDeps deps;
        deps.read_code = [](std::string_view) { return std::optional<SecretString>(); };
        started = Clock::now();
        if (cpu_at_start)
            *cpu_at_start = bench::cpu_seconds(RUSAGE_SELF);
        run_job_with(deps, sink, client, *lib, "00000000000000aa", *album, false,
                     std::make_shared<std::atomic<bool>>(false));
        std::lock_guard lock(sink.mu);
        if (!sink.report.published || sink.report.ready != items.size()) {
            error = "not published whole: " + sink.report.error.value_or("");
            return false;
        }
        return true;
    }
};

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void BM_DorskAlbumJob(benchmark::State& state) {
    kesta::cap_allocator_arenas(); // as zelvik-kesta's main does
    const int n = photos_from_env().value_or(static_cast<int>(state.range(0)));
    Shoot shoot(n);
    if (!shoot.error.empty())
        return state.SkipWithError(shoot.error.c_str());
    double peak = 0, link_gap = 0, first_pass_rate = 0, zoom_after_link = 0;
    std::size_t encoders = 0;
    for (auto _ : state) {
        TimingSink sink;
        Clock::time_point started;
        ::bench::reset_peak_rss();
        if (!shoot.run(sink, started))
            return state.SkipWithError(shoot.error.c_str());
        peak = std::max(peak, static_cast<double>(::bench::round_peak_rss_kib()) / 1024.0);
        std::lock_guard lock(sink.mu);
        if (!sink.first_pass_end || !sink.linked || !sink.zoom_end)
            return state.SkipWithError("a step was not seen");
        link_gap = seconds(*sink.linked - *sink.first_pass_end);
        first_pass_rate = n / seconds(*sink.first_pass_end - started);
        zoom_after_link = seconds(*sink.zoom_end - *sink.linked);
        encoders = std::max(encoders, sink.encoders);
    }
    state.counters["photos"] = n;
    state.counters["peak_rss_mib"] = peak;
    state.counters["first_pass_photos_per_s"] = first_pass_rate;
    state.counters["first_pass_end_to_link_s"] = link_gap;
    state.counters["link_to_zoom_end_s"] = zoom_after_link;
    state.counters["encoders"] = static_cast<double>(encoders);
    state.counters["processors"] = static_cast<double>(AlbumJobDeps{}.processors.value_or(0));
}

BENCHMARK(BM_DorskAlbumJob)
    ->Arg(500)
    ->Arg(360)
    ->ArgName("photos")
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// `vipsthumbnail` over the files, split between `workers` processes of one thread each, twice per
// file (view, then grid); the seconds it took.
std::optional<double> vips_seconds(const std::vector<std::string>& files, std::size_t workers,
                                   const fs::path& out) {
    fs::create_directories(out);
    const auto t0 = Clock::now();
    std::vector<pid_t> running;
    for (std::size_t w = 0; w < workers; ++w) {
        std::vector<std::string> mine;
        for (std::size_t i = w; i < files.size(); i += workers)
            mine.push_back(files[i]);
        if (mine.empty())
            continue;
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("VIPS_CONCURRENCY", "1", 1);
            for (const auto& [size, suffix] : {std::pair{"2048", "view"}, std::pair{"800x400", "grid"}}) {
                std::vector<std::string> args{"vipsthumbnail", "-s", size, "-o",
                                              (out / fmt::format("%s_{}.jpg", suffix)).string()};
                args.insert(args.end(), mine.begin(), mine.end());
                std::vector<char*> argv;
                for (auto& a : args)
                    argv.push_back(a.data());
                argv.push_back(nullptr);
                pid_t child = -1;
                if (posix_spawnp(&child, "vipsthumbnail", nullptr, nullptr, argv.data(), environ) != 0)
                    _exit(2);
                int status = 0;
                waitpid(child, &status, 0);
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                    _exit(3);
            }
            _exit(0);
        }
        if (pid < 0)
            return std::nullopt;
        running.push_back(pid);
    }
    bool ok = true;
    for (pid_t pid : running) {
        int status = 0;
        waitpid(pid, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    if (!ok)
        return std::nullopt;
    return seconds(Clock::now() - t0);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Rounds of the job and of vipsthumbnail taken in turn (KESTA_BENCH_ROUNDS, 3 by default), so
// that both meet the same load of a shared machine; medians of each.
void BM_DorskFirstPassVsVips(benchmark::State& state) {
    kesta::cap_allocator_arenas(); // as zelvik-kesta's main does
    const int n = photos_from_env().value_or(60);
    const char* r = std::getenv("KESTA_BENCH_ROUNDS");
    const int rounds = r ? std::max(1, std::atoi(r)) : 3;
    Shoot shoot(n);
    if (!shoot.error.empty())
        return state.SkipWithError(shoot.error.c_str());
    const std::size_t workers = encoder_threads(online_processors());
    std::vector<double> job, vips, job_cores, vips_cores, job_faults;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            TimingSink sink;
            Clock::time_point started;
            double cpu0 = 0;
            const long faults0 = minor_faults();
            if (!shoot.run(sink, started, &cpu0))
                return state.SkipWithError(shoot.error.c_str());
            {
                std::lock_guard lock(sink.mu);
                if (!sink.first_pass_end)
                    return state.SkipWithError("the first pass's end was not seen");
                job.push_back(seconds(*sink.first_pass_end - started));
                job_cores.push_back((sink.first_pass_cpu - cpu0) / job.back());
                job_faults.push_back(static_cast<double>(sink.first_pass_faults - faults0) / n);
            }
            const double children0 = bench::cpu_seconds(RUSAGE_CHILDREN);
            auto v = vips_seconds(shoot.files, workers, shoot.dir / "vips");
            if (!v)
                return state.SkipWithError("vipsthumbnail failed (libvips-tools)");
            vips.push_back(*v);
            vips_cores.push_back((bench::cpu_seconds(RUSAGE_CHILDREN) - children0) / *v);
        }
    }
    // Cores kept busy on average: how much of the machine each side used.
    state.counters["job_cores"] = median(job_cores);
    // Pages the job faulted in per photo during its first pass: memory given back and taken again.
    state.counters["job_faults_per_photo"] = median(job_faults);
    state.counters["vips_cores"] = median(vips_cores);
    state.counters["photos"] = n;
    state.counters["workers"] = static_cast<double>(workers);
    state.counters["rounds"] = rounds;
    state.counters["job_first_pass_photos_per_s"] = n / median(job);
    state.counters["vips_photos_per_s"] = n / median(vips);
    state.counters["ratio"] = median(vips) / median(job);
}

BENCHMARK(BM_DorskFirstPassVsVips)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace
