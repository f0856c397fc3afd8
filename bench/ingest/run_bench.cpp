// Whole runs.
//
//   BM_IngestRun           a generated card of 400 files of 5 MiB to two temporary destinations
//                          with read-back verification, once written side by side and once with the
//                          second copy made later from the first. Figures: MB/s, Progress events
//                          per second of run, and when CardDone came.
//   BM_IngestTwoCardsVsCp  two cards of two bodies copied at once, as a studio does after a show:
//                          1.8 GB (raw files of 24 MB with their 6 MB JPEGs) and 0.7 GB (JPEGs of
//                          7 MB), beside what a careful person does by hand. Arg 0: both
//                          destinations written at once and read back, against `cp -r` of each
//                          card to both folders, `sync`, the page cache dropped and `xxhsum` of
//                          every copy, read from the disk as the program reads its copies back;
//                          arg 1: the same with the second destination filled afterwards from the
//                          first; arg 2: one destination without read-back, against `cp -r` of each
//                          card and `sync`.
//                          Every timing starts with the page cache dropped (drop_caches as root,
//                          else every card file's pages advised away). Arg exfat 1: each card is
//                          an exFAT image on a loop device mounted through FUSE, a slow reader of
//                          its own as a card in a reader is, and the by-hand copy reads the same
//                          mounts; where FUSE, loop devices or the exFAT tools are missing the
//                          plain folders stand in and the label says so. KESTA_BENCH_CARD_SCALE
//                          shrinks the cards (0.1 is a tenth) where the disk cannot hold them.
//                          Each side's reads and writes on the disk under the work folder are
//                          counted too (both read their copies back from the disk), with the
//                          cache flushes it asked of that disk and their time, and each side's
//                          processor time (the engine's threads; by hand `cp`, `sync` and
//                          `xxhsum`).
//   BM_IngestLongTemplate  the time a run takes to its first copied file when its file template
//                          names a 3,000-character show 2,000 times, on a card of 200 files: the
//                          names stop at their cut as they are rendered, so the plan costs what a
//                          short template does.
#include <benchmark/benchmark.h>

#include <kesta/base/allocator.hpp>
#include <kesta/base/processors.hpp>
#include <kesta/base/temp_dir.hpp>
#include <kesta/ingest/run.hpp>

#include "../support/cpu_time.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/loop.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace kesta::ingest;
using Clock = std::chrono::steady_clock;

// The engine runs in zelvik-kesta's process, whose allocator is set before its first thread.
[[maybe_unused]] const bool allocator_set = (kesta::cap_allocator_arenas(), true);

void BM_IngestRun(benchmark::State& st) {
    const bool later = st.range(0) != 0;
    kesta::TempDir tmp("run-bench");
    const fs::path root = tmp / "card";
    std::mt19937_64 rng(7);
    std::vector<std::uint64_t> block(5 * 1024 * 1024 / 8);
    for (int i = 0; i < 400; ++i) {
        for (auto& w : block)
            w = rng();
        const fs::path p = root / "DCIM" / "100TEST" / ("IMG_" + std::to_string(1000 + i) + ".JPG");
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(block.data()),
                   static_cast<std::streamsize>(block.size() * 8));
    }
    const card::CardInfo card = card::scan_card(root).value();
    int round = 0;
    for (auto _ : st) {
        const fs::path d1 = tmp / ("d1-" + std::to_string(round)), d2 = tmp / ("d2-" + std::to_string(round));
        ++round;
        fs::create_directories(d1);
        fs::create_directories(d2);
        engine::RunOptions options;
        options.dests = {d1.string(), d2.string()};
        options.folder_template = "{card}";
        options.file_template = "{original}";
        options.verify = true;
        options.backup_later = later;
        store::Store store(tmp / ("store-" + std::to_string(round)));
        std::atomic<bool> cancel{false};
        std::atomic<std::uint64_t> progress{0};
        std::atomic<std::int64_t> card_done_ns{0};
        const auto t0 = Clock::now();
        const engine::EventSink sink = [&](const engine::RunEvent& e) {
            if (std::holds_alternative<engine::Progress>(e))
                progress.fetch_add(1);
            else if (std::holds_alternative<engine::CardDone>(e))
                card_done_ns.store((Clock::now() - t0).count());
        };
        const auto summary = engine::run(card, options, store, cancel, sink);
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        st.counters["MB/s"] = static_cast<double>(card.bytes) / secs / 1e6;
        st.counters["progress/s"] = static_cast<double>(progress.load()) / secs;
        st.counters["card_done_before_end_s"] =
            card_done_ns.load() ? secs - static_cast<double>(card_done_ns.load()) / 1e9 : 0;
        st.counters["errors"] = static_cast<double>(summary.errors.size());
        fs::remove_all(d1);
        fs::remove_all(d2);
    }
}
BENCHMARK(BM_IngestRun)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Runs a tool; false when it did not end well. Its standard output goes to `out` when given, else
// it is dropped with its errors.
bool run_tool(std::vector<std::string> args, std::string* out = nullptr) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipe_fds[2] = {-1, -1};
    if (out && ::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (out)
        posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 1);
    else
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (out) {
        ::close(pipe_fds[1]);
        char buf[512];
        for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;)
            out->append(buf, static_cast<std::size_t>(n));
        ::close(pipe_fds[0]);
        while (!out->empty() && (out->back() == '\n' || out->back() == ' '))
            out->pop_back();
    }
    int status = 0;
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A card of `raws` raw files of 24 MB, each with a 6 MB JPEG, and `jpegs` JPEGs of 7 MB, random
// bytes each (nothing compresses them), times KESTA_BENCH_CARD_SCALE.
void write_card(const fs::path& root, int raws, int jpegs, std::uint64_t seed, double scale) {
    std::mt19937_64 rng(seed);
    std::vector<std::uint64_t> block(1 << 16);
    const auto put = [&](const fs::path& p, std::uint64_t size) {
        fs::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary);
        for (std::uint64_t done = 0; done < size;) {
            for (auto& w : block)
                w = rng();
            const auto n = std::min<std::uint64_t>(size - done, block.size() * 8);
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
            done += n;
        }
    };
    const auto mb = [&](double m) { return static_cast<std::uint64_t>(m * 1e6 * scale); };
    const fs::path dcim = root / "DCIM" / "100EOS5D";
    for (int i = 0; i < raws; ++i) {
        put(dcim / ("IMG_" + std::to_string(1000 + i) + ".CR3"), mb(24));
        put(dcim / ("IMG_" + std::to_string(1000 + i) + ".JPG"), mb(6));
    }
    for (int i = 0; i < jpegs; ++i)
        put(dcim / ("IMG_" + std::to_string(5000 + i) + ".JPG"), mb(7));
}

// True when the whole page cache could be dropped (root); else the files under `dirs` are
// advised out of it one by one, after a sync.
bool drop_cache(const std::vector<fs::path>& dirs) {
    ::sync();
    if (std::FILE* f = std::fopen("/proc/sys/vm/drop_caches", "w")) {
        const bool ok = std::fputs("3\n", f) >= 0;
        if (std::fclose(f) == 0 && ok)
            return true;
    }
    for (const auto& dir : dirs) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            if (!it->is_regular_file())
                continue;
            const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
                ::close(fd);
            }
        }
    }
    return false;
}

// Bytes read and written so far by the block device holding `dir` (a partition's own counters
// when it is one), or nothing where the kernel does not tell: what each side of the comparison
// moved through the one device that the cards' images and both destinations share.
// Also the cache flushes asked of the device and the time they took, where the kernel counts
// them: each flush of a copy is one, `sync` a few, and on a disk whose flushes are slow they
// are where either side's time goes.
struct DiskBytes {
    struct Flushes {
        double count = 0, seconds = 0;
    };
    double read = 0, written = 0;
    std::optional<Flushes> flushes;
};
std::optional<DiskBytes> disk_bytes(const fs::path& dir) {
    struct stat sb{};
    if (::stat(dir.c_str(), &sb) != 0)
        return std::nullopt;
    const std::string dev =
        "/sys/dev/block/" + std::to_string(major(sb.st_dev)) + ":" + std::to_string(minor(sb.st_dev));
    std::ifstream in(dev + "/stat");
    double f[17] = {};
    int got = 0;
    while (got < 17 && in >> f[got])
        ++got;
    if (got < 7)
        return std::nullopt;
    // Fields 3 and 7 count 512-byte sectors whatever the device's own sector size.
    DiskBytes out{f[2] * 512, f[6] * 512, std::nullopt};
    if (got == 17)
        out.flushes = DiskBytes::Flushes{f[15], f[16] / 1e3};
    return out;
}

std::vector<std::string> files_under(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            out.push_back(e.path().string());
    return out;
}

// The mounts, loop devices and images the bench holds, undone with plain system calls so that a
// signal or a terminate can undo them too: an interrupted benchmark leaves no card mounted.
struct Held {
    char mount[4096] = {};
    char loop[64] = {};
    char image[4096] = {};
};
Held g_held[4];

void release(Held& h) {
    if (h.mount[0] && ::umount2(h.mount, 0) != 0)
        (void)::umount2(h.mount, MNT_DETACH); // a copy tool still in it: gone once it lets go
    h.mount[0] = 0;
    if (h.loop[0]) {
        if (const int fd = ::open(h.loop, O_RDONLY | O_CLOEXEC); fd >= 0) {
            (void)::ioctl(fd, LOOP_CLR_FD, 0);
            ::close(fd);
        }
    }
    h.loop[0] = 0;
    if (h.image[0])
        (void)::unlink(h.image);
    h.image[0] = 0;
}

void release_all_and_reraise(int sig) {
    for (auto& h : g_held)
        release(h);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void guard_held() {
    static const bool once = [] {
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGABRT})
            ::signal(sig, release_all_and_reraise);
        return true;
    }();
    (void)once;
}

// A card as a reader shows it: an exFAT image file on a loop device, mounted through FUSE at
// `mount`. Whatever was set up is undone on destruction, a failed setup included; `why_not` says
// what was missing when it could not be made.
class ExfatCard {
public:
    ExfatCard(const fs::path& image, const fs::path& mount, std::uint64_t bytes, const char* label) {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            why_not = "no /dev/fuse";
            return;
        }
        for (auto& h : g_held)
            if (!h.mount[0] && !h.loop[0] && !h.image[0]) {
                held_ = &h;
                break;
            }
        if (!held_ || mount.native().size() >= sizeof held_->mount ||
            image.native().size() >= sizeof held_->image) {
            why_not = "too many cards";
            return;
        }
        guard_held();
        fs::create_directories(image.parent_path());
        fs::create_directories(mount);
        // Sparse: room for the files and the file system's own tables.
        std::snprintf(held_->image, sizeof held_->image, "%s", image.c_str());
        std::ofstream(image, std::ios::binary).close();
        if (::truncate(image.c_str(), static_cast<off_t>(bytes + bytes / 16 + (64u << 20))) != 0) {
            why_not = "the image file could not be sized";
            return;
        }
        if (!run_tool({"mkfs.exfat", "-L", label, image.string()})) {
            why_not = "mkfs.exfat missing or failed";
            return;
        }
        std::string dev;
        if (!run_tool({"losetup", "--find", "--show", image.string()}, &dev) || dev.empty() ||
            dev.size() >= sizeof held_->loop) {
            why_not = "no loop device";
            return;
        }
        std::snprintf(held_->loop, sizeof held_->loop, "%s", dev.c_str());
        if (!run_tool({"mount.exfat-fuse", dev, mount.string()})) {
            why_not = "mount.exfat-fuse missing or failed";
            return;
        }
        std::snprintf(held_->mount, sizeof held_->mount, "%s", mount.c_str());
    }
    ~ExfatCard() {
        if (held_)
            release(*held_);
    }
    ExfatCard(const ExfatCard&) = delete;
    ExfatCard& operator=(const ExfatCard&) = delete;

    bool mounted() const { return held_ && held_->mount[0]; }
    std::string why_not;

private:
    Held* held_ = nullptr;
};

struct TwoCards {
    kesta::TempDir dir{"two-cards-bench"}; // first: removed after the cards are unmounted
    std::vector<std::unique_ptr<ExfatCard>> mounts;
    double scale = 1.0;
    std::vector<card::CardInfo> cards;
    std::vector<fs::path> tops; // what the page cache is dropped for
    std::uint64_t bytes = 0;
    std::string kind = "plain folders";

    explicit TwoCards(bool exfat) {
        if (const char* s = std::getenv("KESTA_BENCH_CARD_SCALE"))
            scale = std::max(0.001, std::atof(s));
        struct Plan {
            const char* label;
            int raws, jpegs;
            std::uint64_t seed;
        };
        const Plan plans[] = {{"EOS_A", 60, 0, 11}, {"EOS_B", 0, 100, 12}}; // 1.8 GB, 0.7 GB
        for (const auto& p : plans)
            tops.push_back(dir / p.label);
        for (std::size_t k = 0; exfat && k < tops.size(); ++k) {
            const auto want =
                static_cast<std::uint64_t>((plans[k].raws * 30e6 + plans[k].jpegs * 7e6) * scale);
            mounts.push_back(std::make_unique<ExfatCard>(tops[k] / "card.img", tops[k] / plans[k].label, want,
                                                         plans[k].label));
            if (!mounts.back()->mounted()) {
                kind = "plain folders (exFAT cards unavailable: " + mounts.back()->why_not + ")";
                mounts.clear(); // both cards plain, so the two stay alike
            }
            exfat = !mounts.empty();
        }
        if (exfat)
            kind = "exFAT images on loop devices through FUSE";
        for (std::size_t k = 0; k < tops.size(); ++k)
            write_card(tops[k] / plans[k].label, plans[k].raws, plans[k].jpegs, plans[k].seed, scale);
        ::sync();
        for (std::size_t k = 0; k < tops.size(); ++k) {
            cards.push_back(card::scan_card(tops[k] / plans[k].label).value());
            bytes += cards.back().bytes;
        }
    }
};

void BM_IngestTwoCardsVsCp(benchmark::State& st) {
    const int mode = static_cast<int>(st.range(0));
    const bool two = mode != 2, verify = mode != 2, later = mode == 1;
    // Each kind made once, when first wanted: 2.5 GB of cards.
    static std::unique_ptr<TwoCards> kinds[2];
    auto& made = kinds[st.range(1) != 0 ? 1 : 0];
    if (!made)
        made = std::make_unique<TwoCards>(st.range(1) != 0);
    const TwoCards& c = *made;
    st.SetLabel(c.kind);
    int round = 0;
    for (auto _ : st) {
        const fs::path work = c.dir / ("round" + std::to_string(round++));
        const fs::path d1 = work / "d1", d2 = work / "d2";
        fs::create_directories(d1);
        fs::create_directories(d2);

        // By hand: each card to each folder, everything flushed, every copy hashed.
        bool dropped = drop_cache(c.tops);
        const auto hand_disk0 = disk_bytes(c.dir.path());
        const double hand_cpu0 = bench::cpu_seconds(RUSAGE_CHILDREN);
        auto t0 = Clock::now();
        bool ok = true;
        for (const auto& card : c.cards)
            for (const auto& d : two ? std::vector<fs::path>{d1, d2} : std::vector<fs::path>{d1})
                ok = run_tool({"cp", "-r", card.root, d.string()}) && ok;
        ok = run_tool({"sync"}) && ok;
        if (verify) {
            // Read back from the disk, as the program reads its copies: not from the page cache the
            // copy just filled.
            dropped = drop_cache({d1, d2}) && dropped;
            std::vector<std::string> hash = {"xxhsum", "-H3"};
            for (const auto& d : {d1, d2})
                for (auto& f : files_under(d))
                    hash.push_back(std::move(f));
            ok = run_tool(std::move(hash)) && ok;
        }
        const double by_hand = seconds_since(t0);
        const double hand_cpu = bench::cpu_seconds(RUSAGE_CHILDREN) - hand_cpu0;
        const auto hand_disk1 = disk_bytes(c.dir.path());
        fs::remove_all(d1);
        fs::remove_all(d2);
        fs::create_directories(d1);
        fs::create_directories(d2);

        // The engine: both cards at once, as the application runs them, sharing their claims.
        engine::RunOptions options;
        options.dests =
            two ? std::vector<std::string>{d1.string(), d2.string()} : std::vector<std::string>{d1.string()};
        options.folder_template = "{card}";
        options.file_template = "{original}";
        options.show = "Show";
        options.verify = verify;
        options.backup_later = later;
        engine::ClaimRegistry claims;
        engine::RunEnv env = engine::RunEnv::system();
        env.claims = &claims;
        dropped = drop_cache(c.tops) && dropped;
        std::vector<engine::RunSummary> summaries(c.cards.size());
        // When the last file of either card was copied: what follows is the read-back's tail.
        std::atomic<std::int64_t> last_copied_ns{0};
        const engine::EventSink sink = [&](const engine::RunEvent& e) {
            if (std::holds_alternative<engine::FileDone>(e))
                last_copied_ns.store((Clock::now() - t0).count());
        };
        const auto engine_disk0 = disk_bytes(c.dir.path());
        const double engine_cpu0 = bench::cpu_seconds(RUSAGE_SELF);
        t0 = Clock::now();
        {
            std::vector<std::jthread> runs;
            for (std::size_t k = 0; k < c.cards.size(); ++k)
                runs.emplace_back([&, k] {
                    store::Store store(work / ("store" + std::to_string(k)));
                    std::atomic<bool> cancel{false};
                    summaries[k] = engine::run(c.cards[k], options, store, cancel, sink, env);
                });
        }
        const double ours = seconds_since(t0);
        const double engine_cpu = bench::cpu_seconds(RUSAGE_SELF) - engine_cpu0;
        const auto engine_disk1 = disk_bytes(c.dir.path());
        st.counters["read_back_tail_s"] = ours - static_cast<double>(last_copied_ns.load()) / 1e9;
        std::uint64_t errors = 0;
        for (const auto& s : summaries)
            errors += s.errors.size() + (s.fatal ? 1 : 0);
        fs::remove_all(work);

        st.counters["card_GB"] = static_cast<double>(c.bytes) / 1e9;
        st.counters["by_hand_s"] = by_hand;
        st.counters["engine_s"] = ours;
        st.counters["engine_per_by_hand"] = ours / by_hand;
        st.counters["engine_MB/s"] = static_cast<double>(c.bytes) / ours / 1e6;
        st.counters["errors"] = static_cast<double>(errors) + (ok ? 0 : 1000);
        st.counters["cache_dropped"] = dropped ? 1 : 0;
        st.counters["by_hand_cpu_s"] = hand_cpu;
        st.counters["engine_cpu_s"] = engine_cpu;
        if (hand_disk0 && hand_disk1 && engine_disk0 && engine_disk1) {
            st.counters["by_hand_disk_read_GB"] = (hand_disk1->read - hand_disk0->read) / 1e9;
            st.counters["by_hand_disk_written_GB"] = (hand_disk1->written - hand_disk0->written) / 1e9;
            st.counters["engine_disk_read_GB"] = (engine_disk1->read - engine_disk0->read) / 1e9;
            st.counters["engine_disk_written_GB"] = (engine_disk1->written - engine_disk0->written) / 1e9;
            if (hand_disk0->flushes && hand_disk1->flushes && engine_disk0->flushes &&
                engine_disk1->flushes) {
                st.counters["by_hand_disk_flushes"] = hand_disk1->flushes->count - hand_disk0->flushes->count;
                st.counters["by_hand_disk_flush_s"] =
                    hand_disk1->flushes->seconds - hand_disk0->flushes->seconds;
                st.counters["engine_disk_flushes"] =
                    engine_disk1->flushes->count - engine_disk0->flushes->count;
                st.counters["engine_disk_flush_s"] =
                    engine_disk1->flushes->seconds - engine_disk0->flushes->seconds;
            }
        }
        // The threads the runs used: copy workers per card (each with a hashing lane and a
        // writing lane per destination), of the processors the program sees.
        st.counters["copy_workers_per_card"] =
            static_cast<double>(engine::effective_workers(options, c.cards[0]));
        st.counters["processors"] = static_cast<double>(kesta::processor_count());
        st.counters["exfat_cards"] = c.mounts.empty() ? 0 : 1;
    }
}
void BM_IngestLongTemplate(benchmark::State& st) {
    kesta::TempDir tmp("long-template-bench");
    const fs::path root = tmp / "card";
    std::vector<char> bytes(64 * 1024, 'x');
    for (int i = 0; i < 200; ++i) {
        const fs::path p = root / "DCIM" / "100TEST" / ("IMG_" + std::to_string(1000 + i) + ".JPG");
        fs::create_directories(p.parent_path());
        bytes[0] = static_cast<char>(i);
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const card::CardInfo card = card::scan_card(root).value();
    std::string many;
    for (int i = 0; i < 2000; ++i)
        many += "{show}";
    int round = 0;
    for (auto _ : st) {
        const fs::path d1 = tmp / ("d1-" + std::to_string(round++));
        fs::create_directories(d1);
        engine::RunOptions options;
        options.dests = {d1.string()};
        options.folder_template = "{card}";
        options.file_template = "{original}_" + many;
        options.show = std::string(3000, 's');
        store::Store store(tmp / ("store-" + std::to_string(round)));
        std::atomic<bool> cancel{false};
        std::atomic<std::int64_t> first_ns{0};
        const auto t0 = Clock::now();
        const engine::EventSink sink = [&](const engine::RunEvent& e) {
            std::int64_t none = 0;
            if (std::holds_alternative<engine::FileDone>(e))
                first_ns.compare_exchange_strong(none, (Clock::now() - t0).count());
        };
        const auto summary = engine::run(card, options, store, cancel, sink);
        st.counters["first_file_s"] = static_cast<double>(first_ns.load()) / 1e9;
        st.counters["run_s"] = seconds_since(t0);
        st.counters["copied"] = static_cast<double>(summary.copied);
        fs::remove_all(d1);
    }
}
BENCHMARK(BM_IngestLongTemplate)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

BENCHMARK(BM_IngestTwoCardsVsCp)
    ->ArgNames({"mode", "exfat"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseRealTime();

} // namespace
