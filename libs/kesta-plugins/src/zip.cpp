/*
 * Unpacks a zip package into a staging folder and holds the bounded copy loop that the folder copy
 * uses as well. unpack_zip goes through the entries in archive order, checks name, type and depth
 * of each, and only then creates the folder or file and passes its data to copy_limited. File and
 * byte counts add up over the whole archive in one CopyCounters. The first problem ends the work
 * with an error and leaves the files written so far to the caller.
 */
#include "kesta/base/debug_text.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/plugins/install.hpp"
#include "kesta/plugins/paths.hpp"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace kesta::plugin {

namespace fs = std::filesystem;

namespace {

PluginError errno_error() {
    return PluginError::from(std::error_code(errno, std::generic_category()));
}

PluginError too_large() {
    return PluginError::limit("package is larger than 50 MB");
}

PluginError too_many_files() {
    return PluginError::limit(fmt::format("package has more than {} files", kMaxPackageFiles));
}

// zip_discard closes the archive without writing any changes back, which suits one opened for
// reading.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The entry's Unix mode as the archive's maker recorded it, if any.
std::optional<std::uint32_t> unix_mode(std::uint8_t opsys, std::uint32_t attributes) {
    if (attributes == 0)
        return std::nullopt;
    // DOS attributes hold no Unix mode, so one is built: 0x10 marks a folder and 0x01 read-only. A
    // read-only file gives 0100664 & 0140555 = 0100444, which keeps the type bits and drops the
    // write bits.
    if (opsys == ZIP_OPSYS_DOS) {
        std::uint32_t mode = (attributes & 0x10) ? 040775 : 0100664;
        if (attributes & 0x01)
            mode &= 0140555;
        return mode;
    }
    // The Unix mode sits in the upper 16 bits: 0xA1FF0000 gives 0xA1FF, octal 0120777, a symlink.
    // A non-zero upper half is taken as a mode even when the system is not marked as Unix.
    std::uint32_t upper = attributes >> 16;
    if (opsys == ZIP_OPSYS_UNIX || upper != 0)
        return upper;
    return std::nullopt;
}

} // namespace

// Copies until read returns 0 and gives back the bytes of this one file, while counters.bytes runs
// on across files. The descriptor stays open and belongs to the caller.
Result<std::uint64_t, PluginError> copy_limited(const ReadFn& read, int fd, CopyCounters& counters) {
    std::vector<char> buf(65'536);
    std::uint64_t copied = 0;
    for (;;) {
        auto got = read(buf.data(), buf.size());
        if (!got)
            return fail(PluginError::invalid(fmt::format("read: {}", got.error())));
        if (*got == 0)
            return copied;
        const std::uint64_t n = *got;
        // The sum stops at UINT64_MAX instead of wrapping round to a small number that would pass
        // the limit. The block is charged before it is written, so data beyond the limit does not
        // reach the disk.
        counters.bytes = counters.bytes > UINT64_MAX - n ? UINT64_MAX : counters.bytes + n;
        if (counters.bytes > kMaxPackageBytes)
            return fail(too_large());
        std::size_t done = 0;
        // write may take fewer bytes than asked, so the rest is offered again from where it
        // stopped. For a block of 100 with 60 taken, the next call starts at 60 and asks for 40.
        while (done < *got) {
            ssize_t w = ::write(fd, buf.data() + done, *got - done);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return fail(errno_error());
            }
            if (w == 0)
                return fail(PluginError::core("io: failed to write whole buffer"));
            done += static_cast<std::size_t>(w);
        }
        copied += n;
    }
}

// size is the length of the archive file itself; what its entries unpack to is limited separately
// below.
Result<void, PluginError> unpack_zip(const fs::path& package, std::uint64_t size, const fs::path& staging) {
    if (size > kMaxPackageBytes)
        return fail(too_large());
    int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(errno_error());
    int code = 0;
    // ZIP_CHECKCONS asks libzip for extra consistency checks and makes it refuse an archive that
    // fails them. On success the descriptor belongs to the archive and is closed with it.
    std::unique_ptr<zip_t, ZipCloser> za(zip_fdopen(fd, ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!za) {
        ::close(fd); // zip_fdopen keeps the descriptor only on success
        zip_error_t err;
        zip_error_init_with_code(&err, code);
        std::string text = zip_error_strerror(&err);
        zip_error_fini(&err);
        return fail(PluginError::invalid(fmt::format("not a .zkplugin (zip) file: {}", text)));
    }
    const zip_int64_t entries = zip_get_num_entries(za.get(), 0);
    // This limit covers folders and skipped entries as well, whereas counters.files further down
    // counts only files that are written.
    if (entries < 0 || static_cast<std::uint64_t>(entries) > kMaxZipEntries)
        return fail(too_many_files());

    CopyCounters counters;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(entries); ++i) {
        // Opened before the name is looked at, so an entry that libzip cannot open fails the
        // package even if it would be skipped below.
        std::unique_ptr<zip_file_t, ZipFileCloser> zf(zip_fopen_index(za.get(), i, 0));
        if (!zf)
            return fail(PluginError::invalid(fmt::format("zip entry {}: {}", i, zip_strerror(za.get()))));
        // Names that are not UTF-8 come back decoded as code page 437, which draws the control
        // bytes as symbols: those are refused as stored, before the decoding hides them.
        const char* stored = zip_get_name(za.get(), i, ZIP_FL_ENC_RAW);
        const char* raw = zip_get_name(za.get(), i, ZIP_FL_ENC_GUESS);
        if (!stored || !raw)
            return fail(PluginError::invalid(fmt::format("zip entry {}: {}", i, zip_strerror(za.get()))));
        if (std::string_view bytes = stored; std::ranges::any_of(
                bytes, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
            return fail(
                PluginError::invalid(fmt::format("unsafe path {}", debug_quoted(utf8::lossy(bytes)))));
        const std::string name = raw;
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(za.get(), i, 0, &opsys, &attributes) != 0)
            attributes = 0;
        // The mask picks the two bits that make up the symlink type. A regular file, 0100000, has
        // only one of them and a folder, 0040000, has neither.
        if (auto mode = unix_mode(opsys, attributes); mode && (*mode & 0120000) == 0120000)
            return fail(PluginError::invalid(fmt::format("symlink not allowed: {}", name)));

        // Decided on the full name, before the slashes that mark a folder are stripped: "docs/" is
        // a folder entry and is checked as "docs".
        const bool folder = name.ends_with('/') || name.ends_with('\\');
        std::string_view rel = name;
        while (rel.ends_with('/'))
            rel.remove_suffix(1);
        // A name made only of slashes has nothing left to create. Skipped entries do not go
        // through the path check or the file count.
        if (rel.empty() || rel.starts_with("__MACOSX"))
            continue;
        auto parts = check_rel_path(rel);
        if (!parts)
            return fail(parts.error());
        if (parts->size() > kMaxPackageDepth)
            return fail(PluginError::invalid("folders nested too deep"));
        // The target is put together from the checked parts, not from the name as the archive
        // gives it.
        fs::path target = staging;
        for (std::string_view part : *parts)
            target /= std::string(part);
        std::error_code ec;
        // An archive may list a file before its folder, or not list the folder at all, so the
        // parents are made here. Folders that exist already are no error.
        fs::create_directories(target.parent_path(), ec);
        if (ec)
            return fail(PluginError::from(ec));
        if (folder) {
            fs::create_directories(target, ec);
            if (ec)
                return fail(PluginError::from(ec));
            continue;
        }
        if (++counters.files > kMaxPackageFiles)
            return fail(too_many_files());
        zip_stat_t st;
        zip_stat_init(&st);
        // The declared size only serves to refuse an entry early. The real limit is in
        // copy_limited, which counts the bytes that actually come out.
        if (counters.bytes > kMaxPackageBytes || (zip_stat_index(za.get(), i, 0, &st) == 0 &&
                                                  (st.valid & ZIP_STAT_SIZE) && st.size > kMaxPackageBytes))
            return fail(too_large());
        // With O_EXCL a second entry of the same name fails here instead of replacing the first,
        // hence the hint in the message.
        UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!out)
            return fail(
                PluginError::invalid(fmt::format("cannot write {} (duplicate entry?): {}", name,
                                                 std::error_code(errno, std::generic_category()).message())));
        zip_file_t* file = zf.get();
        // Adapts zip_fread to the reader that copy_limited expects. It borrows the open entry,
        // which zf keeps alive until this pass of the loop ends.
        auto read = [file](char* buf, std::size_t n) -> Result<std::size_t, std::string> {
            zip_int64_t got = zip_fread(file, buf, n);
            if (got < 0)
                return fail(std::string(zip_file_strerror(file)));
            return static_cast<std::size_t>(got);
        };
        if (auto copied = copy_limited(read, out.get(), counters); !copied)
            return fail(copied.error());
    }
    return {};
}

} // namespace kesta::plugin
