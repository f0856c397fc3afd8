#pragma once
// Statements shared by the folder scan and the import of single files.
#include <string_view>

namespace kesta::core::sql {

// Facts read from a file's contents; cleared whenever its size or time changes, so that the
// hashing, EXIF and media passes read them again.
inline constexpr std::string_view kClearDerived =
    "UPDATE items SET quick_hash=NULL,width=NULL,height=NULL,duration_ms=NULL,camera=NULL,\n"
    "        lens=NULL,focal_mm=NULL,aperture=NULL,shutter=NULL,iso=NULL,taken_at=NULL,exif_checked=0,\n"
    "        read_failures=0,media_checked=0,xmp_mtime_ms=NULL WHERE id=?";

inline constexpr std::string_view kUpdateChanged =
    "UPDATE items SET size=?,mtime_ms=?,dev=?,inode=?,file_id=?,missing=0,quick_hash=NULL,width=NULL,"
    "height=NULL,duration_ms=NULL,camera=NULL,lens=NULL,focal_mm=NULL,aperture=NULL,shutter=NULL,iso=NULL,"
    "taken_at=NULL,exif_checked=0,read_failures=0,media_checked=0,xmp_mtime_ms=NULL WHERE id=?";

inline constexpr std::string_view kUpdateIdentity =
    "UPDATE items SET dev=?,inode=?,file_id=?,missing=0 WHERE id=?";

inline constexpr std::string_view kMove =
    "UPDATE items SET rel_path=?,name=?,ext=?,size=?,mtime_ms=?,dev=?,inode=?,file_id=?,missing=0,"
    "path_key=? WHERE id=?";

inline constexpr std::string_view kInsertItem =
    "INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,dev,inode,file_id,added_at_ms,created_ms,"
    "path_key) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)";

// The same with the sidecar pass's stamp, for a file already read and found without metadata.
inline constexpr std::string_view kInsertItemStamped =
    "INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,dev,inode,file_id,added_at_ms,created_ms,"
    "path_key,xmp_mtime_ms) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)";

} // namespace kesta::core::sql
