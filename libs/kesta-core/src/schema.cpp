/*
 * Brings a library database up to the current schema and repeats the statements that each opening
 * needs. The version stored in the file picks the first entry of a step table; a step adds missing
 * columns, runs its SQL, rewrites stored rows and records the new version, within one transaction.
 * run_migrations then goes on to the opening statements, which must bear repetition, while
 * migrate_until stops after the steps. Later steps build on the tables and columns of earlier
 * ones, so the order of the table is part of the format.
 */
#include "kesta/core/schema.hpp"

#include "kesta/base/try.hpp"
#include "kesta/core/fts.hpp"
#include "kesta/core/library/dorsk.hpp"
#include "kesta/core/merge.hpp"
#include "kesta/core/text.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kesta::core {

namespace {

// Runs on a file at version 0 and has no IF NOT EXISTS, so it fails where these tables already
// exist. Deleting a folder takes its items with it through the foreign key. events.item_id has no
// such reference, so the events of a deleted item stay. The search table is not tied to items by a
// trigger: code that changes a name has to update it too.
constexpr std::string_view kStep1 = R"sql(
CREATE TABLE folders (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  added_at_ms INTEGER NOT NULL
);
CREATE TABLE items (
  id INTEGER PRIMARY KEY,
  folder_id INTEGER NOT NULL REFERENCES folders(id) ON DELETE CASCADE,
  rel_path TEXT NOT NULL,
  name TEXT NOT NULL,
  ext TEXT NOT NULL,
  size INTEGER NOT NULL,
  mtime_ms INTEGER NOT NULL,
  dev INTEGER NOT NULL DEFAULT 0,
  inode INTEGER NOT NULL DEFAULT 0,
  file_id TEXT NOT NULL DEFAULT '',
  quick_hash TEXT,
  width INTEGER,
  height INTEGER,
  rating INTEGER NOT NULL DEFAULT 0,
  label TEXT,
  missing INTEGER NOT NULL DEFAULT 0,
  added_at_ms INTEGER NOT NULL,
  UNIQUE(folder_id, rel_path)
);
CREATE INDEX idx_items_name ON items(name COLLATE NOCASE);
CREATE INDEX idx_items_mtime ON items(mtime_ms);
CREATE INDEX idx_items_size ON items(size);
CREATE INDEX idx_items_rating ON items(rating);
CREATE INDEX idx_items_ext ON items(ext);
CREATE INDEX idx_items_folder ON items(folder_id, missing);
CREATE INDEX idx_items_fileid ON items(dev, inode, size);
CREATE TABLE events (
  id INTEGER PRIMARY KEY,
  item_id INTEGER NOT NULL,
  kind TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  at_ms INTEGER NOT NULL,
  actor TEXT NOT NULL
);
CREATE INDEX idx_events_item ON events(item_id);
CREATE VIRTUAL TABLE items_fts USING fts5(name_folded, tokenize='unicode61 remove_diacritics 2');
)sql";

// SQLite accepts a new NOT NULL column on a table with rows only with a default that is not NULL,
// hence the defaults here. The title index sorts by the name where the title is NULL or empty, and
// helps just those queries that use the same expression. An FTS5 table can't gain columns, so it
// is dropped and made again; that loses its rows, and fill_search_names puts them back.
constexpr std::string_view kStep2 = R"sql(
ALTER TABLE items ADD COLUMN title TEXT;
ALTER TABLE items ADD COLUMN note TEXT NOT NULL DEFAULT '';
ALTER TABLE items ADD COLUMN url TEXT NOT NULL DEFAULT '';
ALTER TABLE items ADD COLUMN trashed_at_ms INTEGER;
ALTER TABLE items ADD COLUMN viewed_at_ms INTEGER;
ALTER TABLE items ADD COLUMN palette_json TEXT;
ALTER TABLE items ADD COLUMN import_id TEXT;
ALTER TABLE items ADD COLUMN import_mtime INTEGER;
ALTER TABLE items ADD COLUMN created_ms INTEGER;
ALTER TABLE folders ADD COLUMN kind TEXT NOT NULL DEFAULT 'dir';
ALTER TABLE folders ADD COLUMN volume_key TEXT;
ALTER TABLE folders ADD COLUMN volume_kind TEXT NOT NULL DEFAULT 'local';
ALTER TABLE folders ADD COLUMN volume_name TEXT;
CREATE UNIQUE INDEX idx_items_import ON items(import_id) WHERE import_id IS NOT NULL;
CREATE INDEX idx_items_added ON items(added_at_ms);
CREATE INDEX idx_items_title ON items(COALESCE(NULLIF(title,''), name) COLLATE NOCASE);
CREATE INDEX idx_items_trashed ON items(trashed_at_ms) WHERE trashed_at_ms IS NOT NULL;
CREATE INDEX idx_items_viewed ON items(viewed_at_ms) WHERE viewed_at_ms IS NOT NULL;
CREATE TABLE tags (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL COLLATE NOCASE UNIQUE
);
CREATE TABLE item_tags (
  item_id INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  tag_id INTEGER NOT NULL REFERENCES tags(id) ON DELETE CASCADE,
  PRIMARY KEY(item_id, tag_id)
) WITHOUT ROWID;
CREATE INDEX idx_item_tags_tag ON item_tags(tag_id, item_id);
CREATE TABLE vfolders (
  id INTEGER PRIMARY KEY,
  parent_id INTEGER REFERENCES vfolders(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  description TEXT NOT NULL DEFAULT '',
  import_id TEXT UNIQUE,
  created_ms INTEGER NOT NULL
);
CREATE INDEX idx_vfolders_parent ON vfolders(parent_id, sort_order);
CREATE TABLE vfolder_items (
  vfolder_id INTEGER NOT NULL REFERENCES vfolders(id) ON DELETE CASCADE,
  item_id INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  PRIMARY KEY(vfolder_id, item_id)
) WITHOUT ROWID;
CREATE INDEX idx_vfi_item ON vfolder_items(item_id);
DROP TABLE items_fts;
CREATE VIRTUAL TABLE items_fts USING fts5(name_folded, title_folded, note_folded, tags_folded, url_folded,
  tokenize='unicode61 remove_diacritics 2');
)sql";

// path_key starts as NULL in the stored rows and is filled by fill_path_keys once this batch has
// run. The same function refills the search table, which is dropped here to gain a comments
// column. When an item is deleted, companion_of becomes NULL in its companions, so they stay as
// items of their own.
constexpr std::string_view kStep3 = R"sql(
ALTER TABLE items ADD COLUMN path_key TEXT;
ALTER TABLE items ADD COLUMN duration_ms INTEGER;
ALTER TABLE items ADD COLUMN camera TEXT;
ALTER TABLE items ADD COLUMN companion_of INTEGER REFERENCES items(id) ON DELETE SET NULL;
ALTER TABLE items ADD COLUMN read_failures INTEGER NOT NULL DEFAULT 0;
ALTER TABLE items ADD COLUMN media_checked INTEGER NOT NULL DEFAULT 0;
ALTER TABLE items ADD COLUMN xmp_mtime_ms INTEGER;
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
) WITHOUT ROWID;
CREATE INDEX idx_items_pathkey ON items(folder_id, path_key);
CREATE INDEX idx_items_camera ON items(camera) WHERE camera IS NOT NULL;
CREATE INDEX idx_items_companion ON items(companion_of) WHERE companion_of IS NOT NULL;
CREATE INDEX idx_items_qhash ON items(quick_hash) WHERE quick_hash IS NOT NULL;
ALTER TABLE tags ADD COLUMN starred INTEGER NOT NULL DEFAULT 0;
CREATE TABLE tag_groups (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  color TEXT,
  sort_order INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE tag_group_members (
  group_id INTEGER NOT NULL REFERENCES tag_groups(id) ON DELETE CASCADE,
  tag_id INTEGER NOT NULL REFERENCES tags(id) ON DELETE CASCADE,
  PRIMARY KEY(group_id, tag_id)
) WITHOUT ROWID;
CREATE INDEX idx_tgm_tag ON tag_group_members(tag_id);
ALTER TABLE vfolders ADD COLUMN color TEXT;
ALTER TABLE vfolders ADD COLUMN icon TEXT;
ALTER TABLE vfolders ADD COLUMN quick_access INTEGER NOT NULL DEFAULT 0;
ALTER TABLE vfolders ADD COLUMN auto_tags TEXT NOT NULL DEFAULT '[]';
ALTER TABLE vfolders ADD COLUMN show_subfolder_content INTEGER NOT NULL DEFAULT 1;
CREATE TABLE smart_folders (
  id INTEGER PRIMARY KEY,
  parent_id INTEGER REFERENCES smart_folders(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  is_group INTEGER NOT NULL DEFAULT 0,
  rules_json TEXT,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_ms INTEGER NOT NULL
);
CREATE INDEX idx_smart_parent ON smart_folders(parent_id, sort_order);
CREATE TABLE comments (
  id INTEGER PRIMARY KEY,
  item_id INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  text TEXT NOT NULL,
  x REAL,
  y REAL,
  w REAL,
  h REAL,
  created_ms INTEGER NOT NULL
);
CREATE INDEX idx_comments_item ON comments(item_id);
DROP TABLE items_fts;
CREATE VIRTUAL TABLE items_fts USING fts5(name_folded, title_folded, note_folded, tags_folded, url_folded,
  comments_folded, tokenize='unicode61 remove_diacritics 2');
)sql";

// Carries the flagged folders over into a table with an order of its own, numbered from 0. Sorting
// by "parent_id IS NOT NULL" puts top-level folders first: a flagged top-level folder with
// sort_order 5 gets 0, and a flagged child with sort_order 0 gets 1. target_id may point into
// either of two tables, so it can't be a foreign key and the triggers do the clearing. Without
// them an entry could pass to a new folder that reuses a freed id.
constexpr std::string_view kStep4 = R"sql(
CREATE TABLE quick_access (
  kind TEXT NOT NULL CHECK(kind IN ('vfolder','smart')),
  target_id INTEGER NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(kind, target_id)
);
INSERT INTO quick_access(kind, target_id, sort_order)
  SELECT 'vfolder', id, ROW_NUMBER() OVER (ORDER BY parent_id IS NOT NULL, parent_id, sort_order, id) - 1
  FROM vfolders WHERE quick_access<>0;
CREATE TRIGGER trg_qa_vfolder_del AFTER DELETE ON vfolders BEGIN
  DELETE FROM quick_access WHERE kind='vfolder' AND target_id=old.id;
END;
CREATE TRIGGER trg_qa_smart_del AFTER DELETE ON smart_folders BEGIN
  DELETE FROM quick_access WHERE kind='smart' AND target_id=old.id;
END;
)sql";

// A column that a step or an opening adds where the file lacks it: files written by other
// versions may already have it.
struct Column {
    // Must be the name that `add` gives the column. With another name the check would keep
    // answering no, and the ALTER would fail on a column that is already there.
    std::string_view name;
    std::string_view add; // the statement that adds it
    // The default looks in items. An entry for another table must bring its own check, or the
    // answer would be about the wrong table.
    Result<bool, CoreError> (*present)(Connection&, std::string_view) = items_has_column;
};

// exif_checked starts at 0 in the stored rows, so those items all enter the partial index
// idx_items_exif_todo that the same step makes. The other columns start as NULL, and stored rows
// stay out of the lens and iso indexes until a value is written.
constexpr Column kStep5Columns[] = {
    {"lens", "ALTER TABLE items ADD COLUMN lens TEXT;"},
    {"focal_mm", "ALTER TABLE items ADD COLUMN focal_mm REAL;"},
    {"aperture", "ALTER TABLE items ADD COLUMN aperture REAL;"},
    {"shutter", "ALTER TABLE items ADD COLUMN shutter TEXT;"},
    {"iso", "ALTER TABLE items ADD COLUMN iso INTEGER;"},
    {"taken_at", "ALTER TABLE items ADD COLUMN taken_at TEXT;"},
    {"exif_checked", "ALTER TABLE items ADD COLUMN exif_checked INTEGER NOT NULL DEFAULT 0;"},
};

// Kept apart from the columns because SQLite refuses an index on a column that does not exist yet;
// run_step runs this text after add_missing_columns.
constexpr std::string_view kStep5Indexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_items_lens ON items(lens) WHERE lens IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_items_iso ON items(iso) WHERE iso IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_items_exif_todo ON items(id) WHERE exif_checked=0;
)sql";

// The lambda fits comments_has_source to the two-argument form of `present`. It ignores the name,
// which is fixed inside that function. Stored comments get the source 'local' from the default.
constexpr Column kStep6Columns[] = {
    {"source", "ALTER TABLE comments ADD COLUMN source TEXT NOT NULL DEFAULT 'local';",
     [](Connection& conn, std::string_view) { return comments_has_source(conn); }},
};

// IF NOT EXISTS lets a file that already has these tables pass, but it does not change the columns
// of such a table. A photo record outlives its item, with item_id set to NULL, while a region goes
// with its item. UNIQUE(album_id, item_id) does not limit the NULL rows, since SQLite treats NULLs
// as distinct. A new status or state word needs the table rebuilt, because SQLite can't alter a
// CHECK in place.
constexpr std::string_view kStep6Tables = R"sql(
CREATE TABLE IF NOT EXISTS dorsk_albums (
  id INTEGER PRIMARY KEY,
  remote_id TEXT UNIQUE,
  server_url TEXT NOT NULL,
  title TEXT NOT NULL,
  slug TEXT,
  url TEXT,
  access_code TEXT,
  settings_json TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'draft' CHECK(status IN ('draft','uploading','published','closed','deleted')),
  last_seq INTEGER NOT NULL DEFAULT 0,
  last_sync_ms INTEGER,
  created_ms INTEGER NOT NULL,
  published_ms INTEGER,
  remote_deleted_ms INTEGER
);
CREATE TABLE IF NOT EXISTS dorsk_photos (
  id INTEGER PRIMARY KEY,
  album_id INTEGER NOT NULL REFERENCES dorsk_albums(id) ON DELETE CASCADE,
  item_id INTEGER REFERENCES items(id) ON DELETE SET NULL,
  remote_id TEXT,
  quick_hash TEXT NOT NULL,
  file_name TEXT NOT NULL,
  sort_order INTEGER NOT NULL,
  state TEXT NOT NULL DEFAULT 'queued'
    CHECK(state IN ('queued','encoding','uploading','ready','zoom_queued','done','failed')),
  error TEXT,
  attempts INTEGER NOT NULL DEFAULT 0,
  variants_json TEXT,
  base_rating INTEGER,
  applied_rating INTEGER,
  applied_picked INTEGER NOT NULL DEFAULT 0,
  applied_label TEXT,
  applied_tags_json TEXT NOT NULL DEFAULT '[]',
  note_comment_id INTEGER REFERENCES comments(id) ON DELETE SET NULL,
  applied_note TEXT NOT NULL DEFAULT '',
  updated_ms INTEGER NOT NULL,
  UNIQUE(album_id, item_id)
);
CREATE INDEX IF NOT EXISTS idx_dorsk_photos_item ON dorsk_photos(item_id);
CREATE INDEX IF NOT EXISTS idx_dorsk_photos_state ON dorsk_photos(album_id, state);
CREATE INDEX IF NOT EXISTS idx_dorsk_photos_qhash ON dorsk_photos(quick_hash);
CREATE TABLE IF NOT EXISTS dorsk_regions (
  remote_id TEXT PRIMARY KEY,
  album_id INTEGER NOT NULL REFERENCES dorsk_albums(id) ON DELETE CASCADE,
  item_id INTEGER REFERENCES items(id) ON DELETE CASCADE,
  comment_id INTEGER REFERENCES comments(id) ON DELETE SET NULL,
  comment_created INTEGER NOT NULL DEFAULT 0,
  x REAL NOT NULL,
  y REAL NOT NULL,
  w REAL NOT NULL,
  h REAL NOT NULL,
  shape TEXT NOT NULL DEFAULT 'ellipse',
  note TEXT NOT NULL DEFAULT '',
  author TEXT,
  first_seq INTEGER NOT NULL,
  last_seq INTEGER NOT NULL,
  removed INTEGER NOT NULL DEFAULT 0,
  updated_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_dorsk_regions_item ON dorsk_regions(item_id);
CREATE TABLE IF NOT EXISTS dorsk_rounds (
  album_id INTEGER NOT NULL REFERENCES dorsk_albums(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  client_name TEXT,
  general_note TEXT NOT NULL DEFAULT '',
  picked_count INTEGER NOT NULL,
  extra_count INTEGER NOT NULL,
  extra_amount INTEGER NOT NULL,
  submitted_ms INTEGER NOT NULL,
  fetched_ms INTEGER NOT NULL,
  applied_ms INTEGER,
  snapshot_json TEXT NOT NULL,
  report_json TEXT,
  PRIMARY KEY(album_id, seq)
) WITHOUT ROWID;
)sql";

Result<bool, CoreError> albums_has_column(Connection& conn, std::string_view column) {
    auto v =
        conn.query_i64("SELECT EXISTS(SELECT 1 FROM pragma_table_info('dorsk_albums') WHERE name=?)", column);
    if (!v)
        return fail(v.error());
    return *v != 0;
}

constexpr Column kStep8Columns[] = {
    {"cancelled_ms", "ALTER TABLE dorsk_albums ADD COLUMN cancelled_ms INTEGER;", albums_has_column},
};

// Client regions are keyed by album, photo and the client's id: the service's ids repeat across
// albums and photos, and the client's id alone let one album's region take another's row. Every
// stored row comes across with the album photo that holds its item (none when no photo of its
// album does); a reference a merge left dangling becomes NULL rather than failing the opening.
// The twin tables were made by earlier openings, so a file that never opened has them made here
// first, as they were.
constexpr std::string_view kStep8Regions = R"sql(
CREATE TABLE IF NOT EXISTS dorsk_photo_twins (
  photo_id INTEGER NOT NULL REFERENCES dorsk_photos(id) ON DELETE CASCADE,
  item_id INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  base_rating INTEGER,
  applied_rating INTEGER,
  applied_picked INTEGER NOT NULL DEFAULT 0,
  applied_label TEXT,
  applied_tags_json TEXT NOT NULL DEFAULT '[]',
  note_comment_id INTEGER REFERENCES comments(id) ON DELETE SET NULL,
  applied_note TEXT NOT NULL DEFAULT '',
  PRIMARY KEY(photo_id, item_id)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_dorsk_photo_twins_item ON dorsk_photo_twins(item_id);
CREATE TABLE IF NOT EXISTS dorsk_twin_regions (
  remote_id TEXT NOT NULL,
  item_id INTEGER NOT NULL,
  album_id INTEGER NOT NULL,
  comment_id INTEGER,
  x REAL NOT NULL,
  y REAL NOT NULL,
  w REAL NOT NULL,
  h REAL NOT NULL,
  shape TEXT NOT NULL DEFAULT 'ellipse',
  note TEXT NOT NULL DEFAULT '',
  author TEXT,
  first_seq INTEGER NOT NULL,
  last_seq INTEGER NOT NULL,
  removed INTEGER NOT NULL DEFAULT 0,
  updated_ms INTEGER NOT NULL,
  PRIMARY KEY(remote_id, item_id)
) WITHOUT ROWID;
CREATE TABLE dorsk_regions_keyed (
  remote_id TEXT NOT NULL,
  album_id INTEGER NOT NULL REFERENCES dorsk_albums(id) ON DELETE CASCADE,
  photo_id INTEGER REFERENCES dorsk_photos(id) ON DELETE CASCADE,
  item_id INTEGER REFERENCES items(id) ON DELETE CASCADE,
  comment_id INTEGER REFERENCES comments(id) ON DELETE SET NULL,
  comment_created INTEGER NOT NULL DEFAULT 0,
  x REAL NOT NULL,
  y REAL NOT NULL,
  w REAL NOT NULL,
  h REAL NOT NULL,
  shape TEXT NOT NULL DEFAULT 'ellipse',
  note TEXT NOT NULL DEFAULT '',
  author TEXT,
  first_seq INTEGER NOT NULL,
  last_seq INTEGER NOT NULL,
  removed INTEGER NOT NULL DEFAULT 0,
  updated_ms INTEGER NOT NULL,
  UNIQUE(photo_id, remote_id, album_id)
);
INSERT INTO dorsk_regions_keyed(remote_id, album_id, photo_id, item_id, comment_id, comment_created, x, y,
  w, h, shape, note, author, first_seq, last_seq, removed, updated_ms)
SELECT r.remote_id, r.album_id,
  (SELECT p.id FROM dorsk_photos p WHERE p.album_id=r.album_id AND p.item_id=r.item_id),
  (SELECT i.id FROM items i WHERE i.id=r.item_id), (SELECT c.id FROM comments c WHERE c.id=r.comment_id),
  r.comment_created, r.x, r.y, r.w, r.h, r.shape, r.note, r.author, r.first_seq, r.last_seq, r.removed,
  r.updated_ms
FROM dorsk_regions r WHERE r.album_id IN (SELECT id FROM dorsk_albums);
DROP TABLE dorsk_regions;
ALTER TABLE dorsk_regions_keyed RENAME TO dorsk_regions;
CREATE INDEX idx_dorsk_regions_item ON dorsk_regions(item_id);
CREATE TABLE dorsk_twin_regions_keyed (
  remote_id TEXT NOT NULL,
  item_id INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  album_id INTEGER NOT NULL REFERENCES dorsk_albums(id) ON DELETE CASCADE,
  photo_id INTEGER REFERENCES dorsk_photos(id) ON DELETE CASCADE,
  comment_id INTEGER REFERENCES comments(id) ON DELETE SET NULL,
  x REAL NOT NULL,
  y REAL NOT NULL,
  w REAL NOT NULL,
  h REAL NOT NULL,
  shape TEXT NOT NULL DEFAULT 'ellipse',
  note TEXT NOT NULL DEFAULT '',
  author TEXT,
  first_seq INTEGER NOT NULL,
  last_seq INTEGER NOT NULL,
  removed INTEGER NOT NULL DEFAULT 0,
  updated_ms INTEGER NOT NULL,
  UNIQUE(photo_id, item_id, remote_id, album_id)
);
INSERT INTO dorsk_twin_regions_keyed(remote_id, item_id, album_id, photo_id, comment_id, x, y, w, h, shape,
  note, author, first_seq, last_seq, removed, updated_ms)
SELECT r.remote_id, r.item_id, r.album_id,
  (SELECT t.photo_id FROM dorsk_photo_twins t JOIN dorsk_photos p ON p.id=t.photo_id
   WHERE p.album_id=r.album_id AND t.item_id=r.item_id ORDER BY t.photo_id LIMIT 1),
  (SELECT c.id FROM comments c WHERE c.id=r.comment_id), r.x, r.y, r.w, r.h, r.shape, r.note, r.author,
  r.first_seq, r.last_seq, r.removed, r.updated_ms
FROM dorsk_twin_regions r
WHERE r.album_id IN (SELECT id FROM dorsk_albums) AND r.item_id IN (SELECT id FROM items);
DROP TABLE dorsk_twin_regions;
ALTER TABLE dorsk_twin_regions_keyed RENAME TO dorsk_twin_regions;
CREATE INDEX idx_dorsk_twin_regions_item ON dorsk_twin_regions(item_id);
)sql";

// Clears the access code from both places where an album row can hold it, the column and the
// settings JSON. The WHERE clauses spare rows that have none, so a repeated opening does not
// rewrite them. json_valid keeps out malformed settings, on which json_extract would raise an
// error and stop the opening.
constexpr std::string_view kOpenScrubAccessCodes = R"sql(
UPDATE dorsk_albums SET access_code=NULL WHERE access_code IS NOT NULL;
UPDATE dorsk_albums SET settings_json=json_remove(settings_json,'$.album.accessCode')
  WHERE json_valid(settings_json) AND json_extract(settings_json,'$.album.accessCode') IS NOT NULL;
)sql";

// The first two columns are also made by kStep3, so a file that got them there is left alone by
// the check. primary_rgb has no numbered step and comes from this list alone, which means that a
// file taken just through migrate_until may lack it.
constexpr Column kOpenColumns[] = {
    {"media_checked", "ALTER TABLE items ADD COLUMN media_checked INTEGER NOT NULL DEFAULT 0;"},
    {"xmp_mtime_ms", "ALTER TABLE items ADD COLUMN xmp_mtime_ms INTEGER;"},
    {"primary_rgb", "ALTER TABLE items ADD COLUMN primary_rgb TEXT;"},
};

// The sort keys whose first page would otherwise sort the whole library. Each expression is the
// plain ORDER BY form of query_sql.cpp, written without the table alias; SQLite uses an index only
// for an exact match. Whole-table indexes: one limited to live items would match the listing's
// filter and lure the facet counts into scanning items first.
constexpr std::string_view kSortIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_perf_created ON items(COALESCE(created_ms, mtime_ms));
CREATE INDEX IF NOT EXISTS idx_perf_dimensions ON items((COALESCE(width,0) * COALESCE(height,0)));
CREATE INDEX IF NOT EXISTS idx_perf_duration ON items(COALESCE(duration_ms,0));
)sql";

// These batches run again at each opening, so a statement added here must do no harm when
// repeated. The UPDATE on vfolder_locks is meant to repeat: it sets unlocked back to 0, so an
// unlocked folder is locked again at the next opening. rel_dir in dorsk_finals is an empty text
// instead of NULL because NULLs would slip past the UNIQUE constraint.
constexpr std::string_view kOpenBatches[] = {
    R"sql(
CREATE INDEX IF NOT EXISTS idx_items_unchecked ON items(id) WHERE media_checked=0;
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS item_phash (
  item_id INTEGER PRIMARY KEY REFERENCES items(id) ON DELETE CASCADE,
  hash INTEGER NOT NULL,
  mtime_ms INTEGER NOT NULL
);
)sql",
    R"sql(
CREATE TABLE IF NOT EXISTS vfolder_locks (
  vfolder_id INTEGER PRIMARY KEY REFERENCES vfolders(id) ON DELETE CASCADE,
  hash TEXT NOT NULL,
  hint TEXT NOT NULL DEFAULT '',
  unlocked INTEGER NOT NULL DEFAULT 0
);
UPDATE vfolder_locks SET unlocked=0 WHERE unlocked<>0;
)sql",
    R"sql(
CREATE TABLE IF NOT EXISTS purged_files (
  folder_id INTEGER NOT NULL REFERENCES folders(id) ON DELETE CASCADE,
  path_key TEXT NOT NULL,
  at_ms INTEGER NOT NULL,
  PRIMARY KEY(folder_id, path_key)
) WITHOUT ROWID;
)sql",
    R"sql(
CREATE TABLE IF NOT EXISTS dorsk_finals (
  id INTEGER PRIMARY KEY,
  album_id INTEGER NOT NULL REFERENCES dorsk_albums(id) ON DELETE CASCADE,
  rel_dir TEXT NOT NULL DEFAULT '',
  file_key TEXT NOT NULL,
  item_id INTEGER REFERENCES items(id) ON DELETE SET NULL,
  source_item_id INTEGER REFERENCES items(id) ON DELETE SET NULL,
  remote_id TEXT,
  version INTEGER NOT NULL DEFAULT 0,
  sent_hash TEXT,
  sent_ms INTEGER,
  client_state TEXT NOT NULL DEFAULT 'none',
  updated_ms INTEGER NOT NULL,
  UNIQUE(album_id, rel_dir, file_key)
);
CREATE INDEX IF NOT EXISTS idx_dorsk_finals_item ON dorsk_finals(item_id);
)sql",
    R"sql(
CREATE TABLE IF NOT EXISTS dorsk_done (
  album_id INTEGER NOT NULL REFERENCES dorsk_albums(id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  done_ms INTEGER NOT NULL,
  PRIMARY KEY(album_id, key)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS dorsk_seen (
  album_id INTEGER PRIMARY KEY REFERENCES dorsk_albums(id) ON DELETE CASCADE,
  keys_json TEXT NOT NULL
);
)sql",
};

// SQLite has no ADD COLUMN IF NOT EXISTS, so the check comes right before the ALTER. No
// transaction is opened here: within a step the caller's covers the whole list, while at an
// opening the columns added before a failure stay, and the next attempt skips them.
Result<void, CoreError> add_missing_columns(Connection& conn, std::span<const Column> columns) {
    for (const Column& column : columns) {
        KESTA_TRY(has, column.present(conn, column.name));
        if (!has)
            KESTA_CHECK(conn.execute_batch(column.add));
    }
    return {};
}

// Gives each item row a value derived from one of its texts: `read` selects (id, text), all rows
// before the first write; `bind` binds one row's parameters of `write`.
using RowBind = Result<void, CoreError> (*)(Statement& write, std::int64_t id, const std::string& text);

// Holds the rows of `read` in memory, so the cost grows with the size of the library. It opens no
// transaction and depends on the one around the step to undo a partial fill.
Result<void, CoreError> fill_item_rows(Connection& conn, std::string_view read, std::string_view write,
                                       RowBind bind) {
    std::vector<std::pair<std::int64_t, std::string>> rows;
    {
        // The inner scope ends the reading statement before the writes begin. fill_path_keys
        // updates the very table it reads, and SQLite leaves it undefined whether a running SELECT
        // sees such changes.
        KESTA_TRY(st, conn.prepare(read));
        KESTA_TRY(
            got, collect_rows(
                     st, [](const Statement& row) -> Result<std::pair<std::int64_t, std::string>, CoreError> {
                         KESTA_TRY(id, row.get_i64(0));
                         KESTA_TRY(text, row.get_text(1));
                         return std::pair{id, std::move(text)};
                     }));
        rows = std::move(got);
    }
    KESTA_TRY(st, conn.prepare(write));
    for (const auto& [id, text] : rows) {
        // The order of the parameters belongs to the pair of `write` and `bind`: the search insert
        // takes the id first, the path key update takes it last.
        KESTA_CHECK(bind(st, id, text));
        KESTA_CHECK(st.run());
        // SQLite refuses to bind new values to a statement that is still in progress, so it is
        // reset before the next row.
        st.reset();
    }
    return {};
}

// Version 2's search table gets the names of the items that are already there.
Result<void, CoreError> fill_search_names(Connection& conn) {
    // The item id becomes the rowid of the search row, which is how the two tables are matched.
    // The other columns are empty because titles, notes, tags and addresses first come with this
    // step, so stored items have none yet.
    return fill_item_rows(
        conn, "SELECT id, name FROM items",
        "INSERT INTO items_fts(rowid,name_folded,title_folded,note_folded,tags_folded,url_folded) "
        "VALUES(?,?,'','','','')",
        [](Statement& ins, std::int64_t id, const std::string& name) -> Result<void, CoreError> {
            return ins.bind_all(id, fold_vietnamese(name));
        });
}

// Version 3 keys every item by its path, then rebuilds the search table it widened.
Result<void, CoreError> fill_path_keys(Connection& conn) {
    // The key is computed by path_key in C++, so a plain UPDATE in the step's SQL could not fill
    // it.
    KESTA_CHECK(fill_item_rows(
        conn, "SELECT id, rel_path FROM items", "UPDATE items SET path_key=? WHERE id=?",
        [](Statement& upd, std::int64_t id, const std::string& rel) -> Result<void, CoreError> {
            return upd.bind_all(path_key(rel), id);
        }));
    // The batch of this step left items_fts new and empty. Without the rebuild, stored items would
    // be missing from search.
    return rebuild_fts(conn);
}

// One step of the chain, in this order: the columns it adds where a file lacks them, its batch,
// then what it rewrites in the rows already stored. The driver records the version after that.
struct Step {
    std::span<const Column> columns;
    std::string_view sql;
    // Null for a step that rewrites no stored rows; run_step tests it before the call.
    Result<void, CoreError> (*rows)(Connection&) = nullptr;
};

// kSteps[v] brings a file from version v to v + 1.
constexpr Step kSteps[] = {
    {{}, kStep1},
    {{}, kStep2, fill_search_names},
    {{}, kStep3, fill_path_keys},
    {{}, kStep4},
    {kStep5Columns, kStep5Indexes},
    {kStep6Columns, kStep6Tables},
    {{}, {}, migrate_legacy_columns},
    {kStep8Columns, kStep8Regions},
};
// A step added without raising kSchemaVersion, or the reverse, does not compile. It also keeps the
// index in run_steps within the table, as both of its callers go no further than kSchemaVersion.
static_assert(std::size(kSteps) == kSchemaVersion);

Result<void, CoreError> run_step(Connection& conn, const Step& step, std::int64_t version) {
    KESTA_CHECK(add_missing_columns(conn, step.columns));
    // The step from version 6 to 7 has no SQL of its own and does its work in its row function.
    if (!step.sql.empty())
        KESTA_CHECK(conn.execute_batch(step.sql));
    if (step.rows)
        KESTA_CHECK(step.rows(conn));
    return conn.execute_batch(fmt::format("PRAGMA user_version={};", version));
}

// From 3 to 8 this runs kSteps[3] to kSteps[7] and records versions 4 to 8. A negative start
// counts as 0, and a start at or above `to` does nothing. `to` must not exceed kSchemaVersion,
// which the callers see to.
Result<void, CoreError> run_steps(Connection& conn, std::int64_t from, std::int64_t to) {
    // Each step in its own transaction: a failure rolls back that step alone.
    for (std::int64_t v = std::max<std::int64_t>(from, 0); v < to; ++v) {
        // Leaving early through one of the macros skips the commit. Steps committed before that
        // stay, so a later attempt goes on from the last recorded version.
        KESTA_TRY(tx, Transaction::begin(conn));
        KESTA_CHECK(run_step(conn, kSteps[v], v + 1));
        KESTA_CHECK(tx.commit());
    }
    return {};
}

} // namespace

// SQLite reports 0 for a database in which no version was ever set, so a new file starts at the
// first step.
Result<std::int64_t, CoreError> user_version(Connection& conn) {
    return conn.query_i64("PRAGMA user_version");
}

// `from` must be the version the file really has, since it is not read again here. Too low a
// number would repeat a step such as the first, whose CREATE TABLE then fails. With `from` equal
// to kSchemaVersion no step runs, but the opening statements still do.
Result<void, CoreError> run_migrations(Connection& conn, std::int64_t from) {
    if (auto r = run_steps(conn, from, kSchemaVersion); !r)
        return r;
    return run_open_statements(conn);
}

// Reads the version itself and leaves out the opening statements, so the tables and columns made
// only there may be absent afterwards. A target of 5 takes a file at version 2 through three
// steps; a target at or below the stored version changes nothing.
Result<void, CoreError> migrate_until(Connection& conn, std::int64_t target) {
    auto v = user_version(conn);
    if (!v)
        return fail(v.error());
    return run_steps(conn, *v, std::min(target, kSchemaVersion));
}

// Needs a file at the current version, because the first statement already names dorsk_albums,
// which the steps create. There is no transaction around the whole: a failure keeps what was done
// so far, and the next opening starts again from the top.
Result<void, CoreError> run_open_statements(Connection& conn) {
    if (auto r = conn.execute_batch(kOpenScrubAccessCodes); !r)
        return r;
    // Comes before the batches because the first of them builds an index on media_checked.
    KESTA_CHECK(add_missing_columns(conn, kOpenColumns));
    for (std::string_view batch : kOpenBatches) {
        if (auto r = conn.execute_batch(batch); !r)
            return r;
    }
    // Album records of smart folders that a deletion left behind, before deletions cleared them:
    // mended at every opening, since SQLite hands a freed id to the next folder made.
    {
        KESTA_TRY(tx, Transaction::begin(conn));
        KESTA_CHECK(dorsk::mend_smart_refs(conn));
        KESTA_CHECK(tx.commit());
    }
    // Indexes change no result and no stored row, so stored libraries gain them without a version.
    return conn.execute_batch(kSortIndexes);
}

// The column name is a bound value and is compared exactly, including its case. A failed query is
// passed on as an error, so that "could not look" is not taken for "not there", which would lead
// to an ALTER.
Result<bool, CoreError> items_has_column(Connection& conn, std::string_view column) {
    auto v = conn.query_i64("SELECT EXISTS(SELECT 1 FROM pragma_table_info('items') WHERE name=?)", column);
    if (!v)
        return fail(v.error());
    return *v != 0;
}

Result<bool, CoreError> comments_has_source(Connection& conn) {
    auto v = conn.query_i64("SELECT EXISTS(SELECT 1 FROM pragma_table_info('comments') WHERE name='source')");
    if (!v)
        return fail(v.error());
    return *v != 0;
}

// Reduces each mapping to a pair of old name and new name. The merge:: qualifier is needed:
// without it the call would find this function itself and recurse without end.
Result<std::vector<std::pair<std::string, std::string>>, CoreError> map_columns(Connection& conn,
                                                                                std::string_view table) {
    auto mapping = merge::map_columns(conn, table);
    if (!mapping)
        return fail(mapping.error());
    std::vector<std::pair<std::string, std::string>> renames;
    for (auto& m : *mapping)
        renames.emplace_back(std::move(m.legacy), std::move(m.target));
    return renames;
}

// Returns the old column name that maps to import_id without its last three characters: "abc_id"
// gives "abc". If no column maps to import_id the result is an empty optional, which is not an
// error.
Result<std::optional<std::string>, CoreError> items_columns(Connection& conn) {
    auto renames = map_columns(conn, "items");
    if (!renames)
        return fail(renames.error());
    for (const auto& [old_name, new_name] : *renames) {
        if (new_name == "import_id")
            return std::optional<std::string>(old_name.substr(0, old_name.size() - 3));
    }
    return std::optional<std::string>{};
}

// Doubles a quote inside the name, as SQL requires: a"b becomes "a""b". Names of columns and
// indexes can't be bound as parameters, so they have to be put into the statement's text this way.
std::string quote_identifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// Renames old columns to their present names, replaces the indexes that came along and gives
// imported folders the kind "import". In a file with nothing to rename it finds little to do, so
// it can be part of the chain for any file at version 6. It relies on the step's transaction to
// undo the renames if a later part fails.
Result<void, CoreError> migrate_legacy_columns(Connection& conn) {
    // Only a word that is no kind of its own: "dir_id" must not turn every folder into an import.
    auto prefix = merge::legacy_kind(conn);
    // Asked while the old column names are still in place; the answer is used by the last
    // statement, after the renames.
    if (!prefix)
        return fail(prefix.error());

    // These are the two tables that have an import_id column in the steps above.
    for (std::string_view table : {std::string_view("items"), std::string_view("vfolders")}) {
        auto renames = map_columns(conn, table);
        if (!renames)
            return fail(renames.error());
        for (const auto& [old_name, new_name] : *renames) {
            // The old name comes from the file and is quoted, while the new one is used as it
            // stands and so must be a plain identifier. RENAME COLUMN also rewrites the indexes
            // that use the column, which is why the search below looks for the new name.
            if (auto r = conn.execute_batch(fmt::format("ALTER TABLE {} RENAME COLUMN {} TO {};", table,
                                                        quote_identifier(old_name), new_name));
                !r)
                return r;
        }
    }

    std::vector<std::string> stale;
    {
        // Finds indexes on import_id under other names. SQL that is NULL marks the indexes SQLite
        // makes for constraints, which can't be dropped. The names are collected first and the
        // scope closed, so that no read of sqlite_master is open when the DROPs change it.
        auto st = conn.prepare(
            "SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='items' AND sql IS NOT "
            "NULL AND name<>'idx_items_import' AND sql LIKE '%(import_id)%'");
        if (!st)
            return fail(st.error());
        auto names = collect_rows(*st, [](const Statement& row) { return row.get_text(0); });
        if (!names)
            return fail(names.error());
        stale = std::move(*names);
    }
    for (const auto& name : stale) {
        if (auto r = conn.execute_batch(fmt::format("DROP INDEX {};", quote_identifier(name))); !r)
            return r;
    }

    // Does nothing where step 2 already made the index. Where an older one was just dropped, it
    // takes over; two items with the same import_id would make it fail, and the step is then
    // rolled back.
    if (auto r = conn.execute_batch("CREATE UNIQUE INDEX IF NOT EXISTS idx_items_import ON items(import_id) "
                                    "WHERE import_id IS NOT NULL;");
        !r)
        return r;

    // With the word "abc", folders of kind "abc" become "import" and other kinds stay. Without a
    // word no folder is changed.
    if (*prefix) {
        if (auto r = conn.execute("UPDATE folders SET kind=?1 WHERE kind=?2", "import", **prefix); !r)
            return fail(r.error());
    }
    return {};
}

} // namespace kesta::core
