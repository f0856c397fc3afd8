// The Dorsk album answers: every key in its place, null for none, no access code.
#include "kesta/wire/dorsk_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kd = kesta::core::dorsk;

// The whole text is compared, not single parsed members, so a renamed, reordered or missing key
// fails the test. remoteId, url and lastSyncMs are left unset and must come out as null in their
// places rather than be dropped.
TEST(DorskAlbumJson, WritesEighteenKeysInOrder) {
    kd::DorskAlbum a;
    a.id = 4;
    a.server_url = "https://d.example";
    a.title = "Cưới";
    a.slug = "cuoi";
    // settings is parsed first because it must be written as a nested object, not as a quoted
    // string.
    auto settings = kesta::json::parse_value(R"({"kesta":{"hearts":true}})");
    ASSERT_TRUE(settings.has_value());
    a.settings = *settings;
    a.status = "published";
    a.last_seq = 2;
    a.created_ms = 10;
    a.published_ms = 20;
    a.photo_count = 5;
    a.ready_count = 4;
    a.failed_count = 1;
    a.zoom_done_count = 3;
    a.zoom_failed_count = 1;
    a.cover_ids = {-3, 5};
    auto text = kesta::json::to_json(a);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text,
              R"({"id":4,"remoteId":null,"serverUrl":"https://d.example","title":"Cưới","slug":"cuoi",)"
              R"("url":null,"settings":{"kesta":{"hearts":true}},"status":"published","lastSeq":2,)"
              R"("lastSyncMs":null,"createdMs":10,"publishedMs":20,"photoCount":5,"readyCount":4,)"
              R"("failedCount":1,"zoomDoneCount":3,"zoomFailedCount":1,"coverIds":[-3,5]})");
}

// Only some members are set. client must still be written as null, and notes, regions and
// regionPhotos as 0, so defaults are never skipped.
TEST(SubmissionSummaryJson, WritesEveryKey) {
    kd::DorskSubmissionSummary s;
    s.seq = 3;
    s.submitted_at = 7;
    s.rounds = 2;
    s.picked = 5;
    s.general_note = true;
    auto text = kesta::json::to_json(s);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, R"({"client":null,"seq":3,"submittedAt":7,"rounds":2,"picked":5,"notes":0,"regions":0,)"
                     R"("regionPhotos":0,"generalNote":true})");
}
