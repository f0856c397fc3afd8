// Which files make up an item's shot, and the folder reads they are found by.
#include "kesta/base/handles.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/cull_pairing.hpp"
#include "kesta/core/text.hpp"
#include "kesta/core/transfer.hpp"
#include "kesta/platform/file_times.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace kesta::core::transfer {

namespace fs = std::filesystem;

namespace {

// Gathers the files that travel with one item and compares two files byte by byte. collect_parts
// reads the item's folder once, keeps the media files of the same stem, and lets cull::pair_items
// decide which of them form one shot. Sidecars and editor settings are then matched by name
// against that shot. The resulting parts are ordered: the item's own file, the other media, then
// sidecars and settings, and later steps rely on that order. files_equal stands apart and shares
// only the read helpers.
constexpr std::size_t kVerifyChunk = 1024 * 1024;

using DirHandle = std::unique_ptr<DIR, int (*)(DIR*)>;

// The handle is null when the folder cannot be opened, and errno then holds the reason, so a
// caller must read it before making another system call. closedir runs only for a non-null handle.
DirHandle open_dir(const fs::path& dir) {
    return DirHandle(::opendir(dir.c_str()), ::closedir);
}

// What follows the shot's base name: the name from its last "." on, empty without one.
std::string suffix_of(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

bool is_dot_entry(std::string_view name) {
    return name == "." || name == "..";
}

// One read call of up to `size` bytes, retried when interrupted.
Result<std::size_t, IoError> read_some(int fd, char* buf, std::size_t size) {
    // May return fewer bytes than asked for; with a non-zero size, 0 means end of file.
    for (;;) {
        const ssize_t n = ::read(fd, buf, size);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return fail(IoError::last_os());
    }
}

// Loops because a single read may come back short. A file that ends before `size` bytes is an
// error here, not a short result.
Result<void, IoError> read_exact(int fd, char* buf, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        auto n = read_some(fd, buf + done, size - done);
        if (!n)
            return fail(std::move(n).error());
        if (*n == 0)
            return fail(IoError::unexpected_eof());
        done += *n;
    }
    return {};
}

} // namespace

// With several movies the first in listing order wins.
std::optional<std::size_t> position_of_mov(std::span<const ListedFile> files) {
    for (std::size_t i = 0; i < files.size(); ++i)
        if (lower_ext(files[i].name) == "mov")
            return i;
    return std::nullopt;
}

// Entries come in the order readdir yields them, which is not sorted. Hidden names, names that are
// not UTF-8, folders and symbolic links reported as such are left out.
Result<std::vector<ListedFile>, IoError> list_files(const fs::path& dir) {
    DirHandle d = open_dir(dir);
    if (!d)
        return fail(IoError::last_os());
    std::vector<ListedFile> out;
    while (const dirent* e = ::readdir(d.get())) {
        const std::string_view name(e->d_name);
        if (name.starts_with('.') || !utf8::is_valid(name))
            continue;
        bool regular = e->d_type == DT_REG;
        // Some file systems do not fill in the entry type, so the status has to be asked for. An
        // entry whose status cannot be read is skipped rather than failing the listing.
        if (e->d_type == DT_UNKNOWN) {
            auto st = platform::file_status_at(::dirfd(d.get()), e->d_name, false);
            regular = st && st->type == platform::FileType::Regular;
        }
        if (regular)
            out.push_back(ListedFile{std::string(name), dir / e->d_name});
    }
    return out;
}

// Both stems go through name_key, so names match by key and not by exact bytes. Listing order is
// kept, and collect_parts uses positions in this result as file ids.
std::vector<ListedFile> same_stem_media(std::span<const ListedFile> listing, std::string_view stem) {
    const std::string key = name_key(stem);
    std::vector<ListedFile> out;
    for (const ListedFile& f : listing)
        if (is_media_ext(lower_ext(f.name)) && name_key(file_stem(f.name)) == key)
            out.push_back(f);
    return out;
}

Result<bool, IoError> files_equal(const fs::path& a, const fs::path& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return fail(IoError::last_os());
    // Different sizes settle the answer without opening either file.
    if (sa.st_size != sb.st_size)
        return false;
    UniqueFd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fa)
        return fail(IoError::last_os());
    UniqueFd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fb)
        return fail(IoError::last_os());
    auto ba = std::make_unique_for_overwrite<char[]>(kVerifyChunk);
    auto bb = std::make_unique_for_overwrite<char[]>(kVerifyChunk);
    for (;;) {
        auto n = read_some(fa.get(), ba.get(), kVerifyChunk);
        if (!n)
            return fail(std::move(n).error());
        if (*n == 0) {
            // Both must end together: one more byte of the second says they do not.
            auto extra = read_some(fb.get(), bb.get(), 1);
            if (!extra)
                return fail(std::move(extra).error());
            return *extra == 0;
        }
        // The first file may deliver less than a full chunk, so exactly that many bytes are taken
        // from the second to keep both at the same offset. If the second has shrunk since its size
        // was read, this yields an error, not false.
        if (auto r = read_exact(fb.get(), bb.get(), *n); !r)
            return fail(std::move(r).error());
        if (std::memcmp(ba.get(), bb.get(), *n) != 0)
            return false;
    }
}

Result<Shot, IoError> collect_parts(const fs::path& item_file) {
    const std::string name = item_file.filename().native();
    const fs::path folder = item_file.parent_path();
    // A bare name such as "a.jpg" has no parent path and is refused as well.
    if (folder.empty() || name.empty() || !utf8::is_valid(name))
        return fail(IoError::invalid_input("file name is not valid UTF-8"));
    const std::string stem(file_stem(name));

    auto listed = list_files(folder);
    if (!listed)
        return fail(std::move(listed).error());
    const std::vector<ListedFile>& listing = *listed;
    const std::vector<ListedFile> candidates = same_stem_media(listing, stem);

    // The shot: the pairing group that holds the item's own file.
    std::vector<cull::CullFile> files;
    files.reserve(candidates.size());
    std::optional<std::int64_t> own;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // The id is the index into candidates, which is how the groups are mapped back to files
        // below.
        files.push_back(cull::CullFile{static_cast<std::int64_t>(i), lossy_utf8(candidates[i].path.native()),
                                       lower_ext(candidates[i].name), 0, 0});
        // Stays empty when the item's file is not among the candidates, for instance because its
        // extension is not a media one. The shot is then empty and the item's file is the only
        // media part.
        if (!own && candidates[i].name == name)
            own = static_cast<std::int64_t>(i);
    }
    std::vector<std::int64_t> shot;
    if (own) {
        for (const cull::CullPhoto& photo : cull::pair_items(std::move(files))) {
            bool holds = photo.primary.id == *own;
            for (const cull::CullFile& c : photo.companions)
                holds = holds || c.id == *own;
            if (!holds)
                continue;
            shot.push_back(photo.primary.id);
            for (const cull::CullFile& c : photo.companions)
                shot.push_back(c.id);
            break;
        }
    }
    // A JPEG or HEIF picture brings one movie of the same stem along.
    for (std::int64_t idx : shot) {
        const std::string ext = lower_ext(candidates[static_cast<std::size_t>(idx)].name);
        if (ext == "jpg" || ext == "jpeg" || ext == "heic" || ext == "heif") {
            if (auto mov = position_of_mov(candidates))
                shot.push_back(static_cast<std::int64_t>(*mov));
            // Must directly follow the push_back: growing shot can invalidate the iterators of
            // this loop.
            break;
        }
    }
    // True when a media file of the same stem lies outside the shot. A sidecar named after the
    // stem alone may then belong to that file too, so its part carries this flag.
    bool shared = false;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (candidates[i].name != name &&
            std::find(shot.begin(), shot.end(), static_cast<std::int64_t>(i)) == shot.end())
            shared = true;

    Shot out{stem, {}};
    out.parts.push_back(Part{item_file, {}, suffix_of(name), true, false});
    std::vector<std::string> media_names{name};
    for (std::int64_t idx : shot) {
        const ListedFile& c = candidates[static_cast<std::size_t>(idx)];
        if (c.name == name)
            continue;
        out.parts.push_back(Part{c.path, {}, suffix_of(c.name), true, false});
        media_names.push_back(c.name);
    }
    // Taken before any sidecar is appended. Indexes below it address the same media file in
    // out.parts and in media_keys, so both must be filled in the same order.
    const std::size_t media_count = out.parts.size();
    std::vector<std::string> media_keys;
    for (const std::string& m : media_names)
        media_keys.push_back(name_key(m));

    // Sidecars beside the pictures: of the stem (xmp, aae) or of one media file (xmp, dop, pp3).
    const std::string stem_xmp = name_key(stem + ".xmp"), stem_aae = name_key(stem + ".aae");
    for (const ListedFile& e : listing) {
        const std::string key = name_key(e.name);
        // The stem is tested first. For IMG.jpg, "IMG.xmp" is caught here with suffix ".xmp",
        // while "IMG.jpg.xmp" falls through and gets ".jpg" + ".xmp" = ".jpg.xmp".
        if (key == stem_xmp || key == stem_aae) {
            out.parts.push_back(Part{e.path, {}, suffix_of(e.name), false, shared});
            continue;
        }
        bool found = false;
        for (std::size_t m = 0; m < media_count && !found; ++m)
            for (std::string_view ext : {"xmp", "dop", "pp3"})
                if (key == media_keys[m] + "." + std::string(ext)) {
                    out.parts.push_back(Part{e.path, {}, out.parts[m].suffix + suffix_of(e.name), false, false});
                    found = true;
                    break;
                }
    }

    // Editor settings: CaptureOne/Settings*/<media file name>.<anything>.
    const fs::path settings_root = folder / "CaptureOne";
    DirHandle root = open_dir(settings_root);
    // A folder without readable editor settings is no error: the parts found so far are the
    // result.
    if (!root)
        return out;
    while (const dirent* s = ::readdir(root.get())) {
        const std::string_view sname(s->d_name);
        // "Settings" has 8 characters, so the bare name and longer ones such as "Settings153" both
        // pass.
        if (is_dot_entry(sname) || sname.size() < 8 || !sname.starts_with("Settings") || !utf8::is_valid(sname))
            continue;
        auto st = platform::file_status_at(::dirfd(root.get()), s->d_name, true);
        if (!st || st->type != platform::FileType::Directory)
            continue;
        auto files_in = list_files(settings_root / s->d_name);
        // Unlike an entry whose status cannot be read, a settings folder that cannot be listed
        // fails the whole call.
        if (!files_in)
            return fail(std::move(files_in).error());
        const std::string subdir = "CaptureOne/" + std::string(sname);
        for (const ListedFile& c : *files_in) {
            const std::string key = name_key(c.name);
            // The dot ends the media name, so "IMG.jpg2.cos" does not match IMG.jpg. "IMG.jpg.cos"
            // does, and gets suffix ".jpg.cos" with its settings folder as subdir.
            for (std::size_t m = 0; m < media_count; ++m)
                if (key.starts_with(media_keys[m] + "."))
                    out.parts.push_back(Part{c.path, subdir, out.parts[m].suffix + suffix_of(c.name), false, false});
        }
    }
    return out;
}

} // namespace kesta::core::transfer
