/*
 * Fixes the JSON that several app records exchange with pages and settings files: key names, key
 * order, number ranges and the wording of read failures. Records are written and compared as whole
 * strings, so a renamed or reordered field fails, and broken texts are read back to check the
 * message. The app lock is also taken through its file, its status and the App that manages it.
 * The last test puts the readers of five settings files behind one function type, so a single
 * table can hold their errors.
 */
#include "iptc/iptc_tags.hpp"
#include "kesta/app/app.hpp"
#include "kesta/app/pins_records.hpp"
#include "library/applock.hpp"
#include "library/item_windows.hpp"
#include "library/library_registry.hpp"
#include "road/capture_shortcut.hpp"
#include "road/transparency.hpp"
#include "shell_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace {

namespace json = kesta::json;
using kesta::app::ItemWindowInfo;
using kesta::app::PinInfo;
using kesta::app::WebLabels;
using ::testing::HasSubstr;

TEST(RecordsWindows, PinAndItemWindowsWriteTheirKeysInOrder) {
    EXPECT_EQ(json::to_json(PinInfo{"IMG_0001.CR3", 6000, 4000, 6, true}).value(),
              R"({"name":"IMG_0001.CR3","width":6000,"height":4000,"orientation":6,"embedded":true})");
    // The largest values that fit: 4294967295 for the 32-bit width and 65535 for the 16-bit
    // orientation. The next text goes one above, to 65536, which must be refused and not wrap
    // round to 0.
    auto widest = json::from_json<PinInfo>(
        R"({"name":"a","width":4294967295,"height":0,"orientation":65535,"embedded":false})");
    ASSERT_TRUE(widest) << widest.error().message;
    EXPECT_EQ(*widest, (PinInfo{"a", 4294967295u, 0, 65535, false}));
    auto over =
        json::from_json<PinInfo>(R"({"name":"a","width":1,"height":1,"orientation":65536,"embedded":false})");
    ASSERT_FALSE(over);
    EXPECT_THAT(over.error().message, HasSubstr("expected u16"));

    EXPECT_EQ(json::to_json(ItemWindowInfo{42, "lib-key", "Bride.jpg", "jpg", 6000, 4000}).value(),
              R"({"id":42,"lib":"lib-key","name":"Bride.jpg","ext":"jpg","width":6000,"height":4000})");
    // A size that is not known is written as null; the keys stay, so the page finds the same six
    // keys in each case.
    EXPECT_EQ(json::to_json(ItemWindowInfo{-1, "k", "clip", "mov", std::nullopt, std::nullopt}).value(),
              R"({"id":-1,"lib":"k","name":"clip","ext":"mov","width":null,"height":null})");
}

TEST(RecordsWindows, WebLabelsNeedTheNineTextsThePageSends) {
    // Compact and in field order on purpose, because the same string serves as input and as the
    // expected output further down.
    const std::string nine =
        R"({"title":"Pinterest","save":"Lưu","saving":"Đang lưu…","savedShort":"Đã lưu",)"
        R"("saved":"Đã lưu vào kho","duplicate":"Đã có trong kho","failed":"Lỗi",)"
        R"("busy":"Đang bận","open":"Mở"})";
    auto args = json::parse_value(R"({"labels":)" + nine + "}").value();
    // The labels are read as a command would read them, as one named argument out of the argument
    // object.
    auto labels = json::Args("labels_reader", args).get<WebLabels>("labels");
    ASSERT_TRUE(labels) << labels.error().message;
    EXPECT_EQ(labels->saved_short, "Đã lưu");
    EXPECT_EQ(labels->open, "Mở");
    // `activate` is the optional tenth text. It is empty when not sent, and since the output below
    // equals the nine keys exactly, it is then left out and not written as null.
    EXPECT_FALSE(labels->activate);
    // Written back in the order the Pinterest page reads them.
    EXPECT_EQ(json::to_json(*labels).value(), nine);

    // The closing brace is cut off so that a tenth key can be appended to the same nine.
    auto with_activate =
        json::from_json<WebLabels>(nine.substr(0, nine.size() - 1) + R"(,"activate":"Bật"})");
    ASSERT_TRUE(with_activate) << with_activate.error().message;
    EXPECT_EQ(with_activate->activate, "Bật");

    for (std::string key : {"title", "savedShort", "busy", "open"}) {
        // Parsed anew in each round, so that exactly one key is missing; erasing from a shared
        // value would pile up the gaps and the error could name an earlier key.
        auto v = json::parse_value(nine).value();
        v.as_object()->erase(key);
        auto r = json::from_value<WebLabels>(v);
        ASSERT_FALSE(r) << key;
        EXPECT_EQ(r.error().message, "missing field `" + key + "`");
    }
    // A bare string in place of the object must be refused with the record's name in the message.
    auto wrong = json::from_value<WebLabels>(json::Value("Lưu"));
    ASSERT_FALSE(wrong);
    EXPECT_THAT(wrong.error().message, HasSubstr("expected struct WebLabels"));
}

TEST(RecordsAppLock, StatusKeysInOrderAndABrokenFileCountsAsEnabled) {
    kesta::TempDir dir("kesta-records-lock");
    // The text stops in the middle of the object, so it does not parse, and the hint in it is not
    // taken over either.
    kesta::app::testing::write_file(dir / "app-lock.json", R"({"hint":"no hash here",)");
    auto lock = kesta::app::AppLock::load(dir / "app-lock.json");
    // A broken file has no password to check but still reports enabled and locked: damage closes
    // the app and does not open it.
    ASSERT_FALSE(lock->has_password());
    EXPECT_EQ(json::to_json(lock->status()).value(),
              R"({"enabled":true,"locked":true,"hint":"","broken":true})");

    kesta::app::App app(std::make_shared<kesta::app::QueueLoop>(),
                        std::make_shared<kesta::app::RecordingServices>());
    // No lock is managed yet, so the status is the default one with everything off. After manage()
    // the same call reports the broken lock.
    EXPECT_EQ(json::to_json(kesta::app::applock::app_lock_status(app)).value(),
              R"({"enabled":false,"locked":false,"hint":"","broken":false})");
    app.manage(lock);
    EXPECT_EQ(json::to_json(kesta::app::applock::app_lock_status(app)).value(),
              R"({"enabled":true,"locked":true,"hint":"","broken":true})");
}

// Each settings file's failures carry the record name the Part gives it, in both of its forms.
TEST(RecordsSettingsFiles, ReadFailuresNameTheirRecord) {
    using Reader = std::function<std::string(std::string_view)>;
    // T appears in no parameter and cannot be deduced, which is why the callers below spell out
    // operator()<T>. Success is turned into the word "read", so one string tells both outcomes.
    auto failure_of = []<class T>(std::string_view text) -> std::string {
        auto r = json::from_json<T>(text);
        return r ? std::string("read") : r.error().message;
    };
    // The lock file goes through its own parser and not from_json<LockFile>, because that parser
    // is what accepts the array form as well as the object form.
    const Reader lock_file = [](std::string_view text) {
        auto r = kesta::app::applock::parse_lock_file(text);
        return r ? std::string("read") : r.error().message;
    };
    const Reader screenshot = [&](std::string_view t) {
        return failure_of.operator()<kesta::app::ScreenshotFile>(t);
    };
    const Reader transparency = [&](std::string_view t) {
        return failure_of.operator()<kesta::app::TransparencyFile>(t);
    };
    const Reader iptc = [&](std::string_view t) {
        return failure_of.operator()<kesta::app::iptc_tags::Cfg>(t);
    };
    const Reader registry = [&](std::string_view t) {
        return failure_of.operator()<kesta::app::libraries::Registry>(t);
    };
    // The cases refer to the named readers above and do not copy them, so those have to outlive
    // the table.
    struct Case {
        const char* file;
        const Reader& read;
        const char* text;
        const char* error;
    } cases[] = {
        {"app-lock.json", lock_file, "5", "invalid type: integer `5`, expected struct LockFile"},
        {"app-lock.json", lock_file, "[]", "invalid length 0, expected struct LockFile with 2 elements"},
        {"screenshot.json", screenshot, "true", "invalid type: boolean `true`, expected struct Cfg"},
        {"screenshot.json", screenshot, "[]", "expected struct Cfg with 1 elements"},
        {"transparency.json", transparency, R"({"On":true})", "missing field `on`"},
        {"transparency.json", transparency, "\"on\"", "expected struct Cfg"},
        {"transparency.json", transparency, "[]", "expected struct Cfg with 1 elements"},
        {"iptc-tags.json", iptc, R"({"on":true})", "missing field `sinceMs`"},
        {"iptc-tags.json", iptc, "[true,0]", "invalid type: sequence, expected struct Cfg"},
        {"libraries.json", registry, "{}", "missing field `libraries`"},
        {"libraries.json", registry, "[]", "invalid type: sequence, expected struct Registry"},
        {"libraries.json", registry, R"({"libraries":[{"name":"Cưới"}]})", "missing field `path`"},
        {"libraries.json", registry, R"({"libraries":[{"path":"/p"}]})", "missing field `name`"},
        {"libraries.json", registry, R"({"libraries":[null]})", "invalid type: null, expected struct Entry"},
    };
    // A substring is enough, so text around the expected words, such as a position, does not
    // matter. A case that reads by mistake gives "read" and fails too.
    for (const auto& c : cases)
        EXPECT_THAT(c.read(c.text), HasSubstr(c.error)) << c.file << ": " << c.text;
    // And the forms each owner accepts still read.
    for (const auto& [read, text] : std::initializer_list<std::pair<const Reader&, const char*>>{
             {lock_file, R"(["$argon2id$x",""])"},
             {screenshot, "[false]"},
             {transparency, R"({"on":true,"other":1})"},
             {iptc, R"({"on":true,"sinceMs":0})"},
             {registry, R"({"libraries":[{"name":"a","path":"/a"}]})"}})
        EXPECT_EQ(read(text), "read") << text;
}

} // namespace
