#pragma once
// Real mounts for the ingest fault tests, made in a mount namespace of this process's own so that
// nothing a test mounts (or leaves mounted when it dies) is seen outside it: a tmpfs of a given
// size, a read-only bind of a folder onto itself, and a card folder behind a FUSE passthrough
// (tests/fixtures/card_fuse.cpp) whose daemon can be killed or whose mount lazily detached
// mid-copy. Each answers why it cannot be had on this machine, for the test to skip with.
#include "kesta/base/testing/paths.hpp"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kesta::ingest::testing {

// This process's main thread (where the tests run) in a mount namespace of its own, mounts not
// propagated back. Once per process; the reason when the system refuses.
inline std::optional<std::string> private_mounts() {
    static const std::optional<std::string> why = []() -> std::optional<std::string> {
        if (::unshare(CLONE_NEWNS) != 0)
            return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("making / private: ") + std::strerror(errno);
        return std::nullopt;
    }();
    return why;
}

// A mount made by a test, lazily detached when the object goes.
class ScopedMount {
public:
    ScopedMount() = default;
    explicit ScopedMount(std::filesystem::path at) : at_(std::move(at)) {}
    ScopedMount(ScopedMount&& o) noexcept : at_(std::exchange(o.at_, {})) {}
    ScopedMount& operator=(ScopedMount&& o) noexcept {
        std::swap(at_, o.at_);
        return *this;
    }
    ~ScopedMount() {
        if (!at_.empty())
            ::umount2(at_.c_str(), MNT_DETACH);
    }

private:
    std::filesystem::path at_;
};

// A tmpfs of `bytes` over the existing folder `at`; the reason when it cannot be mounted.
inline std::optional<std::string> mount_tmpfs(const std::filesystem::path& at, std::uint64_t bytes,
                                              ScopedMount& out) {
    if (auto why = private_mounts())
        return why;
    const std::string size = "size=" + std::to_string(bytes);
    if (::mount("kesta-test", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) != 0)
        return std::string("mounting a tmpfs: ") + std::strerror(errno);
    out = ScopedMount(at);
    return std::nullopt;
}

// The folder `at` bound read-only onto itself: as root, permission bits would not stop a write.
inline std::optional<std::string> bind_read_only(const std::filesystem::path& at, ScopedMount& out) {
    if (auto why = private_mounts())
        return why;
    if (::mount(at.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return std::string("binding a folder: ") + std::strerror(errno);
    out = ScopedMount(at);
    if (::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        return std::string("remounting read-only: ") + std::strerror(errno);
    return std::nullopt;
}

// `source` served read-only at `mount_point` by the FUSE passthrough, started here.
class FuseCard {
public:
    FuseCard(std::filesystem::path source, std::filesystem::path mount_point)
        : source_(std::move(source)), at_(std::move(mount_point)) {}
    ~FuseCard() {
        ::umount2(at_.c_str(), MNT_DETACH);
        kill_daemon();
    }
    FuseCard(const FuseCard&) = delete;
    FuseCard& operator=(const FuseCard&) = delete;

    // Mounts the card; the reason when this machine cannot.
    std::optional<std::string> start() {
#ifndef KESTA_HAVE_CARD_FUSE
        return std::string("built without libfuse3 (scripts/install-deps installs libfuse3-dev)");
#else
        if (auto why = private_mounts())
            return why;
        const int probe = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (probe < 0)
            return std::string("/dev/fuse: ") + std::strerror(errno);
        ::close(probe);
        struct stat before{};
        if (::stat(at_.c_str(), &before) != 0)
            return std::string("no mount point ") + at_.string();
        std::string prog = KESTA_CARD_FUSE, src = source_.string(), dst = at_.string();
        char* argv[] = {prog.data(), src.data(), dst.data(), nullptr};
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv, environ) != 0)
            return std::string("cannot start ") + prog;
        for (int i = 0; i < 1000; ++i) {
            struct stat now{};
            if (::stat(at_.c_str(), &now) == 0 && now.st_dev != before.st_dev)
                return std::nullopt;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return std::string("the FUSE daemon could not mount (exit status ") +
                       std::to_string(WEXITSTATUS(status)) + ")";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::string("the FUSE mount did not appear within 10 s");
#endif
    }

    // The reader unplugged: the daemon dies and the mount answers ENOTCONN from now on.
    void kill_daemon() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // The desktop unmounting it under the copy: open files keep reading, the folder is empty.
    void lazy_unmount() { ::umount2(at_.c_str(), MNT_DETACH); }

private:
    std::filesystem::path source_;
    std::filesystem::path at_;
    pid_t pid_ = -1;
};

} // namespace kesta::ingest::testing
