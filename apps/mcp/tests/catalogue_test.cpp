/*
 * Checks the tool catalogue from three sides: the entries' descriptors and handlers, the sharing
 * of input schemas between tools, and the listing before and after removals. The expected names,
 * lengths, hints and schema texts are written out here, so a change to a published tool has to be
 * repeated in this file. Each test builds its own catalogue because remove() alters the one it is
 * called on. Schemas are compared by pointer where sharing matters and by content elsewhere.
 */
#include "catalogue.hpp"
#include "mcp_support.hpp"
#include "records.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace kesta::mcp;
using namespace kesta::mcp::testing;

TEST(McpCatalogue, TheThirteenToolsWithTheirDescriptionsAndHints) {
    auto built = build_tool_catalogue();
    ASSERT_TRUE(built);
    struct Want {
        const char* name;
        std::size_t length;
        int line_feeds;
    };
    // The three endings begin with a comma because each is appended to an object that so far holds
    // only the title. For list_tags the joined text is {"title":"List
    // tags","openWorldHint":false,"readOnlyHint":true}.
    const char* read = R"(,"openWorldHint":false,"readOnlyHint":true})";
    const std::string add =
        R"(,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":false})";
    // Differs from the ending above only in destructiveHint: the rows using this one take
    // something away or overwrite a value, while the two "add" tools only add.
    const std::string change =
        R"(,"destructiveHint":true,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":false})";
    const std::pair<Want, std::string> wants[] = {
        {{"library_info", 107, 1}, R"({"title":"Library info")" + std::string(read)},
        {{"search_items", 165, 1}, R"({"title":"Search items")" + std::string(read)},
        {{"recent_items", 109, 1}, R"({"title":"Recent items")" + std::string(read)},
        {{"get_item", 145, 1}, R"({"title":"Item details")" + std::string(read)},
        {{"list_folders", 139, 1}, R"({"title":"List folders")" + std::string(read)},
        {{"list_tags", 42, 0}, R"({"title":"List tags")" + std::string(read)},
        {{"view_image", 170, 1}, R"({"title":"View image")" + std::string(read)},
        {{"add_tags", 126, 1}, R"({"title":"Add tags")" + add},
        {{"remove_tags", 78, 0}, R"({"title":"Remove tags")" + change},
        {{"set_rating", 70, 0}, R"({"title":"Set rating")" + change},
        {{"set_color_label", 74, 0}, R"({"title":"Set colour label")" + change},
        {{"add_to_folder", 99, 1}, R"({"title":"Add to folder")" + add},
        {{"remove_from_folder", 91, 1}, R"({"title":"Remove from folder")" + change},
    };
    EXPECT_EQ(built->size(), 13u);
    for (const auto& [w, annotations] : wants) {
        const ToolEntry* e = built->find(w.name);
        ASSERT_TRUE(e) << w.name;
        EXPECT_NE(e->handler, nullptr) << w.name;
        const Value v = e->descriptor.to_value();
        const std::string& d = *v.find("description")->as_string();
        // Lengths are bytes of the stored text, not characters. Together with the line-feed count
        // they catch most edits to a description without repeating it.
        EXPECT_EQ(d.size(), w.length) << w.name;
        EXPECT_EQ(std::count(d.begin(), d.end(), '\n'), w.line_feeds) << w.name;
        EXPECT_NE(d.back(), ' ');
        // The annotations' members come out in byte order; the title is written first here.
        Value want_annotations = parse(annotations);
        EXPECT_EQ(*v.find("annotations"), want_annotations) << w.name;
        for (const char* absent : {"title", "icons", "outputSchema", "_meta"})
            EXPECT_EQ(v.find(absent), nullptr) << w.name << " " << absent;
    }
}

TEST(McpCatalogue, SchemasAreMadeOnceAndSharedByTheirRecord) {
    auto built = build_tool_catalogue();
    ASSERT_TRUE(built);
    // Returns the bare pointer so that the comparisons below test identity, not equal content.
    auto schema = [&](const char* name) { return built->find(name)->descriptor.input_schema.get(); };
    EXPECT_EQ(schema("add_tags"), schema("remove_tags"));
    EXPECT_EQ(schema("add_to_folder"), schema("remove_from_folder"));
    EXPECT_EQ(schema("library_info"), schema("list_folders"));
    EXPECT_NE(schema("get_item"), schema("view_image"));
    EXPECT_EQ(json::write_value(*schema("library_info")), R"({"properties":{},"type":"object"})");
    // A second catalogue shares the first one's schemas.
    auto again = build_tool_catalogue();
    EXPECT_EQ(again->find("search_items")->descriptor.input_schema.get(), schema("search_items"));
    // The published form loses the record's own title and description, nothing else.
    Value generated = record_schema<SearchArgs>();
    EXPECT_EQ(*generated.find("title"), Value("SearchArgs"));
    EXPECT_EQ(*generated.find("description"), Value("Search input (all optional)."));
    // The generated schema is this test's own value, so erasing its members leaves the catalogue's
    // shared schema untouched.
    generated.as_object()->erase("title");
    generated.as_object()->erase("description");
    EXPECT_EQ(generated, *schema("search_items"));
}

TEST(McpCatalogue, ListingIsByNameWithoutTheRemovedTools) {
    auto c = build_tool_catalogue();
    ASSERT_TRUE(c);
    // Reads the listing afresh on each call, so the same helper shows the state before and after
    // the removals.
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& d : c->listing())
            out.emplace_back(d.name);
        return out;
    };
    // Byte order puts add_tags before add_to_folder, since 'a' sorts before 'o' at the fifth
    // character.
    EXPECT_EQ(names(), (std::vector<std::string>{"add_tags", "add_to_folder", "get_item", "library_info",
                                                 "list_folders", "list_tags", "recent_items",
                                                 "remove_from_folder", "remove_tags", "search_items",
                                                 "set_color_label", "set_rating", "view_image"}));
    for (auto n : EDIT_TOOLS)
        c->remove(n);
    // Removing an unknown name must change nothing; the comparison that follows still finds the
    // seven reading tools.
    c->remove("not_there");
    EXPECT_EQ(names(), (std::vector<std::string>{"get_item", "library_info", "list_folders", "list_tags",
                                                 "recent_items", "search_items", "view_image"}));
    EXPECT_EQ(c->find("set_rating"), nullptr);
}

// The published schemas, compared with the text written from the records' table.
TEST(McpCatalogue, PublishedSchemasOfSetRatingAndSearchItems) {
    auto c = build_tool_catalogue();
    ASSERT_TRUE(c);
    // The bounds 0 and 255 come with the uint8 type. The 0-5 range stands only in the description,
    // so a rating of 6 still fits this schema.
    EXPECT_EQ(
        json::write_value(*c->find("set_rating")->descriptor.input_schema),
        R"({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{)"
        R"("ids":{"description":"Item ids, at most 500.","items":{"format":"int64","type":"integer"},"type":"array"},)"
        R"("rating":{"description":"Stars 0-5 (0 removes the rating).","format":"uint8","maximum":255,"minimum":0,"type":"integer"}},)"
        R"("required":["ids","rating"],"type":"object"})");
    const Value search = *c->find("search_items")->descriptor.input_schema;
    // With every field optional, "required" is left out altogether rather than written as an empty
    // array.
    EXPECT_EQ(search.find("required"), nullptr);
    std::vector<std::string> keys;
    for (const auto& [k, v] : *search.find("properties")->as_object())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"addedWithinHours", "extensions", "labels", "limit",
                                              "minRating", "offset", "query", "sort", "sourceFolderId",
                                              "tags", "virtualFolderId"}));
    // An optional single value is published as nullable with a null default, whereas the list
    // below defaults to an empty array and does not admit null.
    EXPECT_EQ(
        json::write_value(*search.find("properties")->find("query")),
        R"({"default":null,"description":"Words to look for in file name, title, note, tags and source URL )"
        R"((accent-insensitive:\n\"co dau\" finds \"cô dâu\").","type":["string","null"]})");
    EXPECT_EQ(
        json::write_value(*search.find("properties")->find("tags")),
        R"({"default":[],"description":"Items must carry ALL these tags.","items":{"type":"string"},"type":"array"})");
}

} // namespace
