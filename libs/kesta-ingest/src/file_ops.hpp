#pragma once
// The file calls of the copy engine, behind one replaceable table so tests can fail any of them
// (EIO after N bytes, ENOSPC, a failing fsync ...) and see the cache advice given. Each call
// answers as its system call does: a result, or -1 with errno set.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include <fcntl.h>
#include <sys/types.h>
#include <time.h>

#include <kesta/base/result.hpp>
#include <kesta/ingest/error.hpp>

#include "scoped_threads.hpp"

namespace kesta::ingest::detail {

// The most one read or write call is given.
inline constexpr std::size_t kMaxIo = 2'147'483'647;

class FileOps {
public:
    virtual ~FileOps() = default;
    virtual int open(const char* path, int flags, mode_t mode);
    virtual ssize_t read(int fd, void* buf, std::size_t n);
    virtual ssize_t write(int fd, const void* buf, std::size_t n);
    virtual int fsync(int fd);
    virtual int futimens(int fd, const struct timespec times[2]);
    virtual int fadvise(int fd, off_t offset, off_t len, int advice);
    virtual int close(int fd);
    virtual int unlink(const char* path);

    static FileOps& system();
};

// Fills `buf` from `fd` until it is full or a read returns 0, retrying interrupted calls; the
// number of bytes read, or the error of the first other failure.
Result<std::size_t, std::error_code> read_full(FileOps& ops, int fd, std::span<std::uint8_t> buf);

// How the hashing thread folds one buffer into its state; tests make it fail.
using HashFeed = std::function<void(void* xxh3_state, std::span<const std::uint8_t>)>;

// hash_file with its file calls, its thread starter and its feed.
Result<std::uint64_t, error::IoError> hash_file_with(const std::string& path, std::size_t chunk, FileOps& ops,
                                                     const ThreadStarter& start, const HashFeed& feed);

} // namespace kesta::ingest::detail
