// The fake Google services as a client in the test sees them over libcurl: what it accepts, what
// it refuses as Google does, the fault script, and the control API.
#include "fakes/google/fake_google.hpp"
#include "kesta/base/base64.hpp"
#include "kesta/base/curl.hpp"
#include "kesta/cloud/build_config.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace kesta::fakes::google {
namespace {

using Json = nlohmann::json;

// The result of one request, in two layers: `code` tells whether the transfer itself worked,
// `status` what the server answered. The lost-reply tests check `code`, because a cut connection
// need not leave a status; `status` stays 0 if no response line arrived.
struct Http {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;

    // The last argument turns parse exceptions off: a body that is not JSON gives a discarded
    // value, and the trouble shows when the caller reads a member of it.
    Json json() const { return Json::parse(body, nullptr, false); }
    // An absent header and an empty one both come back as "", so a test on "" cannot tell them
    // apart. `name` has to be in lower case, as take_header stores it.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// libcurl may hand over one body in several pieces, hence the append. Returning a count other than
// `size * n` would make it abort the transfer.
std::size_t take_body(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// libcurl calls this once for each header line, with the line end still on it. The status line and
// the blank line that closes the headers hold no colon and are skipped; a name that comes twice
// keeps its last value.
std::size_t take_header(char* data, std::size_t size, std::size_t n, void* out) {
    std::string line(data, size * n);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        // The lambda takes unsigned char because std::tolower is undefined for negative values,
        // which a plain char may hold.
        std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // For an empty header only "\r\n" is left here: find_last_not_of gives npos, adding 1
        // wraps it to 0, and erase(0) leaves "".
        value.erase(value.find_last_not_of("\r\n") + 1);
        (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
    }
    return size * n;
}

// Performs one blocking request and returns whatever came of it, without a test assertion of its
// own, so that callers can expect failures as well as replies. `headers` are full "Name: value"
// lines, and `url` must already be percent-encoded.
Http send(const std::string& method, const std::string& url, const std::vector<std::string>& headers = {},
          const std::optional<std::string>& body = std::nullopt, long timeout_ms = 20000) {
    // Handle and result are local to the call: no option carries over to the next request, and the
    // worker threads of the parallel upload test can call this at the same time.
    curl::Easy easy;
    Http out;
    curl_slist* list = nullptr;
    for (const auto& h : headers)
        list = curl_slist_append(list, h.c_str());
    // No "Expect: 100-continue" pause before large bodies.
    list = curl_slist_append(list, "Expect:");
    easy.set(CURLOPT_URL, url.c_str());
    // This replaces just the method word. It lets a PUT use the POST body options below, and lets
    // a POST without a body go out with none.
    easy.set(CURLOPT_CUSTOMREQUEST, method.c_str());
    easy.set(CURLOPT_HTTPHEADER, list);
    easy.set(CURLOPT_TIMEOUT_MS, timeout_ms);
    // No body and an empty body differ: std::nullopt sends none, while an empty string sets a body
    // of length zero, which status_query and the revoke fallback need.
    if (body) {
        // libcurl keeps this pointer without copying the bytes, so `body` has to outlive the
        // transfer. It also adds a form Content-Type by itself when the caller's headers name
        // none.
        easy.set(CURLOPT_POSTFIELDS, body->data());
        // The explicit size is needed because libcurl would otherwise measure with strlen, and the
        // upload tests send bytes that contain zeros.
        easy.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    easy.set(CURLOPT_WRITEFUNCTION, take_body);
    easy.set(CURLOPT_WRITEDATA, &out.body);
    easy.set(CURLOPT_HEADERFUNCTION, take_header);
    easy.set(CURLOPT_HEADERDATA, &out.headers);
    out.code = curl_easy_perform(easy.get());
    // Asked for even after a failed transfer; without a response the status is then 0.
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &out.status);
    // The handle refers to the list during the transfer, so it can be freed only once the request
    // is done.
    curl_slist_free_all(list);
    return out;
}

const std::string kForm = "Content-Type: application/x-www-form-urlencoded";
// The charset is part of what the fake compares: the folder test shows the same type without it
// being refused.
const std::string kJson = "Content-Type: application/json; charset=UTF-8";
// Already percent-encoded, with "+" for the spaces, because auth_query pastes values in as they
// are.
const std::string kScope = "openid+email+https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdrive.file";

// The PKCE S256 transform: the verifier is hashed and the 32 raw digest bytes, not their hex text,
// are encoded in base64url.
std::string challenge_of(const std::string& verifier) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> d{};
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), d.data());
    return base64url_encode(std::span<const std::uint8_t>(d.data(), d.size()));
}

// Lower-case hex, two digits for each byte and the high half first, so a byte 0x3f adds "3f". The
// result is compared as text with the digest the fake reports for a stored file.
std::string sha256_of(std::string_view bytes) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> d{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d.data());
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : d)
        out += {hex[b >> 4], hex[b & 15]};
    return out;
}

// The value of `key` in the query of a Location.
std::string query_value(const std::string& location, const std::string& key) {
    // This is a plain substring search, so `key` must not also be the tail of an earlier name in
    // the location. The value is returned without percent-decoding.
    const auto at = location.find(key + "=");
    if (at == std::string::npos)
        return {};
    const auto end = location.find('&', at);
    // For "?code=ab&state=s" and key "code", `at` is 1 and `end` is 8: the value starts at 1 + 4 +
    // 1 = 6 and is 8 - 1 - 4 - 1 = 2 long, "ab". The last pair has no "&" after it and runs to the
    // end.
    return location.substr(at + key.size() + 1,
                           end == std::string::npos ? std::string::npos : end - at - key.size() - 1);
}

// Takes the middle of the three dot-separated parts of the ID token and returns its JSON text. The
// signature is not looked at. A part that does not decode gives "", on which the callers'
// Json::parse throws and so fails the test.
std::string decode_payload(const std::string& id_token) {
    const auto first = id_token.find('.');
    const auto second = id_token.find('.', first + 1);
    std::string payload = id_token.substr(first + 1, second - first - 1);
    // The decoder takes unpadded input, while Consent::IdTokenPadded yields a payload that ends in
    // "=".
    while (payload.ends_with('='))
        payload.pop_back();
    // The token uses the URL alphabet, and these two replacements turn it into the standard one
    // the decoder is given.
    std::ranges::replace(payload, '-', '+');
    std::ranges::replace(payload, '_', '/');
    auto bytes = base64_decode_unpadded(payload);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// A rule for `method` and `prefix`, with the fields `set` gives.
template <class Set>
Rule rule(std::string method, std::string prefix, Set set) {
    // Fields that `set` leaves alone keep the defaults of Rule. The script tests count on this for
    // `times`: a rule that does not set it answers one request.
    Rule r;
    r.method = std::move(method);
    r.path_prefix = std::move(prefix);
    set(r);
    return r;
}

// GoogleTest builds a new fixture object for each test, so tokens, files, rules and the request
// log start fresh every time. The helpers speak HTTP to `fake`, while its own methods seed state
// or inspect it directly.
class FakeGoogleTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test talks to a server that
    // did not start.
    void SetUp() override { ASSERT_TRUE(fake.start(0)); }

    std::string url(const std::string& path) const { return fake.base() + path; }

    // The authorization query as the client writes it, with one pair replaced or dropped.
    std::string auth_query(const std::map<std::string, std::string>& change = {}) const {
        // A vector and not a map, because the order of the pairs is itself checked: the case that
        // drops one is refused with "in this order".
        const std::vector<std::pair<std::string, std::string>> pairs{
            {"client_id", "kesta-test.apps.fake"},
            {"redirect_uri", "http%3A%2F%2F127.0.0.1%3A5555"},
            {"response_type", "code"},
            {"scope", kScope},
            {"code_challenge", challenge_of(verifier)},
            {"code_challenge_method", "S256"},
            {"state", "st4te"},
            {"access_type", "offline"},
            {"prompt", "consent"}};
        std::string q;
        for (const auto& [k, v] : pairs) {
            // Replacement values go in unencoded, so they must be given in encoded form; a name
            // that is not among the pairs has no effect.
            auto c = change.find(k);
            if (c != change.end() && c->second == "<drop>")
                continue;
            q += (q.empty() ? "" : "&") + k + "=" + (c == change.end() ? v : c->second);
        }
        return q;
    }

    // The redirect is not followed, so the caller sees the 302 and its Location, and nothing has
    // to listen on port 5555.
    Http authorize(const std::map<std::string, std::string>& change = {}) {
        return send("GET", url("/o/oauth2/auth?" + auth_query(change)));
    }

    // Runs a new authorization on each call and picks the code out of the redirect. The check is
    // an EXPECT because the ASSERT macros cannot be used in a function that returns a value.
    std::string code() {
        const Http r = authorize();
        EXPECT_EQ(r.status, 302) << r.body;
        return query_value(r.header("location"), "code");
    }

    // Succeeds when `with_verifier` hashes to the challenge that auth_query sent and `redirect`
    // repeats its redirect_uri; the default is that same encoded address.
    Http exchange(const std::string& code, const std::string& with_verifier,
                  const std::string& redirect = "http%3A%2F%2F127.0.0.1%3A5555") {
        return send("POST", url("/token"), {kForm},
                    "grant_type=authorization_code&code=" + code + "&redirect_uri=" + redirect +
                        "&code_verifier=" + with_verifier + "&client_id=kesta-test.apps.fake");
    }

    Http refresh(const std::string& token) {
        return send("POST", url("/token"), {kForm},
                    "grant_type=refresh_token&refresh_token=" + token + "&client_id=kesta-test.apps.fake");
    }

    // Seeds a refresh token inside the fake and trades it over HTTP, which skips the authorization
    // step. The trade goes to /token, so it appears in the request log and can use up a rule
    // scripted for that path.
    std::string access_token() {
        const Http r = refresh(fake.seed_refresh_token());
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json().value("access_token", "");
    }

    // Each call fetches another token, so tests take the line once and pass it on as `auth`.
    std::string bearer() { return "Authorization: Bearer " + access_token(); }

    // The body is put together by hand because the fake holds it to an exact text: no spaces, and
    // the keys in this order. `name` goes in unescaped, so it must hold nothing that JSON would
    // need escaped. An empty `parent` leaves the "parents" key out.
    std::string folder(const std::string& auth, const std::string& name, const std::string& parent = {}) {
        std::string body = R"({"appProperties":{"zelvikCreate":"m)" + name +
                           R"("},"mimeType":"application/vnd.google-apps.folder","name":")" + name + "\"";
        if (!parent.empty())
            body += R"(,"parents":[")" + parent + "\"]";
        body += "}";
        const Http r = send("POST", url("/drive/v3/files?fields=id,webViewLink"), {auth, kJson}, body);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json().value("id", "");
    }

    // A resumable session in `parent`; its address.
    std::string session(const std::string& auth, const std::string& parent, std::uint64_t size) {
        // The declared length fixes the total that later Content-Range headers have to name. The
        // address returned already carries the upload_id, so chunk and status_query use it as it
        // stands; it is "" if the reply had no Location.
        const Http r = send("POST", url("/upload/drive/v3/files?uploadType=resumable&fields=id"),
                            {auth, kJson, "X-Upload-Content-Type: image/jpeg",
                             "X-Upload-Content-Length: " + std::to_string(size)},
                            R"({"name":"a.jpg","parents":[")" + parent + "\"]}");
        EXPECT_EQ(r.status, 200) << r.body;
        return r.header("location");
    }

    // Content-Range names its last byte inclusively, hence the - 1: one byte at 8388608 of 8388609
    // gives "bytes 8388608-8388608/8388609". `bytes` must not be empty, since the end would then
    // come before the start; status_query covers that case.
    Http chunk(const std::string& auth, const std::string& address, const std::string& bytes,
               std::uint64_t first, std::uint64_t total) {
        return send("PUT", address,
                    {auth, "Content-Range: bytes " + std::to_string(first) + "-" +
                               std::to_string(first + bytes.size() - 1) + "/" + std::to_string(total)},
                    bytes);
    }

    // The "*" form asks how much the session holds without sending data. The body is an empty
    // string and not nullopt, so that the PUT states a length of zero.
    Http status_query(const std::string& auth, const std::string& address, std::uint64_t total) {
        return send("PUT", address, {auth, "Content-Range: bytes */" + std::to_string(total)}, std::string());
    }

    // The logged requests for which the fake noted a broken rule. Tests compare their number with
    // their list of bad cases, which also shows that the set-up requests broke none.
    std::vector<LoggedRequest> rejected() const {
        std::vector<LoggedRequest> out;
        for (auto& e : fake.requests())
            if (!e.rejected.empty())
                out.push_back(e);
        return out;
    }

    // 43 characters is the shortest verifier PKCE allows. auth_query derives the challenge from
    // it, so an exchange has to present this same string.
    const std::string verifier = std::string(43, 'v');
    FakeGoogle fake;
};

using FakeGoogleOAuth = FakeGoogleTest;
using FakeGoogleDrive = FakeGoogleTest;
using FakeGoogleUpload = FakeGoogleTest;
using FakeGoogleScript = FakeGoogleTest;
using FakeGoogleControl = FakeGoogleTest;

TEST_F(FakeGoogleOAuth, ExchangeRefreshAndRevokeAsGoogleDoes) {
    // Each failing attempt uses a code of its own, so the varied field alone explains the refusal:
    // here the verifier, below a redirect port of 5556 in place of 5555.
    const Http wrong = exchange(code(), std::string(43, 'w'));
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.json()["error"], "invalid_grant");

    const std::string c = code();
    EXPECT_EQ(exchange(c, verifier, "http%3A%2F%2F127.0.0.1%3A5556").json()["error"], "invalid_grant");
    const std::string good_code = code();
    const Http good = exchange(good_code, verifier);
    ASSERT_EQ(good.status, 200) << good.body;
    const Json reply = good.json();
    // nlohmann::json iterates an object in sorted key order, so the expected list is alphabetical,
    // and comparing whole lists also catches an extra member.
    std::vector<std::string> keys;
    for (const auto& [k, v] : reply.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"access_token", "expires_in", "id_token", "refresh_token",
                                              "scope", "token_type"}));
    EXPECT_EQ(reply["expires_in"], 3600);
    // The whole payload is compared, so a claim besides the email would fail here too.
    EXPECT_EQ(Json::parse(decode_payload(reply["id_token"])), (Json{{"email", "owner@example.test"}}));
    EXPECT_EQ(exchange(good_code, verifier).json()["error"], "invalid_grant") << "a code is single use";

    const std::string refresh_token = reply["refresh_token"];
    const Http renewed = refresh(refresh_token);
    ASSERT_EQ(renewed.status, 200);
    // A renewal brings no new refresh token, so a client has to keep the one it has; the test goes
    // on with the old one below.
    EXPECT_FALSE(renewed.json().contains("refresh_token"));
    const std::string access = renewed.json()["access_token"];
    EXPECT_EQ(send("GET", url("/userinfo"), {"Authorization: Bearer " + access}).json(),
              (Json{{"email", "owner@example.test"}}));

    // The refresh token is what gets revoked, yet the access token issued from it must stop
    // working as well.
    EXPECT_EQ(send("POST", url("/revoke"), {kForm}, "token=" + refresh_token).status, 200);
    EXPECT_EQ(refresh(refresh_token).json()["error"], "invalid_grant");
    EXPECT_EQ(send("GET", url("/userinfo"), {"Authorization: Bearer " + access}).status, 401)
        << "revoking the grant kills its access tokens";
    const Http again = send("POST", url("/revoke"), {kForm}, "token=" + refresh_token);
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.json()["error"], "invalid_token");

    // The client's fallback: the token in the query and an empty body.
    const std::string other = fake.seed_refresh_token();
    EXPECT_EQ(send("POST", url("/revoke?token=" + other), {kForm, "Content-Length: 0"}, std::string()).status,
              200);
    EXPECT_FALSE(fake.refresh_token_live(other));
}

TEST_F(FakeGoogleOAuth, ClientAndSecretAreChecked) {
    // A second server with a client secret, next to the fixture's, which has none; each refuses
    // the credentials that fit the other kind.
    FakeGoogle with_secret(GoogleOptions{"id-2", "s3cret", "b@example.test"});
    ASSERT_TRUE(with_secret.start(0));
    const std::string t = with_secret.seed_refresh_token();
    // A successful reply has no "error" member, so success reads as "" here.
    auto post = [&](const std::string& form) {
        return send("POST", with_secret.base() + "/token", {kForm}, form).json().value("error", "");
    };
    EXPECT_EQ(post("grant_type=refresh_token&refresh_token=" + t + "&client_id=id-2&client_secret=s3cret"),
              "");
    EXPECT_EQ(post("grant_type=refresh_token&refresh_token=" + t + "&client_id=id-2"), "invalid_client");
    EXPECT_EQ(post("grant_type=refresh_token&refresh_token=" + t + "&client_id=id-2&client_secret=x"),
              "invalid_client");
    EXPECT_EQ(post("grant_type=refresh_token&refresh_token=" + t + "&client_id=id-3&client_secret=s3cret"),
              "invalid_client");
    EXPECT_EQ(refresh(fake.seed_refresh_token()).status, 200);
    // The refresh token "x" is unknown as well, yet the answer is invalid_client and not
    // invalid_grant: the client is checked before the token.
    EXPECT_EQ(send("POST", url("/token"), {kForm},
                   "grant_type=refresh_token&refresh_token=x&client_id=kesta-test.apps.fake&client_secret=s")
                  .json()["error"],
              "invalid_client")
        << "a secret the client does not have is a drift";
    // Form only; a key given twice is refused.
    EXPECT_EQ(send("POST", url("/token"), {kJson}, "{}").status, 400);
    EXPECT_EQ(
        send("POST", url("/token"), {kForm}, "grant_type=refresh_token&grant_type=refresh_token").status,
        400);
}

TEST_F(FakeGoogleOAuth, AuthorizationBreakingARuleGets400NamingIt) {
    const Http ok = authorize();
    ASSERT_EQ(ok.status, 302) << ok.body;
    // The redirect_uri was sent without a trailing slash, and the Location still has "/" before
    // its query.
    const std::string location = ok.header("location");
    EXPECT_TRUE(location.starts_with("http://127.0.0.1:5555/?code=")) << location;
    EXPECT_EQ(query_value(location, "state"), "st4te");

    // Each case changes one pair of a valid query and names the text that the refusal must
    // contain. The redirect_uri cases show that a trailing slash or "localhost" is enough to be
    // refused, and "%3D" adds base64 padding to a correct challenge.
    const std::vector<std::pair<std::map<std::string, std::string>, std::string>> cases{
        {{{"client_id", "other"}}, "client_id"},
        {{{"redirect_uri", "http%3A%2F%2F127.0.0.1%3A5555%2F"}}, "redirect_uri"},
        {{{"redirect_uri", "http%3A%2F%2Flocalhost%3A5555"}}, "redirect_uri"},
        {{{"response_type", "token"}}, "response_type"},
        {{{"scope", "openid+email"}}, "scope"},
        {{{"code_challenge", "short"}}, "code_challenge"},
        {{{"code_challenge", challenge_of(verifier) + "%3D"}}, "code_challenge"},
        {{{"code_challenge_method", "plain"}}, "code_challenge_method"},
        {{{"state", ""}}, "state"},
        {{{"access_type", "online"}}, "access_type"},
        {{{"prompt", "none"}}, "prompt"},
        {{{"prompt", "<drop>"}}, "in this order"},
    };
    for (const auto& [change, rule] : cases) {
        const Http r = authorize(change);
        EXPECT_EQ(r.status, 400) << rule;
        EXPECT_NE(r.body.find(rule), std::string::npos) << r.body;
    }
    // The valid request at the top adds nothing to this count.
    EXPECT_EQ(rejected().size(), cases.size());
}

TEST_F(FakeGoogleOAuth, ConsentModes) {
    fake.set_consent(Consent::Deny);
    // A refusal by the user is still a redirect to the client, with the right state but without a
    // code.
    EXPECT_EQ(authorize().header("location"), "http://127.0.0.1:5555/?error=access_denied&state=st4te");
    fake.set_consent(Consent::WrongState);
    // A code does come with it, so a client that skipped the comparison of states would carry on
    // with the exchange.
    const std::string tampered = authorize().header("location");
    EXPECT_FALSE(query_value(tampered, "code").empty());
    EXPECT_NE(query_value(tampered, "state"), "st4te");

    // For each mode, what the token reply should hold: whether the two tokens are present, and the
    // exact scope text.
    struct Case {
        Consent consent;
        bool refresh, id_token;
        std::string scope;
    };
    const std::string full = "openid email https://www.googleapis.com/auth/drive.file";
    for (const Case& c :
         {Case{Consent::ScopeNoDrive, true, true, "openid email"},
          Case{Consent::NoRefresh, false, true, full}, Case{Consent::NoIdToken, true, false, full},
          Case{Consent::IdTokenPadded, true, true, full}}) {
        // Set before code() runs, so that both the authorization and the exchange happen under
        // this mode.
        fake.set_consent(c.consent);
        const Json reply = exchange(code(), verifier).json();
        EXPECT_EQ(reply.contains("refresh_token"), c.refresh) << reply;
        EXPECT_EQ(reply.contains("id_token"), c.id_token) << reply;
        EXPECT_EQ(reply["scope"], c.scope);
        if (c.consent == Consent::IdTokenPadded) {
            const std::string id = reply["id_token"];
            // The last dot closes the payload, so the character before it is the payload's final
            // one: in "h.cGE=.s" the dot is at 6 and position 5 holds "=".
            EXPECT_EQ(id.substr(id.rfind('.') - 1, 1), "=") << id;
            EXPECT_EQ(Json::parse(decode_payload(id))["email"], "owner@example.test");
        }
        // Without the Drive grant, Drive refuses the token.
        const Http list = send("GET", url("/drive/v3/files/x"),
                               {"Authorization: Bearer " + reply["access_token"].get<std::string>()});
        // The file "x" does not exist, so 404 proves that the token got past the scope check,
        // while 403 means it was stopped there.
        EXPECT_EQ(list.status, c.consent == Consent::ScopeNoDrive ? 403 : 404) << list.body;
    }
}

TEST_F(FakeGoogleDrive, BearerSearchAndLookUp) {
    const Json refused = Json::parse(
        R"({"error":{"code":401,"message":"Invalid Credentials","errors":[{"reason":"authError"}]}})");
    // The one folder search the fake supports: either of two names, folders only, directly in the
    // root and not trashed. It ends in "pageSize=" so that each use can append its own limit.
    const std::string search =
        "/drive/v3/files?q=%28name+%3D+%27Zelvik+Kesta%27+or+name+%3D+%27Zelvik%27%29+and+mimeType+%3D+%27"
        "application%2Fvnd.google-apps.folder%27+and+%27root%27+in+parents+and+trashed+%3D+false"
        "&spaces=drive&fields=files%28id%2Cname%29&orderBy=createdTime&pageSize=";
    EXPECT_EQ(send("GET", url(search + "10")).json(), refused);
    EXPECT_EQ(send("GET", url(search + "10"), {"Authorization: Bearer nope"}).json(), refused);
    // With a lifetime of zero the token is expired as soon as it is issued. The normal lifetime is
    // restored before the next call of bearer().
    fake.set_token_lifetime(std::chrono::seconds(0));
    EXPECT_EQ(send("GET", url(search + "10"), {bearer()}).status, 401) << "an expired token";
    fake.set_token_lifetime(std::chrono::seconds(3600));

    // Each entry is a name, a creation time and a trashed flag, and the ids come back in the order
    // given. By creation time the matches are 1, 3 and 5, that is ids[1], ids[4], ids[0]; the
    // trashed folder and "Other" drop out.
    const auto ids = fake.seed_folders({{"Zelvik Kesta", 5, false},
                                        {"Zelvik", 1, false},
                                        {"Zelvik Kesta", 0, true},
                                        {"Other", 0, false},
                                        {"Zelvik Kesta", 3, false}});
    const std::string auth = bearer();
    const Http found = send("GET", url(search + "10"), {auth});
    ASSERT_EQ(found.status, 200) << found.body;
    EXPECT_EQ(found.json(), (Json{{"files",
                                   {{{"id", ids[1]}, {"name", "Zelvik"}},
                                    {{"id", ids[4]}, {"name", "Zelvik Kesta"}},
                                    {{"id", ids[0]}, {"name", "Zelvik Kesta"}}}}}));
    EXPECT_EQ(send("GET", url(search + "1"), {auth}).json()["files"].size(), 1u);

    // A query the client does not make, or a drifted one.
    for (const std::string& q : std::vector<std::string>{
             "/drive/v3/files?q=name+%3D+%27Zelvik%27", "/drive/v3/files?q=x&spaces=drive",
             search.substr(0, search.find("&orderBy")) + "&pageSize=10"}) {
        // The token is valid here, so the 400 comes from the query alone. The third one is the
        // supported search with orderBy cut out.
        const Http r = send("GET", url(q), {auth});
        EXPECT_EQ(r.status, 400) << q;
        EXPECT_NE(r.body.find("unsupported query"), std::string::npos) << r.body;
    }

    // Unlike the search, a look-up by id also finds a trashed folder and reports the flag.
    const Http one = send("GET", url("/drive/v3/files/" + ids[2] + "?fields=id,name,trashed"), {auth});
    EXPECT_EQ(one.json(), (Json{{"id", ids[2]}, {"name", "Zelvik Kesta"}, {"trashed", true}}));
    const Http missing = send("GET", url("/drive/v3/files/gone?fields=id,name,trashed"), {auth});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json()["error"]["code"], 404);
}

TEST_F(FakeGoogleDrive, FolderCreationHoldsTheBodyToItsForm) {
    const std::string auth = bearer();
    const std::string top = folder(auth, "Zelvik");
    const Http made = send(
        "POST", url("/drive/v3/files?fields=id,webViewLink"), {auth, kJson},
        R"({"appProperties":{"zelvikCreate":"0123abcd"},"mimeType":"application/vnd.google-apps.folder","name":"Cưới Lan","parents":[")" +
            top + "\"]}");
    ASSERT_EQ(made.status, 200) << made.body;
    const std::string id = made.json()["id"];
    EXPECT_EQ(made.json()["webViewLink"],
              "https://" + std::string(cloud::build_config::kDriveWebHost) + "/drive/folders/" + id);

    // Finds the folder by its creation marker, without knowing its id. The parent folder carries a
    // marker with another value, "mZelvik", so a single hit shows that the value is compared and
    // not just the key.
    const Http marker =
        send("GET",
             url("/drive/v3/files?q=appProperties+has+%7B+key%3D%27zelvikCreate%27+and+"
                 "value%3D%270123abcd%27+%7D+and+trashed+%3D+false&fields=files%28id%2CwebViewLink%29"),
             {auth});
    ASSERT_EQ(marker.status, 200) << marker.body;
    ASSERT_EQ(marker.json()["files"].size(), 1u);
    EXPECT_EQ(marker.json()["files"][0]["id"], id);

    // `props` opens the object and `tail` closes it, so props + tail is a body in the accepted
    // form. Dropping the last character of `tail` reopens it for one more member.
    const std::string tail = R"(,"mimeType":"application/vnd.google-apps.folder","name":"x"})";
    const std::string props = R"({"appProperties":{"zelvikCreate":"ab"})";
    // One deviation each: a space after a colon, keys in another order, a second name, no marker,
    // a wrong MIME type, a Content-Type without charset, and a trailing space. Most are still
    // valid JSON that a lenient parser would take.
    const std::vector<std::pair<std::vector<std::string>, std::string>> bad{
        {{auth, kJson}, R"({"appProperties": {"zelvikCreate":"ab"})" + tail},
        {{auth, kJson},
         R"({"mimeType":"application/vnd.google-apps.folder","appProperties":{"zelvikCreate":"ab"},"name":"x"})"},
        {{auth, kJson}, props + tail.substr(0, tail.size() - 1) + R"(,"name":"y"})"},
        {{auth, kJson}, R"({"mimeType":"application/vnd.google-apps.folder","name":"x"})"},
        {{auth, kJson}, props + R"(,"mimeType":"text/plain","name":"x"})"},
        {{auth, "Content-Type: application/json"}, props + tail},
        {{auth, kJson}, props + tail + " "},
    };
    for (const auto& [headers, body] : bad)
        EXPECT_EQ(send("POST", url("/drive/v3/files?fields=id,webViewLink"), headers, body).status, 400)
            << body;
    EXPECT_EQ(rejected().size(), bad.size());
    // The form is right and just the parent is unknown, hence 404 and not 400. It is sent after
    // the count above, which covers the bad bodies alone.
    EXPECT_EQ(send("POST", url("/drive/v3/files?fields=id,webViewLink"), {auth, kJson},
                   props + tail.substr(0, tail.size() - 1) + R"(,"parents":["nope"]})")
                  .status,
              404);
    // The parent and the folder inside it; none of the refused requests left a folder behind.
    EXPECT_EQ(fake.files().size(), 2u);
}

TEST_F(FakeGoogleDrive, PermissionsForAnyoneAndForAPerson) {
    const std::string auth = bearer();
    const std::string id = folder(auth, "Zelvik");
    const std::string at = url("/drive/v3/files/" + id + "/permissions");
    const std::string anyone = R"({"role":"reader","type":"anyone"})";
    const std::string person = R"({"emailAddress":"lan@example.test","role":"reader","type":"user"})";
    // Link sharing has a fixed permission id, whereas for a person the test checks the status
    // alone.
    EXPECT_EQ(send("POST", at + "?fields=id", {auth, kJson}, anyone).json(),
              (Json{{"id", "anyoneWithLink"}}));
    EXPECT_EQ(send("POST", at + "?fields=id&sendNotificationEmail=false", {auth, kJson}, person).status, 200);

    // The query has to fit the body: sendNotificationEmail=false is required for a person and
    // refused for "anyone". The order of parameters and of JSON keys counts too, and "writer" is
    // no accepted role.
    const std::vector<std::pair<std::string, std::string>> bad{
        {"?fields=id", person},
        {"?fields=id&sendNotificationEmail=false", anyone},
        {"?fields=id&sendNotificationEmail=true", person},
        {"?sendNotificationEmail=false&fields=id", person},
        {"?fields=id", R"({"type":"anyone","role":"reader"})"},
        {"?fields=id", R"({"role":"writer","type":"anyone"})"},
    };
    for (const auto& [query, body] : bad)
        EXPECT_EQ(send("POST", at + query, {auth, kJson}, body).status, 400) << query << " " << body;
    EXPECT_EQ(rejected().size(), bad.size());

    // Two permissions in the order they were granted, so the six refused requests changed nothing.
    const auto files = fake.files();
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(files[0].permissions.size(), 2u);
    EXPECT_EQ(files[0].permissions[0].type, "anyone");
    EXPECT_EQ(files[0].permissions[1].email, "lan@example.test");
}

TEST_F(FakeGoogleUpload, TwoChunksAndTheRangeInBetween) {
    const std::string auth = bearer();
    const std::string parent = folder(auth, "Zelvik");
    // One full chunk of 8388608 bytes and a single byte more, the smallest size that needs a
    // second chunk.
    constexpr std::uint64_t total = 8388609;
    std::string bytes(total, '\0');
    // Varied content (0, 16, 32, ... for the first bytes), so that bytes lost or put in the wrong
    // place would change the digest.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131) >> 3);
    const std::string address = session(auth, parent, total);
    // rfind with position 0 can match at the very start only, so this tests for a prefix.
    EXPECT_EQ(address.rfind(fake.base() + "/upload/drive/v3/files?uploadType=resumable&upload_id=", 0), 0u)
        << address;

    EXPECT_EQ(status_query(auth, address, total).header("range"), "") << "nothing held yet";
    const Http first = chunk(auth, address, bytes.substr(0, 8388608), 0, total);
    EXPECT_EQ(first.status, 308) << first.body;
    // The end is inclusive: 0-8388607 stands for 8388608 bytes held, and the next chunk starts at
    // 8388608.
    EXPECT_EQ(first.header("range"), "bytes=0-8388607");
    EXPECT_EQ(status_query(auth, address, total).header("range"), "bytes=0-8388607");

    // Sending from 0 again does not restart the session. The refusal names the amount held, and
    // the final chunk below is accepted, so the held bytes were left alone.
    const Http stale = chunk(auth, address, bytes.substr(0, 1), 0, total);
    EXPECT_EQ(stale.status, 400);
    EXPECT_NE(stale.body.find("holds 8388608"), std::string::npos) << stale.body;

    const Http last = chunk(auth, address, bytes.substr(8388608), 8388608, total);
    ASSERT_EQ(last.status, 200) << last.body;
    const std::string id = last.json()["id"];
    const auto files = fake.files();
    // The parent folder is the first entry and the upload the second; a session by itself adds no
    // file.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].id, id);
    EXPECT_EQ(files[1].name, "a.jpg");
    // The type came in the X-Upload-Content-Type header when the session was started, not in its
    // JSON body.
    EXPECT_EQ(files[1].mime_type, "image/jpeg");
    EXPECT_EQ(files[1].parents, std::vector<std::string>{parent});
    EXPECT_EQ(files[1].size, total);
    EXPECT_EQ(files[1].sha256, sha256_of(bytes));
    EXPECT_EQ(status_query(auth, address, total).json()["id"], id) << "a finished session answers its file";
}

TEST_F(FakeGoogleUpload, ChunkRulesAndAnEmptyFile) {
    const std::string auth = bearer();
    const std::string parent = folder(auth, "Zelvik");
    const std::string address = session(auth, parent, 10);
    // For a session of 10 bytes that holds none: a total of 11, a range that runs past the end, a
    // start at 2 that leaves a gap, a missing "bytes" unit, and no Content-Range at all.
    const std::vector<std::vector<std::string>> bad{
        {auth, "Content-Range: bytes 0-9/11"},
        {auth, "Content-Range: bytes 0-10/10"},
        {auth, "Content-Range: bytes 2-9/10"},
        {auth, "Content-Range: 0-9/10"},
        {auth},
    };
    for (const auto& headers : bad)
        EXPECT_EQ(send("PUT", address, headers, std::string(10, 'x')).status, 400) << headers.back();
    EXPECT_EQ(send("PUT", address, {auth, "Content-Range: bytes 0-8/10"}, std::string(5, 'x')).status, 400)
        << "fewer bytes than the range names";
    EXPECT_EQ(send("PUT", address, {auth, "Content-Range: bytes */10"}, std::string("x")).status, 400);
    // The two extra are the short body and the status query that carried a byte.
    EXPECT_EQ(rejected().size(), bad.size() + 2);
    // The session still takes all 10 bytes from offset 0, so the refused requests stored nothing
    // in it.
    EXPECT_EQ(chunk(auth, address, std::string(10, 'x'), 0, 10).status, 200);

    EXPECT_EQ(send("PUT", url("/upload/drive/v3/files?uploadType=resumable&upload_id=nope"),
                   {auth, "Content-Range: bytes */3"}, std::string())
                  .status,
              404);
    // No byte range can describe an empty file, so for a size of 0 the status query itself
    // completes the upload and makes the file.
    const std::string empty = session(auth, parent, 0);
    const Http done = status_query(auth, empty, 0);
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(fake.files().back().sha256, sha256_of(""));
}

TEST_F(FakeGoogleUpload, ThreeParallelSessions) {
    const std::string auth = bearer();
    const std::string parent = folder(auth, "Zelvik");
    constexpr std::uint64_t chunk_size = 8388608;
    // Sized before the threads start: each worker writes its own element and nothing resizes the
    // vector, so no lock is needed.
    std::vector<std::string> results(3);
    std::vector<std::string> contents;
    // 16777223 bytes each, sent as two full chunks and one of 7. Each file repeats a letter of its
    // own, so bytes that strayed between sessions would change a digest.
    for (int i = 0; i < 3; ++i)
        contents.emplace_back(2 * chunk_size + 7, static_cast<char>('a' + i));
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i)
        workers.emplace_back([&, i] {
            const std::string address = session(auth, parent, contents[i].size());
            for (std::uint64_t at = 0; at < contents[i].size(); at += chunk_size) {
                const Http r =
                    chunk(auth, address, contents[i].substr(at, chunk_size), at, contents[i].size());
                // The chunks before the last one answer 308; the 200 of the last carries the id of
                // the finished file.
                if (r.status == 200)
                    results[i] = r.json()["id"];
            }
        });
    // The results may be read only after all the workers are joined.
    for (auto& w : workers)
        w.join();
    for (int i = 0; i < 3; ++i) {
        ASSERT_FALSE(results[i].empty()) << i;
        const auto files = fake.files();
        // The sessions can finish in any order, so the file is found by its id and not by its
        // position.
        auto it = std::ranges::find(files, results[i], &Node::id);
        ASSERT_NE(it, files.end());
        EXPECT_EQ(it->sha256, sha256_of(contents[i]));
    }
}

TEST_F(FakeGoogleScript, RulesAreConsumedInOrder) {
    // Both rules match the same requests. The first answers until its nine uses are gone, then the
    // second answers once.
    fake.add_rule(rule("POST", "/token", [](Rule& r) {
        r.times = 9;
        r.status = 503;
        r.body = "{}";
    }));
    fake.add_rule(rule("POST", "/token", [](Rule& r) {
        r.status = 429;
        r.headers = {{"Retry-After", "120"}};
        r.body = R"({"error":"rate"})";
    }));
    // Seeded inside the fake and not over HTTP, so it does not use up one of the nine.
    const std::string t = fake.seed_refresh_token();
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(refresh(t).status, 503) << i;
    const Http limited = refresh(t);
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.header("retry-after"), "120");
    EXPECT_EQ(refresh(t).status, 200) << "the script is used up";

    // An empty method matches any. The request below has no Authorization and still gets the 502,
    // so a scripted answer comes before the token check.
    fake.add_rule(rule("", "/drive/", [](Rule& r) {
        r.status = 502;
        r.headers = {{"Content-Type", "text/html"}};
        r.body = "<html>bad gateway</html>";
    }));
    const Http gateway = send("GET", url("/drive/v3/files/x"));
    EXPECT_EQ(gateway.status, 502);
    EXPECT_EQ(gateway.header("content-type"), "text/html");
    const auto log = fake.requests();
    // 9 + 1 + 1 uses of the three rules; the refresh that succeeded in between is not marked as
    // scripted.
    EXPECT_EQ(std::ranges::count(log, true, &LoggedRequest::scripted), 11);
}

TEST_F(FakeGoogleScript, LostRepliesCutConnectionsAndOverrides) {
    const std::string auth = bearer();
    const std::string parent = folder(auth, "Zelvik");

    // The folder is made, the answer lost.
    fake.add_rule(rule("POST", "/drive/v3/files", [](Rule& r) { r.drop_reply = true; }));
    const Http lost = send(
        "POST", url("/drive/v3/files?fields=id"), {auth, kJson},
        R"({"appProperties":{"zelvikCreate":"feed"},"mimeType":"application/vnd.google-apps.folder","name":"Lost"})");
    // The client sees a failed transfer, yet the folder exists next to the parent: a failure on
    // the wire does not mean that nothing was done.
    EXPECT_NE(lost.code, CURLE_OK);
    EXPECT_EQ(fake.files().size(), 2u);

    // A chunk cut off in the middle leaves the session as it was.
    const std::string address = session(auth, parent, 20);
    // The rule is used up by the chunk, so the status query after it gets a genuine answer.
    fake.add_rule(rule("PUT", "/upload/", [](Rule& r) { r.close_after_bytes = 4; }));
    EXPECT_NE(chunk(auth, address, std::string(10, 'x'), 0, 20).code, CURLE_OK);
    EXPECT_EQ(status_query(auth, address, 20).header("range"), "");

    // Google kept less than was sent: the client has to go back.
    fake.add_rule(rule("PUT", "/upload/", [](Rule& r) { r.range_override = "bytes=0-3"; }));
    const Http kept = chunk(auth, address, std::string(10, 'x'), 0, 20);
    EXPECT_EQ(kept.status, 308);
    EXPECT_EQ(kept.header("range"), "bytes=0-3");
    EXPECT_EQ(chunk(auth, address, std::string(16, 'y'), 4, 20).status, 200);
    EXPECT_EQ(fake.files().back().sha256, sha256_of("xxxx" + std::string(16, 'y')));

    // A start reply that points elsewhere, or nowhere.
    fake.add_rule(rule("", "/upload/", [](Rule& r) { r.location_override = "http://127.0.0.2:9/upload"; }));
    fake.add_rule(rule("", "/upload/", [](Rule& r) { r.location_override = ""; }));
    EXPECT_EQ(session(auth, parent, 1), "http://127.0.0.2:9/upload");
    EXPECT_EQ(session(auth, parent, 1), "");

    // A dropped session stays gone.
    const std::string dropped = session(auth, parent, 5);
    // The rule answers once; the second 410 comes from the fake itself, which has dropped the
    // session for good.
    fake.add_rule(rule("PUT", "/upload/", [](Rule& r) { r.status = 410; }));
    EXPECT_EQ(status_query(auth, dropped, 5).status, 410);
    EXPECT_EQ(status_query(auth, dropped, 5).status, 410);

    // A reply held past the client's time-out.
    fake.add_rule(rule("", "/userinfo", [](Rule& r) { r.delay = std::chrono::milliseconds(1500); }));
    EXPECT_EQ(send("GET", url("/userinfo"), {auth}, std::nullopt, 300).code, CURLE_OPERATION_TIMEDOUT);
}

TEST_F(FakeGoogleControl, TokenOriginHostAndNoSecretsInTheLog) {
    const std::string control = "X-Fake-Control: " + fake.control_token();
    EXPECT_EQ(send("GET", url("/_fake/files"), {control}).body, "[]");
    EXPECT_EQ(send("GET", url("/_fake/files")).status, 403);
    EXPECT_EQ(send("GET", url("/_fake/files"), {"X-Fake-Control: wrong"}).status, 403);
    // The control token is right here, so the Origin header alone causes the refusal; below, a
    // foreign Host is refused in the same way.
    EXPECT_EQ(send("GET", url("/_fake/files"), {control, "Origin: http://127.0.0.1:1"}).status, 403);
    EXPECT_EQ(send("GET", url("/_fake/files"), {control, "Host: evil.test"}).status, 421);
    // "localhost" with the right port is refused too, and on an ordinary path, so the Host check
    // is not limited to the control API.
    EXPECT_EQ(send("GET", url("/userinfo"), {"Host: localhost:" + std::to_string(fake.port())}).status, 421);

    const Http seeded =
        send("POST", url("/_fake/seed"), {control},
             R"({"folders":[{"name":"Zelvik Kesta","createdTime":2,"trashed":true}],"refreshToken":true})");
    ASSERT_EQ(seeded.status, 200) << seeded.body;
    const std::string refresh_token = seeded.json()["refreshToken"];
    EXPECT_TRUE(fake.refresh_token_live(refresh_token));
    EXPECT_EQ(send("GET", url("/_fake/files"), {control}).json()[0]["trashed"], true);

    // A whole sign-in, then the log: no secret in it, only fingerprints.
    const std::string c = code();
    const Json tokens = exchange(c, verifier).json();
    const std::string access = refresh(refresh_token).json()["access_token"];
    // The replies here and on the next request are ignored; both are sent to put a token into the
    // log, once in a header and once in a query.
    send("GET", url("/userinfo"), {"Authorization: Bearer " + access});
    send("POST", url("/revoke?token=" + access), {kForm, "Content-Length: 0"}, std::string());
    // Taken as raw text, so that the search below would find a secret in any field.
    const std::string log = send("GET", url("/_fake/requests"), {control}).body;
    for (const std::string& secret :
         {c, verifier, std::string(tokens["refresh_token"]), std::string(tokens["access_token"]),
          refresh_token, access, std::string("st4te")})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_NE(log.find(FakeGoogle::fingerprint(access)), std::string::npos);
    // The authorization, the exchange, the refresh, the user info and the revocation.
    EXPECT_EQ(Json::parse(log).size(), 5u) << "control requests and misdirected ones are not logged";

    EXPECT_EQ(send("POST", url("/_fake/consent"), {control}, R"({"mode":"deny"})").status, 200);
    EXPECT_NE(authorize().header("location").find("error=access_denied"), std::string::npos);
    EXPECT_EQ(send("POST", url("/_fake/consent"), {control}, R"({"mode":"maybe"})").status, 400);
    // Two uses are scripted and one is consumed, so a 500 is still pending when the reset comes.
    EXPECT_EQ(send("POST", url("/_fake/script"), {control},
                   R"({"rules":[{"method":"GET","pathPrefix":"/userinfo","status":500,"times":2}]})")
                  .status,
              200);
    EXPECT_EQ(send("GET", url("/userinfo")).status, 500);
    EXPECT_EQ(send("POST", url("/_fake/tokens"), {control}, R"({"lifetime":2})").status, 200);
    // The revocation above named an access token, and the refresh token still works. The new
    // lifetime applies to the token issued now.
    EXPECT_EQ(refresh(refresh_token).json()["expires_in"], 2);
    EXPECT_EQ(send("POST", url("/_fake/reset"), {control}).status, 200);
    // The control token outlives the reset, while the seeded folder does not.
    EXPECT_EQ(send("GET", url("/_fake/files"), {control}).body, "[]");
    EXPECT_EQ(send("GET", url("/userinfo")).status, 401) << "the script went with the reset";
    EXPECT_FALSE(fake.refresh_token_live(refresh_token));
}

} // namespace
} // namespace kesta::fakes::google
