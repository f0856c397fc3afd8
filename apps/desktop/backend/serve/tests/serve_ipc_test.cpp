// Commands over serve mode: the reply envelope, the permission table per label, the lock gate.
#include "serve_test_support.hpp"

#include <gtest/gtest.h>

namespace app = kesta::app;
namespace json = kesta::json;
using namespace kesta::app::testing;

namespace {
std::string field_text(const json::Value& v, std::string_view key) {
    const json::Value* f = v.find(key);
    return f && f->as_string() ? *f->as_string() : std::string("<none>");
}
bool answer_ok(const json::Value& v) {
    const json::Value* f = v.find("ok");
    return f && f->as_bool() && *f->as_bool();
}
} // namespace

TEST(ServeIpc, EnvelopeAndErrors) {
    ServeWorld s;
    s.w.open();
    const std::string main = s.server->main_session().token;

    // A synchronous command runs on the main loop and answers through the envelope.
    auto t = s.ipc(main, "transparency_get");
    EXPECT_TRUE(answer_ok(t)) << json::write_value(t);
    ASSERT_NE(t.find("value"), nullptr);

    // A name the permission table does not know is refused before the name table is asked.
    auto nf = s.ipc(main, "no_such_command");
    EXPECT_FALSE(answer_ok(nf));
    EXPECT_EQ(field_text(nf, "error"), "Command no_such_command not allowed by ACL");

    // Argument errors carry the command's own text.
    auto bad = s.ipc(main, "show_notification", R"({"title":5})");
    EXPECT_FALSE(answer_ok(bad));
    EXPECT_NE(field_text(bad, "error").find("invalid args `title` for command `show_notification`"),
              std::string::npos);

    // An empty body is an empty argument object; a malformed one is refused before any command.
    auto c = s.client();
    auto empty = c.Post(s.main_base() + "ipc/transparency_get", "", "application/json");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 200);
    auto broken = c.Post(s.main_base() + "ipc/transparency_get", "{\"a\":", "application/json");
    EXPECT_EQ(broken->status, 400);
    EXPECT_FALSE(answer_ok(json::parse_value(broken->body).value()));
    EXPECT_EQ(c.Post(s.main_base() + "ipc/transparency_get", "[1]", "application/json")->status, 400);
    // Commands are POSTs only.
    EXPECT_EQ(c.Get(s.main_base() + "ipc/transparency_get")->status, 405);
}

TEST(ServeIpc, EachLabelGetsItsOwnGrants) {
    ServeWorld s;
    s.w.open();
    const std::string item = s.open_label("item-1");
    const std::string side = s.open_label("pinterest-side");

    auto refused = s.ipc(item, "query_items");
    EXPECT_FALSE(answer_ok(refused));
    EXPECT_EQ(field_text(refused, "error"), "Command query_items not allowed by ACL");
    EXPECT_EQ(field_text(s.ipc(item, "transparency_get"), "error"),
              "Command transparency_get not allowed by ACL");
    EXPECT_EQ(field_text(s.ipc(side, "app_folder_name"), "error"),
              "Command app_folder_name not allowed by ACL");
    // The main label may call what the item label may not.
    EXPECT_TRUE(answer_ok(s.ipc(s.server->main_session().token, "transparency_get")));
}

TEST(ServeIpc, LockGate) {
    ServeWorld s;
    s.w.open();
    write_file(s.w.dir / "app-lock.json", R"({"hash":"$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHQ$aGFzaGhhc2g"})");
    auto lock = app::AppLock::load(s.w.dir / "app-lock.json");
    ASSERT_TRUE(lock->is_locked());
    s.w.app.manage(lock);
    const std::string main = s.server->main_session().token;

    EXPECT_EQ(field_text(s.ipc(main, "transparency_get"), "error"), "Zelvik Ateln is locked");
    lock->set_locked(false);
    EXPECT_TRUE(answer_ok(s.ipc(main, "transparency_get")));
}

TEST(ServeIpc, ARefusalCarriesItsCodeBesideTheText) {
    ServeWorld s;
    s.w.open();
    const std::string main = s.server->main_session().token;
    auto switched = s.ipc(main, "set_rating", R"({"lib":"","id":1,"rating":2})");
    EXPECT_EQ(json::write_value(switched),
              R"({"code":"lib_switched","error":"Kho ảnh vừa đổi, thao tác bị huỷ","ok":false})");
    // A failure without a code keeps the envelope it always had.
    auto plain = s.ipc(main, "set_rating", R"({"id":1})");
    EXPECT_EQ(plain.find("code"), nullptr) << json::write_value(plain);
}
