// The engine choice of a culling run: the pack must be ready; a helper file beside the program is
// started and never falls back; without it the models load in this process.
#include "cull/codes.hpp"
#include "cull/engine.hpp"

#include "cull_support.hpp"

#include "kesta/base/log.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/base/testing/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace kesta;
using kesta::app::testing::ReadyPack;

class EngineWarnings {
public:
    EngineWarnings() {
        log::set_sink([this](log::Level level, std::string_view target, std::string_view message) {
            if (level == log::Level::Warn && target == app::kCullLog)
                lines.emplace_back(message);
        });
    }
    ~EngineWarnings() { log::set_sink({}); }
    std::vector<std::string> lines;
};

TEST(LoadEngine, APackThatIsNotReadyStartsNothing) {
    TempDir empty("kesta-engine-empty");
    TempDir exe("kesta-engine-exe");
    fs::create_symlink(KESTA_CULL_HELPER_TESTPACK, exe / app::kCullHelperProgram);
    auto engine = app::load_engine(empty.path(), 4, exe.path());
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error(), "cull-pack-missing");
}

TEST(LoadEngine, AHelperFileBesideTheProgramIsUsedWithoutFallback) {
    ReadyPack ready;
    {
        // Present but not a program: its start fails, and the in-process models are not tried.
        TempDir exe("kesta-engine-exe");
        std::ofstream(exe / app::kCullHelperProgram) << "not a program";
        auto engine = app::load_engine(ready.pack.path(), 4, exe.path());
        ASSERT_FALSE(engine);
        EXPECT_TRUE(engine.error().starts_with("cull-helper-failed: cannot start " +
                                               (exe / app::kCullHelperProgram).string() + ": "))
            << engine.error();
        EngineWarnings warnings;
        EXPECT_EQ(app::run_failure(engine.error()),
                  app::Failure(app::cull_codes::helper_failed, "cull-helper-failed"));
        ASSERT_EQ(warnings.lines.size(), 1u);
        EXPECT_EQ(warnings.lines[0], "cull: " + engine.error());
    }
    std::string helper_models;
    {
        // A link to the program counts: links are followed.
        TempDir exe("kesta-engine-exe");
        fs::create_symlink(KESTA_CULL_HELPER_TESTPACK, exe / app::kCullHelperProgram);
        auto engine = app::load_engine(ready.pack.path(), 2, exe.path());
        ASSERT_TRUE(engine) << engine.error();
        EXPECT_FALSE(engine->in_process());
        EXPECT_EQ(engine->kind_text(), "helper process");
        helper_models = engine->models_id();
        EXPECT_FALSE(helper_models.empty());
    }
    {
        // No helper beside the program (a folder of that name is not one): the models load here.
        TempDir exe("kesta-engine-exe");
        fs::create_directory(exe / app::kCullHelperProgram);
        auto engine = app::load_engine(ready.pack.path(), 2, exe.path());
        ASSERT_TRUE(engine) << engine.error();
        EXPECT_TRUE(engine->in_process());
        EXPECT_EQ(engine->kind_text(), "in process");
        EXPECT_EQ(engine->models_id(), helper_models);
    }
}

// A run's failure is answered by the code its text begins with, the code's word as the text.
TEST(LoadEngine, RunFailuresLogOnlyWhatTheCodeLeavesOut) {
    using app::RefusalCode;
    const struct {
        std::string message;
        std::string text;
        app::Code code;
        bool logged;
    } cases[] = {
        {"cull-pack-missing", "cull-pack-missing", cull_codes::pack_missing, false},
        {"cancelled", "cancelled", RefusalCode::cancelled, false},
        {"cull-pack-damaged: downloaded file is damaged: x.onnx", "cull-pack-damaged",
         cull_codes::pack_damaged, true},
        {"cull-unsupported: no AI culling runtime for this computer (x)", "cull-unsupported",
         cull_codes::unsupported, true},
        {"cull-helper-failed: stopped unexpectedly", "cull-helper-failed", cull_codes::helper_failed, true},
        {"task: the pool stopped", "cull-failed", cull_codes::failed, true},
        // A word of the family that is no code of a run is no code either.
        {"cull-busy: x", "cull-failed", cull_codes::failed, true},
    };
    for (const auto& c : cases) {
        EngineWarnings warnings;
        EXPECT_EQ(app::run_failure(c.message), app::Failure(c.code, c.text)) << c.message;
        EXPECT_EQ(warnings.lines,
                  c.logged ? std::vector<std::string>{"cull: " + c.message} : std::vector<std::string>{})
            << c.message;
    }
}

} // namespace
