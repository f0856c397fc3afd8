/*
 * Decides, for each source folder, where its items will live in the target library, and inserts a
 * folder row when no existing one fits. Paths are split into components and compared as lists,
 * first for equality, then for lying below a known folder, then for containing one. The result
 * goes into `map` as a folder id plus a path prefix, which merge_item_batch later puts before each
 * relative path. Folders inserted on the way join the known list, so the order of the source
 * folders matters. All of it runs in one transaction.
 */
#include "kesta/core/merge.hpp"

#include "kesta/base/clock.hpp"
#include "kesta/base/try.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/library_core.hpp"
#include "store_access.hpp"

#include <fmt/core.h>

#include <algorithm>

namespace kesta::core::merge {

namespace {

// The components of an absolute path; doubled separators, "." and a trailing "/" vanish.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // The last component has no separator after it, so `sep` becomes the size and `start` ends one
    // past it, which stops the loop. "/a//b/./" gives "a" and "b".
    while (start <= path.size()) {
        std::size_t sep = path.find('/', start);
        if (sep == std::string_view::npos)
            sep = path.size();
        const std::string_view part = path.substr(start, sep - start);
        if (!part.empty() && part != ".")
            out.push_back(part);
        start = sep + 1;
    }
    return out;
}

bool unsafe(std::string_view path) {
    if (path.empty() || path.front() != '/')
        return true;
    // Whole components are compared, so "/a/..b" passes while "/a/../b" is refused.
    const auto parts = components(path);
    return std::find(parts.begin(), parts.end(), std::string_view("..")) != parts.end();
}

struct Known {
    std::int64_t id;
    std::string path;
    std::vector<std::string_view> parts; // views into `path`
};

// `inner` lies strictly below `outer`.
bool below(const std::vector<std::string_view>& inner, const std::vector<std::string_view>& outer) {
    // The size test comes first because std::equal would otherwise read past the end of a shorter
    // `inner`. Comparing components keeps "/pictures" from counting as below "/pic".
    return inner.size() > outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

} // namespace

Result<void, CoreError> merge_folders(LibraryCore& lib, std::span<const SourceFolder> folders,
                                      std::vector<std::int64_t>& source_folders,
                                      std::vector<std::string>& errors, FolderMap& map,
                                      const std::optional<std::string>& legacy) {
    auto w = StoreAccess::writer(lib);
    KESTA_TRY(tx, Transaction::begin(*w));
    std::vector<std::unique_ptr<Known>> known; // stable addresses: `parts` views the path
    {
        KESTA_TRY(st, w->prepare("SELECT id, path FROM folders"));
        for (;;) {
            KESTA_TRY(row, st.step());
            if (!row)
                break;
            KESTA_TRY(id, st.get_i64(0));
            KESTA_TRY(path, st.get_bytes(1));
            auto k = std::make_unique<Known>(Known{id, std::move(path), {}});
            // Split only after the string has reached its final place: moving a short string can
            // copy its characters, and views taken earlier would dangle.
            k->parts = components(k->path);
            known.push_back(std::move(k));
        }
    }

    for (const auto& folder : folders) {
        if (unsafe(folder.path)) {
            errors.push_back(fmt::format("folder {}: unsafe path, skipped", folder.path));
            continue;
        }
        const auto parts = components(folder.path);
        const Known* same = nullptr;
        const Known* outer = nullptr;
        const Known* inner = nullptr;
        // The three searches run in order of preference, and each is idle once an earlier one has
        // found something. Within a search the first hit in `known` wins.
        for (const auto& k : known)
            if (!same && k->parts == parts)
                same = k.get();
        for (const auto& k : known)
            if (!same && !outer && below(parts, k->parts))
                outer = k.get();
        for (const auto& k : known)
            if (!same && !outer && !inner && below(k->parts, parts))
                inner = k.get();

        if (same) {
            map[folder.id] = FolderTarget{"", same->id};
        } else if (outer) {
            // With "/pics" known, "/pics/2020/may" yields the prefix "2020/may/"; the trailing
            // slash lets a relative path be appended directly.
            std::string prefix;
            for (std::size_t i = outer->parts.size(); i < parts.size(); ++i)
                prefix += fmt::format("{}/", parts[i]);
            map[folder.id] = FolderTarget{std::move(prefix), outer->id};
        } else if (inner) {
            // The folder gets no entry in `map`, so merge_item_batch refuses its items when given
            // this map.
            errors.push_back(fmt::format("folder {}: contains {} already in this library, skipped", folder.path,
                                         inner->path));
        } else {
            KESTA_CHECK(w->execute("INSERT INTO folders(path,name,added_at_ms,kind,volume_key,volume_kind,volume_name)\n"
                                   "VALUES(?,?,?,?,?,?,?)",
                                   folder.path, folder.name, kesta::now_ms(),
                                   is_import_kind(folder.kind, legacy) ? "import" : "dir", folder.volume_key,
                                   folder.volume_kind, folder.volume_name));
            // Read straight after the INSERT, before another insert on this connection can change
            // it.
            const std::int64_t id = w->last_insert_rowid();
            source_folders.push_back(id);
            auto k = std::make_unique<Known>(Known{id, folder.path, {}});
            k->parts = components(k->path);
            known.push_back(std::move(k));
            map[folder.id] = FolderTarget{"", id};
        }
    }
    return tx.commit();
}

} // namespace kesta::core::merge
