// Where a picture's develop settings are found: packets embedded in its head, the XMP sidecars
// beside it, then the newest Capture One settings file.
#include "develop_io.hpp"
#include "kesta/base/ascii.hpp"
#include "kesta/base/file_text.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/develop.hpp"
#include "kesta/core/text.hpp"

#include <fmt/format.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

namespace kesta::core::develop {

namespace fs = std::filesystem;

namespace {

// Upper bounds on how much of a file is searched for packets. They limit the offset reached, not
// the size of a packet, so a packet that crosses the bound is cut there.
constexpr std::size_t kSmallHead = 8 * 1024 * 1024;
constexpr std::size_t kLargeHead = 64 * 1024 * 1024;
constexpr std::size_t kHeadChunk = 1024 * 1024;
constexpr std::string_view kPacketOpen = "<x:xmpmeta";
constexpr std::string_view kPacketClose = "</x:xmpmeta>";

// unique_ptr runs the deleter only for a non-null pointer, so a failed opendir never reaches
// closedir.
struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using DevelopDir = std::unique_ptr<DIR, DirCloser>;

// The path without trailing separators and "." components, when its last component is a file
// name (not the root, "." or "..").
std::optional<fs::path> as_file_path(const fs::path& path) {
    // Iterating a path yields an empty last element for a trailing separator: "/a/b.jpg/" gives
    // "/", "a", "b.jpg", "". The loop drops that tail and the result is "/a/b.jpg". A "." in the
    // middle of the path stays.
    std::vector<fs::path> parts(path.begin(), path.end());
    while (!parts.empty() && (parts.back().empty() || parts.back() == "."))
        parts.pop_back();
    // For a relative path root_directory() and root_name() are empty. They cannot match here,
    // since the loop above has already removed empty tails.
    if (parts.empty() || parts.back() == ".." || parts.back() == path.root_directory() ||
        parts.back() == path.root_name())
        return std::nullopt;
    fs::path out;
    for (const fs::path& p : parts)
        out /= p;
    return out;
}

// Gives the number of bytes to search for a packet, or 0 when the name's extension is not one that
// is searched. "A.JPG" gives 8 MiB, "a.dng" 64 MiB, while "jpg" and ".jpg" give 0 because they
// have no extension.
std::size_t head_limit(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return 0;
    const std::string_view ext = name.substr(dot + 1);
    if (!utf8::is_valid(ext))
        return 0;
    const std::string lower = ascii_lower(ext);
    for (std::string_view e : {"jpeg", "webp", "jpg", "png"})
        if (lower == e)
            return kSmallHead;
    for (std::string_view e : {"tiff", "tif", "dng", "psd"})
        if (lower == e)
            return kLargeHead;
    return 0;
}

// Streams the head through pread, keeping only the packet being collected: a file that shrinks
// while it is read cannot hurt, and a 64 MiB head never sits in memory whole.
std::map<std::string, std::string> embedded_settings(const fs::path& path, std::size_t limit) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return {};
    std::string window;
    // While this is set, window begins with the packet's opener. While it is clear, window holds
    // only bytes not yet searched for an opener, plus a short tail of searched ones.
    bool collecting = false;
    // Where the next search for the closer starts, so that a long packet is not searched from its
    // beginning after each chunk.
    std::size_t close_from = 0;
    std::size_t offset = 0;
    bool eof = false;
    while (true) {
        if (offset < limit) {
            const std::size_t want = std::min(kHeadChunk, limit - offset);
            const std::size_t old = window.size();
            window.resize(old + want);
            const auto got = pread_full(fd.get(), window.data() + old, want, offset);
            if (!got)
                return {};
            // Cuts off the unfilled part of the buffer, whose zero bytes would otherwise be
            // searched as file content.
            window.resize(old + *got);
            offset += *got;
            // A read that fills the request exactly does not count as the end. The next round then
            // either reads fewer bytes or finds the limit reached.
            eof = *got < want;
        } else {
            // Reaching the limit counts as the end of the data. This round adds no bytes, but it
            // lets a packet that is still open be parsed as far as it was read.
            eof = true;
        }
        // One chunk may hold several packets, so this loop runs until window needs more bytes.
        while (true) {
            if (!collecting) {
                const std::size_t at = window.find(kPacketOpen);
                if (at == std::string::npos) {
                    // Keep what could still be the start of a split opener.
                    const std::size_t keep = std::min(window.size(), kPacketOpen.size() - 1);
                    window.erase(0, window.size() - keep);
                    break;
                }
                window.erase(0, at);
                collecting = true;
                close_from = 0;
            }
            const std::size_t close = window.find(kPacketClose, close_from);
            if (close == std::string::npos) {
                if (eof) {
                    // The packet runs to the end of the data.
                    return xmp_develop_settings(lossy_utf8(window));
                }
                // The closer may be split between two chunks. It has 12 characters, so the search
                // resumes 11 bytes before the end: with 1000 bytes in window, at 989.
                close_from = window.size() - std::min(window.size(), kPacketClose.size() - 1);
                break;
            }
            const std::size_t end = close + kPacketClose.size();
            auto found = xmp_develop_settings(lossy_utf8(std::string_view(window).substr(0, end)));
            // A packet without develop settings does not end the search; the text after it is
            // searched for another opener.
            if (!found.empty())
                return found;
            window.erase(0, end);
            collecting = false;
        }
        if (eof)
            return {};
    }
}

// stat follows symbolic links, so a link to a regular file counts, while a directory that bears a
// sidecar's name does not.
bool regular_file_at(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// For "IMG_1.CR2" the candidates are IMG_1.xmp, IMG_1.XMP and IMG_1.CR2.xmp, in that order. A
// sidecar that is missing, unreadable or without settings passes the turn to the next, and the
// first with settings wins.
std::optional<DevelopSettings> sidecar_settings(const fs::path& path, const std::string& name) {
    const std::size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const fs::path dir = path.parent_path();
    for (const std::string& candidate : {stem + ".xmp", stem + ".XMP", name + ".xmp"}) {
        const fs::path sidecar = dir / candidate;
        if (!regular_file_at(sidecar))
            continue;
        const auto text = read_text(sidecar);
        if (!text)
            continue;
        auto settings = xmp_develop_settings(*text);
        if (!settings.empty())
            return DevelopSettings{sidecar, std::move(settings), DevelopSource::Lightroom};
    }
    return std::nullopt;
}

std::optional<DevelopSettings> capture_one_settings(const fs::path& path, const std::string& name) {
    const fs::path folder = path.parent_path() / "CaptureOne";
    DevelopDir dir(::opendir(folder.c_str()));
    if (!dir)
        return std::nullopt;
    std::optional<fs::path> best;
    timespec best_time{};
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string_view entry = e->d_name;
        if (entry == "." || entry == ".." || !lossy_utf8(entry).starts_with("Settings"))
            continue;
        fs::path candidate = folder / entry / (name + ".cos");
        struct stat st {};
        if (::stat(candidate.c_str(), &st) != 0)
            continue;
        const timespec t = st.st_mtim;
        // The nanoseconds matter only when the seconds are equal. On a full tie the file met first
        // stays, and readdir promises no order.
        if (!best || t.tv_sec > best_time.tv_sec ||
            (t.tv_sec == best_time.tv_sec && t.tv_nsec > best_time.tv_nsec)) {
            best = std::move(candidate);
            best_time = t;
        }
    }
    if (!best)
        return std::nullopt;
    // Only the newest file is read. If it is unreadable or has no settings, the answer is nothing,
    // without falling back to an older one.
    const auto text = read_text(*best);
    if (!text)
        return std::nullopt;
    auto settings = cos_settings(*text);
    if (settings.empty())
        return std::nullopt;
    return DevelopSettings{std::move(best), std::move(settings), DevelopSource::CaptureOne};
}

} // namespace

// An empty optional means that no settings were found; an error is returned only when the argument
// does not name a file. Failures to open or read a candidate count as not found.
Result<std::optional<DevelopSettings>, CoreError> read_develop(const fs::path& given) {
    const auto path = as_file_path(given);
    if (!path)
        return fail(
            CoreError::invalid_argument(fmt::format("not a file path: {}", lossy_utf8(given.native()))));
    const std::string name = path->filename().native();

    if (const std::size_t limit = head_limit(name); limit > 0) {
        auto settings = embedded_settings(*path, limit);
        if (!settings.empty())
            return DevelopSettings{std::nullopt, std::move(settings), DevelopSource::Lightroom};
    }
    // A name that is not valid UTF-8 gets no sidecar or Capture One lookup, but the embedded
    // packets have already been tried by then.
    if (!utf8::is_valid(name))
        return std::nullopt;
    if (auto found = sidecar_settings(*path, name))
        return found;
    return capture_one_settings(*path, name);
}

Result<std::string, CoreError> read_capped(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return fail(CoreError(IoError::last_os()));
    std::string data;
    std::array<char, 65536> buf{};
    // Reads at most one byte past the cap, whatever the file claims or does meanwhile.
    while (data.size() <= kMaxTextBytes) {
        // With the cap already filled, want is 1. A file of exactly kMaxTextBytes then reads 0
        // bytes and is returned, while one byte more ends the loop and gives the error.
        const std::size_t want = std::min(buf.size(), kMaxTextBytes + 1 - data.size());
        const ssize_t got = ::read(fd.get(), buf.data(), want);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail(CoreError(IoError::last_os()));
        }
        if (got == 0)
            return data;
        data.append(buf.data(), static_cast<std::size_t>(got));
    }
    return fail(CoreError(develop_io_error(DevelopIoErrc::invalid_data,
                                           fmt::format("file larger than {} bytes", kMaxTextBytes))));
}

// Folds each failure of read_capped, the size cap included, into an empty optional.
std::optional<std::string> read_text(const fs::path& path) {
    auto data = read_capped(path);
    if (!data)
        return std::nullopt;
    return lossy_utf8(*data);
}

} // namespace kesta::core::develop
