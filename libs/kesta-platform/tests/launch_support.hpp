#pragma once
// A desktop of our own for launch tests: under a temporary XDG_DATA_HOME, fake-viewer.desktop
// opens JPEG files (all of them in one run) and fake-browser.desktop http and https links; both
// run a script that writes its arguments, one a line, to a new file in `runs_dir`. mimeapps.list
// under a temporary XDG_CONFIG_HOME makes them the defaults. GLib reads the XDG folders once per
// process, so every fixture of a process shares one folder (a second one would leave GIO on the
// first's, and links would reach the real desktop's programs) and must come before any other GIO
// call.
#include "kesta/base/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kesta::platform::testing {

class FakeDesktop {
public:
    FakeDesktop() : runs_dir(dir / "runs") {
        namespace fs = std::filesystem;
        fs::remove_all(runs_dir); // what an earlier fixture of this process launched
        fs::create_directories(runs_dir);
        fs::create_directories(dir / "data" / "applications");
        fs::create_directories(dir / "config");
        const fs::path script = dir / "record-args";
        std::ofstream(script) << "#!/bin/sh\nout='" << runs_dir.string() << "'/run.$$\n"
                              << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\"\n"
                              << "mv \"$out.tmp\" \"$out\"\n";
        fs::permissions(script, fs::perms::owner_all);
        entry("fake-viewer.desktop", "Fake Viewer", script.string() + " %F", "image/jpeg;");
        entry("fake-browser.desktop", "Fake Browser", script.string() + " %u",
              "x-scheme-handler/http;x-scheme-handler/https;");
        std::ofstream(dir / "config" / "mimeapps.list")
            << "[Default Applications]\nimage/jpeg=fake-viewer.desktop\n"
            << "x-scheme-handler/http=fake-browser.desktop\nx-scheme-handler/https=fake-browser.desktop\n";
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    }
    ~FakeDesktop() {
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
    }

    // Waits until `n` runs have written their arguments (a guard against a hang, not a timing)
    // and answers them, in no particular order.
    std::vector<std::vector<std::string>> runs(std::size_t n) {
        namespace fs = std::filesystem;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::vector<std::vector<std::string>> out;
        for (;;) {
            out.clear();
            for (const auto& e : fs::directory_iterator(runs_dir)) {
                if (e.path().extension() == ".tmp")
                    continue;
                std::ifstream in(e.path());
                std::vector<std::string> args;
                for (std::string line; std::getline(in, line);)
                    args.push_back(line);
                out.push_back(std::move(args));
            }
            if (out.size() >= n || std::chrono::steady_clock::now() > deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(out.size(), n) << "launched programs that wrote their arguments";
        return out;
    }

    const TempDir& dir = shared_dir();
    std::filesystem::path runs_dir;

private:
    static const TempDir& shared_dir() {
        static const TempDir d{"kesta-launch"};
        return d;
    }
    void entry(const char* file, const char* name, const std::string& exec, const char* mime) {
        std::ofstream(dir / "data" / "applications" / file)
            << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << exec
            << "\nMimeType=" << mime << "\nNoDisplay=true\n";
    }
};

// The state letters of this process's children, one a line ("ps --ppid"): a "Z" is a zombie.
inline std::string child_states() {
    const std::string cmd = "ps --ppid " + std::to_string(::getpid()) + " -o stat=";
    FILE* ps = ::popen(cmd.c_str(), "r");
    EXPECT_NE(ps, nullptr);
    if (!ps)
        return {};
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, ps))
        out += buf;
    ::pclose(ps);
    return out;
}

inline bool has_zombie(const std::string& states) {
    std::istringstream in(states);
    for (std::string line; std::getline(in, line);)
        if (line.find('Z') != std::string::npos)
            return true;
    return false;
}

} // namespace kesta::platform::testing
