// The built programs, started the way the application starts them: the release program with its
// own manifest, and the test-pack program over copies of the tiny test pack.
#include "kesta/base/temp_dir.hpp"
#include "kesta/base/testing/paths.hpp"

#include "../../../libs/kesta-cull/tests/shot_files_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using kesta::TempDir;

struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

// The program with `input` on its standard input; the runtime's private copies go below `dir`.
Ran run_program(const std::string& program, const std::string& input, const TempDir& dir) {
    kesta::cull::testing::write_file(dir / "in.txt", input);
    // The variable stands in front of the command, so it holds for this one process and not for
    // the test's own environment. The shell empties out.txt and err.txt at each run, so one folder
    // can serve several runs in turn.
    const std::string cmd = "XDG_RUNTIME_DIR='" + dir.path().string() + "' '" + program + "' < '" +
                            (dir / "in.txt").string() + "' > '" + (dir / "out.txt").string() + "' 2> '" +
                            (dir / "err.txt").string() + "'";
    const int raw = std::system(cmd.c_str());
    Ran r;
    // system() gives a wait status, not the exit code itself. Without a normal exit the result
    // stays -1, which no test expects.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    auto read = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        // A file that cannot be opened reads as an empty string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    r.out = read(dir / "out.txt");
    r.err = read(dir / "err.txt");
    return r;
}

// The path goes into the JSON as it stands, so it must hold no character that would need escaping
// there.
std::string init(const fs::path& pack, int threads = 2) {
    return "{\"init\":{\"pack\":\"" + pack.string() + "\",\"threads\":" + std::to_string(threads) + "}}\n";
}

TEST(HelperProgram, ReleaseProgramRefusesWithoutInitAndWithoutAPack) {
    TempDir dir("kesta-helper");
    // A valid request, but not an init: the first line decides, and the program ends with status 2
    // before it loads anything.
    const Ran no_init = run_program(KESTA_CULL_HELPER, "{\"measure\":{\"id\":1,\"primary\":\"/x\"}}\n", dir);
    EXPECT_EQ(no_init.status, 2);
    EXPECT_EQ(no_init.out, "{\"error\":\"cull-helper-failed: expected init\"}\n");
    const Ran empty = run_program(KESTA_CULL_HELPER, "", dir);
    EXPECT_EQ(empty.status, 2);
    EXPECT_EQ(empty.out, "{\"error\":\"cull-helper-failed: expected init\"}\n");

    const Ran no_pack = run_program(KESTA_CULL_HELPER, init("/nonexistent"), dir);
    // The init line itself is accepted here, so the status is 1 for a failed load and not 2.
    EXPECT_EQ(no_pack.status, 1);
    // The release manifest describes no pack file yet: a build without models, as a computer without a pack.
    EXPECT_EQ(no_pack.out, "{\"error\":\"cull-unsupported: manifest entry face_detection_yunet_2023mar.onnx "
                           "incomplete (run scripts/cull-pack.py)\"}\n");
    EXPECT_EQ(no_pack.err, "");
}

TEST(HelperProgram, TestPackProgramLoadsMeasuresAndFails) {
    const fs::path files = fs::path(KESTA_CULL_TEST_PACK) / "files";
    TempDir dir("kesta-helper");

    TempDir empty("kesta-helper-pack");
    // An empty pack is reported by its runtime library and not by a model, because load_models
    // takes the runtime copy before it loads the model set.
    const Ran damaged = run_program(KESTA_CULL_HELPER_TESTPACK, init(empty.path()), dir);
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(damaged.out,
              "{\"error\":\"cull-pack-damaged: downloaded file is damaged: libonnxruntime.so.1\"}\n");

    TempDir partial("kesta-helper-pack");
    TempDir whole("kesta-helper-pack");
    for (const auto& e : fs::directory_iterator(files)) {
        fs::copy_file(e.path(), whole / e.path().filename());
        // partial lacks just this one model. Its runtime is in place, so the load gets as far as
        // the model set and fails there with the code for a missing file.
        if (e.path().filename() != "face_detection_yunet_2023mar.onnx")
            fs::copy_file(e.path(), partial / e.path().filename());
    }
    const Ran missing = run_program(KESTA_CULL_HELPER_TESTPACK, init(partial.path()), dir);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out,
              "{\"error\":\"cull-pack-missing: model file missing: face_detection_yunet_2023mar.onnx\"}\n");

    const std::string ready =
        "{\"ready\":{\"models\":\"yunet-2023mar+facemesh-v2-ear3+blendshapes-v2-eye1+clip-b32-"
        "int8-lb+charm-para-int8pc-t1\",\"protocol\":1}}\n";
    // With the init line alone, the input ends right after the load: the ready line is the whole
    // output and the status is still 0.
    const Ran idle = run_program(KESTA_CULL_HELPER_TESTPACK, init(whole.path()), dir);
    EXPECT_EQ(idle.status, 0);
    EXPECT_EQ(idle.out, ready);

    kesta::cull::testing::write_jpeg(dir / "a.jpg", 320, 240);
    kesta::cull::testing::write_jpeg(dir / "b.jpg", 200, 300);
    // Job 1 gives a size that is not the file's and job 2 gives none, and both are expected to
    // succeed. none.jpg is never written, so job 3 must fail on its own without ending the run.
    const std::string jobs = "{\"measure\":{\"id\":1,\"primary\":\"" + (dir / "a.jpg").string() +
                             "\",\"size\":5}}\n" + "{\"measure\":{\"id\":2,\"primary\":\"" +
                             (dir / "b.jpg").string() + "\"}}\n" + "{\"measure\":{\"id\":3,\"primary\":\"" +
                             (dir / "none.jpg").string() + "\"}}\n";
    const Ran measured = run_program(KESTA_CULL_HELPER_TESTPACK, init(whole.path()) + jobs, dir);
    EXPECT_EQ(measured.status, 0);
    ASSERT_TRUE(measured.out.starts_with(ready)) << measured.out;
    // Only the ready line has a fixed place. Two workers may finish in any order, so the results
    // after it are searched for and not compared by position.
    const std::string results = measured.out.substr(ready.size());
    for (const char* id : {"{\"result\":{\"id\":1,\"ok\":", "{\"result\":{\"id\":2,\"ok\":",
                           "{\"result\":{\"id\":3,\"err\":\"io: "})
        EXPECT_NE(results.find(id), std::string::npos) << id << " in " << results;
    // Three line feeds for three jobs: together with the searches above, exactly one reply each.
    EXPECT_EQ(std::count(results.begin(), results.end(), '\n'), 3);
    EXPECT_EQ(measured.err, "");
}

} // namespace
