/*
 * Streams a byte source into a hidden temporary in the target folder and gives it a free final
 * name only once it is complete, so a half-written file never shows under that name.
 * save_to_folder fixes the order: create, copy, check the size, sync, close, claim the name; a
 * failure after creation removes the temporary. Temporaries left behind when the process dies
 * midway are collected by remove_stale_parts, which knows them by name and age alone, so the name
 * pattern must stay the same on both sides.
 */
#include "kesta/base/handles.hpp"
#include "kesta/base/os_error.hpp"
#include "kesta/collect/files.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

namespace kesta::collect {

namespace {

namespace fs = std::filesystem;

// Shared by create_temp and is_temp_name; its length also tells mkostemps where the six X's end.
constexpr std::string_view kTempSuffix = ".part";

struct Temp {
    UniqueFd fd;
    fs::path path;
};

// A hidden, unpredictable temporary in the download folder: "." + name + ".XXXXXX.part".
Result<Temp, std::string> create_temp(const fs::path& folder, const std::string& name) {
    std::string tmpl = (folder / ("." + name + ".XXXXXX" + std::string(kTempSuffix))).native();
    // mkostemps overwrites the X's in place, so it needs a writable, NUL-terminated buffer; the
    // real path is read back from it afterwards.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    UniqueFd fd(::mkostemps(buf.data(), static_cast<int>(kTempSuffix.size()), O_CLOEXEC));
    if (!fd) {
        if (errno == EEXIST)
            return fail(std::string("too many temp files"));
        return fail("cannot write in download folder: " + os_error_text(errno));
    }
    Temp t{std::move(fd), fs::path(buf.data())};
    // mkstemps makes 0600; the file should read like any other new file of the user's.
    if (::fchmod(t.fd.get(), 0666 & ~process_umask()) != 0) {
        // Kept aside because the close and the unlink may overwrite errno.
        const int err = errno;
        t.fd.reset();
        ::unlink(t.path.c_str());
        return fail("cannot write in download folder: " + os_error_text(err));
    }
    return t;
}

std::string write_failure(const std::error_code& ec) {
    // write_all's answer to a write that took nothing.
    if (ec.category() == std::generic_category() && ec.value() == EIO)
        return "download failed: failed to write whole buffer";
    return "download failed: " + os_error_text(ec);
}

// Copies at most limit + 1 bytes; the count copied, or the failure's text.
Result<std::uint64_t, std::string> copy_stream(ByteSource& source, int fd, std::uint64_t limit,
                                               WriteCall write) {
    std::array<char, kSaveBuffer> buf{};
    std::uint64_t copied = 0;
    // The one extra byte tells a file of exactly the limit from a larger one: with limit 10, a
    // 20-byte source stops at 11 and the caller refuses it. At UINT64_MAX the addition would wrap
    // to 0 and copy nothing, so it is skipped.
    const std::uint64_t most = limit == UINT64_MAX ? limit : limit + 1;
    while (copied < most) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), most - copied));
        auto n = source.read(std::span(buf.data(), want));
        if (!n)
            return fail("download failed: " + n.error());
        // A read of zero bytes is the end of the source, not an error.
        if (*n == 0)
            break;
        const std::string_view chunk(buf.data(), *n);
        if (auto ec = write ? write_all(fd, chunk, write) : write_all(fd, chunk))
            return fail(write_failure(ec));
        copied += *n;
    }
    return copied;
}

// The form create_temp gives: "." + name + "." + six characters + ".part".
bool is_temp_name(std::string_view name) {
    constexpr std::size_t kRandom = 6;
    // The shortest match has 14 characters: two dots, one of the name, six random ones and the
    // five of the suffix.
    if (name.size() < 1 + 1 + 1 + kRandom + kTempSuffix.size() || !name.starts_with('.') ||
        !name.ends_with(kTempSuffix))
        return false;
    // For ".a.AbC123.part" the index is 14 - 5 - 6 - 1 = 2, the dot before the random part. The
    // random characters themselves are not checked.
    return name[name.size() - kTempSuffix.size() - kRandom - 1] == '.';
}

} // namespace

Result<fs::path, std::string> save_to_folder(const fs::path& folder, std::string_view name,
                                             ByteSource& source, std::uint64_t limit) {
    return save_to_folder(folder, name, source, limit, SaveOps{});
}

Result<fs::path, std::string> save_to_folder(const fs::path& folder, std::string_view name,
                                             ByteSource& source, std::uint64_t limit, const SaveOps& ops) {
    struct stat st{};
    // stat follows links, so a link to a directory is accepted as the folder.
    if (::stat(folder.c_str(), &st) != 0)
        return fail("download folder: " + os_error_text(errno));
    if (!S_ISDIR(st.st_mode))
        return fail(std::string("download folder is not a directory"));
    const std::string clean = sanitize_file_name(name);

    auto tmp = create_temp(folder, clean);
    if (!tmp)
        return fail(std::move(tmp).error());
    // Common way out once the temporary exists. Callers build the text from errno in the argument,
    // before the close and unlink here can change it.
    auto failed = [&](std::string text) -> Result<fs::path, std::string> {
        tmp->fd.reset();
        ::unlink(tmp->path.c_str());
        return fail(std::move(text));
    };
    auto copied = copy_stream(source, tmp->fd.get(), limit, ops.write);
    if (!copied)
        return failed(std::move(copied).error());
    if (*copied > limit)
        return failed(fmt::format("file too large (limit {} bytes)", limit));
    if (*copied == 0)
        return failed("empty file");
    // Synced before the name is claimed, so a write error that shows up late still stops the file
    // from getting its final name.
    if (::fsync(tmp->fd.get()) != 0)
        return failed(os_error_text(errno));
    // release gives up ownership first, so the result of close can be checked and failed does not
    // close the same number again.
    if (::close(tmp->fd.release()) != 0)
        return failed(os_error_text(errno));

    auto placed = claim_free_name(tmp->path, numbered_candidates(folder, clean), ops.claim);
    if (placed)
        return std::move(*placed);
    // EEXIST here means that the candidate names were all taken.
    if (placed.error().value() == EEXIST)
        return failed("no free file name");
    return failed("cannot save file: " + os_error_text(placed.error()));
}

std::size_t remove_stale_parts(const fs::path& folder, fs::file_time_type::duration age,
                               fs::file_time_type now) {
    std::size_t removed = 0;
    // ec belongs to the walk and ends it, keeping the count so far; e below belongs to one entry
    // and only skips that one.
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        // is_regular_file follows links, hence the separate symlink test.
        if (!is_temp_name(it->path().filename().native()) || !it->is_regular_file(e) || it->is_symlink(e))
            continue;
        const auto written = it->last_write_time(e);
        // A file exactly age old is kept. One with an unreadable time is kept too.
        if (!e && written < now - age && fs::remove(it->path(), e))
            ++removed;
    }
    return removed;
}

} // namespace kesta::collect
