/*
 * Lists one folder for a chooser, and gives the places a chooser can start from. list_folder
 * resolves the path, opens the directory, stats its entries and sorts them; errors from resolving
 * and opening pass through refusal, which gives the known ones a code. starting_places adds its
 * candidates through one local helper, so the order of the calls is the order of the answer.
 * Nothing is kept between calls.
 */
#include "serve/folder_listing.hpp"

#include "kesta/platform/file_times.hpp"
#include "kesta/platform/volumes.hpp"

#include <glib.h>

#include <algorithm>

namespace kesta::app {

namespace fs = std::filesystem;

namespace {

Failure not_a_folder() {
    return Failure(RefusalCode::not_a_folder, std::string(kNotAFolder));
}

Failure refusal(const std::error_code& ec) {
    if (ec == std::errc::no_such_file_or_directory)
        return Failure(RefusalCode::no_such_folder, std::string(kNoSuchFolder));
    if (ec == std::errc::not_a_directory)
        return not_a_folder();
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
        return Failure(RefusalCode::not_readable, std::string(kNotReadable));
    // An error without a code of its own, such as a loop of links, goes out as the system's text.
    return ec.message();
}

} // namespace

Result<FolderListing, Failure> list_folder(const fs::path& dir) {
    if (!dir.is_absolute())
        return fail(Failure(RefusalCode::not_absolute, std::string(kNotAbsolute)));
    std::error_code ec;
    // canonical needs the path to exist and resolves links, so the path and parent answered are
    // those of the target, not of the link.
    fs::path real = fs::canonical(dir, ec);
    if (ec)
        return fail(refusal(ec));
    if (!fs::is_directory(real, ec))
        return fail(not_a_folder());
    FolderListing out;
    out.path = real.string();
    // The root has no relative part and its parent_path is itself, so "/" gets no parent, while
    // "/home/u" gets "/home".
    if (real.has_relative_path())
        out.parent = real.parent_path().string();
    // No skip_permission_denied: a folder that cannot be opened would list as empty.
    fs::directory_iterator it(real, ec);
    if (ec)
        return fail(refusal(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return fail(refusal(ec));
        // Tested before the add, so exactly 10000 entries is a full listing and only one more sets
        // truncated. The cut comes before the sort: what stays is what the directory gave first.
        if (out.entries.size() == kMaxListedEntries) {
            out.truncated = true;
            break;
        }
        FolderEntry e;
        e.name = it->path().filename().string();
        // stat only: the entry's own metadata, never its contents.
        auto st = platform::file_status(it->path(), true);
        if (!st) {
            // An entry whose stat fails stays in the list, without size or time.
            e.kind = "other";
        } else if (st->type == platform::FileType::Directory) {
            e.kind = "folder";
            e.modified = st->mtime_ms();
        } else {
            e.kind = st->type == platform::FileType::Regular ? "file" : "other";
            if (st->type == platform::FileType::Regular)
                e.size = static_cast<std::uint64_t>(st->size);
            e.modified = st->mtime_ms();
        }
        out.entries.push_back(std::move(e));
    }
    std::sort(out.entries.begin(), out.entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
        bool af = a.kind == "folder", bf = b.kind == "folder";
        if (af != bf)
            return af;
        // Names compare by byte, so "Zoo" comes before "apple".
        return a.name < b.name;
    });
    return out;
}

std::vector<Place> starting_places(std::string_view mountinfo) {
    std::vector<Place> out;
    std::error_code ec;
    auto add = [&](std::string kind, std::string name, const fs::path& path) {
        if (path.empty() || !fs::is_directory(path, ec))
            return;
        // The first kind to claim a path keeps it.
        for (const auto& p : out)
            if (p.path == path.string())
                return;
        out.push_back({std::move(kind), std::move(name), path.string()});
    };
    const char* home = g_get_home_dir();
    if (home && *home)
        add("home", fs::path(home).filename().string(), home);
    static constexpr std::pair<GUserDirectory, const char*> kUserDirs[] = {
        {G_USER_DIRECTORY_DESKTOP, "desktop"},    {G_USER_DIRECTORY_DOCUMENTS, "documents"},
        {G_USER_DIRECTORY_DOWNLOAD, "downloads"}, {G_USER_DIRECTORY_MUSIC, "music"},
        {G_USER_DIRECTORY_PICTURES, "pictures"},  {G_USER_DIRECTORY_VIDEOS, "videos"},
    };
    for (const auto& [dir, kind] : kUserDirs)
        if (const char* p = g_get_user_special_dir(dir); p && *p && (!home || fs::path(p) != fs::path(home)))
            add(kind, fs::path(p).filename().string(), p);
    // The name is given outright because the filename of "/" is empty.
    add("mount", "/", "/");
    for (const auto& m : platform::parse_mountinfo(mountinfo)) {
        std::string_view mp = m.mount_point;
        // The closing slash keeps "/mnt" itself out; "/mnt/usb" is added with the name "usb".
        if (mp.starts_with("/media/") || mp.starts_with("/run/media/") || mp.starts_with("/mnt/"))
            add("mount", fs::path(m.mount_point).filename().string(), m.mount_point);
    }
    return out;
}

} // namespace kesta::app
