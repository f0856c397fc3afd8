// Every holder of the folder-operations lock, run at once from three threads on one arena of two
// workers, as the application's background jobs share theirs. A job that finds the arena's slots
// taken is handed to whichever thread of the arena looks for work next, and a holder waiting for
// its own sidecar reads is such a thread: it must never start that job, whose first step takes the
// lock it holds already (the check aborts; without the check the thread would wait for itself).
#include "merge_support.hpp"
#include "scan_support.hpp"

#include "kesta/core/library/drop.hpp"
#include "kesta/core/library/merge.hpp"
#include "kesta/core/library/scan.hpp"
#include "kesta/core/library/xmp.hpp"
#include "kesta/core/transfer.hpp"
#include "kesta/core/xmp_sync.hpp"

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

namespace kesta::core::testing {
namespace {

constexpr int kStressRounds = 1000;
constexpr int kStressPictures = 24;

// One round of one holder on the library; what each answers is beside the point, only that none
// of them runs inside another.
void hold_once(ScanLibrary& t, int holder, int thread, int round, const std::filesystem::path& other) {
    Library& lib = *t;
    switch (holder) {
    case 0:
        (void)lib.xmp().sync_xmp_folder(t.folder);
        break;
    case 1:
        // The walk reads on the caller: a walk waits for the arena to start it, which two walks
        // holding both slots never would. The scan's locked part still fans out on the arena.
        (void)t.scan(walk_with(nullptr, [](std::function<void()> task) { task(); }));
        break;
    case 2: {
        // A few names over and over, so the folder the scans walk stays small.
        const auto path = t.at(fmt::format("in/import-{}-{}.jpg", thread, round % 8));
        write_file(path, 16);
        (void)lib.scan().import_file(path);
        break;
    }
    case 3: {
        const auto id = t.add_folder(fmt::format("/gone/{}-{}", thread, round));
        (void)lib.folders().remove_folder(id);
        break;
    }
    case 4: {
        const std::int64_t ids[] = {t.id_of("p0.jpg")};
        (void)lib.drop().transfer_items(t.at(fmt::format("copies/{}-{}", thread, round)), ids, {}, {});
        break;
    }
    default:
        (void)lib.merge().merge_library(other.string(), {});
        break;
    }
}

void run_holders() {
    ScanLibrary t;
    ASSERT_TRUE(t->xmp().set_xmp_settings(XmpSettings{true, false}).has_value());
    for (int i = 0; i < kStressPictures; ++i) {
        t.put(fmt::format("p{}.jpg", i), 64);
        std::ofstream(t.at(fmt::format("p{}.xmp", i)))
            << "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
               "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
               "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\""
            << i % 5 << "\"/></rdf:RDF></x:xmpmeta>";
    }
    ASSERT_TRUE(t.scan().has_value());
    kesta::TempDir other_dir;
    const auto other = other_library(other_dir, "");

    tbb::task_arena arena(2);
    // One thread runs the holders that fan out, so the arena's worker joins their reads; the others
    // bring every holder, and find the arena full whenever the worker is in it.
    std::atomic<int> rounds{0};
    const auto worker = [&](int thread) {
        for (int round = rounds.fetch_add(1); round < kStressRounds; round = rounds.fetch_add(1)) {
            // A transfer leaves a new copy in the folder and a merge copies the library for its
            // backup: one in fifty rounds each is enough to have them meet the others.
            const int holder = thread == 0        ? (round % 10 == 5 ? 1 : 0)
                               : round % 50 == 24 ? 4
                               : round % 50 == 49 ? 5
                                                  : round % 4;
            arena.execute([&] { hold_once(t, holder, thread, round, other); });
        }
    };
    {
        std::jthread fanning(worker, 0);
        std::jthread every(worker, 1);
        std::jthread every_too(worker, 2);
    }
    std::fflush(nullptr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
}

// The same meeting, made to happen: the folder sync holds the lock while its own data-parallel work
// waits on the arena's worker, and another job finds the arena full meanwhile. The holder must
// leave that job alone; it runs once the worker is free (here: after a short bound).
void holder_meets_a_job() {
    ScanLibrary t;
    const std::int64_t other = t.add_folder("/other");
    tbb::task_arena arena(2);
    std::atomic<bool> armed{false}, worker_in{false}, job_called{false}, job_ran{false};
    std::thread::id holder;
    // Under the lock, inside the sync: the holder's own work, one half of it on the worker.
    t.volumes.on_probe = [&](const std::string&) {
        if (!armed.exchange(false))
            return;
        tbb::parallel_for(
            0, 2,
            [&](int) {
                if (std::this_thread::get_id() == holder) {
                    while (!worker_in.load())
                        std::this_thread::yield();
                    return;
                }
                worker_in.store(true);
                while (!job_called.load())
                    std::this_thread::yield();
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
                while (!job_ran.load() && std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
            },
            tbb::simple_partitioner{});
    };
    std::jthread sync([&] {
        arena.execute([&] {
            holder = std::this_thread::get_id();
            armed.store(true);
            (void)t->xmp().sync_xmp_folder(t.folder);
        });
    });
    while (!worker_in.load())
        std::this_thread::yield();
    std::jthread job([&] {
        job_called.store(true);
        arena.execute([&] {
            job_ran.store(true);
            (void)t->folders().remove_folder(other);
        });
    });
    job.join();
    sync.join();
    std::fflush(nullptr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(FolderOpsStress, AHolderWaitingForItsOwnWorkRunsNoOtherJob) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(holder_meets_a_job(), ::testing::ExitedWithCode(0), "");
}

TEST(FolderOpsStress, HoldersSharingAnArenaNeverRunEachOther) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_holders(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kesta::core::testing
