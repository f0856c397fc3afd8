#include "kesta/base/claim_name.hpp"

#include "kesta/base/atomic_file.hpp"
#include "kesta/base/handles.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

namespace kesta {

namespace {

namespace fs = std::filesystem;

enum class Claim { Done, Taken };

// The flag is unknown to this file system (some network shares), or the temporary lies on
// another volume: only a copy can claim the name.
bool rename_refused(int err) {
    return err == EINVAL || err == ENOSYS || err == EXDEV;
}

// Copies `fd_in` into `out` and flushes it; the modification time and mode come along.
std::error_code copy_into(int fd_in, int out) {
    std::array<char, 8 * 1024> buf{};
    for (;;) {
        const ssize_t n = ::read(fd_in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return last_os_error();
        if (n == 0)
            break;
        if (auto ec = write_all(out, std::string_view(buf.data(), static_cast<std::size_t>(n))))
            return ec;
    }
    struct stat st{};
    if (::fstat(fd_in, &st) == 0) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
        ::futimens(out, times);
        ::fchmod(out, st.st_mode & 07777);
    }
    if (::fsync(out) != 0)
        return last_os_error();
    return {};
}

// The last way: create the name exclusively, so a file that appeared meanwhile is never touched.
Result<Claim, std::error_code> claim_by_copy(const fs::path& tmp, const fs::path& dest) {
    UniqueFd in(::open(tmp.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in)
        return fail(last_os_error());
    UniqueFd out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) {
        if (errno == EEXIST)
            return Claim::Taken;
        return fail(last_os_error());
    }
    std::error_code ec = copy_into(in.get(), out.get());
    if (!ec && ::close(out.release()) != 0)
        ec = last_os_error();
    if (ec) {
        out.reset();
        ::unlink(dest.c_str()); // ours: created exclusively just now
        return fail(ec);
    }
    ::unlink(tmp.c_str());
    return Claim::Done;
}

Result<Claim, std::error_code> claim_one(const fs::path& tmp, const fs::path& dest, const ClaimOps& ops) {
    if (ops.link(tmp.c_str(), dest.c_str()) == 0) {
        ::unlink(tmp.c_str());
        return Claim::Done;
    }
    if (errno == EEXIST)
        return Claim::Taken;
    // No hard links here (a memory card, some network shares): a rename that refuses a target.
    if (ops.rename_noreplace(tmp.c_str(), dest.c_str()) == 0)
        return Claim::Done;
    const int err = errno;
    if (err == EEXIST)
        return Claim::Taken;
    if (!rename_refused(err))
        return fail(std::error_code(err, std::system_category()));
    return claim_by_copy(tmp, dest);
}

} // namespace

const ClaimOps& ClaimOps::system() {
    static const ClaimOps ops{
        [](const char* from, const char* to) { return ::link(from, to); },
        [](const char* from, const char* to) {
            return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
        },
    };
    return ops;
}

std::string numbered_name(std::string_view name, int k) {
    if (k <= 1)
        return std::string(name);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return fmt::format("{} ({})", name, k);
    return fmt::format("{} ({}).{}", name.substr(0, dot), k, name.substr(dot + 1));
}

CandidateFn numbered_candidates(fs::path folder, std::string name) {
    return [folder = std::move(folder), name = std::move(name)](int k) -> std::optional<fs::path> {
        if (k > kMaxNumberedNames)
            return std::nullopt;
        return folder / numbered_name(name, k);
    };
}

Result<fs::path, std::error_code> claim_free_name(const fs::path& tmp, const CandidateFn& candidate,
                                                  const ClaimOps& ops) {
    for (int k = 1;; ++k) {
        auto dest = candidate(k);
        if (!dest)
            return fail(std::error_code(EEXIST, std::system_category()));
        auto claimed = claim_one(tmp, *dest, ops);
        if (!claimed)
            return fail(claimed.error());
        if (*claimed == Claim::Done)
            return std::move(*dest);
    }
}

} // namespace kesta
