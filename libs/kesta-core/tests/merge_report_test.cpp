/*
 * Checks how merge::quoted_name escapes a name and how a MergeReport is written to JSON and read
 * back.
 */
#include "kesta/base/json.hpp"
#include "kesta/core/merge.hpp"

#include <gtest/gtest.h>

using namespace kesta::core;

TEST(QuotedName, EscapesWhatCannotBeSeen) {
    struct Case {
        std::string name;
        std::string quoted;
    };
    // The NUL case passes its length, 11, because a std::string built from the bare literal would
    // end at the zero byte. A combining accent is escaped too, since it would otherwise join the
    // letter before it.
    const Case cases[] = {
        {"Ảnh \"cưới\"", "\"Ảnh \\\"cưới\\\"\""},
        {"a\nb", "\"a\\nb\""},
        {"e\xCC\x81", "\"e\\u{301}\""},
        {"back\\slash 'single'", "\"back\\\\slash 'single'\""},
        {std::string("nul\0tab\tcr\r", 11), "\"nul\\0tab\\tcr\\r\""},
        {"\x7f\xc2\xa0\xe2\x80\x8b\xef\xbf\xbd", "\"\\u{7f}\\u{a0}\\u{200b}\xef\xbf\xbd\""},
        {"", "\"\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(merge::quoted_name(c.name), c.quoted);
}

TEST(MergeReport, WritesItsFieldsInOrder) {
    MergeReport report;
    report.source_folders = {4, 9};
    report.items_added = 120;
    report.items_merged = 3;
    report.vfolders = 2;
    report.smart_folders = 1;
    report.tags = 7;
    report.errors = {"folder /x: unsafe path, skipped"};
    EXPECT_EQ(kesta::json::to_json(report).value(),
              R"({"sourceFolders":[4,9],"itemsAdded":120,"itemsMerged":3,"vfolders":2,"smartFolders":1,"tags":7,)"
              R"("errors":["folder /x: unsafe path, skipped"]})");
    // Reading the text back catches a field that is written but not parsed.
    EXPECT_EQ(kesta::json::from_json<MergeReport>(kesta::json::to_json(report).value()).value(), report);
}
