/*
 * Lets a test drive file code through chosen failures and then look at the calls it made. open
 * ties a descriptor to its path; read, write and fsync use that tie to find a fault set for the
 * path, and either fail with its errno or go on to the real call. Files therefore have to be
 * opened through the same object for their faults to apply. One mutex guards the log and the maps,
 * but it is let go around the hooks and around the real open, read, write and close, so several
 * threads can work at once. The free functions at the end make test data and start real threads.
 */
#pragma once
// A file layer that fails on request and records what was asked of it, over the real calls.
#include "file_ops.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::ingest::testing {

struct FakeFileOps : detail::FileOps {
    // Advice, offset and len are filled in by fadvise alone. For open the result is the
    // descriptor, for read and write the byte count or -1; fsync, fadvise and close are logged
    // before the real call, so theirs stays 0.
    struct Call {
        std::string op; // "open", "read", "fadvise" ...
        std::string path;
        int advice = 0;
        off_t offset = 0;
        off_t len = 0;
        ssize_t result = 0;
    };
    struct ReadFault {
        std::uint64_t after = 0; // bytes read successfully first
        int err = EIO;
    };

    // The two hooks below are read without this lock, so set them before other threads start using
    // the object.
    std::mutex mu;
    std::vector<Call> calls;
    std::map<int, std::string> paths;     // open descriptors
    std::map<int, std::uint64_t> done;    // bytes read per descriptor
    std::map<int, std::uint64_t> written; // bytes written per descriptor
    std::map<std::string, ReadFault> read_faults;
    // Counted over all files together and checked before read_faults, so an interrupted read
    // leaves the byte counts as they were.
    int interrupt_reads = 0;                       // the next reads answer EINTR
    std::map<std::string, ReadFault> write_faults; // err 0: the write answers 0
    std::map<std::string, int> fsync_faults;
    // Runs after a real read, including one that returned 0 or failed, but not after an injected
    // failure. The lock is free by then, so the hook may block or call of().
    std::function<void(const std::string& path, std::uint64_t done)> after_read;
    // Before each open: an errno to fail it with, or 0 to let it through (it may also wait).
    std::function<int(const std::string& path, int flags)> before_open;

    int open(const char* path, int flags, mode_t mode) override {
        if (before_open) {
            if (const int err = before_open(path, flags)) {
                std::lock_guard lock(mu);
                calls.push_back({"open", path, 0, 0, 0, -1});
                // Set after the log entry is added, because the allocation there could change
                // errno.
                errno = err;
                return -1;
            }
        }
        // Done without the lock, so that an open which blocks does not hold up the other threads.
        const int fd = FileOps::open(path, flags, mode);
        std::lock_guard lock(mu);
        calls.push_back({"open", path, 0, 0, 0, fd});
        if (fd >= 0) {
            // The system reuses descriptor numbers, so the counts start again here; they belong to
            // one opening of a file, not to its path.
            paths[fd] = path;
            done[fd] = 0;
            written[fd] = 0;
        }
        return fd;
    }
    ssize_t read(int fd, void* buf, std::size_t n) override {
        std::unique_lock lock(mu);
        const std::string path = paths[fd];
        if (interrupt_reads > 0) {
            --interrupt_reads;
            calls.push_back({"read", path, 0, 0, 0, -1});
            errno = EINTR;
            return -1;
        }
        if (auto f = read_faults.find(path); f != read_faults.end()) {
            if (done[fd] >= f->second.after) {
                calls.push_back({"read", path, 0, 0, 0, -1});
                errno = f->second.err;
                return -1;
            }
            // Cuts the read short so that it ends exactly at the fault. With after = 100 and 64
            // bytes done, a request for 64 becomes 36; the next read finds 100 done and fails.
            n = std::min<std::size_t>(n, f->second.after - done[fd]);
        }
        lock.unlock();
        const ssize_t got = FileOps::read(fd, buf, n);
        lock.lock();
        if (got > 0)
            done[fd] += static_cast<std::uint64_t>(got);
        calls.push_back({"read", path, 0, 0, 0, got});
        // Copied while the lock is held, since the hook runs without it.
        const std::uint64_t total = done[fd];
        lock.unlock();
        if (after_read)
            after_read(path, total);
        return got;
    }
    ssize_t write(int fd, const void* buf, std::size_t n) override {
        std::unique_lock lock(mu);
        const std::string path = paths[fd];
        if (auto f = write_faults.find(path); f != write_faults.end()) {
            if (written[fd] >= f->second.after) {
                // An err of 0 stands for a write that takes no bytes: it returns 0 and leaves
                // errno alone, which a caller's write loop has to cope with.
                calls.push_back({"write", path, 0, 0, 0, f->second.err ? -1 : 0});
                if (f->second.err == 0)
                    return 0;
                errno = f->second.err;
                return -1;
            }
            // Gives a short write up to the fault: with after = 10, a first write of 65,536 bytes
            // puts 10, and the next one fails.
            n = std::min<std::size_t>(n, f->second.after - written[fd]);
        }
        lock.unlock();
        const ssize_t put = FileOps::write(fd, buf, n);
        lock.lock();
        if (put > 0)
            written[fd] += static_cast<std::uint64_t>(put);
        calls.push_back({"write", path, 0, 0, 0, put});
        return put;
    }
    int fsync(int fd) override {
        std::lock_guard lock(mu);
        const std::string path = paths[fd];
        // Logged before the fault is looked up, so a refused fsync shows in the log as well.
        calls.push_back({"fsync", path, 0, 0, 0, 0});
        if (auto f = fsync_faults.find(path); f != fsync_faults.end()) {
            errno = f->second;
            return -1;
        }
        return FileOps::fsync(fd);
    }
    int fadvise(int fd, off_t offset, off_t len, int advice) override {
        std::lock_guard lock(mu);
        calls.push_back({"fadvise", paths[fd], advice, offset, len, 0});
        return FileOps::fadvise(fd, offset, len, advice);
    }
    int close(int fd) override {
        {
            std::lock_guard lock(mu);
            calls.push_back({"close", paths[fd], 0, 0, 0, 0});
            // Has to come before the real close. Once the descriptor is closed, another thread's
            // open may get the same number, and erasing later would remove that new entry.
            paths.erase(fd);
        }
        return FileOps::close(fd);
    }

    // Returns a copy made under the lock, so it can be called while other threads are still adding
    // calls.
    std::vector<Call> of(const std::string& path) {
        std::lock_guard lock(mu);
        std::vector<Call> out;
        for (const auto& c : calls)
            if (c.path == path)
                out.push_back(c);
        return out;
    }
};

inline constexpr std::size_t kTestChunk = 65'536;

// Seeded, so a failure repeats.
inline std::string random_text(std::size_t n, unsigned seed) {
    // The standard fixes the output of mt19937, so a seed gives the same bytes with any library.
    // The low byte of each number is kept, so zero bytes and invalid UTF-8 occur.
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

inline void put_file(const std::filesystem::path& p, std::string_view bytes) {
    std::filesystem::create_directories(p.parent_path());
    // The unnamed stream is closed at the end of the statement, so the bytes are written out
    // before the function returns. An existing file is replaced.
    std::ofstream(p, std::ios::binary) << bytes;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// pthread_create, refused only when the system refuses.
inline detail::ThreadStarter real_starter() {
    return [](void* (*entry)(void*), void* arg) -> Result<pthread_t, std::string> {
        pthread_t t;
        if (pthread_create(&t, nullptr, entry, arg) != 0)
            return fail(std::string("refused"));
        return t;
    };
}

} // namespace kesta::ingest::testing
