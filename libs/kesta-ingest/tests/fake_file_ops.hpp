#pragma once
// A file layer that fails on request and records what was asked of it, over the real calls.
#include "file_ops.hpp"

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kesta::ingest::testing {

struct FakeFileOps : detail::FileOps {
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

    std::mutex mu;
    std::vector<Call> calls;
    std::map<int, std::string> paths;  // open descriptors
    std::map<int, std::uint64_t> done; // bytes read per descriptor
    std::map<std::string, ReadFault> read_faults;
    int interrupt_reads = 0; // the next reads answer EINTR

    int open(const char* path, int flags, mode_t mode) override {
        const int fd = FileOps::open(path, flags, mode);
        std::lock_guard lock(mu);
        calls.push_back({"open", path, 0, 0, 0, fd});
        if (fd >= 0) {
            paths[fd] = path;
            done[fd] = 0;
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
            n = std::min<std::size_t>(n, f->second.after - done[fd]);
        }
        lock.unlock();
        const ssize_t got = FileOps::read(fd, buf, n);
        lock.lock();
        if (got > 0)
            done[fd] += static_cast<std::uint64_t>(got);
        calls.push_back({"read", path, 0, 0, 0, got});
        return got;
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
            paths.erase(fd);
        }
        return FileOps::close(fd);
    }

    std::vector<Call> of(const std::string& path) {
        std::lock_guard lock(mu);
        std::vector<Call> out;
        for (const auto& c : calls)
            if (c.path == path)
                out.push_back(c);
        return out;
    }
};

} // namespace kesta::ingest::testing
