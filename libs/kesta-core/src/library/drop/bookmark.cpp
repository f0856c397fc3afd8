/*
 * Keeps web addresses as ".url" shortcut files in a library folder of kind "bookmarks", with
 * optional cover pictures in a ".covers" directory beside them. Adding one checks the address,
 * takes the bookmark lock, looks for a live item with that address, and otherwise finds or makes
 * the folder, writes the shortcut, saves the cover and imports the file as an item. The address
 * and title are then set on the item, and that stored address is what the next search compares.
 * The lock must span the search and the import, or two callers could both find nothing and both
 * create a file.
 */
#include "kesta/core/bookmark.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/atomic_file.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/url.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/library/drop.hpp"
#include "kesta/core/library/edits.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/library/scan.hpp"
#include "kesta/core/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <string>

namespace kesta::core {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBookmarkLog = "kesta_core::bookmark";
// The formats a cover may have, and also the order of search in bookmark_cover: where several
// covers exist for one bookmark, jpg wins over png, then webp, then gif. The match is on the exact
// word, so "jpeg" is refused.
constexpr std::array<std::string_view, 4> kCoverExts = {"jpg", "png", "webp", "gif"};

// The C0 controls, then DEL and the C1 controls (0x7F to 0x9F).
bool is_control(char32_t cp) {
    return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
}

// Uses the Unicode White_Space property, so a no-break space (U+00A0) counts as well as the ASCII
// ones.
bool is_space(char32_t cp) {
    return u_isUWhiteSpace(static_cast<UChar32>(cp));
}

// The address's host as the URL parser reads it, with the port when one other than the scheme's
// own is named; never the user name or password before an "@". Empty when it does not parse.
std::string url_host(std::string_view url) {
    auto parsed = url::parse(url);
    if (!parsed || !parsed->host())
        return {};
    std::string host(*parsed->host());
    if (const auto port = parsed->port())
        host += fmt::format(":{}", *port);
    return host;
}

Result<void, CoreError> make_dirs(const fs::path& dir) {
    // A directory that already exists is no error, so callers need not look first.
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return fail(CoreError(IoError::os(ec.value())));
    return {};
}

// Creates "{stem}.url", else "{stem} ({n}).url", exclusively.
Result<std::pair<UniqueFd, fs::path>, CoreError> create_bookmark_file(const fs::path& dir,
                                                                      const std::string& stem) {
    // O_EXCL makes the check and the creation one step, so an existing file is never opened or
    // overwritten. For the stem "News" the tries are "News.url", "News (2).url", "News (3).url"
    // and so on, up to kBookmarkNames.
    for (int i = 1; i <= kBookmarkNames; ++i) {
        const fs::path path = dir / (i == 1 ? stem + ".url" : fmt::format("{} ({}).url", stem, i));
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd)
            return std::pair{std::move(fd), path};
        // Only a taken name leads to the next number; any other error, such as a missing
        // permission, would recur for each name and ends the search at once.
        if (errno != EEXIST)
            return fail(CoreError(IoError::last_os()));
    }
    return fail(CoreError::invalid_argument(fmt::format("too many bookmarks named {}", stem)));
}

} // namespace

bool valid_bookmark_url(std::string_view url) {
    const std::string_view t = utf8::trim(url);
    if (t.size() < 7 || t.size() > 4096)
        return false;
    const std::string lower = ascii_lower(t.substr(0, 8));
    if (!lower.starts_with("http://") && !lower.starts_with("https://"))
        return false;
    if (t.find("://") + 3 >= t.size())
        return false;
    // White space or a control inside the address is refused. A line break would otherwise end the
    // URL line of the shortcut file early and let the rest stand as lines of its own.
    std::size_t pos = 0;
    while (auto cp = utf8::next(t, pos))
        if (is_control(*cp) || is_space(*cp))
            return false;
    return true;
}

std::string bookmark_stem(std::string_view url, const std::optional<std::string>& title) {
    std::string_view source = title ? utf8::trim(*title) : std::string_view{};
    std::string host;
    if (source.empty()) {
        host = url_host(utf8::trim(url));
        source = host;
    }

    // Reserved characters and controls become spaces; white space collapses to single spaces.
    std::string joined;
    // A separator is only remembered here and written when the next kept character arrives, so
    // none is left at either end. The title "A/B:  C." becomes "A B C." at this stage, and the
    // host "example.org:8080" becomes "example.org 8080".
    bool gap = false;
    std::size_t pos = 0;
    while (auto cp = utf8::next(source, pos)) {
        const bool reserved = *cp < 0x80 && std::string_view("/\\:*?\"<>|").find(static_cast<char>(*cp)) !=
                                                std::string_view::npos;
        if (is_control(*cp) || reserved || is_space(*cp)) {
            gap = true;
            continue;
        }
        if (gap && !joined.empty())
            joined += ' ';
        gap = false;
        utf8::append(joined, *cp);
    }

    // Leading dots go, since a name that begins with one is hidden on Unix: "..notes" gives
    // "notes".
    std::string_view rest(joined);
    while (rest.starts_with('.'))
        rest.remove_prefix(1);
    rest = utf8::trim(rest);

    std::string stem;
    // Copies whole code points while the end of each stays within kBookmarkStemBytes, so the cut
    // never falls inside a multi-byte character.
    pos = 0;
    while (pos < rest.size()) {
        const std::size_t start = pos;
        utf8::next(rest, pos);
        if (pos > kBookmarkStemBytes)
            break;
        stem.append(rest.substr(start, pos - start));
    }
    // Done after the cut, because shortening can itself leave a dot or space at the end.
    while (!stem.empty() && (stem.back() == '.' || stem.back() == ' '))
        stem.pop_back();
    return stem.empty() ? std::string("bookmark") : stem;
}

std::optional<fs::path> bookmark_cover(const fs::path& bookmark) {
    if (!bookmark.has_parent_path() || !bookmark.has_filename())
        return std::nullopt;
    const std::string name = bookmark.filename().native();
    if (!utf8::is_valid(name))
        return std::nullopt;
    // The cover's name is the bookmark's full file name plus the picture's extension: "News.url"
    // has ".covers/News.url.jpg". Keeping ".url" in it ties the cover to that one file.
    for (std::string_view ext : kCoverExts) {
        fs::path candidate = bookmark.parent_path() / ".covers" / fmt::format("{}.{}", name, ext);
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return candidate;
    }
    return std::nullopt;
}

Result<void, CoreError> save_bookmark_cover(const fs::path& bookmark, std::string_view bytes,
                                            std::string_view ext) {
    // Lowered before use, so a cover given as "JPG" is stored under the ".jpg" that bookmark_cover
    // looks for.
    const std::string kind = ascii_lower(ext);
    if (std::find(kCoverExts.begin(), kCoverExts.end(), kind) == kCoverExts.end())
        return fail(CoreError::invalid_argument(fmt::format("cover format not supported: {}", kind)));
    if (bytes.empty() || bytes.size() > kMaxCoverBytes)
        return fail(CoreError::invalid_argument("cover is empty or too large"));
    const fs::path parent = bookmark.parent_path();
    if (parent.empty() || bookmark == bookmark.root_path())
        return fail(CoreError::invalid_argument("no parent"));
    const fs::path covers = parent / ".covers";
    KESTA_CHECK(make_dirs(covers));
    std::string name = bookmark.filename().native();
    if (name.empty() || !utf8::is_valid(name))
        name = "bookmark.url";
    // A cover is made again from the page when lost, so it is not flushed.
    const AtomicWrite how{.mode = 0666 & ~process_umask(),
                          .prefix = fmt::format(".{}.{}.{}-", name, kind, ::getpid()),
                          .suffix = ".part",
                          .sync = false};
    if (auto w = write_file_atomic(covers / fmt::format("{}.{}", name, kind), bytes, how); !w)
        return fail(CoreError(IoError::os(w.error().value())));
    return {};
}

Result<std::optional<std::int64_t>, CoreError> DropOps::find_bookmark(std::string_view url) {
    // Trimmed just as add_bookmark trims the address it stores; beyond that the address is
    // compared as written. Missing and trashed items do not count, so an address whose item is in
    // the trash can be added anew. Among several matches the lowest id wins.
    const std::string_view address = utf8::trim(url);
    return with_reader([&](Connection& conn) -> Result<std::optional<std::int64_t>, CoreError> {
        KESTA_TRY(st,
                  conn.prepare_cached("SELECT i.id FROM items i JOIN folders f ON f.id=i.folder_id "
                                      "WHERE f.kind='bookmarks' AND i.ext='url' AND i.url=? AND i.missing=0 "
                                      "AND i.trashed_at_ms IS NULL ORDER BY i.id LIMIT 1"));
        KESTA_CHECK(st.bind_all(address));
        KESTA_TRY(row, st.step());
        if (!row)
            return std::optional<std::int64_t>{};
        KESTA_TRY(id, st.get_i64(0));
        return std::optional<std::int64_t>{id};
    });
}

Result<std::optional<Folder>, CoreError> DropOps::bookmark_folder() {
    KESTA_TRY(list, library().folders().folders());
    for (Folder& f : list)
        if (f.kind == "bookmarks")
            return std::optional<Folder>{std::move(f)};
    return std::optional<Folder>{};
}

Result<Folder, CoreError> DropOps::ensure_bookmark_folder(const fs::path& default_folder) {
    KESTA_TRY(found, bookmark_folder());
    if (found) {
        // The folder may still be listed although its directory is gone from the disk, so the
        // directory is made again. The default folder plays no part once a bookmark folder exists.
        KESTA_CHECK(make_dirs(found->path));
        return std::move(*found);
    }
    KESTA_CHECK(make_dirs(default_folder));
    KESTA_TRY(added, library().folders().add_folder(default_folder, "bookmarks", "Bookmark"));
    // The path may already belong to the library as a folder of another kind; the kind of the
    // returned folder shows it, and bookmarks are then refused.
    if (added.kind != "bookmarks")
        return fail(CoreError::invalid_argument(
            fmt::format("{} is already a source folder, cannot hold bookmarks", added.path)));
    return added;
}

Result<AddedBookmark, CoreError> DropOps::add_bookmark(const fs::path& default_folder,
                                                       const NewBookmark& bookmark) {
    const std::string url(utf8::trim(bookmark.url));
    if (!valid_bookmark_url(url))
        return fail(CoreError::invalid_argument("bookmark URL must be http(s)"));
    // One URL, one bookmark: a second caller waits here and then finds the first one's item.
    auto hold = lock_bookmarks();
    KESTA_TRY(existing, find_bookmark(url));
    if (existing)
        return AddedBookmark{*existing, true};
    KESTA_TRY(folder, ensure_bookmark_folder(default_folder));
    const std::string stem = bookmark_stem(url, bookmark.title);
    KESTA_TRY(created, create_bookmark_file(folder.path, stem));
    auto& [fd, path] = created;

    // A half-written shortcut would be catalogued without its address by the next scan.
    const std::string content = fmt::format("[InternetShortcut]\r\nURL={}\r\n", url);
    // Each step runs only if the one before succeeded, so ec keeps the first error. The descriptor
    // is released into close, which closes it once and lets a late write error be seen.
    std::error_code ec = write_all(fd.get(), content);
    if (!ec && ::fsync(fd.get()) != 0)
        ec = std::error_code(errno, std::system_category());
    if (!ec && ::close(fd.release()) != 0)
        ec = std::error_code(errno, std::system_category());
    if (ec) {
        // Closes the descriptor if the failure came before the close above; after the release
        // there is nothing left to close.
        fd.reset();
        ::unlink(path.c_str());
        return fail(CoreError(IoError::os(ec.value())));
    }

    // A cover that cannot be saved is only logged; the bookmark is added without it.
    if (bookmark.cover)
        if (auto saved = save_bookmark_cover(path, bookmark.cover->bytes, bookmark.cover->ext); !saved)
            log::warn(kBookmarkLog, "bookmark cover {}: {}", lossy_utf8(path.native()), saved.error().text());

    // If the import fails, the shortcut is removed again, so that no file stays behind for a
    // bookmark the caller was told had failed.
    auto imported = library().scan().import_file(path);
    if (!imported) {
        ::unlink(path.c_str());
        return fail(std::move(imported).error());
    }
    KESTA_CHECK(library().edits().set_url(imported->id, url));
    if (bookmark.title)
        if (const std::string_view title = utf8::trim(*bookmark.title); !title.empty())
            KESTA_CHECK(library().edits().set_title(imported->id, std::string(title)));
    return AddedBookmark{imported->id, false};
}

} // namespace kesta::core
