/*
 * Exercises the folder sync against real files, checking which sidecar or embedded packet is read,
 * when it beats the library's own values, and what is recorded afterwards. The state carried
 * between runs is the item's xmp_mtime_ms: NULL means never examined, otherwise it holds the file
 * time last dealt with, and a run skips the item while that time still matches. Most tests
 * therefore check this column along with the report and the values. Report initialisers list read,
 * written, conflicts, errors and elapsed time, the last zeroed by the fixture.
 */
#include "kesta/core/library_testing.hpp"
#include "xmp_support.hpp"

#include <fcntl.h>
#include <unistd.h>

using namespace kesta::core;
using namespace kesta::core::testing;

namespace {

// Covers two separate reasons for doing nothing: reading switched off in an ordinary folder, and
// an import folder with the settings left alone. The fixture otherwise reads sidecars without any
// settings call, so in the second pass the folder kind alone stops the sync.
TEST(XmpSync, ReportsZerosWhenOffOrImport) {
    for (bool import_kind : {false, true}) {
        FolderRow row;
        row.kind = import_kind ? "import" : "dir";
        XmpLibrary t(row);
        if (!import_kind)
            t.settings(false, true);
        write_text(t.at("a.xmp"), xmp_packet(rating_attr(5)));
        const auto id = t.add({"a.jpg", 1});
        EXPECT_EQ(t.sync(), XmpSyncReport{});
        EXPECT_EQ(t.values(id), "1||");
        // Still NULL, so the sidecar has not been marked as seen.
        EXPECT_EQ(t.col(id, "xmp_mtime_ms"), "");
    }
}

TEST(XmpSync, UnknownAndOfflineFolders) {
    XmpLibrary t;
    auto unknown = xmp::sync_folder(*t, 999, std::nullopt);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().text(), "not found: folder 999");

    // Marking the root unreachable must yield FolderOffline rather than a report of zeros, which
    // would look like a folder with nothing to do.
    t.volumes.unreachable.insert(t.root().string());
    auto offline = t->xmp().sync_xmp_folder(t.folder);
    ASSERT_FALSE(offline.has_value());
    EXPECT_EQ(offline.error().kind(), CoreError::Kind::FolderOffline);

    LogCapture log;
    // Takes the folder first and the item second, and gives the caller no result; a failure shows
    // up only in the log, so the capture has to exist before the call.
    xmp::sync_item_xmp(*t, 77, 5);
    EXPECT_EQ(log.starting("xmp sync item "),
              (std::vector<std::string>{"xmp sync item 5: not found: folder 77"}));
}

// Synced at 1000, edited here at 2000: a sidecar of 1500 loses, one of 2000 wins (equal times go to
// the sidecar); without a newer local edit the sidecar simply applies.
TEST(XmpSync, TimeRuleTable) {
    // Every row starts with library rating 4, sidecar rating 2 and a last sync at 1000. Values of
    // "2||" thus mean the sidecar was applied, and "4||" that the library kept its own.
    struct Case {
        const char* what;
        // Time of the local rating event; empty adds no event. Only an event later than 1000 can
        // raise a conflict, so 900 and 1000 both count as no newer edit.
        std::optional<std::int64_t> local_at;
        std::int64_t sidecar_at;
        bool writing;
        XmpSyncReport report;
        std::string values;
    } cases[] = {
        {"no local edit", std::nullopt, 1500, true, {1, 0, 0, 0, 0}, "2||"},
        {"local edit before the last sync", 900, 1500, true, {1, 0, 0, 0, 0}, "2||"},
        {"local edit equal to the last sync", 1000, 1500, true, {1, 0, 0, 0, 0}, "2||"},
        {"sidecar at the local edit: conflict, sidecar wins", 2000, 2000, true, {1, 0, 1, 0, 0}, "2||"},
        {"sidecar later: conflict, sidecar wins", 2000, 2500, true, {1, 0, 1, 0, 0}, "2||"},
        {"library wins, rewritten", 2000, 1500, true, {0, 1, 1, 0, 0}, "4||"},
        {"library wins, writing off", 2000, 1500, false, {0, 0, 1, 0, 0}, "4||"},
    };
    for (const auto& c : cases) {
        XmpLibrary t;
        t.settings(true, c.writing);
        const std::string text = xmp_packet(rating_attr(2));
        write_text(t.at("a.xmp"), text);
        // Must follow write_text, which leaves the file with the current time.
        set_mtime_ms(t.at("a.xmp"), c.sidecar_at);
        const auto id = t.add({"a.jpg", 4, {}, {}, 1000});
        if (c.local_at)
            t.local_edit(id, *c.local_at);
        EXPECT_EQ(t.sync(), c.report) << c.what;
        EXPECT_EQ(t.values(id), c.values) << c.what;
        // After a rewrite the recorded time has to be that of the new file, or the next run would
        // take the library's own output for an outside change.
        if (c.report.written == 1) {
            EXPECT_EQ(xmp::parse_fields(read_file(t.at("a.xmp")))->rating, 4) << c.what;
            EXPECT_EQ(t.col(id, "xmp_mtime_ms"), std::to_string(mtime_ms_of(t.at("a.xmp")))) << c.what;
        } else {
            // A sidecar that loses while writing is off stays byte for byte the same, yet its time
            // 1500 is still recorded, so the same conflict is not counted again on the next run.
            EXPECT_EQ(read_file(t.at("a.xmp")), text) << c.what;
            EXPECT_EQ(t.col(id, "xmp_mtime_ms"), std::to_string(c.sidecar_at)) << c.what;
        }
        // The rows carry no tags and the local edit is filtered out, so what remains comes from
        // the sync: one event if the sidecar was applied, none if the library won.
        const auto events = t.query_texts("SELECT actor FROM events WHERE kind='rating' AND actor<>'local'");
        EXPECT_EQ(events.size(), c.report.read == 1 ? 1u : 0u) << c.what;
    }
}

TEST(XmpSync, ApplyTable) {
    // An xmp_mtime_ms of 1 marks an item as synced before; leaving it out marks a first sync. On a
    // first sync, rating 0 or an empty label is ignored and keywords are merged; later the same
    // input clears the value, and keywords replace the tags. An unknown label changes nothing in
    // the synced case here.
    struct Case {
        const char* what;
        SidecarItem item;
        std::string packet;
        std::string values;
        // Counts items whose values changed, not files opened: rating 0 on a never synced item
        // gives 0 although the sidecar was examined.
        std::int64_t read;
    } cases[] = {
        {"rating on a synced item", {"a.jpg", 3, {}, {}, 1}, xmp_packet(rating_attr(5)), "5||", 1},
        {"rating 0 never synced", {"a.jpg", 4}, xmp_packet(rating_attr(0)), "4||", 0},
        {"rating -1 never synced", {"a.jpg", 4}, xmp_packet(rating_attr(-1)), "4||", 0},
        {"rating 0 synced", {"a.jpg", 4, {}, {}, 1}, xmp_packet(rating_attr(0)), "0||", 1},
        {"rating -1 synced", {"a.jpg", 4, {}, {}, 1}, xmp_packet(rating_attr(-1)), "0||", 1},
        {"rating 9", {"a.jpg", 1}, xmp_packet(rating_attr(9)), "5||", 1},
        {"empty label synced", {"a.jpg", 0, "red", {}, 1}, xmp_packet("xmp:Label=\" \""), "0||", 1},
        {"empty label never synced", {"a.jpg", 0, "red"}, xmp_packet("xmp:Label=\"\""), "0|red|", 0},
        {"violet", {"a.jpg", 0, "red"}, xmp_packet("xmp:Label=\"VIOLET\""), "0|purple|", 1},
        {"unknown label", {"a.jpg", 0, "red", {}, 1}, xmp_packet("xmp:Label=\"Mauve\""), "0|red|", 0},
        {"first sync merges",
         {"a.jpg", 0, {}, {"Wedding"}},
         xmp_packet("", xmp_bag("dc:subject", {"wedding", "Bride"})),
         "0||Bride,Wedding",
         1},
        {"later sync makes equal",
         {"a.jpg", 0, {}, {"Wedding", "Bride"}, 1},
         xmp_packet("", xmp_bag("dc:subject", {"Bride"})),
         "0||Bride",
         1},
        {"empty bag synced",
         {"a.jpg", 0, {}, {"Wedding", "Bride"}, 1},
         xmp_packet("", xmp_bag("dc:subject", {})),
         "0||",
         1},
        {"no keywords at all", {"a.jpg", 0, {}, {"Wedding"}, 1}, xmp_packet(rating_attr(0)), "0||Wedding", 0},
        {"hierarchy levels",
         {"a.jpg"},
         xmp_packet("", xmp_bag("lr:hierarchicalSubject", {"Places|Asia|Vietnam"})),
         "0||Asia,Places,Vietnam",
         1},
    };
    for (const auto& c : cases) {
        XmpLibrary t;
        write_text(t.at("a.xmp"), c.packet);
        // Differs from both NULL and 1, so the sidecar is due in every case.
        set_mtime_ms(t.at("a.xmp"), 5000);
        const auto id = t.add(c.item);
        const auto report = t.sync();
        EXPECT_EQ(report.read, c.read) << c.what;
        EXPECT_EQ(report.conflicts + report.errors + report.written, 0) << c.what;
        EXPECT_EQ(t.values(id), c.values) << c.what;
        // Recorded even where `read` is 0, so a sidecar that changes nothing is not parsed on each
        // run.
        EXPECT_EQ(t.col(id, "xmp_mtime_ms"), "5000") << c.what;
        // Tags given to `add` leave events of the actor "setup"; whatever else appears must be
        // marked as coming from the sidecar, not as a local edit that could later win a conflict.
        for (const auto& actor : t.query_texts("SELECT actor FROM events WHERE actor<>'setup'"))
            EXPECT_EQ(actor, "xmp") << c.what;
    }
}

// Each changed field gets its own event, rating before label, with the old value read before the
// update. A missing label is written as JSON null, and "Green" is stored in lower case.
TEST(XmpSync, RatingEventCarriesFromAndTo) {
    XmpLibrary t;
    write_text(t.at("a.xmp"), xmp_packet(rating_attr(5) + " xmp:Label=\"Green\""));
    const auto id = t.add({"a.jpg", 3, {}, {}, 1});
    EXPECT_EQ(t.sync().read, 1);
    EXPECT_EQ(t.events(),
              (std::vector<std::string>{std::to_string(id) + "|rating|{\"from\":3,\"to\":5}|xmp",
                                        std::to_string(id) + "|label|{\"from\":null,\"to\":\"green\"}|xmp"}));
}

// The test is for a different time, not a later one. Against a recorded 7000, files of 6999 and
// 7001 are both read, so a sidecar replaced by an older copy is noticed too.
TEST(XmpSync, SidecarTimeMustDifferToBeRead) {
    for (std::int64_t delta : {-1, 0, 1}) {
        XmpLibrary t;
        write_text(t.at("a.xmp"), xmp_packet(rating_attr(5)));
        set_mtime_ms(t.at("a.xmp"), 7000 + delta);
        const auto id = t.add({"a.jpg", 1, {}, {}, 7000});
        EXPECT_EQ(t.sync().read, delta == 0 ? 0 : 1) << delta;
        EXPECT_EQ(t.values(id), delta == 0 ? "1||" : "5||") << delta;
    }
}

TEST(XmpSync, EmbeddedPacketIsReadOnce) {
    XmpLibrary t;
    write_text(t.at("a.jpg"), jpeg_bytes(xmp_packet(rating_attr(3))));
    // Holds the same bytes as the JPEG, so only the kind of file can explain why it is left alone.
    write_text(t.at("b.png"), jpeg_bytes(xmp_packet(rating_attr(3))));
    // `file` is false because `add` would otherwise overwrite the packet with its placeholder
    // text.
    const auto a = t.add({"a.jpg", 0, {}, {}, {}, 4242}, false);
    const auto png = t.add({"b.png", 0, {}, {}, {}, 4242}, false);
    EXPECT_EQ(t.sync(), (XmpSyncReport{1, 0, 0, 0, 0}));
    EXPECT_EQ(t.values(a), "3||");
    // With no sidecar, the time recorded is the row's mtime_ms, 4242, and not the time of the file
    // on disk.
    EXPECT_EQ(t.col(a, "xmp_mtime_ms"), "4242");
    EXPECT_EQ(t.values(png), "0||");
    // NULL shows that the PNG was skipped, not examined without success.
    EXPECT_EQ(t.col(png, "xmp_mtime_ms"), "");

    // Not opened again: a changed packet with the same recorded file time changes nothing.
    write_text(t.at("a.jpg"), jpeg_bytes(xmp_packet(rating_attr(5))));
    EXPECT_EQ(t.sync(), XmpSyncReport{});
    EXPECT_EQ(t.values(a), "3||");
}

// Never synced, rated here after the picture's time: the library wins and writes a new sidecar.
TEST(XmpSync, EmbeddedPacketLosesToALaterLocalEdit) {
    XmpLibrary t;
    t.settings(true, true);
    write_text(t.at("a.jpg"), jpeg_bytes(xmp_packet(rating_attr(3))));
    const auto id = t.add({"a.jpg", 1, {}, {}, {}, 4242}, false);
    // Later than 4242, the picture time that stands in for a sidecar time here. The library's
    // rating 1 therefore beats the embedded 3 and counts as a conflict.
    t.local_edit(id, 5000);
    EXPECT_EQ(t.sync(), (XmpSyncReport{0, 1, 1, 0, 0}));
    EXPECT_EQ(t.values(id), "1||");
    // The result goes to a.xmp beside the picture; it exists only because writing was switched on
    // above.
    EXPECT_EQ(xmp::parse_fields(read_file(t.at("a.xmp")))->rating, 1);
}

TEST(XmpSync, LargeFilesThroughTheWholeSync) {
    XmpLibrary t;
    constexpr off_t kTen = 10 * 1024 * 1024;
    // A TIFF whose packet lies in its last megabyte, a JPEG whose packet follows 2 MiB of padding.
    {
        const std::string packet = xmp_packet(rating_attr(4));
        const int fd = ::open(t.at("big.tif").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "II*\0", 4, 0), 4);
        // Extends the file to 10 MiB with zeros, without writing them out. The packet then goes
        // 4096 bytes before the end.
        ASSERT_EQ(::ftruncate(fd, kTen), 0);
        ASSERT_EQ(::pwrite(fd, packet.data(), packet.size(), kTen - 4096),
                  static_cast<ssize_t>(packet.size()));
        ::close(fd);
    }
    // The padding fills 32 segments of 65000 bytes and one of 17162, which puts the packet beyond
    // the first 2 MiB.
    write_text(t.at("big.jpg"), jpeg_bytes(xmp_packet(rating_attr(4)), 2 * 1024 * 1024 + 10));
    const auto tif = t.add({"big.tif", 0, {}, {}, {}, 11}, false);
    const auto jpg = t.add({"big.jpg", 0, {}, {}, {}, 12}, false);
    // Only the TIFF counts: its packet near the end is found, while the one so deep in the JPEG is
    // not, and that is no error.
    EXPECT_EQ(t.sync(), (XmpSyncReport{1, 0, 0, 0, 0}));
    EXPECT_EQ(t.values(tif), "4||");
    EXPECT_EQ(t.values(jpg), "0||");
    EXPECT_EQ(t.col(jpg, "xmp_mtime_ms"), "12"); // examined, nothing found
}

// A stopped run applies nothing and records nothing, so the next run reads every file again.
TEST(XmpSync, AStoppedRunLeavesEverythingForTheNext) {
    XmpLibrary t;
    write_text(t.at("a.xmp"), xmp_packet(rating_attr(5)));
    write_text(t.at("b.jpg"), jpeg_bytes(xmp_packet(rating_attr(3))));
    // One item with a sidecar and one with an embedded packet, so the stop is checked for both
    // sources.
    const auto a = t.add({"a.jpg", 1, {}, {}, 7000});
    const auto b = t.add({"b.jpg", 0, {}, {}, {}, 4242}, false);
    std::stop_source stop;
    // Requested before the run starts, so the outcome does not depend on timing.
    stop.request_stop();
    // A stopped run returns an ordinary report of zeros, not an error.
    EXPECT_EQ(t.sync(std::nullopt, stop.get_token()), XmpSyncReport{});
    EXPECT_EQ(t.values(a), "1||");
    // Had the time been recorded here, the next run would skip this picture and its rating would
    // be lost.
    EXPECT_EQ(t.col(b, "xmp_mtime_ms"), "");
    EXPECT_EQ(t.sync().read, 2);
    EXPECT_EQ(t.values(a), "5||");
    EXPECT_EQ(t.values(b), "3||");
}

TEST(XmpSync, WhichSidecarIsRead) {
    // Each sidecar carries its own rating, so the item's rating tells which one was read. The name
    // with the extension replaced comes first, the full name plus .xmp is the fallback, and case
    // does not matter.
    struct Case {
        std::vector<std::pair<std::string, std::int64_t>> sidecars;
        std::string values;
    } cases[] = {
        {{{"IMG_0001.xmp", 2}, {"IMG_0001.CR2.xmp", 5}}, "2||"},
        {{{"IMG_0001.CR2.xmp", 5}}, "5||"},
        {{{"img_0001.XMP", 3}}, "3||"},
    };
    for (const auto& c : cases) {
        XmpLibrary t;
        for (const auto& [name, rating] : c.sidecars)
            write_text(t.at(name), xmp_packet(rating_attr(rating)));
        const auto id = t.add({"IMG_0001.CR2"});
        t.sync();
        EXPECT_EQ(t.values(id), c.values) << c.sidecars.front().first;
    }
    // Other Unicode form and case of an accented stem.
    XmpLibrary t;
    // The sidecar name has a capital O followed by a combining circumflex, the picture a single
    // precomposed small ô. They match only if names are both normalised and case-folded.
    write_text(t.at("CO\xCC\x82.xmp"), xmp_packet(rating_attr(4)));
    const auto id = t.add({"c\xC3\xB4.jpg"});
    t.sync();
    EXPECT_EQ(t.values(id), "4||");
}

TEST(XmpSync, PicturesSharingAStemReadOneSidecar) {
    XmpLibrary t;
    write_text(t.at("IMG_1.xmp"), xmp_packet(rating_attr(5)));
    const auto raw = t.add({"IMG_1.CR2"});
    const auto tif = t.add({"IMG_1.TIF"});
    // Counts pictures, not sidecar files: one file applied to two items gives 2.
    EXPECT_EQ(t.sync().read, 2);
    EXPECT_EQ(t.values(raw), "5||");
    EXPECT_EQ(t.values(tif), "5||");
}

TEST(XmpSync, BrokenSidecarCountsOnceUntilItChanges) {
    XmpLibrary t;
    LogCapture log;
    // The attribute value is never closed, so parsing fails.
    write_text(t.at("a.xmp"), "<x:xmpmeta><rdf:RDF attr=\"unterminated></x:xmpmeta>");
    set_mtime_ms(t.at("a.xmp"), 3000);
    write_text(t.at("b.xmp"), xmp_packet(rating_attr(2)));
    const auto a = t.add({"a.jpg"});
    const auto b = t.add({"b.jpg"});
    // The error on one item does not end the run; the other sidecar is still applied.
    EXPECT_EQ(t.sync(), (XmpSyncReport{1, 0, 0, 1, 0}));
    // The time is recorded despite the failure, so the next run stays silent and does not log the
    // same error again. Moving the file time by a single millisecond makes it due once more.
    EXPECT_EQ(t.col(a, "xmp_mtime_ms"), "3000");
    EXPECT_EQ(t.values(b), "2||");
    ASSERT_EQ(log.starting("xmp ").size(), 1u);
    EXPECT_TRUE(
        log.starting("xmp ")[0].starts_with("xmp " + t.at("a.xmp").string() + ": invalid argument: xmp: "));
    EXPECT_EQ(t.sync(), XmpSyncReport{});
    set_mtime_ms(t.at("a.xmp"), 3001);
    EXPECT_EQ(t.sync().errors, 1);
}

TEST(XmpSync, ExcludedItemsAreNeverSynced) {
    XmpLibrary t;
    for (const char* n : {"trashed", "missing", "companion", "main"})
        write_text(t.at(std::string(n) + ".xmp"), xmp_packet(rating_attr(5)));
    // Added first because the companion row needs its id.
    const auto main_id = t.add({"main.jpg"});
    const auto trashed = t.add({"trashed.jpg"});
    const auto missing = t.add({"missing.jpg"});
    const auto companion = t.add({"companion.mov"});
    t.exec("UPDATE items SET trashed_at_ms=1 WHERE id=" + std::to_string(trashed));
    t.exec("UPDATE items SET missing=1 WHERE id=" + std::to_string(missing));
    t.exec("UPDATE items SET companion_of=" + std::to_string(main_id) +
           " WHERE id=" + std::to_string(companion));
    // Asking for an excluded item by id must not get round the exclusion.
    for (auto id : {trashed, missing, companion})
        EXPECT_EQ(t.sync(id), XmpSyncReport{}) << id;
    // Four sidecars lie in the folder, but only the one for main.jpg is applied.
    EXPECT_EQ(t.sync().read, 1);
    for (auto id : {trashed, missing, companion})
        EXPECT_EQ(t.values(id), "0||") << id;
}

TEST(XmpSync, OnlyTheGivenItem) {
    XmpLibrary t;
    write_text(t.at("a.xmp"), xmp_packet(rating_attr(5)));
    write_text(t.at("b.xmp"), xmp_packet(rating_attr(5)));
    const auto a = t.add({"a.jpg"});
    const auto b = t.add({"b.jpg"});
    // The other item is just as due, so its unchanged rating below shows that the id limits the
    // run.
    EXPECT_EQ(t.sync(b).read, 1);
    EXPECT_EQ(t.values(a), "0||");
    EXPECT_EQ(t.values(b), "5||");
}

TEST(XmpSync, AppliesInGroupsOfAThousand) {
    XmpLibrary t;
    {
        // One transaction for all the rows; it must be committed before the sync, which needs to
        // write as well.
        auto w = LibraryTesting::transaction(*t).value();
        for (int i = 0; i < 2500; ++i) {
            // Pictures without files: JPEGs are examined (NoPacket), PNGs are skipped.
            const std::string name = "p" + std::to_string(i) + (i % 2 ? ".png" : ".jpg");
            ASSERT_TRUE(
                w->execute("INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms) "
                           "VALUES(?, ?, ?, ?, 1, 9, 0)",
                           t.folder, name, name, std::string(i % 2 ? "png" : "jpg"))
                    .has_value());
        }
        ASSERT_TRUE(w.commit().has_value());
    }
    // Drops the commit made by the setup from the count.
    t.commits = 0;
    EXPECT_EQ(t.sync(), XmpSyncReport{});
    // The 2500 items split into 1000, 1000 and 500. Skipped PNGs take up places too, since the
    // 1250 JPEGs alone would need only two commits.
    EXPECT_EQ(t.commits, 3);
    // Every JPEG is marked with its picture time although it has no packet, while the report stays
    // at zero because no value changed.
    EXPECT_EQ(t.query_int("SELECT COUNT(*) FROM items WHERE xmp_mtime_ms=9"), 1250);
}

TEST(XmpSync, FailedGroupRollsBackAndEarlierGroupsStay) {
    XmpLibrary t;
    std::vector<std::int64_t> ids;
    // One more than a group holds, so the last item ends up alone in the second group.
    for (int i = 0; i < 1001; ++i)
        ids.push_back(t.add({"p" + std::to_string(i) + ".jpg", 0, {}, {}, {}, 9}, false));
    // Only this item has something to apply, so the failing event insert can hit no group but the
    // second.
    write_text(t.at("p1000.xmp"), xmp_packet(rating_attr(5)));
    t.fail_event_inserts();
    // Called directly, because the fixture's `sync` would report the expected error as a test
    // failure.
    auto r = xmp::sync_folder(*t, t.folder, std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(t.col(ids[0], "xmp_mtime_ms"), "9");
    // The time is rolled back together with the rating, so the item stays due for a later run.
    EXPECT_EQ(t.col(ids[1000], "xmp_mtime_ms"), "");
    EXPECT_EQ(t.values(ids[1000]), "0||");
}

// The scan and the single-file import run the sync of what they found.
TEST(XmpSync, ScanAndImportReadSidecars) {
    XmpLibrary t;
    t.put("a.jpg");
    // Has to be in place before the scan, which both adds the row and syncs it.
    write_text(t.at("a.xmp"), xmp_packet(rating_attr(4)));
    t.scan_ok();
    EXPECT_EQ(t.values(t.id_of("a.jpg")), "4||");

    t.put("b.jpg");
    write_text(t.at("b.xmp"), xmp_packet("xmp:Label=\"Blue\""));
    auto imported = t->scan().import_file(t.at("b.jpg"));
    ASSERT_TRUE(imported.has_value()) << imported.error().text();
    // The returned item already has the label, so the sync is done before the import hands back
    // its result.
    EXPECT_EQ(imported->label, "blue");
}

// The scan tells the sidecar pass which directories its own listings found free of sidecars; a
// directory whose names could hold one in any case or Unicode form is still indexed, so every
// sidecar a plain sync would read is read after the first scan too, and pictures beside none
// still have their embedded packet looked at once.
TEST(XmpSync, FirstScanReadsSidecarsOfEveryDirectoryItListed) {
    XmpLibrary t;
    const struct {
        std::string picture;
        std::string sidecar; // empty: none
        // The first digit also serves as the rating written to the sidecar: "3||" gives '3' - '0'
        // = 3.
        std::string values;
    } cases[] = {
        {"plain/a.jpg", "", "0||"},
        {"upper/b.jpg", "upper/B.XMP", "3||"},
        {"full/c.CR2", "full/c.CR2.xmp", "4||"},
        {"accent/c\xC3\xB4.jpg", "accent/CO\xCC\x82.xmp", "5||"},
        {"c\xC3\xB4/d.jpg", "c\xC3\xB4/d.Xmp", "2||"},
        {"top.jpg", "top.xmp", "1||"},
    };
    for (const auto& c : cases) {
        t.put(c.picture);
        if (!c.sidecar.empty())
            write_text(t.at(c.sidecar), xmp_packet(rating_attr(c.values[0] - '0')));
    }
    // A single scan after all the files are in place, so every directory is being listed for the
    // first time.
    t.scan_ok();
    for (const auto& c : cases) {
        const auto id = t.id_of(c.picture);
        EXPECT_EQ(t.values(id), c.values) << c.picture;
        // Holds for plain/a.jpg as well, which has no sidecar: a directory found free of them must
        // not cause its pictures to be passed over.
        EXPECT_NE(t.col(id, "xmp_mtime_ms"), "") << c.picture;
    }
}

} // namespace
