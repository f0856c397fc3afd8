// The parallel readers behind the sidecar synchronisation: each directory listed once, then per
// item the sidecar (when its stamp moved) or, for pictures never looked at, an embedded packet.
// Files are only read; no database is touched.
#include "kesta/base/file_text.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/scan.hpp"
#include "kesta/core/text.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

namespace kesta::core {

namespace {

constexpr std::string_view kScanXmpWorkersLog = "kesta_core::xmp";

// Up to `len` bytes from `offset`, never past `size` (the file's size when opened: a small picture
// takes a small buffer); fewer when the file shrank; none on a read error.
std::optional<std::string> read_at(int fd, std::int64_t offset, std::int64_t len, std::int64_t size) {
    std::string buf(static_cast<std::size_t>(std::clamp<std::int64_t>(size - offset, 0, len)), '\0');
    const auto have = pread_full(fd, buf.data(), buf.size(), static_cast<std::uint64_t>(offset));
    if (!have)
        return std::nullopt;
    buf.resize(*have);
    return buf;
}

bool embeds_xmp(std::string_view ext) {
    static constexpr std::array<std::string_view, 7> kExts = {"jpg", "jpe",  "jpeg", "jfif",
                                                              "tif", "tiff", "dng"};
    for (std::string_view e : kExts)
        if (e == ext)
            return true;
    return false;
}

bool tiff_like(std::string_view ext) {
    return ext == "tif" || ext == "tiff" || ext == "dng";
}

XmpOutcome from_sidecar(const xmp::Row& row, const std::string& sidecar) {
    auto st = platform::file_status(sidecar, true);
    if (!st)
        return {XmpOutcome::Unchanged{}};
    const std::int64_t stamp = st->mtime_sec < 0 ? 0 : st->mtime_ms();
    if (row.xmp_mtime_ms && *row.xmp_mtime_ms == stamp)
        return {XmpOutcome::Unchanged{}};
    auto text = xmp::read_sidecar(sidecar);
    auto fields = text ? xmp::parse_fields(*text) : Result<xmp::SidecarFields, CoreError>(fail(text.error()));
    if (!fields) {
        log::warn(kScanXmpWorkersLog, "xmp {}: {}", sidecar, fields.error().text());
        return {XmpOutcome::Failed{stamp}};
    }
    return {XmpOutcome::Parsed{std::move(*fields), stamp}};
}

// Space for the head of a picture, taken once per thread of a pass rather than once per file, and
// never zero-filled: a large JPEG's head is 2 MiB.
struct HeadBuffer {
    std::unique_ptr<char[]> bytes{new char[kPacketHead]};
};

// Up to kPacketHead bytes from the file's start; fewer when it is smaller; none on a read error.
std::optional<std::string_view> read_head(int fd, HeadBuffer& buf) {
    const auto have = pread_full(fd, buf.bytes.get(), static_cast<std::size_t>(kPacketHead), 0);
    if (!have)
        return std::nullopt;
    return std::string_view(buf.bytes.get(), *have);
}

// The directory of the rows a worker reads in turn, opened once for the run of rows that share
// it, so that each picture is opened by its name alone rather than by walking its whole path.
class DirHandle {
public:
    // A descriptor of `dir`, or -1 when it cannot be opened (the caller opens by whole path).
    int of(std::string_view dir) {
        if (!open_ || dir != dir_) {
            dir_.assign(dir);
            open_ = true;
            fd_.reset(::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        }
        return fd_.get();
    }

private:
    std::string dir_;
    bool open_ = false;
    UniqueFd fd_;
};

// The last name of a path, after its last slash.
std::string_view last_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

UniqueFd open_picture(const xmp::Row& row, DirHandle* dirs) {
    const std::string_view dir = picture_dir(row.path);
    const std::string_view name = last_name(row.path);
    if (dirs && !dir.empty() && !name.empty()) {
        if (const int fd = dirs->of(dir); fd >= 0) {
            // Only the name is looked up; the rest of the path was walked once for the run.
            const std::string file(name);
            return UniqueFd(::openat(fd, file.c_str(), O_RDONLY | O_CLOEXEC));
        }
    }
    return UniqueFd(::open(row.path.c_str(), O_RDONLY | O_CLOEXEC));
}

XmpOutcome from_embedded(const xmp::Row& row, HeadBuffer& buf, DirHandle* dirs) {
    const XmpOutcome none{XmpOutcome::NoMetadata{row.mtime_ms}};
    UniqueFd fd = open_picture(row, dirs);
    if (!fd)
        return none;
    auto head = read_head(fd.get(), buf);
    if (!head)
        return none;
    std::string tail;
    std::optional<std::string_view> packet = xmp::find_packet(*head);
    // Only a TIFF or DNG that fills the whole head can hold more: its size is asked for then.
    if (!packet && tiff_like(row.ext) && head->size() == static_cast<std::size_t>(kPacketHead)) {
        struct stat st{};
        if (::fstat(fd.get(), &st) != 0)
            return none;
        const std::int64_t size = st.st_size;
        if (size > kPacketHead) {
            std::int64_t offset = size - kPacketTail;
            if (offset <= kPacketHead)
                offset = kPacketHead;
            auto got = read_at(fd.get(), offset, kPacketTail, size);
            if (!got)
                return none;
            tail = std::move(*got);
            packet = xmp::find_packet(tail);
        }
    }
    fd.reset();
    if (!packet)
        return none;
    std::string_view text = *packet;
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    Result<xmp::SidecarFields, CoreError> fields =
        utf8::is_valid(text)
            ? xmp::parse_fields(text)
            : Result<xmp::SidecarFields, CoreError>(fail(CoreError::invalid_argument("xmp: not UTF-8")));
    if (!fields) {
        log::warn(kScanXmpWorkersLog, "embedded xmp {}: {}", row.path, fields.error().text());
        return {XmpOutcome::Failed{row.mtime_ms}};
    }
    return {XmpOutcome::Parsed{std::move(*fields), row.mtime_ms}};
}

XmpOutcome read_one(const xmp::Row& row, const DirMaps& dirs, HeadBuffer* buf, DirHandle* handle) {
    if (const std::string_view parent = picture_dir(row.path); !parent.empty() && parent != row.path) {
        if (auto dir = dirs.find(std::string(parent)); dir != dirs.end() && !dir->second.sidecars.empty()) {
            auto sidecar = xmp::sidecar_key(dir->second, row.name);
            if (!sidecar)
                sidecar = xmp::sidecar_key_full(dir->second, row.name);
            if (sidecar)
                return from_sidecar(row, *sidecar);
        }
    }
    // Embedded metadata is read once: only while nothing was ever recorded.
    if (row.xmp_mtime_ms)
        return {XmpOutcome::Unchanged{}};
    if (!embeds_xmp(row.ext))
        return {XmpOutcome::Unchanged{}};
    if (buf)
        return from_embedded(row, *buf, handle);
    HeadBuffer own;
    return from_embedded(row, own, handle);
}

} // namespace

std::string_view picture_dir(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    return path.substr(0, slash == 0 ? 1 : slash);
}

std::vector<std::pair<std::string, xmp::DirMap>> list_sidecars_parallel(std::span<const std::string> dirs) {
    std::vector<std::pair<std::string, xmp::DirMap>> out(dirs.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, dirs.size()), [&](const auto& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i)
            out[i] = {dirs[i], xmp::dir_sidecars(dirs[i])};
    });
    return out;
}

XmpOutcome read_xmp_one(const xmp::Row& row, const DirMaps& dirs) {
    return read_one(row, dirs, nullptr, nullptr);
}

std::vector<XmpOutcome> read_xmp_parallel(std::span<const xmp::Row> rows, const DirMaps& dirs,
                                          const std::stop_token& stop) {
    std::vector<XmpOutcome> out(rows.size());
    // A buffer per thread taking part, made when it first reads a picture and freed on return.
    tbb::enumerable_thread_specific<std::unique_ptr<HeadBuffer>> buffers;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows.size()), [&](const auto& range) {
        auto& buf = buffers.local();
        DirHandle handle;
        for (std::size_t i = range.begin(); i != range.end() && !stop.stop_requested(); ++i) {
            if (!buf && !rows[i].xmp_mtime_ms && embeds_xmp(rows[i].ext))
                buf = std::make_unique<HeadBuffer>();
            out[i] = read_one(rows[i], dirs, buf.get(), &handle);
        }
    });
    return out;
}

} // namespace kesta::core
