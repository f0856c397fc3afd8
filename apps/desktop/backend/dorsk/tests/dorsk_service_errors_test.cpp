// What reaches the page when the service or the keyring fails: every failure keeps its display text
// and carries a code of its kind beside it, so the page words it in its own language; the account's
// status names what stands in the way of reading the pairing.
#include "dorsk_commands_support.hpp"
#include "dorsk_support.hpp"

#include "kesta/cloud/dorsk_command_records.hpp"
#include "kesta/cloud/memory_store.hpp"

#include <string>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::testing;

namespace dorsk_service_errors_test {

using Reason = cloud::CloudError::Keychain::Reason;

struct Rig : DorskRoad {
    explicit Rig(bool paired = true) : DorskRoad(paired) {
        expect_dorsk_registered(*this, {"dorsk_status", "dorsk_brand", "dorsk_create_album"});
    }
    // The code's name beside the failure, or "<none>".
    std::string code_of(const Reply& r) {
        EXPECT_FALSE(r.ok);
        return r.code ? std::string(code_name(*r.code)) : "<none>";
    }
    std::string status_key(std::string_view key) {
        const Reply r = road.call("dorsk_status", "{}");
        EXPECT_TRUE(r.ok);
        const json::Value* v = r.body.find(key);
        return v ? json::to_json(*v).value() : "<absent>";
    }
};

TEST(DorskServiceErrors, EveryFailureOfTheServiceCarriesACodeOfItsKind) {
    Rig rig;
    const struct {
        fakes::Answer answer;
        std::string code;
        std::string text; // the display text, kept as it was; empty: not looked at
    } cases[] = {
        {fakes::Answer::error(502, ""), "dorsk_server_error", "máy chủ Zelvik Dorsk báo lỗi 502: HTTP 502"},
        {fakes::Answer::error(500, "internal", "lỗi nội bộ"), "dorsk_server_error",
         "máy chủ Zelvik Dorsk báo lỗi 500: lỗi nội bộ"},
        {fakes::Answer::error(414, ""), "dorsk_too_large", "máy chủ Zelvik Dorsk báo lỗi 414: HTTP 414"},
        {fakes::Answer::error(413, ""), "dorsk_too_large", "máy chủ Zelvik Dorsk báo lỗi 413: HTTP 413"},
        {fakes::Answer::error(404, "not_found", "không thấy"), "dorsk_service_refused",
         "máy chủ Zelvik Dorsk báo lỗi 404: không thấy"},
        {fakes::Answer::json(200, "<html>bad gateway</html>"), "dorsk_bad_reply", ""},
        {fakes::Answer::json(200, R"({"accent":7})"), "dorsk_bad_reply", ""},
        {fakes::Answer::cut(), "dorsk_unreachable", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code + " " + std::to_string(c.answer.status));
        rig.fake.clear_scripts();
        // Enough for every retry of the client.
        rig.fake.script("GET", "/studio/brand", c.answer, 20);
        const Reply r = rig.road.call("dorsk_brand", "{}");
        EXPECT_EQ(rig.code_of(r), c.code);
        ASSERT_TRUE(r.body.as_string());
        if (!c.text.empty()) {
            EXPECT_EQ(*r.body.as_string(), c.text) << "the text stays as it was";
        }
    }
}

// A pairing that cannot be read is never "not paired": the status names why, and every command
// that needs the pairing refuses with the same code.
TEST(DorskServiceErrors, TheKeyringSaysWhatStandsInTheWay) {
    EXPECT_EQ(Rig().status_key("accountErrorCode"), "null");
    const std::pair<Reason, std::string> reasons[] = {
        {Reason::Locked, "keyring_locked"},
        {Reason::NoService, "keyring_missing"},
        {Reason::NoKeyring, "keyring_no_default"},
        {Reason::Failed, "keyring_failed"},
    };
    for (const auto& [reason, code] : reasons) {
        SCOPED_TRACE(code);
        // A pairing once read stays with the client, so each state is met by a client that starts
        // with it, as after a restart of the app.
        Rig rig;
        rig.road.dorsk_item->fail_load = true;
        rig.road.dorsk_item->fail_reason = reason;
        EXPECT_EQ(rig.status_key("account"), "null");
        EXPECT_NE(rig.status_key("accountError"), "null");
        EXPECT_EQ(rig.status_key("accountErrorCode"), "\"" + code + "\"");
        EXPECT_EQ(rig.code_of(rig.road.call("dorsk_brand", "{}")), code);
        // Nothing of it went to the service.
        EXPECT_TRUE(rig.fake.log().empty());
    }
}

// Ids the library does not know leave nothing to send: the same refusal as an empty choice.
TEST(DorskServiceErrors, OnlyUnknownIdsAreNoPhotos) {
    Rig rig;
    cloud::CreateRequest req;
    req.album.title = "Cưới Lan & Minh";
    req.album.selection_rule.kind = "none";
    req.album.permissions.download = "off";
    req.album.theme = "light";
    const Reply r = rig.road.call("dorsk_create_album", rig.road.with_lib(R"("ids":[987654,987655],"req":)" +
                                                                          json::to_json(req).value()));
    EXPECT_EQ(rig.code_of(r), "dorsk_no_photos");
    ASSERT_TRUE(r.body.as_string());
    EXPECT_EQ(*r.body.as_string(), "dorsk-no-photos");
}

} // namespace dorsk_service_errors_test
