// The sign-in side: authorization with PKCE and the loopback redirect, the token endpoint's two
// grants, revocation and user information, each held to the client's form.
#include "fakes/google/fake_google.hpp"
#include "fakes/google/google_wire.hpp"
#include "kesta/base/base64.hpp"
#include "kesta/base/random.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <array>

namespace kesta::fakes::google {
namespace {

// The whole scope string a sign-in must ask for. authorize compares it as one text, so the order
// of the parts and the single spaces count.
const std::string kScope = "openid email " + std::string(kDriveScope);

std::string b64url(std::string_view text) {
    return base64url_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The S256 transform of PKCE: hash the verifier's bytes, then encode the raw 32-byte digest, not
// its hex form. token compares the result as text with the challenge that authorize stored.
std::string challenge_of(std::string_view verifier) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
    return base64url_encode(std::span<const std::uint8_t>(digest.data(), digest.size()));
}

// Checks the alphabet only: "=" padding fails, while an empty text passes, so the caller has to
// check the length as well.
bool base64url_text(std::string_view s) {
    return std::ranges::all_of(s, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
}

// "http://127.0.0.1:<port>" with a port of 1 to 65535 and nothing after it.
bool loopback_redirect(std::string_view uri) {
    constexpr std::string_view prefix = "http://127.0.0.1:";
    if (!uri.starts_with(prefix))
        return false;
    // decimal takes digits only, so "8080/" or "8080/cb" fails here and no path, query or blank
    // can follow the port. It also refuses an empty text, which is why front() on the next line
    // has a character to read. The test for a leading zero leaves one spelling per port: "8080"
    // passes, "08080" does not.
    const auto port = decimal(uri.substr(prefix.size()));
    return port && *port >= 1 && *port <= 65535 && uri.substr(prefix.size()).front() != '0';
}

// Gives two characters per byte, so random_text(16) is 32 characters long.
std::string random_text(std::size_t bytes) {
    auto hex = random_hex(bytes);
    return hex ? *hex : std::string(bytes * 2, '0');
}

} // namespace

// Matches the path as sent, without its query and without percent-decoding. A known sign-in path
// with another method, such as GET /token, matches none of the tests and ends in the 404 below,
// whereas the Drive prefixes pass every method on to drive.
FakeGoogle::Reply FakeGoogle::route(const httplib::Request& req, const std::string& body) {
    const std::string path = raw_path(req);
    if (path == "/o/oauth2/auth" && req.method == "GET")
        return authorize(req);
    if (path == "/token" && req.method == "POST")
        return token(req, body);
    if (path == "/revoke" && req.method == "POST")
        return revoke(req, body);
    if (path == "/userinfo" && req.method == "GET")
        return userinfo(req);
    if (path.starts_with("/drive/v3/") || path.starts_with("/upload/drive/v3/"))
        return drive(req, body);
    // contract_failure sets status 400 and marks the reply as rejected. Only the status is
    // replaced, so the mark stays.
    Reply r = contract_failure("no such address: " + req.method + " " + path);
    r.status = 404;
    return r;
}

FakeGoogle::Reply FakeGoogle::authorize(const httplib::Request& req) {
    const Pairs pairs = form_pairs(raw_query(req));
    // A refusal is plain text rather than a redirect. The rule goes into both the body and the
    // rejected mark, and it is copied to the body first because the second assignment moves it
    // away.
    auto refuse = [](std::string rule) {
        Reply r;
        r.status = 400;
        r.content_type = "text/plain; charset=UTF-8";
        r.body = rule;
        r.rejected = std::move(rule);
        return r;
    };
    static const std::vector<std::string> order{"client_id", "redirect_uri",   "response_type",
                                                "scope",     "code_challenge", "code_challenge_method",
                                                "state",     "access_type",    "prompt"};
    // Comparing the whole key list catches a missing, extra, repeated or misplaced key in one
    // step.
    if (keys_of(pairs) != order)
        return refuse("the query pairs are client_id, redirect_uri, response_type, scope, code_challenge, "
                      "code_challenge_method, state, access_type and prompt, once each and in this order");
    // Dereferencing is sound only after the key list has matched: each key is then present exactly
    // once, so single returns a value. A key read here must also be in that list.
    auto value = [&](std::string_view key) { return *single(pairs, key); };
    if (value("client_id") != options_.client_id)
        return refuse("client_id: unknown OAuth client");
    const std::string redirect = value("redirect_uri");
    if (!loopback_redirect(redirect))
        return refuse("redirect_uri must be exactly http://127.0.0.1:<port>, without a path");
    if (value("response_type") != "code")
        return refuse("response_type must be code");
    if (value("scope") != kScope)
        return refuse("scope must be \"" + kScope + "\"");
    const std::string challenge = value("code_challenge");
    // A SHA-256 digest has 256 bits and base64url carries 6 per character, so 42 characters hold
    // 252 bits and a 43rd holds the last 4.
    if (challenge.size() != 43 || !base64url_text(challenge))
        return refuse("code_challenge must be 43 characters of unpadded base64url");
    if (value("code_challenge_method") != "S256")
        return refuse("code_challenge_method must be S256");
    const std::string state = value("state");
    if (state.empty())
        return refuse("state is required");
    if (value("access_type") != "offline")
        return refuse("access_type must be offline");
    if (value("prompt") != "consent")
        return refuse("prompt must be consent");

    Reply r;
    r.status = 302;
    std::string location = redirect + "/?";
    if (consent_ == Consent::Deny) {
        location += "error=access_denied&state=" + form_encode(state);
    } else {
        const std::string code = "4/fake-" + random_text(16);
        // The code keeps what the exchange will need: the challenge, the redirect and the scope
        // granted, which ScopeNoDrive narrows. It also keeps the consent mode, so token follows
        // the mode in force at authorization even if consent_ changes in between.
        codes_[code] =
            Code{challenge, redirect, consent_ == Consent::ScopeNoDrive ? "openid email" : kScope, consent_};
        const std::string sent_state = consent_ == Consent::WrongState ? "tampered-" + state : state;
        // The code contains a slash, which form_encode writes as %2F, so the client must decode
        // the value before it sends it to token.
        location += "code=" + form_encode(code) + "&state=" + form_encode(sent_state);
    }
    r.headers.emplace_back("Location", location);
    return r;
}

// Issues a new access token for both grant types. The grant argument is the refresh token's own
// text, which is also its key in grants_; it is stored with the access token even when
// with_refresh is false and the reply leaves it out.
FakeGoogle::Reply FakeGoogle::token_reply(const std::string& scope, const std::string& grant,
                                          bool with_refresh, bool id_token, bool padded) {
    const std::string access = "ya29.fake-" + random_text(16);
    // The access token remembers its grant, so that revoking the grant kills it.
    access_[access] = Access{scope, grant, std::chrono::steady_clock::now() + lifetime_};
    Json out{{"access_token", access},
             {"expires_in", lifetime_.count()},
             {"scope", scope},
             {"token_type", "Bearer"}};
    if (with_refresh)
        out["refresh_token"] = grant;
    if (id_token) {
        // The payload is unpadded base64url of a JSON object holding only the email. The padded
        // mode appends "==" whatever the payload's length, to show the client a padded segment.
        std::string payload = b64url(Json{{"email", options_.account}}.dump());
        if (padded)
            payload += "==";
        out["id_token"] = b64url(R"({"alg":"none"})") + "." + payload + ".x";
    }
    return json_reply(200, out);
}

FakeGoogle::Reply FakeGoogle::token(const httplib::Request& req, const std::string& body) {
    if (!req.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded"))
        return oauth_error(400, "invalid_request", "token requests are application/x-www-form-urlencoded",
                           "token request not form-encoded");
    const Pairs form = form_pairs(body);
    // With repeats refused here, an empty result from single below can only mean that the
    // parameter is absent.
    if (repeats_a_key(form))
        return oauth_error(400, "invalid_request", "a parameter is given twice", "token form repeats a key");
    // An absent client_id compares unequal to the configured one, so it gets the same answer as a
    // wrong one. These client checks come before the code lookup, so a request that fails them
    // does not use up its code.
    if (single(form, "client_id") != options_.client_id)
        return oauth_error(400, "invalid_client", "The OAuth client was not found.");
    const auto secret = single(form, "client_secret");
    // With a secret configured, a missing one is refused like a wrong one. Without one configured,
    // even an empty client_secret parameter is refused, and that reply is marked as rejected.
    if (options_.client_secret && secret != options_.client_secret)
        return oauth_error(400, "invalid_client", "Unauthorized");
    if (!options_.client_secret && secret)
        return oauth_error(400, "invalid_client", "client_secret given for a client without one",
                           "client_secret sent though the client has none");

    const auto grant = single(form, "grant_type");
    if (grant == "authorization_code") {
        const auto code = single(form, "code");
        auto it = code ? codes_.find(*code) : codes_.end();
        // Used codes stay in the map, so a second exchange gets the same answer as an unknown
        // code.
        if (it == codes_.end() || it->second.used)
            return oauth_error(400, "invalid_grant", "Malformed auth code.");
        // Used up by any exchange, right or wrong.
        it->second.used = true;
        if (single(form, "redirect_uri") != it->second.redirect_uri)
            return oauth_error(400, "invalid_grant", "redirect_uri differs from the authorization's");
        // The verifier is hashed and compared with the stored challenge, which ties the exchange
        // to whoever began the authorization.
        const auto verifier = single(form, "code_verifier");
        if (!verifier || challenge_of(*verifier) != it->second.challenge)
            return oauth_error(400, "invalid_grant", "Invalid code verifier.");
        const Code& c = it->second;
        std::string refresh;
        // In the NoRefresh mode no grant is recorded and refresh stays empty, which is also what
        // tells token_reply to leave refresh_token out.
        if (c.consent != Consent::NoRefresh) {
            refresh = "1//fake-" + random_text(16);
            grants_[refresh] = Grant{c.scope, true};
        }
        return token_reply(c.scope, refresh, !refresh.empty(), c.consent != Consent::NoIdToken,
                           c.consent == Consent::IdTokenPadded);
    }
    if (grant == "refresh_token") {
        const auto refresh = single(form, "refresh_token");
        auto it = refresh ? grants_.find(*refresh) : grants_.end();
        if (it == grants_.end() || !it->second.live)
            return oauth_error(400, "invalid_grant", "Token has been expired or revoked.");
        // The refresh token is not rotated: the reply carries neither a new one nor an id_token,
        // and the same token works again until it is revoked. The scope is the one first granted.
        return token_reply(it->second.scope, *refresh, false, false, false);
    }
    return oauth_error(400, "unsupported_grant_type", "Invalid grant_type: " + grant.value_or(""));
}

FakeGoogle::Reply FakeGoogle::revoke(const httplib::Request& req, const std::string& body) {
    const std::string type = req.get_header_value("Content-Type");
    if (!type.starts_with("application/x-www-form-urlencoded"))
        return oauth_error(400, "invalid_request", "revocation requests are form-encoded",
                           "revocation not form-encoded");
    const Pairs form = form_pairs(body);
    const Pairs query = form_pairs(raw_query(req));
    const auto in_body = single(form, "token");
    const auto in_query = single(query, "token");
    if (in_body && in_query)
        return oauth_error(400, "invalid_request", "token given in the body and in the query",
                           "token given in the body and in the query");
    // The token may come in the form body or in the query, but the query form requires a body of
    // zero bytes.
    if (!in_body && in_query && !body.empty())
        return oauth_error(400, "invalid_request", "the query form has an empty body",
                           "token in the query with a body");
    const auto token = in_body ? in_body : in_query;
    if (!token)
        return oauth_error(400, "invalid_request", "Missing required parameter: token");
    // A revoked grant is marked dead, not erased, and its access tokens go with it. Revoking it
    // again skips this branch, finds no access token of that name and ends in invalid_token.
    if (auto g = grants_.find(*token); g != grants_.end() && g->second.live) {
        g->second.live = false;
        std::erase_if(access_, [&](const auto& a) { return a.second.refresh == *token; });
    } else if (auto a = access_.find(*token); a != access_.end()) {
        // Revoking an access token removes that token alone; its grant stays live and can still
        // issue others.
        access_.erase(a);
    } else {
        return oauth_error(400, "invalid_token", "Token expired or revoked");
    }
    Reply r;
    r.body.clear();
    return r;
}

// Returns the refusal to send, or none if the request may proceed. The drive flag selects the
// Drive error form and turns on the scope check.
std::optional<FakeGoogle::Reply> FakeGoogle::bearer_refusal(const httplib::Request& req, bool drive) {
    const std::string header = req.get_header_value("Authorization");
    auto it =
        header.starts_with("Bearer ") ? access_.find(std::string_view(header).substr(7)) : access_.end();
    // A missing header, another scheme, an unknown or revoked token and an expired one all get the
    // same 401. A token counts as expired from the exact instant of its expiry.
    if (it == access_.end() || std::chrono::steady_clock::now() >= it->second.expires) {
        if (!drive)
            return oauth_error(401, "invalid_request", "Invalid Credentials");
        return invalid_credentials();
    }
    // The token is valid but its scope lacks Drive, as after ScopeNoDrive, so the answer is 403
    // and not 401. Such a token still works for userinfo, which passes false.
    if (drive && it->second.scope.find(kDriveScope) == std::string::npos)
        return drive_error(403, "Request had insufficient authentication scopes.", "insufficientPermissions");
    return std::nullopt;
}

FakeGoogle::Reply FakeGoogle::userinfo(const httplib::Request& req) {
    if (auto refusal = bearer_refusal(req, false))
        return *refusal;
    return json_reply(200, Json{{"email", options_.account}});
}

} // namespace kesta::fakes::google
