// Album access codes: the key, the run's memory of keychain answers, and the request split.
#include "dorsk/codes.hpp"

#include "kesta/base/json.hpp"
#include "kesta/cloud/memory_store.hpp"
#include "kesta/cloud/store.hpp"

#include <gtest/gtest.h>

#include <atomic>

using namespace kesta;
using namespace kesta::app;

namespace dorsk_codes_test {

// Counts keychain item uses (reads and writes); the items live in MemoryItems.
struct CodesRig {
    cloud::testing::MemoryItems items;
    std::atomic<int> loads{0};
    Dorsk state;

    CodesRig() {
        // The factory runs for each keychain use, so loads counts writes as well as reads. Each
        // call makes a new MemoryStore over the item that items holds for the account, so what one
        // store writes the next one finds. The lambda keeps the rig's address, which holds because
        // the atomic member makes the rig impossible to copy or move.
        state.access_codes = std::make_shared<cloud::AccessCodes>([this](std::string_view account) {
            ++loads;
            return std::make_unique<cloud::testing::MemoryStore>(items.item(account));
        });
    }
    // A missing item and a failed read both come back as nullopt, so the tests tell them apart by
    // the load count or by reading again.
    std::optional<std::string> code(std::string_view key) {
        auto c = dorsk::album_code(state, key);
        return c ? std::optional<std::string>(std::string(c->view())) : std::nullopt;
    }
};

cloud::CreateRequest request_with_code(std::optional<std::string> code) {
    cloud::CreateRequest r;
    r.album.title = "Cưới Lan & Minh";
    r.album.access_code = std::move(code);
    r.album.selection_rule.kind = "none";
    r.album.permissions.download = "off";
    r.album.theme = "light";
    return r;
}

TEST(DorskCodes, KeysHoldTheLibraryTheIdAndTheCreationTime) {
    EXPECT_EQ(dorsk::code_key("lib-a", 7, 1700000000123), "lib-a/7/1700000000123");
    // Id and creation time may be equal in two libraries, so the library part alone must keep
    // their codes apart.
    EXPECT_NE(dorsk::code_key("lib-a", 7, 1), dorsk::code_key("lib-b", 7, 1));
}

TEST(DorskCodes, CodeIsSplitUntrimmedAndStoredTrimmed) {
    auto split = dorsk::split_code(request_with_code(" abcd "));
    ASSERT_TRUE(split) << split.error().message;
    EXPECT_EQ(split->code, " abcd ");
    // The code itself must not stay in the settings; they carry only the flag that one exists.
    EXPECT_EQ(split->settings.find("album")->find("accessCode"), nullptr);
    EXPECT_EQ(*split->settings.find("hasAccessCode"), json::Value(true));

    CodesRig rig;
    core::dorsk::DorskAlbum album;
    album.id = 3;
    album.created_ms = 99;
    // The key is built from the library, the id and created_ms, here "lib/3/99", and the blanks of
    // " abcd " go at this step.
    ASSERT_TRUE(dorsk::apply_album_code(rig.state, "lib", split->code, album));
    EXPECT_EQ(rig.items.stored("lib/3/99"), "abcd");
    // The write has used the keychain too, so the count is taken after it and must not grow with
    // the read below.
    const int before = rig.loads;
    EXPECT_EQ(rig.code("lib/3/99"), "abcd");
    EXPECT_EQ(rig.loads, before) << "the written code is answered from memory";
}

TEST(DorskCodes, BlankCodeAndBadWatermarkPath) {
    // Three blanks trim to nothing, which counts as no code at all and turns the flag false.
    auto blank = dorsk::split_code(request_with_code("   "));
    ASSERT_TRUE(blank);
    EXPECT_FALSE(blank->code);
    EXPECT_EQ(*blank->settings.find("hasAccessCode"), json::Value(false));
    EXPECT_EQ(*blank->settings.find("watermark"), json::Value());

    auto bad = request_with_code("abcd");
    bad.watermark.emplace();
    // The bytes 0xff and 0xfe occur in no valid UTF-8 text, so the whole split is refused, though
    // the code itself is good.
    bad.watermark->image = std::string("/logo/\xff\xfe.png");
    auto r = dorsk::split_code(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "path contains invalid UTF-8 characters");
}

TEST(DorskCodes, SecondReadAsksTheKeychainNoMore) {
    CodesRig rig;
    rig.items.item("k/1/1")->value.emplace("wxyz");
    EXPECT_EQ(rig.code("k/1/1"), "wxyz");
    EXPECT_EQ(rig.code("k/1/1"), "wxyz");
    EXPECT_FALSE(rig.code("k/2/1"));
    EXPECT_FALSE(rig.code("k/2/1"));
    EXPECT_EQ(rig.loads, 2) << "one read per key, a missing item remembered too";
}

TEST(DorskCodes, FailedReadIsNotRemembered) {
    CodesRig rig;
    auto item = rig.items.item("k/1/1");
    item->value.emplace("wxyz");
    // The rig's stores share this item, so the switch reaches the store that the next read makes.
    // Were the failure kept in memory like a missing item, the second read would still answer
    // none.
    item->fail_load = true;
    EXPECT_FALSE(rig.code("k/1/1"));
    item->fail_load = false;
    EXPECT_EQ(rig.code("k/1/1"), "wxyz");
}

TEST(DorskCodes, FailedWriteLeavesMemoryAndRemovalAnswersNone) {
    CodesRig rig;
    auto item = rig.items.item("k/1/1");
    item->value.emplace("old1");
    EXPECT_EQ(rig.code("k/1/1"), "old1");

    // By now "old1" is in memory. A failed write must not replace it, or the run would answer a
    // code that the keychain does not hold.
    item->fail_save = true;
    auto failed = dorsk::set_album_code(rig.state, "k/1/1", "new1");
    ASSERT_FALSE(failed);
    EXPECT_EQ(rig.code("k/1/1"), "old1");
    core::dorsk::DorskAlbum album;
    album.id = 1;
    album.created_ms = 1;
    // Library "k", id 1 and created_ms 1 give "k/1/1", the same item, so this write fails as the
    // direct one did and wraps that error's text in a keyring_failed refusal.
    auto text = dorsk::apply_album_code(rig.state, "k", "new1", album);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), Failure(RefusalCode::keyring_failed, failed.error().display_text()));

    // An empty code removes the item. fail_save is still set, so removal does not depend on it,
    // and the remembered "old1" has to go as well.
    ASSERT_TRUE(dorsk::set_album_code(rig.state, "k/1/1", std::nullopt));
    EXPECT_FALSE(rig.items.stored("k/1/1"));
    EXPECT_FALSE(rig.code("k/1/1"));
}

} // namespace dorsk_codes_test
