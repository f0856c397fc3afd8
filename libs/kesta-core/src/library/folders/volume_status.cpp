/*
 * Keeps the in-memory online flags of folders in step with their volumes. The start-up pass sets a
 * first flag for each folder that is not on a network share and fills in volume facts where the
 * key is missing. The refresh pass probes all folders and answers those whose flag flipped. Both
 * list the rows first and probe afterwards, outside the reader callback.
 */
#include "kesta/base/try.hpp"
#include "kesta/core/folders.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/rows.hpp"

namespace kesta::core {

Result<void, CoreError> FolderOps::init_volume_status() {
    KESTA_TRY(rows, with_reader([](Connection& conn) {
                  auto st = conn.prepare("SELECT id, path, volume_key, volume_kind FROM folders");
                  return st ? collect_rows(*st, folder_volume_rows) : fail(std::move(st).error());
              }));
    const auto probe = volume_probe();
    for (const auto& [id, path, key, kind] : rows) {
        // Network shares can hang; they wait for the first refresh, which runs on its own thread.
        if (kind == "network")
            continue;
        // No key means that no volume facts were stored. If the probe finds them now, they are
        // saved and the folder is online; otherwise only the path can be checked.
        if (!key) {
            if (const auto facts = probe->info(path)) {
                {
                    // Locked for this one update only, so no probe call runs while the writer is
                    // held.
                    auto conn = lock_writer();
                    KESTA_CHECK(conn->execute(
                        "UPDATE folders SET volume_key=?, volume_kind=?, volume_name=? WHERE id=?",
                        facts->key, facts->kind, facts->name, id));
                }
                set_folder_online(id, true);
            } else {
                set_folder_online(id, probe->online(path, std::nullopt));
            }
            continue;
        }
        set_folder_online(id, probe->online(path, *key));
    }
    return {};
}

Result<std::vector<Folder>, CoreError> FolderOps::refresh_volume_status() {
    KESTA_TRY(rows, with_reader([](Connection& conn) {
                  auto st = conn.prepare("SELECT id, path, volume_key FROM folders ORDER BY id");
                  return st ? collect_rows(*st, folder_key_rows) : fail(std::move(st).error());
              }));
    const auto probe = volume_probe();
    std::vector<Folder> changed;
    for (const auto& [id, path, key] : rows) {
        const bool now = probe->online(path, key ? std::optional<std::string_view>(*key) : std::nullopt);
        // Must be read before the flag is overwritten. A share skipped at start-up has no entry
        // and counts as online, so its first refresh reports it only if it is offline.
        const bool before = folder_online(id);
        set_folder_online(id, now);
        if (now == before)
            continue;
        // Fetched after the flag is set, so the reported record already shows the new state.
        KESTA_TRY(record, folder(id));
        if (record) // gone since the listing
            changed.push_back(std::move(*record));
    }
    return changed;
}

} // namespace kesta::core
