/*
 * Turns ratings, labels and keywords into sidecar packets or JPEG-shaped bytes, puts them on disk
 * with chosen times, and runs the XMP writer or sync against matching rows. A test typically
 * writes the files, fixes their times, adds rows through XmpLibrary, syncs, and compares the
 * report and the stored values. Times in a row come from SidecarItem and not from the disk, so a
 * test decides whether the two agree.
 */
#pragma once
// A library over one real folder for the sidecar writer and the folder sync: item rows added by
// SQL beside files on disk, sidecar texts, and file times set to the millisecond.
#include "kesta/base/ascii.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/tags.hpp"
#include "kesta/core/xmp_edit.hpp"
#include "kesta/core/xmp_sync.hpp"
#include "kesta/core/xmp_write.hpp"
#include "scan_support.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kesta::core::testing {

// A packet whose description carries `attrs` (e.g. xmp:Rating="3") and `body` (properties).
inline std::string xmp_packet(const std::string& attrs, const std::string& body = "") {
    // Both arguments are pasted in unescaped, so they must already be well-formed XML. The xmp, dc
    // and lr prefixes are declared here; any other prefix needs its own declaration in `attrs`.
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n <rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n  <rdf:Description rdf:about=\"\" "
           "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
           "xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\" " +
           attrs + ">\n" + body + "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n";
}

// Items are not escaped. An empty list still yields the property with an empty bag, which the sync
// treats differently from a packet without the property.
inline std::string xmp_bag(const std::string& property, const std::vector<std::string>& items) {
    std::string out = "   <" + property + "><rdf:Bag>";
    for (const auto& i : items)
        out += "<rdf:li>" + i + "</rdf:li>";
    return out + "</rdf:Bag></" + property + ">\n";
}

// The attribute that rates a picture, for xmp_packet.
inline std::string rating_attr(std::int64_t r) {
    return "xmp:Rating=\"" + std::to_string(r) + "\"";
}

// A JPEG-shaped file: SOI, `padding` bytes of APPn segments, an APP1 with the XMP header and the
// packet, EOI.
inline std::string jpeg_bytes(const std::string& packet, std::size_t padding = 0) {
    std::string out = "\xFF\xD8";
    while (padding > 0) {
        // A segment's 16-bit length counts its own two bytes, so a body may hold at most 65533.
        // With 65000 the length is 65002, stored as FD EA, high byte first.
        const std::size_t body = std::min<std::size_t>(padding, 65000);
        out += "\xFF\xE2";
        out.push_back(static_cast<char>((body + 2) >> 8));
        out.push_back(static_cast<char>((body + 2) & 0xFF));
        out += std::string(body, '\0');
        padding -= body;
    }
    // The terminating NUL belongs to the header but would be dropped from a plain literal, so it
    // is appended as a char.
    const std::string header = std::string("http://ns.adobe.com/xap/1.0/") + '\0';
    // The length covers itself, the 29 header bytes and the packet, so a packet must not exceed
    // 65504 bytes.
    const std::size_t len = 2 + header.size() + packet.size();
    out += "\xFF\xE1";
    out.push_back(static_cast<char>(len >> 8));
    out.push_back(static_cast<char>(len & 0xFF));
    return out + header + packet + "\xFF\xD9";
}

inline void set_mtime_ms(const std::filesystem::path& path, std::int64_t ms) {
    // Sets access and modification time alike. For example, 1500 becomes 1 s and 500,000,000 ns;
    // `ms` must not be negative, since the nanosecond part would be too.
    const struct timespec times[2] = {{ms / 1000, (ms % 1000) * 1'000'000},
                                      {ms / 1000, (ms % 1000) * 1'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

inline std::int64_t mtime_ms_of(const std::filesystem::path& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Drops anything below a millisecond, so a time set by set_mtime_ms reads back unchanged.
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on file before the
    // caller goes on. Writing also renews the file time, hence set_mtime_ms has to come
    // afterwards.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Names of the directory's entries, sorted.
inline std::vector<std::string> entries_of(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    // Directory iteration has no defined order.
    std::sort(out.begin(), out.end());
    return out;
}

// Tests fill this by position, as in {"a.jpg", 4, {}, {}, 1000}, where 1000 is xmp_mtime_ms.
// Changing the field order changes the meaning of those rows.
struct SidecarItem {
    std::string rel;
    std::int64_t rating = 0;
    std::optional<std::string> label = {};
    std::vector<std::string> tags = {};
    // Empty is stored as NULL and means never synced.
    std::optional<std::int64_t> xmp_mtime_ms = {};
    std::int64_t mtime_ms = 0;
    std::optional<std::string> name = {}; // default: the last component of rel
};

class XmpLibrary : public ScanLibrary {
public:
    using ScanLibrary::ScanLibrary;

    // The item row and, unless `file` is false, a small file at its path.
    std::int64_t add(const SidecarItem& it, bool file = true) {
        const std::string name = it.name.value_or(std::filesystem::path(it.rel).filename().string());
        const auto dot = it.rel.rfind('.');
        // Stored in lower case without the dot: "IMG_1.TIF" gives "tif", and a name without a dot
        // gives "".
        const std::string ext = dot == std::string::npos ? "" : kesta::ascii_lower(it.rel.substr(dot + 1));
        if (file)
            write_text(at(it.rel), "picture");
        auto w = LibraryTesting::writer(*lib);
        // The fixed size 7 is the length of "picture"; it stays 7 when the caller supplies other
        // bytes and passes `file` as false.
        auto r = w->execute(
            "INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, rating, "
            "label, xmp_mtime_ms) VALUES(?, ?, ?, ?, 7, ?, 0, ?, ?, ?)",
            folder, it.rel, name, ext, it.mtime_ms, it.rating, it.label, it.xmp_mtime_ms);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        // Taken before the tags are added, because their inserts would replace the last row id.
        const std::int64_t id = w->last_insert_rowid();
        if (!it.tags.empty()) {
            const std::int64_t ids[] = {id};
            auto t = add_tags_in(*w, ids, it.tags, 0, "setup");
            EXPECT_TRUE(t.has_value()) << (t ? "" : t.error().text());
        }
        return id;
    }

    void settings(bool read, bool write) {
        auto r = lib->xmp().set_xmp_settings(XmpSettings{read, write});
        ASSERT_TRUE(r.has_value()) << r.error().text();
    }

    XmpWriteCounts write(std::vector<std::int64_t> ids) {
        auto r = lib->xmp().write_xmp_inner(ids);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        // Counts no small test expects, so a failed write also fails the comparison that follows.
        return r.value_or(XmpWriteCounts{99, 99});
    }

    XmpSyncReport sync(std::optional<std::int64_t> item = std::nullopt, const std::stop_token& stop = {}) {
        auto r = xmp::sync_folder(*lib, folder, item, stop);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        auto rep = r.value_or(XmpSyncReport{-1, -1, -1, -1, -1});
        // The run time varies, and clearing it lets tests compare whole reports with ==.
        rep.elapsed_ms = 0;
        return rep;
    }

    // "rating|label|tags" with tags sorted by name, "" for no label.
    std::string values(std::int64_t id) {
        auto tags =
            query_texts("SELECT t.name FROM item_tags it JOIN tags t ON t.id=it.tag_id WHERE it.item_id=" +
                        std::to_string(id) + " ORDER BY t.name");
        std::string joined;
        for (const auto& t : tags)
            joined += (joined.empty() ? "" : ",") + t;
        return col(id, "rating") + "|" + col(id, "label") + "|" + joined;
    }

    // Adds only the event and leaves the item's values alone, so the rating under test is the one
    // given to `add`. `kind` goes into the SQL unescaped and must be a plain word.
    void local_edit(std::int64_t id, std::int64_t at_ms, const std::string& kind = "rating") {
        exec("INSERT INTO events(item_id, kind, payload_json, at_ms, actor) VALUES(" + std::to_string(id) +
             ", '" + kind + "', '{}', " + std::to_string(at_ms) + ", 'local')");
    }
};

} // namespace kesta::core::testing
