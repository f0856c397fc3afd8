// The Google sign-in against the loopback Google fake, with a raw-socket browser in the test.
#include "drive_client_support.hpp"
#include "kesta/base/base64.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

namespace kesta::cloud::drive_sign_in_test {
namespace {

using namespace drive_test;
using fakes::google::Consent;

// Sends `bytes` to the listener and answers everything it replies until it closes.
std::string talk(std::uint16_t port, std::string_view bytes, bool half_close = true) {
    // Owns the socket, so each return closes it.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return "(no connection)";
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a listener
        // that has already closed into an error here; otherwise SIGPIPE would end the whole test
        // program.
        const ssize_t n = ::send(fd.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    // Closing the sending side tells the listener that no more will come. With half_close false,
    // or nothing to send, the connection stays open and the listener has to give up by itself.
    if (half_close && !bytes.empty())
        ::shutdown(fd.get(), SHUT_WR);
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// An empty host means the listener's own address; a test passes another to play a page that
// reaches the port under a foreign name.
std::string get(std::uint16_t port, std::string_view target, std::string host = "") {
    if (host.empty())
        host = "127.0.0.1:" + std::to_string(port);
    return talk(port, fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nUser-Agent: test\r\n\r\n", target, host));
}

// The complete reply to a stray request, compared byte for byte, so an extra header or a body
// would show.
std::string empty_reply(std::string_view status) {
    return fmt::format("HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\n"
                       "Cache-Control: no-store\r\nConnection: close\r\n\r\n",
                       status);
}

// Looks at the status line, the end of the reply and the declared length, and leaves the other
// headers free.
bool is_page(const std::string& reply, std::string_view status, std::string_view body) {
    return reply.starts_with(fmt::format("HTTP/1.1 {}\r\n", status)) && reply.ends_with(body) &&
           reply.find(fmt::format("Content-Length: {}\r\n", body.size())) != std::string::npos;
}

// Plays both sides of a sign-in: start() gets the address and lets finish_auth() wait on a thread
// of its own, the test then acts as the browser on `port`, and finish() collects the result.
// start() must come first, as it fills in the port, state and address the others use.
struct SignInRig : DriveRig {
    std::uint16_t port = 0;
    std::string state, address;
    // A future from std::async waits in its destructor until the task has ended, which is why the
    // rig's destructor raises the flag before its members go.
    std::future<Result<std::string, CloudError>> done;
    std::atomic<int> refused{0};

    explicit SignInRig(bool signed_in = false) : DriveRig(signed_in) {}
    // A test that stops early must not leave the wait running on the fake clock, which never ends it.
    ~SignInRig() { cancel = true; }

    void start(std::chrono::milliseconds connection_timeout = 5000ms) {
        auto pending = client->auth_url();
        ASSERT_TRUE(pending) << error_text(pending);
        // Port, state and address are copied out here because `pending` is moved into the task
        // below.
        port = pending->port;
        state = std::string(pending->state.view());
        address = pending->address;
        pending->connection_timeout = connection_timeout;
        pending->redirect_refused = [this] { ++refused; };
        // Needs its own thread: finish_auth() blocks until the browser has answered, and the
        // browser is the test. The lambda is mutable so that it can move `p` on.
        done = std::async(std::launch::async, [this, p = std::move(*pending)]() mutable {
            return client->finish_auth(std::move(p), cancel);
        });
    }
    // What Google's consent screen sends the browser on to: the redirect's path and query.
    std::string consent_redirect() {
        http::HttpAgent agent{http::AgentOptions{}};
        http::Request r;
        r.url = address;
        auto reply = agent.send(r);
        // The redirect is wanted as a reply to read, not followed, so that the test can decide
        // what the listener gets to see.
        if (!reply || reply->status != 302)
            return "(no redirect)";
        const std::string location(reply->header("Location").value_or(""));
        const std::string base = "http://127.0.0.1:" + std::to_string(port);
        // Only the path and query are kept, as get() adds the host. A redirect to another place
        // keeps its full address with a mark in front, which makes the failing test say where it
        // went.
        return location.starts_with(base) ? location.substr(base.size()) : "(elsewhere) " + location;
    }
    Result<std::string, CloudError> finish() {
        // Twenty seconds of real time, since the fake clock doesn't pass by itself. After that the
        // flag makes the task end, so a lost redirect fails the test and doesn't hang it.
        if (done.wait_for(20s) != std::future_status::ready) {
            cancel = true;
            return done.get();
        }
        return done.get();
    }
    std::size_t count(std::string_view method, std::string_view path) const {
        return requests(method, path).size();
    }
};

TEST(DriveSignIn, TokensCodesAndPages) {
    // The argument counts random bytes and the length counts base64url characters of 6 bits
    // without padding: 32 bytes are 256 bits and need 43, 16 bytes are 128 bits and need 22.
    for (const auto& [n, length] : {std::pair(32, 43u), std::pair(16, 22u)}) {
        auto token = random_token(n);
        ASSERT_TRUE(token);
        EXPECT_EQ(token->size(), length);
        EXPECT_EQ(token->view().find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string_view::npos);
    }
    // Letters, digits and the underscore stay, while blanks, hyphens and percent signs are
    // dropped: "a b-c" becomes "abc". The result is cut at 64 characters, and if nothing is left
    // it reads "unknown". This keeps whatever a redirect carries from reaching a message as it
    // came.
    const std::vector<std::pair<std::string, std::string>> codes{
        {"access_denied", "access_denied"},
        {"a b-c", "abc"},
        {"%%%", "unknown"},
        {"", "unknown"},
        {std::string(100, 'x'), std::string(64, 'x')},
        {"HTTP 503", "HTTP503"},
    };
    for (const auto& [text, code] : codes)
        EXPECT_EQ(safe_code(text), code) << text;
    EXPECT_EQ(sign_in_success_page().size(), 193u);
    EXPECT_EQ(sign_in_failure_page().size(), 178u);

    // An endpoint's own query stays, the nine pairs follow it.
    auto endpoints = fake_endpoints("http://127.0.0.1:9");
    // With a query already there, the client's pairs must be joined with "&"; a second "?" would
    // spoil the address.
    endpoints.auth_url += "?hd=studio.vn";
    auto client =
        DriveClient::with_parts(OAuthConfig{"id one", std::nullopt}, std::make_unique<testing::MemoryStore>(),
                                endpoints, DriveSettings{});
    // No fake runs in this test. auth_url() only prepares the sign-in and needs no answer from the
    // endpoint.
    auto pending = client->auth_url();
    ASSERT_TRUE(pending) << error_text(pending);
    EXPECT_EQ(pending->verifier.size(), 43u);
    EXPECT_EQ(pending->state.size(), 22u);
    EXPECT_EQ(pending->redirect_uri, "http://127.0.0.1:" + std::to_string(pending->port));
    // The text up to the challenge is known in advance except for the port. Blanks become "+", and
    // colons and slashes are percent-encoded, also inside the redirect address.
    const std::string head =
        "http://127.0.0.1:9/o/oauth2/"
        "auth?hd=studio.vn&client_id=id+one&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
        std::to_string(pending->port) +
        "&response_type=code&scope=openid+email+https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdrive.file"
        "&code_challenge=";
    EXPECT_TRUE(pending->address.starts_with(head)) << pending->address;
    EXPECT_NE(
        pending->address.find("&code_challenge_method=S256&state=" + std::string(pending->state.view()) +
                              "&access_type=offline&prompt=consent"),
        std::string::npos);

    // The bracket of the IPv6 address is never closed, so the address can't be parsed, and that
    // must come back as an error.
    endpoints.auth_url = "http://[::1";
    auto bad = DriveClient::with_parts(OAuthConfig{"id", std::nullopt},
                                       std::make_unique<testing::MemoryStore>(), endpoints, DriveSettings{});
    EXPECT_TRUE(error_text(bad->auth_url()).find("địa chỉ đăng nhập sai: ") != std::string::npos);
}

TEST(DriveSignIn, StrayRequestsKeepTheWait) {
    SignInRig rig(true);
    // An earlier sign-in with a folder of its own, so the end of the test can tell a full
    // replacement from a merge.
    rig.store(StoredSignIn{SecretString(rig.refresh), "old@example.test", "old-root", "Zelvik"});
    CapturedLog log;
    // Short, because two of the connections below are left open and end only when the listener
    // gives up on them.
    rig.start(300ms);
    const auto p = rig.port;
    EXPECT_EQ(get(p, "/favicon.ico"), empty_reply("404 Not Found"));
    EXPECT_EQ(get(p, "/"), empty_reply("404 Not Found"));
    // Code and state are right, and only the method is wrong. If this were accepted, the made-up
    // code would end the wait.
    EXPECT_EQ(
        talk(p, fmt::format("POST /?code=x&state={} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", rig.state, p)),
        empty_reply("400 Bad Request"));
    // Knowing the state is not enough: the Host header must name the listener itself.
    EXPECT_EQ(get(p, "/?code=x&state=" + rig.state, "evil.test:" + std::to_string(p)),
              empty_reply("400 Bad Request"));
    // "GET /?" is 6 bytes, so the total is exactly 17 * 1024 = 17,408 bytes, with no end of line
    // and the connection left open.
    EXPECT_EQ(talk(p, "GET /?" + std::string(17 * 1024 - 6, 'a'), false), empty_reply("400 Bad Request"));
    // A connection that sends nothing and doesn't close must not block the listener for good.
    EXPECT_EQ(talk(p, "", false), empty_reply("400 Bad Request"));
    EXPECT_EQ(rig.refused.load(), 0) << "stray requests are no answer of the browser";
    // A wrong state, even with an error: the failure page, a warning without the query, the caller
    // is told, and the wait goes on.
    EXPECT_TRUE(
        is_page(get(p, "/?error=access_denied&state=forged"), "400 Bad Request", sign_in_failure_page()));
    EXPECT_TRUE(is_page(get(p, "/?code=stolen"), "400 Bad Request", sign_in_failure_page()));
    // The page goes out before the warning is written and the caller told: a busy machine can
    // answer this test's request first.
    for (const auto until = std::chrono::steady_clock::now() + 10s;
         rig.refused.load() < 2 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(5ms);
    // The warnings are the same text twice, so neither the forged state nor the stolen code got
    // into them.
    EXPECT_EQ(log.messages(log::Level::Warn, "kesta_cloud::drive"),
              (std::vector<std::string>(2, "kesta-cloud: sign-in redirect with a wrong state")));
    EXPECT_EQ(rig.refused.load(), 2);

    EXPECT_TRUE(is_page(get(p, rig.consent_redirect()), "200 OK", sign_in_success_page()));
    auto email = rig.finish();
    ASSERT_TRUE(email) << error_text(email);
    EXPECT_EQ(*email, "owner@example.test");
    const auto exchanged = rig.requests("POST", "/token");
    // One exchange only: the codes "x" and "stolen" were never sent to Google.
    ASSERT_EQ(exchanged.size(), 1u);
    EXPECT_EQ(exchanged[0].rejected, "");
    const std::string stored = rig.stored().value_or("");
    // The folder belonged to the sign-in before. Another account may not be able to see it, so it
    // isn't carried over.
    EXPECT_NE(stored.find("\"root_folder_id\":null"), std::string::npos) << stored;
    EXPECT_NE(stored.find("owner@example.test"), std::string::npos);
    // `refresh` is the old token, which the new sign-in has replaced.
    EXPECT_EQ(stored.find(rig.refresh), std::string::npos);
    // The exchange's access token is cached.
    ASSERT_TRUE(rig.client->access_token(rig.cancel));
    EXPECT_EQ(rig.count("POST", "/token"), 1u);
}

// In the table the state is right each time, so these redirects are real answers and end the wait,
// unlike the stray ones.
TEST(DriveSignIn, RedirectOutcomes) {
    struct Case {
        std::string query; // after the state
        std::string text;
    };
    // Percent-encoding is undone before the code is cleaned: "%25%25%25" is "%%%", which leaves
    // nothing and reads "unknown". When `code` appears twice the last one counts, so an empty one
    // after "zzz" is a missing code.
    const std::vector<Case> cases{
        {"&error=a+b-c", "Google từ chối đăng nhập: abc"},
        {"&error=%25%25%25", "Google từ chối đăng nhập: unknown"},
        {"&error=" + std::string(100, 'q'), "Google từ chối đăng nhập: " + std::string(64, 'q')},
        {"&code=", "Google từ chối đăng nhập: thiếu mã xác nhận"},
        {"&code=zzz&code=", "Google từ chối đăng nhập: thiếu mã xác nhận"},
    };
    for (const auto& c : cases) {
        SignInRig rig;
        rig.start();
        EXPECT_TRUE(is_page(get(rig.port, "/?state=" + rig.state + c.query), "400 Bad Request",
                            sign_in_failure_page()));
        EXPECT_EQ(error_text(rig.finish()), c.text) << c.query;
        // A refusal is settled from the redirect alone, with no request for a token.
        EXPECT_EQ(rig.count("POST", "/token"), 0u);
    }
    {
        SignInRig rig;
        rig.fake.set_consent(Consent::Deny);
        rig.start();
        EXPECT_TRUE(
            is_page(get(rig.port, rig.consent_redirect()), "400 Bad Request", sign_in_failure_page()));
        EXPECT_EQ(error_text(rig.finish()), "Google từ chối đăng nhập: access_denied");
    }
    {
        // Two codes: the last one is exchanged.
        SignInRig rig;
        rig.start();
        const std::string redirect = rig.consent_redirect();
        const auto code_at = redirect.find("code=");
        ASSERT_NE(code_at, std::string::npos);
        // substr(2) takes off the leading "/?" so that the bogus code can go in front of the real
        // one. Had the first code been used, the exchange would fail.
        EXPECT_TRUE(
            is_page(get(rig.port, "/?code=bogus&" + redirect.substr(2)), "200 OK", sign_in_success_page()));
        EXPECT_TRUE(rig.finish());
    }
    {
        SignInRig rig;
        // Raised before the wait begins, so finish_auth() has to look at the flag without any
        // connection coming in.
        rig.cancel = true;
        rig.start();
        EXPECT_EQ(error_text(rig.finish()), "đã huỷ");
    }
    {
        // No redirect before the deadline.
        std::atomic<bool> never{false};
        // A wait of zero puts the deadline at the start, so the test needs no clock of its own.
        // The flag stays false, which leaves the deadline as the only way out.
        auto client = DriveClient::with_parts(
            OAuthConfig{"id", std::nullopt}, std::make_unique<testing::MemoryStore>(),
            fake_endpoints("http://127.0.0.1:9"), DriveSettings{.sign_in_wait = http::Duration(0)});
        auto pending = client->auth_url();
        ASSERT_TRUE(pending);
        EXPECT_EQ(error_text(client->finish_auth(std::move(*pending), never)), "hết thời gian chờ đăng nhập");
    }
}

TEST(DriveSignIn, RefusedGrantsAreRevoked) {
    struct Case {
        Consent consent;
        std::string text;
        std::size_t revokes;
    };
    // A grant without the Drive scope or without a refresh token is of no use, so it is given back
    // with one revocation and nothing is stored. The other two are good: a padded id token still
    // yields the e-mail, and with no id token at all the client asks /userinfo for it.
    for (const auto& c :
         {Case{Consent::ScopeNoDrive,
               "Google từ chối đăng nhập: chưa cấp quyền Google Drive, hãy đăng nhập lại và đánh dấu ô Drive",
               1},
          Case{Consent::NoRefresh, "Google từ chối đăng nhập: Google không trả refresh token", 1},
          Case{Consent::IdTokenPadded, "", 0}, Case{Consent::NoIdToken, "", 0}}) {
        SignInRig rig;
        rig.fake.set_consent(c.consent);
        rig.start();
        get(rig.port, rig.consent_redirect());
        auto email = rig.finish();
        EXPECT_EQ(rig.count("POST", "/revoke"), c.revokes);
        if (c.text.empty()) {
            ASSERT_TRUE(email) << error_text(email);
            EXPECT_EQ(*email, "owner@example.test");
            EXPECT_EQ(rig.count("GET", "/userinfo"), c.consent == Consent::NoIdToken ? 1u : 0u);
        } else {
            EXPECT_EQ(error_text(email), c.text);
            EXPECT_FALSE(rig.stored());
        }
    }
    {
        // A store that refuses: its error, the grant revoked, the sign-in before kept.
        SignInRig rig(true);
        // Taken before the attempt, so the last check can show that a failed save leaves the old
        // sign-in exactly as it was.
        const auto before = rig.stored();
        rig.item->fail_save = true;
        rig.start();
        get(rig.port, rig.consent_redirect());
        EXPECT_EQ(error_text(rig.finish()), "lỗi kho khoá bảo mật: keyring ghi lỗi (mã -1)");
        // The new grant can't be kept, and leaving it alive would mean a token at Google that
        // nobody holds any more.
        EXPECT_EQ(rig.count("POST", "/revoke"), 1u);
        EXPECT_EQ(rig.stored(), before);
    }
}

TEST(DriveSignIn, UserInformationRetries) {
    // A 503 may pass and is tried nine times. A 401 is final here after one try, as the token has
    // only just been issued.
    for (const auto& [status, tries] : {std::pair(503, 9u), std::pair(401, 1u)}) {
        SignInRig rig;
        CapturedLog log;
        // Without an id token the client has to ask /userinfo, which is the request under test.
        rig.fake.set_consent(Consent::NoIdToken);
        rig.fake.add_rule(rule("GET", "/userinfo", [&](Rule& r) {
            r.status = status;
            r.times = 9;
        }));
        rig.start();
        get(rig.port, rig.consent_redirect());
        EXPECT_EQ(error_text(rig.finish()), fmt::format("Google Drive báo lỗi HTTP {0}: HTTP {0}", status));
        EXPECT_EQ(rig.count("GET", "/userinfo"), tries);
        // One line for each retry, so one fewer than the tries: 8 for the 503 and none for the
        // 401.
        EXPECT_EQ(log.messages(log::Level::Debug, "kesta_cloud::http").size(), tries - 1);
        // Without an e-mail the sign-in fails as a whole, so the grant it had already received is
        // revoked.
        EXPECT_EQ(rig.count("POST", "/revoke"), 1u);
    }
}

TEST(DriveSignIn, TokenReplyDefaults) {
    // No expires_in and no scope: kept for 3,600 s; the id token's e-mail spares the look-up.
    SignInRig rig;
    // 25 is the length of the JSON text without its closing zero byte: 9 for the opening and key,
    // 15 for the quoted address and 1 for the brace. 25 bytes leave one over after eight groups of
    // three, hence the "==" added below.
    const std::string payload = base64url_encode(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(R"({"email":"lan@studio.vn"})"), 25));
    rig.fake.add_rule(rule("POST", "/token", [&](Rule& r) {
        r.status = 200;
        // An id token has three parts separated by dots, and the e-mail is read from the middle
        // one. The "h" and "s" on either side don't have to decode.
        r.body = R"({"access_token":"at-1","refresh_token":"rt-1","id_token":"h.)" + payload + "==.s\"}";
    }));
    rig.start();
    get(rig.port, rig.consent_redirect());
    auto email = rig.finish();
    ASSERT_TRUE(email) << error_text(email);
    EXPECT_EQ(*email, "lan@studio.vn");
    EXPECT_EQ(rig.count("GET", "/userinfo"), 0u);
    rig.clock->sleep_for(3539s);
    // At 3539 s there are 61 s left, so the token is still served from the cache.
    ASSERT_TRUE(rig.client->access_token(rig.cancel));
    EXPECT_EQ(rig.count("POST", "/token"), 1u);
    rig.clock->sleep_for(2s);
    (void)rig.client->access_token(rig.cancel);
    // Two seconds later 59 s are left and the client asks again. The fake never issued "rt-1", so
    // only the request is counted and its outcome ignored.
    EXPECT_EQ(rig.count("POST", "/token"), 2u);

    SignInRig bad;
    bad.fake.add_rule(rule("POST", "/token", [](Rule& r) {
        r.status = 200;
        // A refresh token alone is no valid reply: without an access token the sign-in can't go
        // on.
        r.body = R"({"refresh_token":"rt-1"})";
    }));
    bad.start();
    get(bad.port, bad.consent_redirect());
    EXPECT_EQ(error_text(bad.finish()), "Google từ chối đăng nhập: phản hồi token không hợp lệ");
}

} // namespace
} // namespace kesta::cloud::drive_sign_in_test
