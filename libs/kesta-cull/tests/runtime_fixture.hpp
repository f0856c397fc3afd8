#pragma once
// What the runtime, session and verification tests share: the built test pack, log capture, an
// environment variable set for one scope, and checks run in a fresh child process.
#include "kesta/base/log.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/base/testing/log_capture.hpp"
#include "kesta/base/testing/paths.hpp"
#include "kesta/cull/pack.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kesta::cull::testing {

namespace fs = std::filesystem;

// The test pack's unpacked files: the tiny models and the npm package's runtime library.
inline fs::path pack_files() {
    return fs::path(KESTA_CULL_TEST_PACK) / "files";
}

inline std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_bytes(const fs::path& p, std::string_view data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

using LogLines = log::testing::LogCapture;

// Sets (or, with none, unsets) a variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// "ok", or the display text of a failed Result.
std::string error_of(const auto& result) {
    return result ? std::string("ok") : result.error().display();
}

// Folders named like the private copy's folder under `parent`.
inline std::vector<std::string> private_folders(const fs::path& parent) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(parent, ec))
        if (e.path().filename().string().starts_with("zelvik-cull-"))
            out.push_back(e.path().filename().string());
    return out;
}

// Loads the test pack's runtime into this process (once; later calls answer the first outcome).
inline void load_test_runtime() {
    static TempDir parent("kesta-ort");
    ScopedEnv run("XDG_RUNTIME_DIR", parent.path().string());
    auto loaded = pack::load_runtime_copy(pack_files());
    ASSERT_TRUE(loaded) << loaded.error().display();
}

// Collects the mismatches of a check run in a child process; the child's exit code says whether
// there were any, and its standard error names them.
class ChildChecks {
public:
    template <class A, class B>
    void eq(const A& actual, const B& expected, std::string_view what) {
        if (!(actual == expected))
            failures_ += fmt::format("{}: got <{}>, want <{}>\n", what, actual, expected);
    }
    void truth(bool ok, std::string_view what) {
        if (!ok)
            failures_ += fmt::format("{}\n", what);
    }
    [[noreturn]] void finish() {
        std::fputs(failures_.c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(failures_.empty() ? 0 : 1);
    }

private:
    std::string failures_;
};

// Runs `body` (which ends with checks.finish()) in a freshly started copy of the test program, so
// the process-wide runtime state is undecided there however the program runs.
inline void in_fresh_process(const std::function<void()>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

} // namespace kesta::cull::testing
