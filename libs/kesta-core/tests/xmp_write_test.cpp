/*
 * Exercises the writing side of XMP, from the stored switches and the path rules down to the
 * temporary file behind a sidecar. Most write tests add pictures to an XmpLibrary, write a list of
 * ids, then compare the counts, the directory entries and the xmp_mtime_ms column. The counts are
 * sidecars written and sidecars failed, not pictures: a skipped picture or an unchanged sidecar
 * adds to neither. Pictures with the same stem share a sidecar, so the order of the ids can decide
 * its content.
 */
#include "kesta/core/library_testing.hpp"
#include "kesta/core/merge.hpp"
#include "xmp_support.hpp"

#include <unistd.h>

using namespace kesta::core;
using namespace kesta::core::testing;

namespace {

// ---- Switches -------------------------------------------------------------------------------

TEST(XmpSettings, DefaultsStoredRowsAndOddValues) {
    TestLibrary t;
    auto defaults = t->xmp().xmp_settings();
    ASSERT_TRUE(defaults.has_value());
    // The first flag is reading and the second writing; without stored rows, reading is on and
    // writing off.
    EXPECT_EQ(*defaults, (XmpSettings{true, false}));

    ASSERT_TRUE(t->xmp().set_xmp_settings(XmpSettings{true, false}).has_value());
    EXPECT_EQ(t.query_texts("SELECT key || '=' || value FROM settings WHERE key LIKE 'xmp_%' ORDER BY key"),
              (std::vector<std::string>{"xmp_read=1", "xmp_write=0"}));
    ASSERT_TRUE(t->xmp().set_xmp_settings(XmpSettings{false, true}).has_value());
    EXPECT_EQ(*t->xmp().xmp_settings(), (XmpSettings{false, true}));

    // value_sql is pasted into the statement as an SQL literal, so a case also picks the storage
    // type. Only the exact text 1 switches writing on and other text means off, while X'31' is a
    // blob with the same byte and makes the read fail.
    struct Case {
        std::string value_sql;
        bool ok;
        bool write;
    } cases[] = {{"'1'", true, true},  {"'true'", true, false}, {"''", true, false},
                 {"'0'", true, false}, {"' 1'", true, false},   {"X'31'", false, false}};
    for (const auto& c : cases) {
        t.exec("UPDATE settings SET value=" + c.value_sql + " WHERE key='xmp_write'");
        auto s = t->xmp().xmp_settings();
        ASSERT_EQ(s.has_value(), c.ok) << c.value_sql;
        if (s) {
            EXPECT_EQ(s->write, c.write) << c.value_sql;
        }
    }
}

TEST(XmpSettings, FailedStoreKeepsBothRows) {
    TestLibrary t;
    ASSERT_TRUE(t->xmp().set_xmp_settings(XmpSettings{true, true}).has_value());
    // Refuses the xmp_write row alone. A change to xmp_read made in the same call must be undone
    // with it, so that the two switches are stored together or not at all.
    t.exec("CREATE TEMP TRIGGER refuse_write BEFORE UPDATE ON settings WHEN NEW.key='xmp_write' BEGIN SELECT "
           "RAISE(ABORT, 'refused'); END");
    EXPECT_FALSE(t->xmp().set_xmp_settings(XmpSettings{false, false}).has_value());
    EXPECT_EQ(*t->xmp().xmp_settings(), (XmpSettings{true, true}));
}

// ---- Relative paths -------------------------------------------------------------------------

TEST(SafeRelPath, Table) {
    // Both slashes count as separators. A leading separator, a drive letter followed by a
    // separator or by nothing, and a component that is exactly ".." are unsafe. "C:x.jpg", "1:/x"
    // and "a/..b/c" pass because they match none of these.
    struct Case {
        std::string_view rel;
        bool safe;
    } cases[] = {{"", false},          {"/a.jpg", false},   {"\\a.jpg", false}, {"C:", false},
                 {"c:\\x.jpg", false}, {"Z:/x.jpg", false}, {"..", false},      {"../a.jpg", false},
                 {"a/../b", false},    {"a\\..\\b", false}, {"a/..", false},    {"a.jpg", true},
                 {"a//b.jpg", true},   {"./a.jpg", true},   {"C:x.jpg", true},  {"1:/x", true},
                 {"a/..b/c", true},    {"...", true},       {"a/b/", true}};
    for (const auto& c : cases)
        EXPECT_EQ(merge::is_safe_rel_path(c.rel), c.safe) << c.rel;
}

// ---- Writing --------------------------------------------------------------------------------

TEST(XmpWrite, EmptyListTouchesNothing) {
    XmpLibrary t;
    // Writing is switched on, so the empty list is the only reason that nothing is written.
    t.settings(true, true);
    t.add({"a.jpg", 3});
    EXPECT_EQ(t.write({}), (XmpWriteCounts{0, 0}));
    auto n = t->xmp().write_xmp_for({});
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, 0u);
    EXPECT_EQ(entries_of(t.root()), (std::vector<std::string>{"a.jpg"}));
}

TEST(XmpWrite, WriteForFollowsTheSwitch) {
    XmpLibrary t;
    const auto id = t.add({"a.jpg", 3});
    const std::vector<std::int64_t> ids{id};
    // An error would show as 99 and so cannot pass for a count of 0.
    EXPECT_EQ(t->xmp().write_xmp_for(ids).value_or(99), 0u);
    EXPECT_FALSE(std::filesystem::exists(t.at("a.xmp")));
    t.settings(true, true);
    EXPECT_EQ(t->xmp().write_xmp_for(ids).value_or(99), 1u);
    EXPECT_TRUE(std::filesystem::exists(t.at("a.xmp")));
}

TEST(XmpWrite, SkippedItemsGetNoSidecarAndNoCount) {
    XmpLibrary t;
    // An id that no item has; it is skipped without failing the call.
    std::vector<std::int64_t> ids{424242};
    const auto missing = t.add({"missing.jpg", 2});
    // The file itself is on disk, as the listing below shows, so the flag alone causes the skip.
    t.exec("UPDATE items SET missing=1 WHERE id=" + std::to_string(missing));
    ids.push_back(missing);
    ids.push_back(t.add({"up.jpg", 2, {}, {}, {}, 0, "up.jpg"}, false));
    // The name column still holds a plain name; only rel_path climbs out of the folder, and that
    // is enough to skip the picture.
    t.exec("UPDATE items SET rel_path='../up.jpg' WHERE id=" + std::to_string(ids.back()));

    // Another folder of each skipped kind, each holding one picture.
    for (const char* kind : {"offline", "import"}) {
        const auto dir = t.dir / kind;
        write_text(dir / "b.jpg", "picture");
        FolderRow row;
        row.path = dir.string();
        row.kind = std::string(kind) == "import" ? "import" : "dir";
        std::int64_t folder_id = 0;
        {
            auto w = LibraryTesting::writer(*t);
            folder_id = insert_folder(*w, row);
            auto r =
                w->execute("INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms) "
                           "VALUES(?, 'b.jpg', 'b.jpg', 'jpg', 7, 0, 0)",
                           folder_id);
            ASSERT_TRUE(r.has_value());
            ids.push_back(w->last_insert_rowid());
        }
        if (std::string(kind) == "offline")
            t->folders().set_folder_online(folder_id, false);
    }
    // A trashed picture is not a skipped kind: it is the one sidecar counted below.
    const auto trashed = t.add({"trashed.jpg", 4});
    t.exec("UPDATE items SET trashed_at_ms=5 WHERE id=" + std::to_string(trashed));
    ids.push_back(trashed);

    EXPECT_EQ(t.write(ids), (XmpWriteCounts{1, 0}));
    EXPECT_EQ(entries_of(t.root()), (std::vector<std::string>{"missing.jpg", "trashed.jpg", "trashed.xmp"}));
    EXPECT_EQ(entries_of(t.dir / "offline"), (std::vector<std::string>{"b.jpg"}));
    EXPECT_EQ(entries_of(t.dir / "import"), (std::vector<std::string>{"b.jpg"}));
    EXPECT_FALSE(std::filesystem::exists(t.dir / "up.xmp"));
}

// The written path comes from the name column: a name that could leave the folder is refused.
TEST(XmpWrite, NameWithSlash) {
    XmpLibrary t;
    write_text(t.dir / "evil.jpg", "outside");
    // The stored names are the bad part here, while the files keep ordinary picN.jpg names. The
    // last name is built with an explicit length of 7, since otherwise it would end at its NUL.
    std::vector<std::int64_t> ids;
    for (std::string name :
         {std::string("../evil.jpg"), std::string("sub/x.jpg"), std::string(), std::string("a\0b.jpg", 7)})
        ids.push_back(t.add({"pic" + std::to_string(ids.size()) + ".jpg", 5, {}, {}, {}, 0, name}));
    // Refused names are skipped, not counted as failures.
    EXPECT_EQ(t.write(ids), (XmpWriteCounts{0, 0}));
    EXPECT_FALSE(std::filesystem::exists(t.dir / "evil.xmp"));
    EXPECT_EQ(entries_of(t.root()),
              (std::vector<std::string>{"pic0.jpg", "pic1.jpg", "pic2.jpg", "pic3.jpg"}));
}

TEST(XmpWrite, LoneRawGetsTheTemplateAndItsTime) {
    XmpLibrary t;
    const auto id = t.add({"IMG_0001.CR2"});
    EXPECT_EQ(t.write({id}), (XmpWriteCounts{1, 0}));
    const auto sidecar = t.at("IMG_0001.xmp");
    // An unrated picture without a sidecar gets exactly the text that edit_xmp makes from no
    // input, a rating of 0 and no other values.
    EXPECT_EQ(read_file(sidecar), *xmp::edit_xmp(std::nullopt, xmp::XmpEdit{{}, 0, std::nullopt}));
    EXPECT_EQ(t.col(id, "xmp_mtime_ms"), std::to_string(mtime_ms_of(sidecar)));
    struct stat st{};
    ASSERT_EQ(::stat(sidecar.c_str(), &st), 0);
    // The mask can only be read by setting it, so it is put back at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    // mkstemps creates files with mode 0600, so the finished sidecar needs its mode widened to
    // what an ordinary new file gets: 0644 under a mask of 022.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    EXPECT_EQ(entries_of(t.root()), (std::vector<std::string>{"IMG_0001.CR2", "IMG_0001.xmp"}));
}

TEST(XmpWrite, ListedSidecarsKeepTheirNames) {
    XmpLibrary t;
    // A full-name sidecar in other case, and a stem sidecar in another normalisation and case.
    write_text(t.at("A.JPG.xmp"), xmp_packet("xmp:Rating=\"1\""));
    const std::string nfd_stem = "Co\xCC\x82 da\xCC\x82u"; // "Cô dâu" decomposed
    write_text(t.at(nfd_stem + ".XMP"), xmp_packet("xmp:Rating=\"1\""));
    const auto a = t.add({"a.jpg", 4, "red", {"Bride"}});
    // The same name in composed form, with other case than the sidecar. The lookup has to match
    // across both differences, while the write must keep the name found on disk.
    const auto b = t.add({"C\xC3\xB4 d\xC3\xA2u.jpg", 2});
    EXPECT_EQ(t.write({a, b}), (XmpWriteCounts{2, 0}));
    auto fields = xmp::parse_fields(read_file(t.at("A.JPG.xmp")));
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(fields->rating, 4);
    // The stored label "red" is written with a capital.
    EXPECT_EQ(fields->label, "Red");
    EXPECT_EQ(fields->keywords, (std::vector<std::string>{"Bride"}));
    EXPECT_EQ(xmp::parse_fields(read_file(t.at(nfd_stem + ".XMP")))->rating, 2);
    EXPECT_EQ(entries_of(t.root()).size(), 4u); // no a.xmp, no second "Cô dâu" sidecar
}

TEST(XmpWrite, PicturesSharingAStemShareOneSidecar) {
    struct Case {
        bool jpeg_first;
        bool same_values;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& c : cases) {
        XmpLibrary t;
        // With same_values the ratings are equal and the keywords differ only in case, which
        // counts as agreement.
        const auto raw = t.add({"IMG_1.CR2", c.same_values ? 5 : 1, {}, {"Wedding"}});
        const auto jpg = t.add({"IMG_1.JPG", 5, {}, {c.same_values ? "wedding" : "Bride"}});
        const std::vector<std::int64_t> ids = c.jpeg_first ? std::vector{jpg, raw} : std::vector{raw, jpg};
        // Two pictures, one sidecar, so the count is 1.
        EXPECT_EQ(t.write(ids), (XmpWriteCounts{1, 0}));
        EXPECT_EQ(entries_of(t.root()), (std::vector<std::string>{"IMG_1.CR2", "IMG_1.JPG", "IMG_1.xmp"}));
        // The last one given wins.
        const auto last = ids.back();
        auto fields = xmp::parse_fields(read_file(t.at("IMG_1.xmp")));
        // With different values and the order raw, jpg the sidecar ends with 5; with jpg, raw it
        // ends with 1.
        EXPECT_EQ(fields->rating, last == jpg || c.same_values ? 5 : 1);
        const std::string time = std::to_string(mtime_ms_of(t.at("IMG_1.xmp")));
        EXPECT_EQ(t.col(last, "xmp_mtime_ms"), time);
        // When the values differ, the earlier picture does not match the sidecar, so no time is
        // recorded for it. Recording one would mark its row as in step with a file that holds
        // other values.
        EXPECT_EQ(t.col(ids.front(), "xmp_mtime_ms"), c.same_values ? time : "") << c.jpeg_first;
    }
}

TEST(XmpWrite, NameSidecarSeedsTheSharedOneAndStaysUnchanged) {
    // The JPEG is in the library in both rounds, so the raw file gets the shared stem sidecar even
    // when only its own id is given.
    for (bool with_jpeg_id : {false, true}) {
        XmpLibrary t;
        // CreatorTool is not among the values being written. Finding it in the new sidecar proves
        // that the text started from this seed and not from the empty template.
        const std::string seed = xmp_packet("xmp:Rating=\"1\" xmp:CreatorTool=\"Elsewhere\"");
        write_text(t.at("IMG_1.CR2.xmp"), seed);
        const auto raw = t.add({"IMG_1.CR2", 3});
        const auto jpg = t.add({"IMG_1.JPG", 3});
        std::vector<std::int64_t> ids{raw};
        if (with_jpeg_id)
            ids.push_back(jpg);
        EXPECT_EQ(t.write(ids), (XmpWriteCounts{1, 0}));
        const std::string made = read_file(t.at("IMG_1.xmp"));
        EXPECT_NE(made.find("xmp:CreatorTool=\"Elsewhere\""), std::string::npos);
        EXPECT_EQ(xmp::parse_fields(made)->rating, 3);
        EXPECT_EQ(read_file(t.at("IMG_1.CR2.xmp")), seed);
    }
}

TEST(XmpWrite, SidecarThatAlreadyAgreesIsNotRewritten) {
    XmpLibrary t;
    // Agrees with the picture below in meaning but not in bytes: label case, keyword case, order
    // and surrounding spaces all differ. None of these may cause a rewrite.
    const std::string text = xmp_packet("xmp:Rating=\"4\" xmp:Label=\"PURPLE\"",
                                        xmp_bag("dc:subject", {"  bride ", "Wedding"}) +
                                            xmp_bag("lr:hierarchicalSubject", {"People|Bride"}));
    write_text(t.at("a.xmp"), text);
    // A fixed old time, so that even a rewrite with identical bytes would be noticed.
    set_mtime_ms(t.at("a.xmp"), 1'500'000'000'123);
    const auto id = t.add({"a.jpg", 4, "purple", {"wedding", "Bride"}});
    EXPECT_EQ(t.write({id}), (XmpWriteCounts{0, 0}));
    EXPECT_EQ(read_file(t.at("a.xmp")), text);
    EXPECT_EQ(mtime_ms_of(t.at("a.xmp")), 1'500'000'000'123);
    // For a lone picture the matching sidecar leaves the recorded time empty.
    EXPECT_EQ(t.col(id, "xmp_mtime_ms"), "");

    // With a second member of equal values the confirmed time is recorded for both.
    const auto raw = t.add({"a.cr2", 4, "purple", {"Bride", "WEDDING"}});
    EXPECT_EQ(t.write({raw, id}), (XmpWriteCounts{0, 0}));
    EXPECT_EQ(t.col(id, "xmp_mtime_ms"), "1500000000123");
    EXPECT_EQ(t.col(raw, "xmp_mtime_ms"), "1500000000123");
}

TEST(XmpWrite, OversizeSidecarIsNotOverwritten) {
    XmpLibrary t;
    LogCapture log;
    // One byte over the limit. Such a file is not replaced, and it counts as a failure rather than
    // a skip.
    write_text(t.at("a.xmp"), std::string(xmp::kMaxSidecarBytes + 1, ' '));
    set_mtime_ms(t.at("a.xmp"), 1'000);
    const auto id = t.add({"a.jpg", 5});
    EXPECT_EQ(t.write({id}), (XmpWriteCounts{0, 1}));
    EXPECT_EQ(std::filesystem::file_size(t.at("a.xmp")), xmp::kMaxSidecarBytes + 1);
    EXPECT_EQ(mtime_ms_of(t.at("a.xmp")), 1'000);
    const auto lines = log.starting("xmp ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("; not overwritten")) << lines[0];
    EXPECT_EQ(log.lines()[0].target, "kesta_core::xmp");
}

TEST(XmpWrite, TemporaryCollisionLeavesTheTargetUntouched) {
    XmpLibrary t;
    LogCapture log;
    const std::string old = xmp_packet("xmp:Rating=\"1\"");
    write_text(t.at("a.xmp"), old);
    const auto a = t.add({"a.jpg", 5});
    const auto b = t.add({"b.jpg", 5});
    std::vector<std::string> templates;
    // Takes the place of mkstemps. The first call fails as if the temporary name existed, with
    // errno set because the logged message is made from it; later calls go through to the real
    // function.
    auto collide = [&](char* tmpl, int suffix) {
        // Copied before the real call, which overwrites the X characters in place; the check on
        // the template's ending relies on this.
        templates.emplace_back(tmpl);
        if (templates.size() == 1) {
            errno = EEXIST;
            return -1;
        }
        return ::mkstemps(tmpl, suffix);
    };
    auto r = xmp::write_xmp_with(*t, std::vector<std::int64_t>{a, b}, collide);
    ASSERT_TRUE(r.has_value());
    // The failure of a.xmp does not end the batch: b.xmp is still written, and the call as a whole
    // succeeds.
    EXPECT_EQ(*r, (XmpWriteCounts{1, 1}));
    EXPECT_EQ(read_file(t.at("a.xmp")), old);
    EXPECT_EQ(entries_of(t.root()), (std::vector<std::string>{"a.jpg", "a.xmp", "b.jpg", "b.xmp"}));
    // One attempt per sidecar, so a collision is not tried again under another name.
    ASSERT_EQ(templates.size(), 2u);
    const std::string pid = std::to_string(::getpid());
    EXPECT_TRUE(
        std::filesystem::path(templates[0]).filename().string().starts_with(".a.xmp.zelvik-" + pid + "-"))
        << templates[0];
    EXPECT_TRUE(templates[1].ends_with("XXXXXX.tmp")) << templates[1];
    ASSERT_EQ(log.starting("xmp write ").size(), 1u);
    EXPECT_TRUE(log.starting("xmp write ")[0].ends_with("File exists (os error 17)"))
        << log.starting("xmp write ")[0];
}

TEST(XmpWrite, SidecarFileRules) {
    kesta::TempDir dir;
    // A leading dot does not start an extension, so ".xmp" is refused just like "xmp". A bare
    // "a.xmp" has an empty parent path, and a missing parent directory is reported, not created.
    struct Case {
        std::filesystem::path target;
        std::string error;
    } cases[] = {
        {dir.path() / "a.txt", "invalid argument: xmp: refusing to write a file that is not a .xmp sidecar"},
        {dir.path() / ".xmp", "invalid argument: xmp: refusing to write a file that is not a .xmp sidecar"},
        {dir.path() / "xmp", "invalid argument: xmp: refusing to write a file that is not a .xmp sidecar"},
        {"a.xmp", "invalid argument: xmp: no parent directory"},
        {dir.path() / "gone" / "a.xmp", "io: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto r = xmp::write_sidecar_file(c.target, "text");
        ASSERT_FALSE(r.has_value()) << c.target;
        EXPECT_EQ(r.error().text(), c.error) << c.target;
    }
    // Any case of the extension will do, and the text lands whole.
    auto ok = xmp::write_sidecar_file(dir.path() / "B.XMP", "text");
    ASSERT_TRUE(ok.has_value());
    // Two layers: the outer result says whether the write succeeded, the inner optional holds the
    // new file's modification time in milliseconds.
    ASSERT_TRUE(ok->has_value());
    EXPECT_EQ(**ok, mtime_ms_of(dir.path() / "B.XMP"));
    EXPECT_EQ(read_file(dir.path() / "B.XMP"), "text");
    // No temporary file is left beside the target.
    EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"B.XMP"}));
}

TEST(XmpWrite, SidecarPathKeepsCase) {
    EXPECT_EQ(xmp::sidecar_path("/Photos/Day1", "IMG_0001.CR2"), "/Photos/Day1/IMG_0001.xmp");
    // The leading dot belongs to the stem, so nothing is cut off. In "a.b.JPG" only the last
    // extension is replaced.
    EXPECT_EQ(xmp::sidecar_path("/p", ".hidden"), "/p/.hidden.xmp");
    EXPECT_EQ(xmp::sidecar_path("/p", "a.b.JPG"), "/p/a.b.xmp");
}

} // namespace
