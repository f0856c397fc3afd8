// The fake's studio-wide records and an album's thread: brand, logo, packages, messages.
#include "fakes/dorsk/fake_service.hpp"
#include "fakes/dorsk/fake_wire.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <set>

namespace kesta::fakes {

using namespace wire;

// Answers the studio-wide routes, or returns nullopt when no route and method pair matches, so the
// caller can tell "not mine" from an error reply. brand_ and packages_ are kept as serialized JSON
// text, and a PUT replaces that text only after its checks have passed.
std::optional<Answer> FakeDorsk::studio(const httplib::Request& req, const std::string& route) {
    // Parsing with exceptions off matters because a logo upload arrives here too, and its image
    // bytes are not JSON. A failed parse gives a discarded value that is not an object, so the
    // JSON routes answer 400. An empty body counts as {}, which leaves the brand unchanged but
    // fails the catalogue check.
    const Json body = req.body.empty() ? Json::object() : Json::parse(req.body, nullptr, false);
    if (route == "/studio/brand" && req.method == "GET")
        return Answer::json(200, brand_);
    if (route == "/studio/brand" && req.method == "PUT") {
        static const std::set<std::string> keys{"accent", "zalo", "hotline", "welcomeDefaults"};
        if (!body.is_object())
            return envelope(400, "bad_request", "the brand body is an object");
        // Edits go to a parsed copy, so a bad member found halfway through the loop returns 400
        // with brand_ untouched, even if earlier members were already applied to the copy.
        Json brand = Json::parse(brand_);
        for (const auto& [key, value] : body.items()) {
            // A null is accepted for each known key and means removal. Other values must be
            // strings, except welcomeDefaults, which may have any JSON type.
            if (!keys.contains(key) || !(value.is_null() || value.is_string() || key == "welcomeDefaults"))
                return envelope(400, "bad_request", "unknown or mistyped brand member \"" + key + "\"");
            if (value.is_null())
                brand.erase(key);
            else
                brand[key] = value;
        }
        brand_ = brand.dump();
        return Answer::json(200, brand_);
    }
    if (route == "/studio/brand/logo" && (req.method == "PUT" || req.method == "DELETE")) {
        Json brand = Json::parse(brand_);
        if (req.method == "DELETE") {
            brand.erase("logoUrl");
        } else {
            const std::string type = req.get_header_value("Content-Type");
            // The header must match exactly; a value with parameters after the type is refused
            // with 415.
            if (type != "image/png" && type != "image/jpeg" && type != "image/webp")
                return envelope(415, "bad_type", "logo must be PNG, JPEG or WebP");
            // 262144 is 256 * 1024, and a body of exactly that size still passes. An empty body
            // shares the 413 answer.
            if (req.body.empty() || req.body.size() > 262144)
                return envelope(413, "too_large", "logo at most 256 KB");
            // The name is the first 16 hex digits of the content's digest, so the same image gives
            // the same path and a different image gives a new one.
            brand["logoUrl"] = origin_of(req) + "/assets/logo/" + sha256_of(req.body).substr(0, 16);
        }
        brand_ = brand.dump();
        return Answer::json(200, brand_);
    }
    if (route == "/studio/packages" && req.method == "GET")
        return Answer::json(200, packages_);
    if (route == "/studio/packages" && req.method == "PUT") {
        // Two members in total plus both names present leaves no room for an extra key. The
        // contains tests must come before the indexing, since reading a missing key of a const
        // Json is undefined.
        const bool shaped = body.is_object() && body.size() == 2 && body.contains("tiers") &&
                            body["tiers"].is_array() && body.contains("extraPrice") &&
                            body["extraPrice"].is_number_integer();
        if (!shaped)
            return envelope(400, "bad_request", "the catalogue holds exactly tiers and extraPrice");
        packages_ = body.dump();
        return Answer::json(200, packages_);
    }
    return std::nullopt;
}

// Turns an id such as "m12" into 12, and gives nullopt for "m", "12" or "m1x". The limit of 18
// characters leaves at most 17 digits, which fit in 64 bits, so stoll cannot throw.
std::optional<std::int64_t> FakeDorsk::message_number(std::string_view id) {
    if (!id.starts_with("m") || id.size() < 2 || id.size() > 18 ||
        id.find_first_not_of("0123456789", 1) != std::string_view::npos)
        return std::nullopt;
    return std::stoll(std::string(id.substr(1)));
}

// Serves one album's messages; rest holds the path segments that select the route. With a single
// segment only the count is tested here, not its text. An unmatched combination returns nullopt.
std::optional<Answer> FakeDorsk::thread(const httplib::Request& req, Album& album,
                                        const std::vector<std::string>& rest) {
    const Json body = req.body.empty() ? Json::object() : Json::parse(req.body, nullptr, false);
    if (rest.size() == 1 && req.method == "GET") {
        // Numbers start at 1 because the counter is incremented before use, so 0 selects the whole
        // thread. With after=m3 the list starts at the first message numbered 4 or higher.
        std::int64_t after = 0;
        if (req.has_param("after")) {
            auto n = message_number(req.get_param_value("after"));
            if (!n)
                return envelope(400, "bad_request", "after names a message");
            after = *n;
        }
        Json list = Json::array();
        for (const auto& text : album.messages) {
            Json m = Json::parse(text);
            // The dereference relies on stored ids having been built as "m" plus the counter, both
            // here and in client_message. Storing a message with another id form would break this
            // and unread_of.
            if (*message_number(m["id"].get<std::string>()) > after)
                list.push_back(std::move(m));
        }
        return Answer::json(200,
                            Json{{"messages", list}, {"more", false}, {"unread", unread_of(album)}}.dump());
    }
    if (rest.size() == 1 && req.method == "POST") {
        const bool shaped = body.is_object() && body.size() == 2 && body.contains("text") &&
                            body["text"].is_string() && body.contains("photoId") &&
                            (body["photoId"].is_null() || body["photoId"].is_string());
        if (!shaped)
            return envelope(400, "bad_request", "the body holds exactly text and photoId (a string or null)");
        // The counter is shared by all albums, so ids are unique across them and rise within a
        // thread, though one album may see gaps such as m1, m4. A list of pairs that each start
        // with a string becomes a JSON object.
        Json m{{"id", fmt::format("m{}", ++messages_made_)},
               {"photoId", body["photoId"]},
               {"author", "studio"},
               {"by", nullptr},
               {"text", body["text"]},
               {"at", wall_ms()},
               {"kind", "message"},
               {"deviceId", nullptr}};
        // The device that wrote it, by the token that reached the route.
        const std::string auth = req.get_header_value("Authorization");
        // Skips the seven characters of "Bearer " to get the token. The min keeps substr from
        // throwing when the header is missing or shorter. An unknown token leaves deviceId null.
        if (auto d = devices_.find(auth.substr(std::min<std::size_t>(auth.size(), 7))); d != devices_.end())
            m["deviceId"] = d->second.id;
        album.messages.push_back(m.dump());
        touch(album);
        return Answer::json(201, m.dump());
    }
    if (rest == std::vector<std::string>{"messages", "read"} && req.method == "POST") {
        std::optional<std::int64_t> up_to;
        if (body.is_object() && body.size() == 1 && body.contains("upTo") && body["upTo"].is_string())
            up_to = message_number(body["upTo"].get<std::string>());
        if (!up_to)
            return envelope(400, "bad_request", "the body holds exactly upTo, a message id");
        // The read mark only moves forward: with a mark of 7, a late request for m5 leaves it at
        // 7.
        album.read_up_to = std::max(album.read_up_to, *up_to);
        return Answer::json(204, "");
    }
    return std::nullopt;
}

// Counts client messages above the read mark; the studio's own never count. With a mark of 3,
// client messages m2 and m5 and studio message m6 give 1.
std::int64_t FakeDorsk::unread_of(const Album& album) {
    std::int64_t n = 0;
    for (const auto& text : album.messages) {
        const Json m = Json::parse(text);
        n += m["author"] == "client" && *message_number(m["id"].get<std::string>()) > album.read_up_to;
    }
    return n;
}

// Adds a message as if the album's client had written it, returning false for an unknown or
// deleted album. It takes mutex_ itself, and the message carries a clientId where a studio message
// has a deviceId.
bool FakeDorsk::client_message(std::string_view album_id, std::string_view text) {
    std::lock_guard lock(mutex_);
    auto it = albums_.find(album_id);
    if (it == albums_.end() || it->second.deleted)
        return false;
    Json m{{"id", fmt::format("m{}", ++messages_made_)},
           {"photoId", nullptr},
           {"author", "client"},
           {"by", "Khách"},
           {"text", text},
           {"at", wall_ms()},
           {"kind", "message"},
           {"clientId", "client-1"}};
    it->second.messages.push_back(m.dump());
    it->second.last_activity = wall_ms();
    touch(it->second);
    return true;
}

// An unknown album and an item without a star both give nullopt. Unlike client_message, this does
// not look at the deleted flag.
std::optional<std::int64_t> FakeDorsk::stars(std::string_view album_id, std::int64_t item) const {
    std::lock_guard lock(mutex_);
    auto it = albums_.find(album_id);
    if (it == albums_.end())
        return std::nullopt;
    auto star = it->second.stars.find(item);
    // The explicit optional gives both branches a common type; nullopt and a plain integer have
    // none.
    return star == it->second.stars.end() ? std::nullopt : std::optional<std::int64_t>(star->second);
}

} // namespace kesta::fakes
