#include "kesta/core/bookmark.hpp"
#include "scan_support.hpp"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <thread>

using namespace kesta::core;
using namespace kesta::core::testing;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class BookmarkLibrary : public TestLibrary {
public:
    BookmarkLibrary() { lib->folders().set_volume_probe(volumes.probe()); }
    fs::path folder() const { return dir / "Bookmarks"; }

    AddedBookmark add(const std::string& url, std::optional<std::string> title = std::nullopt,
                      std::optional<BookmarkCover> cover = std::nullopt) {
        auto r = lib->drop().add_bookmark(folder(), NewBookmark{url, std::move(title), std::move(cover)});
        EXPECT_TRUE(r.has_value()) << url << ": " << (r ? "" : r.error().text());
        return r.value_or(AddedBookmark{-1, false});
    }
    std::string add_error(const std::string& url) {
        auto r = lib->drop().add_bookmark(folder(), NewBookmark{url, std::nullopt, std::nullopt});
        EXPECT_FALSE(r.has_value()) << url;
        return r ? std::string("<added>") : r.error().text();
    }
    std::string item_text(std::int64_t id, const std::string& column) {
        auto v = query_texts("SELECT CAST(" + column + " AS TEXT) FROM items WHERE id=" + std::to_string(id));
        return v.empty() ? "<none>" : v[0];
    }

    FakeVolumes volumes;
};

} // namespace

TEST(Bookmark, UrlRule) {
    struct Case {
        std::string url;
        bool valid;
    } cases[] = {
        {"  https://example.org/x \n", true},
        {"HTTPS://EXAMPLE.ORG", true},
        {"http://a", true},
        {"http://", false},
        {"https://", false},
        {"http://exa mple.org", false},
        {"http://example.org/\tx", false},
        {"http://example.org/\nx", false},
        {"http://example.org/\xc2\x85x", false},     // NEL, a C1 control
        {"http://example.org/\xe3\x80\x80x", false}, // ideographic space
        {"ftp://example.org/x", false},
        {"mailto:someone@example.org", false},
        {"", false},
        {"http://" + std::string(4089, 'a'), true},
        {"http://" + std::string(4090, 'a'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(valid_bookmark_url(c.url), c.valid) << c.url.substr(0, 40);
}

TEST(Bookmark, StemRule) {
    std::string accents;
    for (int i = 0; i < 200; ++i)
        accents += "\xc3\xa9"; // é
    struct Case {
        std::string url;
        std::optional<std::string> title;
        std::string stem;
    } cases[] = {
        {"https://example.org:8080/a?b", std::nullopt, "example.org 8080"},
        {"https://example.org?q#f", std::nullopt, "example.org"},
        // The host as the URL parser reads it: no credentials, the scheme's own port left out.
        {"https://user:secret@Example.ORG/x", std::nullopt, "example.org"},
        {"https://example.org:443/", std::nullopt, "example.org"},
        {"http://[::1]:8080/", std::nullopt, "[ 1] 8080"},
        {"https://x.org", std::string("  Studio   News \t"), "Studio News"},
        {"https://x.org", std::string("a/b:c\"d*e?f<g>h|i\\j"), "a b c d e f g h i j"},
        {"https://x.org", std::string("line\x01one\x7f two"), "line one two"},
        {"https://x.org", std::string("..."), "bookmark"},
        {"https://x.org", std::string(" / : ? "), "bookmark"},
        {"https://x.org", std::string("..hidden"), "hidden"},
        {"https://x.org", accents, accents.substr(0, 120)},
        {"https://x.org", std::string(118, 'a') + "...tail", std::string(118, 'a')},
        {"https://x.org", std::string(119, 'a') + " b", std::string(119, 'a')},
        {"https://x.org", std::string(""), "x.org"},
        {"https://", std::nullopt, "bookmark"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bookmark_stem(c.url, c.title), c.stem) << c.url << " " << c.title.value_or("<none>");
    EXPECT_EQ(bookmark_stem("https://x.org", accents).size(), 120u); // 60 characters
}

TEST(Bookmark, FileBytes) {
    BookmarkLibrary t;
    const AddedBookmark first = t.add(" https://example.org/x ", std::string(" Studio News "));
    EXPECT_FALSE(first.existed);
    const fs::path file = t.folder() / "Studio News.url";
    EXPECT_EQ(read_file(file), "[InternetShortcut]\r\nURL=https://example.org/x\r\n");
    EXPECT_EQ(t.item_text(first.id, "url"), "https://example.org/x");
    EXPECT_EQ(t.item_text(first.id, "title"), "Studio News");
    EXPECT_EQ(t.item_text(first.id, "ext"), "url");
    auto folder = t->drop().bookmark_folder();
    ASSERT_TRUE(folder.has_value() && folder->has_value());
    EXPECT_EQ((*folder)->kind, "bookmarks");
    EXPECT_EQ((*folder)->name, "Bookmark");

    // The same address again, with another title and cover, and from two threads at once.
    const AddedBookmark again =
        t.add("https://example.org/x", std::string("Other"), BookmarkCover{"img", "jpg"});
    EXPECT_EQ(again, (AddedBookmark{first.id, true}));
    std::vector<AddedBookmark> raced(2);
    {
        std::jthread a([&] { raced[0] = t.add("https://example.org/race"); });
        std::jthread b([&] { raced[1] = t.add("https://example.org/race"); });
    }
    EXPECT_EQ(raced[0].id, raced[1].id);
    EXPECT_NE(raced[0].existed, raced[1].existed);
    EXPECT_EQ(names_in(t.folder()), (std::vector<std::string>{"Studio News.url", "example.org.url"}));
}

TEST(Bookmark, NumberingTrashAndLimits) {
    BookmarkLibrary t;
    const AddedBookmark a = t.add("https://example.org/1", std::string("Same"));
    const AddedBookmark b = t.add("https://example.org/2", std::string("Same"));
    EXPECT_NE(a.id, b.id);
    EXPECT_TRUE(fs::exists(t.folder() / "Same (2).url"));
    // A trashed bookmark does not count: the address comes back as a new file.
    t.exec("UPDATE items SET trashed_at_ms=1 WHERE id=" + std::to_string(a.id));
    const AddedBookmark c = t.add("https://example.org/1", std::string("Same"));
    EXPECT_FALSE(c.existed);
    EXPECT_TRUE(fs::exists(t.folder() / "Same (3).url"));

    for (int i = 1; i <= 999; ++i)
        std::ofstream(t.folder() /
                      (i == 1 ? std::string("Full.url") : "Full (" + std::to_string(i) + ").url"));
    auto full =
        t->drop().add_bookmark(t.folder(), NewBookmark{"https://example.org/f", std::string("Full"), {}});
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().text(), "invalid argument: too many bookmarks named Full");

    EXPECT_EQ(t.add_error("ftp://example.org"), "invalid argument: bookmark URL must be http(s)");
    EXPECT_EQ(t.add_error("http://exa mple.org"), "invalid argument: bookmark URL must be http(s)");
}

TEST(Bookmark, Covers) {
    BookmarkLibrary t;
    LogCapture log;
    const std::string big(kMaxCoverBytes + 1, 'x');
    struct Case {
        std::string title, ext, bytes;
        std::string stored; // the cover file kept, or empty
        std::string logged;
    } cases[] = {
        {"Caps", "JPG", "jpeg-bytes", "Caps.url.jpg", ""},
        {"Jpeg", "jpeg", "bytes", "", "cover format not supported: jpeg"},
        {"Empty", "png", "", "", "cover is empty or too large"},
        {"Big", "png", big, "", "cover is empty or too large"},
    };
    for (const auto& c : cases) {
        const AddedBookmark added =
            t.add("https://example.org/" + c.title, c.title, BookmarkCover{c.bytes, c.ext});
        EXPECT_FALSE(added.existed);
        const fs::path file = t.folder() / (c.title + ".url");
        EXPECT_TRUE(fs::exists(file)) << c.title;
        const auto cover = bookmark_cover(file);
        if (c.stored.empty()) {
            EXPECT_FALSE(cover.has_value()) << c.title;
            EXPECT_FALSE(
                log.starting("bookmark cover " + file.string() + ": invalid argument: " + c.logged).empty())
                << c.title;
        } else {
            ASSERT_TRUE(cover.has_value()) << c.title;
            EXPECT_EQ(*cover, t.folder() / ".covers" / c.stored);
            EXPECT_EQ(read_file(*cover), c.bytes);
        }
    }
    for (const auto& l : log.lines())
        EXPECT_EQ(l.target, "kesta_core::bookmark");

    // jpg wins over png; a newer cover of a kind replaces the older one, other kinds stay.
    const fs::path file = t.folder() / "Caps.url";
    ASSERT_TRUE(save_bookmark_cover(file, "png-bytes", "png").has_value());
    EXPECT_EQ(bookmark_cover(file), t.folder() / ".covers" / "Caps.url.jpg");
    ASSERT_TRUE(save_bookmark_cover(file, "newer", "jpg").has_value());
    EXPECT_EQ(read_file(t.folder() / ".covers" / "Caps.url.jpg"), "newer");
    EXPECT_EQ(read_file(t.folder() / ".covers" / "Caps.url.png"), "png-bytes");
    fs::remove(t.folder() / ".covers" / "Caps.url.jpg");
    fs::create_directories(t.folder() / ".covers" / "Caps.url.webp");
    EXPECT_EQ(bookmark_cover(file), t.folder() / ".covers" / "Caps.url.png");
    EXPECT_EQ(names_in(t.folder() / ".covers"), (std::vector<std::string>{"Caps.url.png", "Caps.url.webp"}));
    EXPECT_EQ(save_bookmark_cover("/", "x", "gif").error().text(), "invalid argument: no parent");
    EXPECT_EQ(save_bookmark_cover(file, "x", "").error().text(),
              "invalid argument: cover format not supported: ");
    EXPECT_EQ(bookmark_cover("Caps.url"), std::nullopt);
}

TEST(Bookmark, EnsureFolder) {
    BookmarkLibrary t;
    fs::create_directories(t.dir / "photos");
    auto dir = t->folders().add_folder(t.dir / "photos", "dir");
    ASSERT_TRUE(dir.has_value());
    auto taken = t->drop().ensure_bookmark_folder(t.dir / "photos");
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error().text(), "invalid argument: " + (t.dir / "photos").string() +
                                        " is already a source folder, cannot hold bookmarks");
    auto inside = t->drop().ensure_bookmark_folder(t.dir / "photos" / "marks");
    ASSERT_FALSE(inside.has_value());
    EXPECT_TRUE(
        inside.error().text().starts_with("invalid argument: overlaps a folder already in the library"));
    EXPECT_TRUE(fs::is_directory(t.dir / "photos" / "marks"));

    auto made = t->drop().ensure_bookmark_folder(t.folder());
    ASSERT_TRUE(made.has_value()) << made.error().text();
    EXPECT_EQ(made->kind, "bookmarks");
    // Once known, the folder is answered (and its directory made again) whatever default is given.
    fs::remove(t.folder());
    auto known = t->drop().ensure_bookmark_folder(t.dir / "elsewhere");
    ASSERT_TRUE(known.has_value());
    EXPECT_EQ(known->id, made->id);
    EXPECT_TRUE(fs::is_directory(t.folder()));
    EXPECT_FALSE(fs::exists(t.dir / "elsewhere"));
}
