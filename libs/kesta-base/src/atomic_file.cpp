/*
 * Writes a file so that the target path holds either its old content or the complete new one. The
 * overloads of write_file_atomic all end in the one taking a fill function and an AtomicWrite,
 * which fills a temporary file beside the target and renames it into place. Plain content goes
 * through the same path, with write_all as its fill step. Once the temporary file exists, a
 * failure up to and including the rename unlinks it and returns the error.
 */
#include "kesta/base/atomic_file.hpp"

#include "kesta/base/handles.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kesta {

mode_t process_umask() {
    // umask(2) can only be read by setting it, which races with other threads creating files;
    // the kernel reports it in /proc/self/status.
    std::ifstream status("/proc/self/status");
    std::string line;
    // The value is octal after a tab: "Umask:\t0022" gives 022, as stoul skips the leading white
    // space.
    while (std::getline(status, line))
        if (line.starts_with("Umask:"))
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
    return 022;
}

std::error_code write_all(int fd, std::string_view data) {
    return write_all(fd, data, ::write);
}

std::error_code write_all(int fd, std::string_view data, WriteCall write_call) {
    while (!data.empty()) {
        ssize_t n = write_call(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return last_os_error();
        }
        // A zero return sets no errno and makes no progress, so looping on it might never end.
        if (n == 0)
            return std::make_error_code(std::errc::io_error);
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Result<void, std::error_code> write_file_atomic(const std::filesystem::path& target, std::string_view content,
                                                mode_t mode) {
    return write_file_atomic(target, content, AtomicWrite{.mode = mode});
}

Result<void, std::error_code> write_file_atomic(const std::filesystem::path& target, const FillFn& fill,
                                                mode_t mode) {
    return write_file_atomic(target, fill, AtomicWrite{.mode = mode});
}

Result<void, std::error_code> write_file_atomic(const std::filesystem::path& target, std::string_view content,
                                                const AtomicWrite& how) {
    return write_file_atomic(
        target, [content](int fd) { return write_all(fd, content); }, how);
}

Result<void, std::error_code> write_file_atomic(const std::filesystem::path& target, const FillFn& fill,
                                                const AtomicWrite& how) {
    if (!target.has_filename())
        return fail(std::make_error_code(std::errc::invalid_argument));
    std::filesystem::path dir = target.parent_path();
    // A bare file name has an empty parent, which open() could not open for the folder sync below.
    if (dir.empty())
        dir = ".";

    const std::string prefix = how.prefix.empty() ? "." + target.filename().string() + "." : how.prefix;
    std::string tmpl = (dir / (prefix + "XXXXXX" + how.suffix)).string();
    // mkostemps writes the chosen name over the X's, so it needs a writable, NUL-terminated
    // buffer.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int suffix_len = static_cast<int>(how.suffix.size());
    UniqueFd fd(how.make ? how.make(name.data(), suffix_len)
                         : ::mkostemps(name.data(), suffix_len, O_CLOEXEC));
    if (!fd)
        return fail(last_os_error());
    std::string tmp(name.data());
    const mode_t mode = how.mode;

    // The error is passed in by value, taken before the close and unlink here can change errno.
    auto abandon = [&](std::error_code ec) -> Result<void, std::error_code> {
        fd.reset();
        ::unlink(tmp.c_str());
        return fail(ec);
    };

    // mkostemps creates the file as 0600; fchmod sets the mode exactly, without applying the
    // umask.
    if (::fchmod(fd.get(), mode) != 0)
        return abandon(last_os_error());
    if (auto ec = fill(fd.get()))
        return abandon(ec);
    // Syncing before the rename keeps a crash from leaving the new name on content that never
    // reached the disk.
    if (how.sync && ::fsync(fd.get()) != 0)
        return abandon(last_os_error());
    if (how.before_rename)
        how.before_rename(fd.get());
    // release() gives up ownership first, so abandon cannot close the descriptor a second time.
    if (::close(fd.release()) != 0)
        return abandon(last_os_error());
    if (::rename(tmp.c_str(), target.c_str()) != 0)
        return abandon(last_os_error());
    if (!how.sync)
        return {};

    // The rename is durable only once the folder entry is on disk; a failure here is not fatal
    // to the content, which is already in place.
    UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd)
        ::fsync(dfd.get());
    return {};
}

} // namespace kesta
