// Finding and reading XMP: the sidecar index of a directory, sidecar files and packets embedded
// in picture bytes.
#include "kesta/base/handles.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/text.hpp"
#include "kesta/core/xmp_read.hpp"
#include "xmp_internal.hpp"

#include <algorithm>
#include <array>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kesta::core::xmp {

namespace {

// Pictures and fonts whose stems the sidecar writer counts; video and audio share no sidecar.
constexpr std::array<std::string_view, 33> kCounted = {
    "arw",  "cr2",  "cr3", "nef",  "nrw",  "dng", "raf",  "orf",  "rw2", "pef",  "srw",
    "3fr",  "iiq",  "jpg", "jpeg", "jfif", "jpe", "heic", "heif", "hif", "png",  "tif",
    "tiff", "webp", "gif", "bmp",  "psd",  "psb", "ttf",  "otf",  "ttc", "woff", "woff2"};

// Both the keys stored by dir_sidecars and those looked up later pass through here, so the two
// sides agree on case.
std::string fold_key(std::string_view text) {
    return utf8::to_lower_full(path_key(text));
}

// Expects text that is already folded; "A.XMP" as it stands would not match.
bool ends_with_xmp(std::string_view lower) {
    return lower.size() >= 4 && lower.substr(lower.size() - 4) == ".xmp";
}

} // namespace

// The sidecar named after the stem: "IMG_1.CR2" gives "img_1.xmp", which "IMG_1.JPG" gives as
// well.
std::string stem_key(std::string_view file_name) {
    return fold_key(file_stem(file_name)) + ".xmp";
}

// The sidecar named after the whole file name: "IMG_1.CR2" gives "img_1.cr2.xmp", so pictures with
// the same stem stay apart.
std::string full_key(std::string_view file_name) {
    return fold_key(file_name) + ".xmp";
}

// Returns the path as found on disk, with its own case, and not the folded key.
std::optional<std::string> sidecar_key(const DirMap& map, std::string_view file_name) {
    if (auto it = map.sidecars.find(stem_key(file_name)); it != map.sidecars.end())
        return it->second;
    return std::nullopt;
}

std::optional<std::string> sidecar_key_full(const DirMap& map, std::string_view file_name) {
    if (auto it = map.sidecars.find(full_key(file_name)); it != map.sidecars.end())
        return it->second;
    return std::nullopt;
}

// One pass fills both the sidecar index and the picture counts per stem. A directory that cannot
// be opened gives an empty map with no `listed` stamp.
DirMap dir_sidecars(const std::filesystem::path& dir) {
    DirMap map;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return map;
    // Taken before the first entry is read, so the stamp does not vouch for a name that is added
    // during the pass.
    if (auto stamp = platform::listing_stamp_at(::dirfd(d)))
        map.listed = *stamp;
    for (;;) {
        const dirent* e = ::readdir(d);
        if (!e)
            break;
        const std::string_view name(e->d_name);
        if (name == "." || name == ".." || !utf8::is_valid(name))
            continue;
        std::string lower = fold_key(name);
        if (ends_with_xmp(lower)) {
            // Names that fold to the same key share one entry, and the one read last stays.
            map.sidecars[std::move(lower)] = (dir / std::string(name)).string();
            continue;
        }
        const auto dot = name.rfind('.');
        if (dot == std::string_view::npos || dot == 0)
            continue;
        const std::string ext = utf8::to_lower_full(name.substr(dot + 1));
        for (std::string_view c : kCounted)
            if (c == ext) {
                // The key here is the bare stem without ".xmp": IMG_1.CR2 and IMG_1.JPG together
                // make "img_1" count 2.
                ++map.stem_counts[fold_key(file_stem(name))];
                break;
            }
    }
    ::closedir(d);
    return map;
}

// On success the text is valid UTF-8, without a byte order mark and no longer than
// kMaxSidecarBytes.
Result<std::string, CoreError> read_sidecar(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return fail(CoreError(IoError::last_os()));
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0)
        return fail(CoreError(IoError::last_os()));
    if (static_cast<std::uint64_t>(st.st_size) > kMaxSidecarBytes)
        return fail(xmp_error("sidecar too big"));
    // The size may change after fstat (a file still being written, a device): reading stops at
    // one byte past the cap, so the check holds whatever the file does.
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    std::array<char, 65536> buf{};
    for (;;) {
        // The text is within the cap whenever this line runs, so at least one byte is asked for. A
        // request for zero bytes would return 0 and pass for the end of the file.
        const std::size_t want = std::min<std::size_t>(buf.size(), kMaxSidecarBytes + 1 - text.size());
        const ssize_t got = ::read(fd.get(), buf.data(), want);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail(CoreError(IoError::last_os()));
        }
        if (got == 0)
            break;
        text.append(buf.data(), static_cast<std::size_t>(got));
        if (text.size() > kMaxSidecarBytes)
            return fail(xmp_error("sidecar too big"));
    }
    if (text.starts_with("\xEF\xBB\xBF"))
        text.erase(0, 3);
    if (!utf8::is_valid(text))
        return fail(xmp_error("not UTF-8"));
    return text;
}

// The result is a view into `bytes` and must not outlive them. Nothing is decoded or parsed; a
// packet that is opened but not closed counts as none.
std::optional<std::string_view> find_packet(std::string_view bytes) {
    std::size_t start = bytes.find("<x:xmpmeta");
    if (start == std::string_view::npos)
        start = bytes.find("<xmpmeta");
    if (start == std::string_view::npos)
        return std::nullopt;
    std::string_view close = "</x:xmpmeta>";
    std::size_t end = bytes.find(close, start);
    // The closing tag is tried in both spellings, whichever one opened the packet.
    if (end == std::string_view::npos) {
        close = "</xmpmeta>";
        end = bytes.find(close, start);
    }
    if (end == std::string_view::npos)
        return std::nullopt;
    return bytes.substr(start, end + close.size() - start);
}

} // namespace kesta::core::xmp
