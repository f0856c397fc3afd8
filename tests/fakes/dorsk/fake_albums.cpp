// The fake's albums: creation and changes, photos with their upload tickets, single and batch
// uploads, publishing, clients' rounds and the change feed.
#include "fakes/dorsk/fake_service.hpp"
#include "fakes/dorsk/fake_wire.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <set>

namespace kesta::fakes {

using namespace wire;

// Takes the path split after the albums route: no segments create an album, one addresses an
// album, and more are handed to photos() without the id. None means that no route here matched.
// Albums are kept as JSON text, so a change parses the text, edits it and dumps it again.
std::optional<Answer> FakeDorsk::albums(const httplib::Request& req,
                                        const std::vector<std::string>& segments) {
    // An empty body counts as an empty object. With exceptions off, broken JSON becomes a
    // discarded value instead of throwing, and the checks below can refuse it.
    const Json body = req.body.empty() ? Json::object() : Json::parse(req.body, nullptr, false);
    if (segments.empty() && req.method == "POST") {
        if (const auto problem = members_problem(body, kCreateMembers); !problem.empty())
            return envelope(400, "bad_request", problem);
        // A planned refusal is used once: the exchange clears it, so the next creation goes
        // through. It is looked at only after the body has passed, so a malformed request doesn't
        // use it up.
        if (album_refusal_) {
            auto [code, scope] = *std::exchange(album_refusal_, std::nullopt);
            Json inner{{"code", code}, {"message", "Đã hết hạn mức"}};
            if (scope)
                inner["details"] = Json{{"scope", *scope}};
            return Answer::json(403, Json{{"error", inner}}.dump());
        }
        // Links are built on the very origin and path the client came to.
        const std::string server = origin_of(req);
        const std::string slug = random_slug();
        const std::int64_t now = wall_ms();
        // The album starts as a copy of the request, so the members sent come back in the reply.
        // The access code is removed from the copy and read from body below; only whether there is
        // one and a version number are kept.
        Json album = body;
        album.erase("accessCode");
        album["id"] = "alb-" + std::to_string(++albums_made_);
        album["slug"] = slug;
        album["url"] = server + "/g/" + slug;
        album["status"] = "draft";
        album["hasAccessCode"] = body["accessCode"].is_string();
        album["accessVersion"] = body["accessCode"].is_string() ? 1 : 0;
        album["printLimit"] = body.value("printLimit", 0);
        album["kind"] = body.value("kind", std::string("wedding"));
        album["createdAt"] = now;
        album["updatedAt"] = now;
        album["publishedAt"] = nullptr;
        album["counts"] = Json{{"photos", 0}, {"ready", 0}, {"zoomReady", 0}};
        album["activity"] = Json{{"clients", 0},     {"lastActivityAt", nullptr},
                                 {"pickedCount", 0}, {"printCount", 0},
                                 {"rev", 0},         {"latestSeq", 0}};
        // The text is stored before touch() gives the album its first feed position, which makes a
        // new album show up in changes() even before it has any photos.
        Album& made = albums_[album["id"].get<std::string>()];
        made.text = album.dump();
        touch(made);
        return Answer::json(201, album.dump());
    }
    if (segments.empty())
        return std::nullopt;
    // Deleted albums stay in the map with a flag, so they must be refused here just like unknown
    // ids.
    auto it = albums_.find(segments[0]);
    if (it == albums_.end() || it->second.deleted)
        return envelope(404, "not_found", "album not found");
    // For "alb-1/photos/confirm" the callee gets {"photos", "confirm"}.
    if (segments.size() > 1)
        return photos(req, it->second, std::vector<std::string>(segments.begin() + 1, segments.end()));
    if (req.method == "GET")
        return Answer::json(200, it->second.text);
    if (req.method == "DELETE") {
        it->second.deleted = true;
        return Answer::json(200, "{}");
    }
    if (req.method != "PATCH")
        return std::nullopt;
    if (const auto problem = members_problem(body, kUpdateMembers); !problem.empty())
        return envelope(400, "bad_request", problem);
    Json album = Json::parse(it->second.text);
    // The body is merged into the album: null removes a member and any other value replaces it.
    // accessCode is again turned into a flag and a version. The version rises for a new code and
    // for null alike, so from version 1 either leads to 2, with hasAccessCode true or false.
    for (const auto& [key, value] : body.items()) {
        if (key == "accessCode") {
            album["hasAccessCode"] = value.is_string();
            album["accessVersion"] = album.value("accessVersion", 0) + 1;
        } else if (value.is_null()) {
            album.erase(key);
        } else {
            album[key] = value;
        }
    }
    album["updatedAt"] = wall_ms();
    it->second.text = album.dump();
    touch(it->second);
    return Answer::json(200, it->second.text);
}

// The host comes from the request's Host header and the scheme from the port the request arrived
// on, so a client using either listener gets links it can follow. The prefix is part of the
// result; callers append only the path.
std::string FakeDorsk::origin_of(const httplib::Request& req) const {
    const bool tls = secure_ && req.local_port == tls_port_;
    return (tls ? "https://" : "http://") + req.get_header_value("Host") + options_.prefix;
}

// Serves everything below one album. held is a parsed copy of the album's text, so edits to it
// count only when dumped back, as publish does; the other branches keep their state in the Album's
// own members. None means that no route matched.
std::optional<Answer> FakeDorsk::photos(const httplib::Request& req, Album& album,
                                        const std::vector<std::string>& rest) {
    const Json body = req.body.empty() ? Json::object() : Json::parse(req.body, nullptr, false);
    Json held = Json::parse(album.text);
    const std::string album_id = held["id"];
    if (rest == std::vector<std::string>{"photos"} && req.method == "PUT") {
        if (!body.is_object() || body.size() != 1 || !body.contains("photos") || !body["photos"].is_array())
            return envelope(400, "bad_request", "the body holds exactly an array photos");
        // The limit is inclusive: 100 photos pass and 101 are refused as a whole.
        if (body["photos"].size() > 100)
            return envelope(400, "too_many", "at most 100 photos a request");
        // Every photo is checked before the first is registered, so a 400 leaves the album as it
        // was.
        for (const auto& photo : body["photos"])
            if (auto problem = photo_problem(photo); !problem.empty())
                return envelope(400, "bad_request", problem);
        Json answers = Json::array();
        for (const auto& input : body["photos"]) {
            // Photos are keyed by the client's item id. Declaring the same item again finds the
            // existing entry and keeps its "ph-" id; only a new entry, whose id is still empty,
            // gets a number.
            const std::int64_t item = input["kestaItemId"];
            Photo& photo = album.photos[item];
            if (photo.id.empty())
                photo.id = "ph-" + std::to_string(++photos_made_);
            Json slots = Json::array();
            for (const auto& v : input["variants"]) {
                // The last member is the stored flag: a declared variant starts as not uploaded.
                Variant wanted{v["kind"], v["format"], v["sha256"], v["bytes"], false};
                // Kind and format together identify a variant within a photo, so the hash may
                // change while the slot stays the same. known stays null when the photo has no
                // such variant yet.
                Variant* known = nullptr;
                for (auto& have : photo.variants)
                    if (have.kind == wanted.kind && have.format == wanted.format)
                        known = &have;
                // Held already with the same content: nothing to send.
                if (known && known->stored && known->sha256 == wanted.sha256) {
                    slots.push_back(
                        Json{{"kind", wanted.kind}, {"format", wanted.format}, {"state", "stored"}});
                    continue;
                }
                // Replacing the variant also clears its stored flag, so the photo is incomplete
                // again until the new content arrives.
                if (known)
                    *known = wanted;
                else
                    photo.variants.push_back(wanted);
                // The claims name just the photo, so all its variants share them, and the random
                // tail tells their tickets apart. The fake never decodes the claims: an upload is
                // matched by the whole string.
                const std::string claims = Json{{"p", photo.id}, {"v", 1}}.dump();
                const std::string ticket =
                    base64_encode(
                        std::span(reinterpret_cast<const std::uint8_t*>(claims.data()), claims.size()),
                        false) +
                    "." + random_hex(12).value_or("0");
                // The URL-safe alphabet: no "+" or "/" in a path segment.
                std::string segment = ticket;
                for (char& c : segment)
                    c = c == '+' ? '-' : c == '/' ? '_' : c;
                // Tickets live for an hour, counted in milliseconds.
                const std::int64_t expires = wall_ms() + 3600 * 1000;
                // The ticket keeps its own copy of the declared hash and size, so an upload is
                // judged by what was declared when the ticket was made, even if the photo is
                // declared again in between. The key is the URL-safe form, the one the client
                // sends back.
                tickets_[segment] = Ticket{
                    album_id,      photo.id,     wanted.kind, wanted.format, content_type_for(wanted.format),
                    wanted.sha256, wanted.bytes, expires};
                slots.push_back(
                    Json{{"kind", wanted.kind},
                         {"format", wanted.format},
                         {"state", "needed"},
                         {"upload",
                          {{"method", "PUT"},
                           {"url", origin_of(req) + std::string(kApi) + "/studio/uploads/" + segment},
                           {"headers", {{"Content-Type", content_type_for(wanted.format)}}},
                           {"expiresAt", expires}}}});
            }
            answers.push_back(Json{
                {"kestaItemId", item}, {"photoId", photo.id}, {"status", "pending"}, {"uploads", slots}});
        }
        // uploadBatch is present only while an offer stands. The pair holds the ticket limit first
        // and the byte limit second.
        Json reply{{"photos", answers}};
        if (batch_offer_)
            reply["uploadBatch"] =
                Json{{"maxBytes", batch_offer_->second},
                     {"maxTickets", batch_offer_->first},
                     {"method", "PUT"},
                     {"url", origin_of(req) + std::string(kApi) + "/studio/uploads/batch"}};
        return Answer::json(200, reply.dump());
    }
    // A linear search, because the map is keyed by item id while confirm sends photo ids.
    auto find_photo = [&](const std::string& id) -> Photo* {
        for (auto& [item, photo] : album.photos)
            if (photo.id == id)
                return &photo;
        return nullptr;
    };
    // Confirming changes nothing; it reports what uploads have stored so far. Answers keep the
    // order of the ids sent, and a repeated id is answered again.
    if (rest == std::vector<std::string>{"photos", "confirm"} && req.method == "POST") {
        if (!body.is_object() || body.size() != 1 || !body.contains("photoIds") ||
            !body["photoIds"].is_array())
            return envelope(400, "bad_request", "the body holds exactly an array photoIds");
        if (body["photoIds"].size() > 200)
            return envelope(400, "too_many", "at most 200 ids a request");
        Json answers = Json::array();
        for (const auto& id : body["photoIds"]) {
            if (!id.is_string())
                return envelope(400, "bad_request", "photo ids are strings");
            Photo* photo = find_photo(id);
            Json missing = Json::array();
            // missing stays empty for an unknown photo too, so the status below has to test the
            // pointer before emptiness, or unknown ids would be called ready.
            if (photo)
                for (const auto& v : photo->variants)
                    if (!v.stored)
                        missing.push_back(Json{{"format", v.format}, {"kind", v.kind}});
            answers.push_back(Json{{"photoId", id},
                                   {"status", !photo            ? "unknown"
                                              : missing.empty() ? "ready"
                                                                : "incomplete"},
                                   {"missing", missing}});
        }
        return Answer::json(200, Json{{"photos", answers}}.dump());
    }
    if (rest == std::vector<std::string>{"publish"} && req.method == "POST") {
        if (!body.is_object() || body.size() != 1 || !body.contains("force") || !body["force"].is_boolean())
            return envelope(400, "bad_request", "the body holds exactly a boolean force");
        // A photo is ready when all its variants are stored, and pending otherwise; one without
        // variants counts as ready. With three photos, one of them lacking an upload, the result
        // is ready 2, pending 1 and counts.photos 3. Pending photos don't stop the publishing.
        std::int64_t ready = 0, pending = 0;
        for (const auto& [item, photo] : album.photos) {
            bool complete = true;
            for (const auto& v : photo.variants)
                complete = complete && v.stored;
            ++(complete ? ready : pending);
        }
        const std::int64_t now = wall_ms();
        held["status"] = "published";
        held["publishedAt"] = now;
        held["counts"]["photos"] = ready + pending;
        held["counts"]["ready"] = ready;
        // The edited copy must be written back before touch(), so that the new feed position
        // stands for the published text.
        album.text = held.dump();
        touch(album);
        return Answer::json(200, Json{{"status", "published"},
                                      {"url", held["url"]},
                                      {"publishedAt", now},
                                      {"readyCount", ready},
                                      {"pendingCount", pending}}
                                     .dump());
    }
    if (rest == std::vector<std::string>{"stars"} && req.method == "PATCH") {
        if (!body.is_object() || body.size() != 1 || !body.contains("items") || !body["items"].is_array())
            return envelope(400, "bad_request", "the body holds exactly an array items");
        if (body["items"].size() > 500)
            return envelope(400, "too_many", "at most 500 items a request");
        // As with photos, the whole list is checked before anything is written, so one bad item
        // leaves every rating alone.
        for (const auto& item : body["items"]) {
            const bool shaped = item.is_object() && item.size() == 2 && item.contains("kestaItemId") &&
                                item["kestaItemId"].is_number_integer() && item.contains("stars") &&
                                item["stars"].is_number_integer();
            if (!shaped || item["stars"].get<std::int64_t>() < 0 || item["stars"].get<std::int64_t>() > 5)
                return envelope(400, "bad_request", "an item holds kestaItemId and stars from 0 to 5");
        }
        // If an item occurs twice in the list, the later rating wins. updated counts the items
        // sent, not the distinct ones.
        for (const auto& item : body["items"])
            album.stars[item["kestaItemId"].get<std::int64_t>()] = item["stars"].get<std::int64_t>();
        return Answer::json(200, Json{{"updated", body["items"].size()}}.dump());
    }
    if (!rest.empty() && rest[0] == "messages")
        return thread(req, album, rest);
    if (!rest.empty() && (rest[0] == "final" || rest[0] == "delivery"))
        return final_review(req, album, rest);
    // Returns the rounds after the given number, oldest first. With three rounds and since=1 the
    // reply holds rounds 2 and 3 and latestSeq 3; since=3 gives an empty list.
    if (rest == std::vector<std::string>{"results"} && req.method == "GET") {
        const std::string since_text = req.get_param_value("since");
        // The digit check also keeps out signs, spaces and text, which stoll would otherwise
        // accept or throw on.
        if (since_text.empty() || since_text.find_first_not_of("0123456789") != std::string::npos)
            return envelope(400, "bad_request", "since must be a whole number");
        const std::int64_t since = std::stoll(since_text);
        Json submissions = Json::array();
        for (const auto& text : album.submissions) {
            Json round = Json::parse(text);
            if (round["seq"].get<std::int64_t>() > since)
                submissions.push_back(std::move(round));
        }
        // The live part describes the album now and doesn't depend on since.
        Json live{{"rev", album.rev}, {"pickedCount", album.picked}, {"clients", Json::array()}};
        live["lastActivityAt"] = album.last_activity ? Json(*album.last_activity) : Json(nullptr);
        return Answer::json(200, Json{{"albumId", album_id},
                                      {"since", since},
                                      {"latestSeq", static_cast<std::int64_t>(album.submissions.size())},
                                      {"live", live},
                                      {"submissions", submissions}}
                                     .dump());
    }
    return std::nullopt;
}

// One counter serves all albums, so positions are unique and show which album changed last. An
// album has just its latest position: touched at 3 and again at 7, it appears in the feed once, at
// 7. No lock is taken here; submit_round() and set_live() call it with mutex_ held.
void FakeDorsk::touch(Album& album) {
    album.changed_at = ++change_seq_;
}

// Plays a client sending a round. Returns false for an unknown or deleted album and for text that
// isn't a JSON object. Members the test gives are kept and missing ones are filled in, except seq,
// which is set here whatever the text says.
bool FakeDorsk::submit_round(std::string_view album_id, std::string_view round_text) {
    std::lock_guard lock(mutex_);
    auto it = albums_.find(album_id);
    Json round = Json::parse(round_text, nullptr, false);
    if (it == albums_.end() || it->second.deleted || !round.is_object())
        return false;
    Album& album = it->second;
    const std::int64_t now = wall_ms();
    // The digest is taken before seq, submittedAt and the rest are filled in, so it covers just
    // what the client sent.
    const std::string digest = sha256_of(round.dump());
    // Rounds are numbered from 1 without gaps, which lets results() and changes() use the number
    // of submissions as latestSeq.
    round["seq"] = static_cast<std::int64_t>(album.submissions.size() + 1);
    if (!round.contains("submittedAt"))
        round["submittedAt"] = now;
    if (!round.contains("digest"))
        round["digest"] = digest;
    if (!round.contains("device"))
        round["device"] = "client-1";
    // The counts are the album's as the client's latest round leaves them, not added up over rounds.
    album.hearts = 0;
    album.prints = 0;
    if (round.contains("photos") && round["photos"].is_array())
        for (auto& photo : round["photos"]) {
            // A photo without the member counts as not marked. Two photos with hearts, one of them
            // also to print, leave hearts 2 and prints 1, whatever earlier rounds held.
            album.hearts += photo.value("heart", false) ? 1 : 0;
            album.prints += photo.value("print", false) ? 1 : 0;
            // A region drawn without an id gets the album's next one, as the service gives them.
            if (photo.is_object() && photo.contains("regions") && photo["regions"].is_array())
                for (auto& region : photo["regions"])
                    if (region.is_object() && !region.contains("id"))
                        region["id"] = "r" + std::to_string(++album.regions_made);
        }
    // Each round carries the revision it brings the album to, as the service writes it.
    ++album.rev;
    // A round may bring its own rev, but the album's still rises by one.
    if (!round.contains("rev"))
        round["rev"] = album.rev;
    // The round is dumped only now, after all members and region ids are in place; later changes
    // to the Json object wouldn't reach the stored text.
    album.submissions.push_back(round.dump());
    album.last_activity = now;
    touch(album);
    return true;
}

// Imitates a client who is still choosing: the picked count, revision and activity time move and
// the album enters the feed again, but no round is added, so latestSeq stays the same.
bool FakeDorsk::set_live(std::string_view album_id, std::int64_t picked_count) {
    std::lock_guard lock(mutex_);
    auto it = albums_.find(album_id);
    if (it == albums_.end() || it->second.deleted)
        return false;
    it->second.picked = picked_count;
    ++it->second.rev;
    it->second.last_activity = wall_ms();
    touch(it->second);
    return true;
}

// The cursor is "c" and the feed position it stands at: opaque to the client, monotonic here.
Answer FakeDorsk::changes(const httplib::Request& req) {
    // At most this many albums go into one reply; the client fetches the rest with the returned
    // cursor.
    constexpr std::size_t kPage = 50;
    std::int64_t after = 0;
    if (req.has_param("since")) {
        const std::string cursor = req.get_param_value("since");
        // "c12" gives "12". A cursor without the "c" gives an empty string and is refused below.
        const std::string digits = cursor.starts_with("c") ? cursor.substr(1) : std::string();
        // The order matters: length and digits are checked before stoll runs. Eighteen digits
        // always fit a 64-bit integer, so it can't overflow. A position beyond the newest change
        // is refused too, since this fake can't have issued it.
        if (digits.empty() || digits.size() > 18 ||
            digits.find_first_not_of("0123456789") != std::string::npos || std::stoll(digits) > change_seq_)
            return envelope(400, "bad_cursor", "unknown cursor");
        after = std::stoll(digits);
    }
    // Holds pointers into albums_, which is not changed while the list is in use.
    std::vector<std::pair<std::int64_t, const Album*>> changed;
    for (const auto& [id, album] : albums_)
        if (album.changed_at > after)
            changed.emplace_back(album.changed_at, &album);
    // The map isn't ordered by change, so the list is sorted by position, oldest first. Without
    // this, cutting a page could drop an older change and the cursor would then skip it for good.
    std::sort(changed.begin(), changed.end(), [](auto& a, auto& b) { return a.first < b.first; });
    // With 60 changed albums the reply holds the 50 oldest, more is true and the cursor stands at
    // the fiftieth; the next request gets the other 10.
    const bool more = changed.size() > kPage;
    if (more)
        changed.resize(kPage);
    Json list = Json::array();
    // A full page stops at its last album, while a complete list moves the cursor to the newest
    // position. With nothing new the client therefore keeps getting the same cursor.
    std::int64_t reached = changed.empty() ? std::max(after, change_seq_) : changed.back().first;
    if (!more)
        reached = change_seq_;
    for (const auto& [seq, album] : changed) {
        const Json held = Json::parse(album->text);
        Json entry{{"id", held["id"]},
                   {"status", held["status"]},
                   {"rev", album->rev},
                   {"latestSeq", static_cast<std::int64_t>(album->submissions.size())},
                   {"updatedAt", held["updatedAt"]},
                   {"heartCount", album->hearts},
                   {"printCount", album->prints},
                   {"unread", unread_of(*album)}};
        entry["lastActivityAt"] = album->last_activity ? Json(*album->last_activity) : Json(nullptr);
        // final_feed() gives a JSON object as text. Its members are merged into the entry and
        // would replace any of the same name.
        entry.update(Json::parse(final_feed(*album)));
        list.push_back(std::move(entry));
    }
    return Answer::json(
        200, Json{{"cursor", fmt::format("c{}", reached)}, {"more", more}, {"albums", list}}.dump());
}

// "batch" can't be mistaken for a ticket, because a ticket's segment contains a dot.
Answer FakeDorsk::upload(const httplib::Request& req, const std::string& segment) {
    if (segment == "batch")
        return batch(req);
    if (auto refused = take_upload(segment, req.get_header_value("Content-Type"), req.body, true))
        return *refused;
    return Answer::json(200, "{}");
}

// None means that the bytes were accepted. A refusal leaves the ticket in place, so the client can
// try again with it until it expires; success uses it up.
std::optional<Answer> FakeDorsk::take_upload(const std::string& segment, std::string_view content_type,
                                             std::string_view bytes, bool check_type) {
    auto it = tickets_.find(segment);
    // The offset moves the clock for expiry. With an offset of 3600000 a ticket made this very
    // moment is already expired, as the comparison includes equality.
    if (it == tickets_.end() || it->second.expires_at <= wall_ms() + clock_offset_ms_)
        return envelope(403, "ticket_expired", "upload ticket unknown or expired");
    const Ticket& ticket = it->second;
    if (check_type && content_type != ticket.content_type)
        return envelope(400, "bad_upload", "Content-Type differs from the ticket's");
    // Comparing lengths first avoids hashing a body that can't match.
    if (bytes.size() != ticket.bytes || sha256_of(bytes) != ticket.sha256)
        return envelope(400, "bad_upload", "length or SHA-256 differs from the declaration");
    auto album = albums_.find(ticket.album);
    // The hash is compared as well: if the photo was declared again with other content after this
    // ticket was issued, the old bytes must not mark the new variant as stored.
    auto mark = [&](Photo& photo) {
        if (photo.id == ticket.photo)
            for (auto& v : photo.variants)
                if (v.kind == ticket.kind && v.format == ticket.format && v.sha256 == ticket.sha256)
                    v.stored = true;
    };
    // The photo may be among the album's originals or its finished ones, so both are searched by
    // photo id.
    if (album != albums_.end()) {
        for (auto& [item, photo] : album->second.photos)
            mark(photo);
        for (auto& [item, done] : album->second.finished)
            mark(done.photo);
    }
    // ticket is a reference into this map entry, so the entry may go only after its last use.
    tickets_.erase(it);
    return std::nullopt;
}

// The joined bodies of several tickets, split by the sizes their tickets declared.
Answer FakeDorsk::batch(const httplib::Request& req) {
    // Without an offer the route acts as if it didn't exist, in line with the photos reply, which
    // then has no uploadBatch.
    if (!batch_offer_)
        return envelope(404, "not_found", "batch uploads are not offered");
    if (req.get_header_value("Content-Type") != "application/octet-stream")
        return envelope(415, "bad_type", "a batch is application/octet-stream");
    std::vector<std::string> names;
    // The header is kept in a named string because list is a view into it.
    const std::string header = req.get_header_value("X-Upload-Tickets");
    std::string_view list = header;
    // "a,b" gives two names and a trailing comma adds none. An empty name between two commas is
    // kept and later refused as an unknown ticket.
    while (!list.empty()) {
        const auto comma = list.find(',');
        names.emplace_back(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    if (names.empty())
        return envelope(400, "bad_request", "X-Upload-Tickets is empty");
    // Both limits are inclusive: the first is for tickets, the second for body bytes.
    if (names.size() > batch_offer_->first || req.body.size() > batch_offer_->second)
        return envelope(413, "too_large", "the batch is over the offer's limits");
    // All tickets are checked before any is taken.
    std::size_t total = 0;
    for (const auto& name : names) {
        auto it = tickets_.find(name);
        if (it == tickets_.end() || it->second.expires_at <= wall_ms() + clock_offset_ms_)
            return envelope(403, "ticket_expired", "upload ticket unknown or expired");
        total += it->second.bytes;
    }
    // The parts have no separators, so the declared lengths must add up to the body exactly for
    // the split to be possible.
    if (total != req.body.size())
        return envelope(400, "bad_upload", "the body is not the tickets' declared lengths");
    std::size_t at = 0;
    for (const auto& name : names) {
        // The size is read before take_upload(), which erases the ticket. Sizes 10 and 20 give the
        // ranges 0 to 9 and 10 to 29.
        const std::size_t size = tickets_.find(name)->second.bytes;
        // The parts have no type of their own, so the type check is off. Hashes are first compared
        // here: a mismatch ends the batch, and the parts before it stay stored with their tickets
        // used up.
        if (auto refused = take_upload(name, {}, std::string_view(req.body).substr(at, size), false))
            return *refused;
        at += size;
    }
    return Answer::json(200, Json{{"stored", names.size()}}.dump());
}

// Takes the ticket limit and then the byte limit; none withdraws the offer for both the photos
// reply and the batch route.
void FakeDorsk::offer_batch(std::optional<std::pair<std::uint64_t, std::uint64_t>> limits) {
    std::lock_guard lock(mutex_);
    batch_offer_ = limits;
}

// Sets the offset rather than adding to the last one, so 0 returns to real time. In this file it
// affects ticket expiry only, not the timestamps written into albums.
void FakeDorsk::shift_clock(std::int64_t offset_ms) {
    std::lock_guard lock(mutex_);
    clock_offset_ms_ = offset_ms;
}

} // namespace kesta::fakes
