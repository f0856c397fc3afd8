#pragma once
// What the fake's route files share: nlohmann-json (apart from the product's JSON layer), forms and
// queries as ordered pairs, the exact-form check of JSON bodies, Google's error bodies, and the
// upload session. Internal to the fake.
#include "fakes/google/fake_google.hpp"
#include "kesta/base/url.hpp"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesta::fakes::google {

using Json = nlohmann::json;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using Reply = FakeGoogle::Reply;

// application/x-www-form-urlencoded, in the order given ("+" a space, "%XX" a byte).
inline Pairs form_pairs(std::string_view text) {
    Pairs out;
    while (!text.empty()) {
        const auto amp = text.find('&');
        std::string piece(text.substr(0, amp));
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (piece.empty())
            continue;
        for (char& c : piece)
            if (c == '+')
                c = ' ';
        const auto eq = piece.find('=');
        out.emplace_back(url::percent_decode(piece.substr(0, eq)),
                         eq == std::string::npos ? std::string() : url::percent_decode(piece.substr(eq + 1)));
    }
    return out;
}

inline std::string form_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
            c == '-' || c == '.' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

inline std::string raw_query(const httplib::Request& req) {
    const auto q = req.target.find('?');
    return q == std::string::npos ? std::string() : req.target.substr(q + 1);
}

inline std::string raw_path(const httplib::Request& req) {
    return req.target.substr(0, req.target.find('?'));
}

// A plain unsigned decimal number (no sign, no blanks), else none.
inline std::optional<std::uint64_t> decimal(std::string_view text) {
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text)
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    return n;
}

inline std::vector<std::string> keys_of(const Pairs& pairs) {
    std::vector<std::string> keys;
    for (const auto& p : pairs)
        keys.push_back(p.first);
    return keys;
}

// The value of a key given exactly once, else none.
inline std::optional<std::string> single(const Pairs& pairs, std::string_view key) {
    std::optional<std::string> found;
    for (const auto& [k, v] : pairs) {
        if (k != key)
            continue;
        if (found)
            return std::nullopt;
        found = v;
    }
    return found;
}

inline bool repeats_a_key(const Pairs& pairs) {
    for (std::size_t i = 0; i < pairs.size(); ++i)
        for (std::size_t j = i + 1; j < pairs.size(); ++j)
            if (pairs[i].first == pairs[j].first)
                return true;
    return false;
}

// White space outside strings.
inline bool compact(std::string_view text) {
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            return false;
        }
    }
    return true;
}

// The body as the client must write it: JSON, compact, every object's keys once each and in
// ascending byte order. nlohmann keeps objects sorted, so a body is in that form exactly when it
// reads back to the same text. The broken rule, or empty.
inline std::string json_form_problem(std::string_view body, Json& out) {
    out = Json::parse(body, nullptr, false);
    if (out.is_discarded())
        return "body is not JSON";
    if (!compact(body))
        return "body is not compact JSON";
    if (out.dump() != body)
        return "body keys are not in ascending order, or one is given twice";
    return {};
}

inline Reply json_reply(int status, const Json& body) {
    Reply r;
    r.status = status;
    r.body = body.dump();
    return r;
}

// The error envelope of the Drive interface.
inline Reply drive_error(int status, std::string_view message, std::string_view reason) {
    return json_reply(status,
                      Json{{"error",
                            {{"code", status},
                             {"message", message},
                             {"errors", Json::array({{{"reason", reason}, {"message", message}}})}}}});
}

// A request that breaks the client's contract: 400 with the rule's text, marked in the log.
inline Reply contract_failure(std::string rule) {
    Reply r = drive_error(400, rule, "badRequest");
    r.rejected = std::move(rule);
    return r;
}

// The OAuth endpoints' error form.
inline Reply oauth_error(int status, std::string_view error, std::string_view description,
                         std::string rejected = {}) {
    Reply r = json_reply(status, Json{{"error", error}, {"error_description", description}});
    r.rejected = std::move(rejected);
    return r;
}

inline Reply invalid_credentials() {
    return json_reply(
        401,
        Json::parse(
            R"({"error":{"code":401,"message":"Invalid Credentials","errors":[{"reason":"authError"}]}})"));
}

struct FakeGoogle::Session {
    std::mutex mutex;
    std::string id, name, mime;
    std::vector<std::string> parents;
    std::uint64_t total = 0;
    std::uint64_t held = 0;
    std::string path; // the bytes so far
    int fd = -1;
    EVP_MD_CTX* digest = nullptr; // over the held bytes
    std::optional<std::string> file_id;
    int gone = 0; // 404 or 410 once the script dropped it

    ~Session() {
        if (fd >= 0)
            ::close(fd);
        EVP_MD_CTX_free(digest);
    }
};

inline std::string hex_of(const unsigned char* bytes, unsigned size) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < size; ++i) {
        out.push_back(hex[bytes[i] >> 4]);
        out.push_back(hex[bytes[i] & 15]);
    }
    return out;
}

} // namespace kesta::fakes::google
