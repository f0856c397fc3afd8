// Membership of items in virtual folders (events, auto tags, locks) and the folder properties.
#include "tag_support.hpp"
#include "vfolders_support.hpp"

#include "kesta/core/actor.hpp"

#include <fmt/core.h>

namespace kesta::core::testing::vft {
namespace {

using Kind = CoreError::Kind;

// Builds the text an event should read back as: item, kind, JSON payload and actor between bars.
// Adding and removing share one payload, so only the kind differs. The name goes in unescaped, so
// this suits only names that JSON would leave as they are.
std::string added(std::int64_t item, std::string_view name, std::int64_t folder,
                  std::string_view actor = "local", std::string_view kind = "vfolder_added") {
    return fmt::format(R"({}|{}|{{"name":"{}","vfolderId":{}}}|{})", item, kind, name, folder, actor);
}

class VFolderMembership : public ::testing::Test {
protected:
    FolderLibrary lib;

    // Unwraps the result with ok(), so it fits calls meant to succeed; tests that expect a refusal
    // call change_vfolder_items directly to see the error.
    std::uint64_t change(std::int64_t folder, std::vector<std::int64_t> items, bool add) {
        return ok(lib->vfolders().change_vfolder_items(folder, items, add));
    }
    // Sorted by item id, so a comparison with a whole list doesn't depend on the order in which
    // items were filed.
    std::vector<std::string> members(std::int64_t folder) {
        return lib.query_texts(fmt::format(
            "SELECT CAST(item_id AS TEXT) FROM vfolder_items WHERE vfolder_id={} ORDER BY item_id", folder));
    }
    // Filing an item also logs its membership; the bars around the name make the search match the
    // whole kind field.
    std::vector<std::string> tag_events() {
        std::vector<std::string> out;
        for (auto& e : lib.events())
            if (e.find("|tags_added|") != std::string::npos)
                out.push_back(e);
        return out;
    }
};

TEST_F(VFolderMembership, AddCountsOnlyNewMembersAndWritesOneEventEach) {
    const auto folder = lib.vfolder("Picks");
    const auto five = lib.add_item();
    const auto nine = lib.add_item();
    const auto trashed = lib.add_item({.trashed_at_ms = 1});
    lib.member(folder, nine);

    // The repeat of five counts once, nine is a member already and 4242 is no item, which leaves
    // 1. Unknown items are passed over without an error, whereas the unknown folder 77 below fails
    // the call.
    EXPECT_EQ(change(folder, {five, five, nine, 4242}, true), 1u);
    EXPECT_EQ(lib.events(), (std::vector<std::string>{added(five, "Picks", folder)}));
    EXPECT_EQ(change(folder, {trashed}, true), 1u); // trashed and missing items can be filed
    EXPECT_EQ(change(folder, {}, true), 0u);
    EXPECT_CORE_ERROR(lib->vfolders().change_vfolder_items(77, std::vector<std::int64_t>{five}, true),
                      Kind::NotFound, "not found: vfolder 77");
}

TEST_F(VFolderMembership, RemoveWritesEventsAndKeepsTags) {
    const auto folder = lib.vfolder("Picks");
    lib.exec(fmt::format("UPDATE vfolders SET auto_tags='[\"kept\"]' WHERE id={}", folder));
    const auto item = lib.add_item();
    const auto outsider = lib.add_item();
    EXPECT_EQ(change(folder, {item}, true), 1u);
    // Removal counts like adding: an item that was never a member gives 0, and one listed twice
    // gives 1.
    EXPECT_EQ(change(folder, {outsider}, false), 0u);
    EXPECT_EQ(change(folder, {item, item}, false), 1u);
    EXPECT_TRUE(members(folder).empty());
    EXPECT_EQ(lib.events().back(), added(item, "Picks", folder, "local", "vfolder_removed"));
    // The tag came from the folder when the item was filed, and from then on it belongs to the
    // item, so leaving the folder doesn't take it away.
    EXPECT_EQ(item_tag_names(lib, item), "kept");
}

TEST_F(VFolderMembership, AutoTagsComeFromTheFolderAndItsAncestors) {
    const auto grand = lib.vfolder("grand");
    const auto parent = lib.vfolder("parent", grand);
    const auto folder = lib.vfolder("folder", parent);
    // Three levels feed one merge. "Wedding" and "wedding" are the same tag, and the spelling of
    // the nearer folder wins; the blank entry is dropped, and the grandparent's text, which isn't
    // JSON, adds nothing and doesn't fail the call. What remains is 2024 and Wedding.
    lib.exec(fmt::format("UPDATE vfolders SET auto_tags='[\"wedding\",\"2024\"]' WHERE id={}", parent));
    lib.exec(fmt::format("UPDATE vfolders SET auto_tags='[\"Wedding\",\" \"]' WHERE id={}", folder));
    lib.exec(fmt::format("UPDATE vfolders SET auto_tags='oops' WHERE id={}", grand));
    const auto fresh = lib.add_item();
    const auto already = lib.add_item();
    lib.member(folder, already);

    EXPECT_EQ(change(folder, {fresh, already}, true), 1u);
    EXPECT_EQ(item_tag_names(lib, fresh), "2024,Wedding");
    // Only items that the call newly files get the tags, so an existing member stays untagged even
    // when it is listed again.
    EXPECT_EQ(item_tag_names(lib, already), "");
    // Two tags were given, yet they share a single event for the item.
    ASSERT_EQ(tag_events().size(), 1u);
    EXPECT_TRUE(tag_events()[0].starts_with(std::to_string(fresh) + "|tags_added|")) << tag_events()[0];
}

TEST_F(VFolderMembership, AutoTagWalkStopsAfterAThousandAncestors) {
    // Folder 1 carries the tag at the top of a chain of 1,002; the walk reads the folder and 1,000
    // ancestors, so only a folder within that reach gives it.
    lib.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1002) "
             "INSERT INTO vfolders(id, parent_id, name, created_ms) SELECT i, NULLIF(i-1, 0), 'c', 0 FROM n");
    lib.exec("UPDATE vfolders SET auto_tags='[\"root\"]' WHERE id=1");
    const auto near = lib.add_item();
    const auto far = lib.add_item();
    // Folder 1001 has the ancestors 1000 down to 1, exactly 1,000 of them, so its walk ends on the
    // tagged folder. From 1002 the thousandth ancestor is folder 2, and the tag one step above it
    // goes unread.
    EXPECT_EQ(change(1001, {near}, true), 1u);
    EXPECT_EQ(change(1002, {far}, true), 1u);
    EXPECT_EQ(item_tag_names(lib, near), "root");
    EXPECT_EQ(item_tag_names(lib, far), "");

    // A looping tree ends the walk too.
    lib.exec("UPDATE vfolders SET parent_id=1002 WHERE id=1");
    // From 5 the walk climbs to 1, jumps to 1002 and comes down to 5 again, so without a bound the
    // call would not return. The item is already in 1002 but still counts, as membership is held
    // per folder.
    EXPECT_EQ(change(5, {far}, true), 1u);
}

TEST_F(VFolderMembership, LocksBlockRemovalForEveryoneAndAdditionForBridges) {
    const auto locked = lib.vfolder("locked");
    const auto inside = lib.vfolder("inside", locked);
    const auto item = lib.add_item();
    // The lock is put on the parent while every change below is made in the child, so the checks
    // hold only if a lock reaches down to sub-folders.
    lib.lock(locked);

    EXPECT_EQ(change(inside, {item}, true), 1u); // the user may file into a locked folder
    // No actor scope is set here, so even the local user is refused. The kind is FolderLocked
    // although the text begins like that of an invalid argument; callers should tell the two apart
    // by kind.
    EXPECT_CORE_ERROR(lib->vfolders().change_vfolder_items(inside, std::vector<std::int64_t>{item}, false),
                      Kind::FolderLocked, "invalid argument: folderLocked");
    EXPECT_EQ(members(inside), std::vector<std::string>{std::to_string(item)});

    const auto other = lib.add_item();
    ActorScope::run("ai:mcp", [&] {
        EXPECT_CORE_ERROR(
            lib->vfolders().change_vfolder_items(inside, std::vector<std::int64_t>{other}, true),
            Kind::FolderLocked, "invalid argument: folderLocked");
    });
    EXPECT_EQ(members(inside), std::vector<std::string>{std::to_string(item)});

    // The lock's row stays and is only marked as unlocked, which is enough to let the bridge file
    // items again.
    lib.exec("UPDATE vfolder_locks SET unlocked=1");
    ActorScope::run("ai:mcp", [&] { EXPECT_EQ(change(inside, {other}, true), 1u); });
    EXPECT_EQ(lib.events().back(), added(other, "inside", inside, "ai:mcp"));
}

TEST_F(VFolderMembership, AFailedEventRollsEverythingBack) {
    const auto folder = lib.vfolder("f");
    lib.exec(fmt::format("UPDATE vfolders SET auto_tags='[\"t\"]' WHERE id={}", folder));
    const auto item = lib.add_item();
    lib.fail_event_inserts();
    auto r = lib->vfolders().change_vfolder_items(folder, std::vector<std::int64_t>{item}, true);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), Kind::Sqlite);
    EXPECT_TRUE(members(folder).empty());
    // The tag "t" had no row before the call, so one found here would have been left by the failed
    // change. Membership, tag and events must therefore share one transaction.
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM tags"), 0);
}

TEST_F(VFolderMembership, PropsCheckValuesBeforeTouchingTheFolder) {
    const auto folder = lib.vfolder("f");
    const std::string long_icon(65, 'a');
    // The folder exists in every case, so each refusal comes from the value alone. Colours must
    // match a known name exactly, including case. An icon name may not be empty, hold a space or a
    // non-ASCII letter, or run to 65 characters. With both values bad, the colour is reported
    // first, and a quote inside a value is escaped in the message.
    const struct {
        VFolderProps props;
        std::string text;
    } cases[] = {
        {{.color = std::optional<std::string>("teal")}, R"(invalid argument: unknown colour "teal")"},
        {{.color = std::optional<std::string>("Red")}, R"(invalid argument: unknown colour "Red")"},
        {{.color = std::optional<std::string>("")}, R"(invalid argument: unknown colour "")"},
        {{.color = std::optional<std::string>("te\"al"), .icon = std::optional<std::string>("bad icon")},
         R"(invalid argument: unknown colour "te\"al")"},
        {{.icon = std::optional<std::string>("star 2")}, R"(invalid argument: bad icon name "star 2")"},
        {{.icon = std::optional<std::string>(long_icon)},
         "invalid argument: bad icon name \"" + long_icon + "\""},
        {{.icon = std::optional<std::string>("")}, R"(invalid argument: bad icon name "")"},
        {{.icon = std::optional<std::string>("ảnh")}, R"(invalid argument: bad icon name "ảnh")"},
    };
    for (const auto& c : cases)
        EXPECT_CORE_ERROR(lib->vfolders().set_vfolder_props(folder, c.props), Kind::InvalidArgument, c.text);
    EXPECT_CORE_ERROR(lib->vfolders().set_vfolder_props(404, {.quick_access = true}), Kind::NotFound,
                      "not found: vfolder 404");
    EXPECT_TRUE(lib.quick_rows().empty());
}

TEST_F(VFolderMembership, PropsChangeOnlyWhatCarriesAValue) {
    const auto folder = lib.vfolder("f");
    const auto other = lib.vfolder("other");
    // The other folder takes position 0 first, so the one under test lands at 1 and a change of
    // order would show later.
    ASSERT_OK(lib->quick_access().set_quick_access("vfolder", std::vector<std::int64_t>{other}, true));
    ASSERT_OK(lib->vfolders().set_vfolder_props(
        folder, {.color = std::optional<std::string>("aqua"),
                 .icon = std::optional<std::string>("star-2_B"),
                 .description = "about",
                 .quick_access = true,
                 .auto_tags = std::vector<std::string>{" Bride ", "", "bride", "Groom"},
                 .show_subfolder_content = false}));
    // Reads through the public listing with nothing excluded, and hands back a default VFolder if
    // the id isn't listed.
    auto read = [&] {
        for (auto& f : ok(lib->vfolders().vfolders_outside({})))
            if (f.id == folder)
                return f;
        return VFolder{};
    };
    EXPECT_EQ(read(), (VFolder{.id = folder,
                               .name = "f",
                               .sort_order = 0,
                               .color = "aqua",
                               .icon = "star-2_B",
                               .description = "about",
                               .quick_access = true,
                               .auto_tags = {"Bride", "Groom"},
                               .show_subfolder_content = false}));
    // Looks at the stored text to show that tags are cleaned before they are saved, not on
    // reading: " Bride " is trimmed, the empty one dropped, and "bride" merged into the first
    // spelling.
    EXPECT_EQ(lib.query_texts(fmt::format("SELECT auto_tags FROM vfolders WHERE id={}", folder)),
              std::vector<std::string>{R"(["Bride","Groom"])"});

    // Absent members leave everything; quickAccess true again keeps the entry's place.
    ASSERT_OK(lib->vfolders().set_vfolder_props(folder, {.quick_access = true}));
    EXPECT_EQ(lib.quick_rows(), (std::vector<std::string>{fmt::format("vfolder {}:0", other),
                                                          fmt::format("vfolder {}:1", folder)}));
    EXPECT_EQ(read().color, "aqua");

    // Null colour and icon remove them; an empty description and an empty tag list clear.
    ASSERT_OK(lib->vfolders().set_vfolder_props(folder, {.color = std::optional<std::string>(),
                                                         .icon = std::optional<std::string>(),
                                                         .description = "",
                                                         .quick_access = false,
                                                         .auto_tags = std::vector<std::string>{},
                                                         .show_subfolder_content = true}));
    // Naming only the id and the name compares every other member with its default, so this one
    // check covers all the cleared properties.
    EXPECT_EQ(read(), (VFolder{.id = folder, .name = "f"}));
    // A cleared tag list is stored as an empty JSON array, not as NULL.
    EXPECT_EQ(lib.query_texts(fmt::format("SELECT auto_tags FROM vfolders WHERE id={}", folder)),
              std::vector<std::string>{"[]"});
}

TEST_F(VFolderMembership, BridgesCannotRestyleLockedFolders) {
    const auto top = lib.vfolder("top");
    const auto sub = lib.vfolder("sub", top);
    lib.lock(top);
    ActorScope::run("plugin:x", [&] {
        // Quick access alone is enough to be refused: for a bridge the lock on the parent covers
        // the folder's properties as well as its members.
        EXPECT_CORE_ERROR(lib->vfolders().set_vfolder_props(sub, {.quick_access = true}), Kind::FolderLocked,
                          "invalid argument: folderLocked");
    });
    EXPECT_TRUE(lib.quick_rows().empty());
    ASSERT_OK(lib->vfolders().set_vfolder_props(sub, {.quick_access = true})); // the user's own edit
    EXPECT_EQ(lib.quick_rows().size(), 1u);
}

} // namespace
} // namespace kesta::core::testing::vft
