/*
 * Moving a descriptor or stdio stream empties the source (-1 or null), so the source's destructor
 * has nothing left to close.
 */
#pragma once
// Small owning wrappers for POSIX handles.
#include <cstdio>
#include <utility>

namespace kesta {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o)
            reset(std::exchange(o.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    // Descriptor 0 is valid, so emptiness is tested by sign, not against zero.
    explicit operator bool() const { return fd_ >= 0; }
    // Gives up ownership without closing; the caller must close the returned descriptor.
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

struct FileCloser {
    void operator()(std::FILE* f) const {
        // Empty wrappers come through here too, and fclose does not accept null.
        if (f)
            std::fclose(f);
    }
};

class UniqueFile {
public:
    UniqueFile() = default;
    explicit UniqueFile(std::FILE* f) : f_(f) {}
    UniqueFile(UniqueFile&& o) noexcept : f_(std::exchange(o.f_, nullptr)) {}
    UniqueFile& operator=(UniqueFile&& o) noexcept {
        // Without this check a self-move would close the stream, then store the closed pointer
        // again for the destructor to close twice.
        if (this != &o) {
            FileCloser{}(f_);
            f_ = std::exchange(o.f_, nullptr);
        }
        return *this;
    }
    UniqueFile(const UniqueFile&) = delete;
    UniqueFile& operator=(const UniqueFile&) = delete;
    ~UniqueFile() { FileCloser{}(f_); }

    std::FILE* get() const { return f_; }
    explicit operator bool() const { return f_ != nullptr; }

private:
    std::FILE* f_ = nullptr;
};

} // namespace kesta
