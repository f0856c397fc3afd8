// Writing an export under the first free name of its folder, never over an existing file.
#include "kesta/base/handles.hpp"
#include "kesta/decode/export.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kesta::decode {

namespace fs = std::filesystem;

namespace {

// Highest number tried, so a crowded folder ends the search with an error after "name (9999).ext".
constexpr int kLastNumber = 9999;

// Number 1 stands for the plain name: "a" and "jpg" give "a.jpg" for 1 and "a (2).jpg" for 2. An
// empty ext adds no dot.
std::string candidate_name(std::string_view stem, std::string_view ext, int n) {
    if (n == 1)
        return ext.empty() ? std::string(stem) : fmt::format("{}.{}", stem, ext);
    return ext.empty() ? fmt::format("{} ({})", stem, n) : fmt::format("{} ({}).{}", stem, n, ext);
}

// A single write may take fewer bytes than asked, so the span shrinks by what was accepted until
// nothing is left. Empty input succeeds without a write.
Result<void, DecodeError> write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(DecodeError::io(last_os_error()));
        // Without this case a write that makes no progress would repeat forever.
        if (n == 0)
            return fail(DecodeError::io(std::string("write zero")));
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

// Finds a free name, creates the file and hands its open descriptor to fill, which must not close
// it. When fill or the close fails, the new file is removed, so no partial export keeps the name.
template <class Fill>
Result<fs::path, DecodeError> create_unique(const fs::path& folder, std::string_view stem, std::string_view ext,
                                            const fs::path& source, Fill&& fill) {
    std::error_code ec;
    const fs::path own = fs::canonical(source, ec);
    const bool know_source = !ec;
    for (int n = 1; n <= kLastNumber; ++n) {
        fs::path candidate = folder / candidate_name(stem, ext, n);
        if (know_source) {
            // A free name does not resolve and sets ec, which leads on to the open below. A name
            // that leads to the source itself, also through a link, is passed over.
            fs::path resolved = fs::canonical(candidate, ec);
            if (!ec && resolved == own)
                continue;
        }
        // O_EXCL makes the check and the creation one step: if another process takes the name
        // first, the open fails with EEXIST and the next number is tried.
        UniqueFd fd(::open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666));
        if (!fd) {
            if (errno == EEXIST)
                continue;
            return fail(DecodeError::io(last_os_error()));
        }
        Result<void, DecodeError> filled = fill(fd.get());
        // A close that fails may have lost the data, so it counts as a failed fill.
        if (filled && ::close(fd.release()) != 0)
            filled = fail(DecodeError::io(last_os_error()));
        if (!filled) {
            // Closes the descriptor after a failed fill. After a failed close it was already
            // released, so it is not closed a second time.
            fd.reset();
            ::unlink(candidate.c_str());
            return fail(std::move(filled.error()));
        }
        return candidate;
    }
    return fail(DecodeError::unsupported("export: no free file name"));
}

} // namespace

Result<fs::path, DecodeError> copy_unique(const fs::path& folder, std::string_view stem, std::string_view ext,
                                          const fs::path& source, int source_fd) {
    return create_unique(folder, stem, ext, source, [source_fd](int out) -> Result<void, DecodeError> {
        std::vector<std::uint8_t> buffer(1 << 20);
        // pread takes its own offset, so the file position of source_fd is neither relied on nor
        // moved, and the copy starts at byte 0.
        for (off_t at = 0;;) {
            ssize_t n = ::pread(source_fd, buffer.data(), buffer.size(), at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return fail(DecodeError::io(last_os_error()));
            if (n == 0)
                return {};
            auto wrote = write_all(out, std::span(buffer).first(static_cast<std::size_t>(n)));
            if (!wrote)
                return wrote;
            at += n;
        }
    });
}

Result<fs::path, DecodeError> write_unique(const fs::path& folder, std::string_view stem, std::string_view ext,
                                           const fs::path& source, std::span<const std::uint8_t> bytes) {
    return create_unique(folder, stem, ext, source, [bytes](int out) { return write_all(out, bytes); });
}

} // namespace kesta::decode
