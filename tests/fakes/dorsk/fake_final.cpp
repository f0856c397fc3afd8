// The fake's final review: finished photos and their versions, sending, the client's verdicts
// and approval, reopening, the log, evidence pictures and the delivery record.
#include "fakes/dorsk/fake_service.hpp"
#include "fakes/dorsk/fake_wire.hpp"

#include <algorithm>
#include <set>

namespace kesta::fakes {

using namespace wire;

// Appends one event to the album's log as JSON text. The id is the log size plus one, so with
// three entries stored the next gets id 4; ids stay ascending and unique only while the log is
// appended to and never trimmed, and the "final/log" route relies on that order.
void FakeDorsk::log_final(Album& album, std::string kind, std::optional<std::string> photo_id, std::string by,
                          std::string_view extra) {
    Json entry{{"id", static_cast<std::int64_t>(album.log.size() + 1)},
               {"at", wall_ms()},
               {"kind", std::move(kind)},
               {"round", album.round},
               {"by", {{"type", std::move(by)}}}};
    // photoId is present in every entry, as null for events about the whole album such as a
    // delivery or an approval.
    entry["photoId"] = photo_id ? Json(*photo_id) : Json(nullptr);
    // The merge comes last, so members of `extra` win over the defaults. It replaces top-level
    // members whole: final_verdict passes its own "by" with id, name and type, and that object
    // takes the place of the one holding only a type. `extra` must be the text of a JSON object,
    // since update throws on anything else.
    entry.update(Json::parse(extra));
    album.log.push_back(entry.dump());
}

// Matches the method and the path segments in `rest` one route after another and gives nullopt
// when none fits, so the caller can tell "not one of these routes" from an error answer.
std::optional<Answer> FakeDorsk::final_review(const httplib::Request& req, Album& album,
                                              const std::vector<std::string>& rest) {
    // An empty body counts as {}, which lets reopen and send be called without one. Text that does
    // not parse gives a discarded value instead of throwing; is_object() is false for it, so the
    // routes that take a body answer 400.
    const Json body = req.body.empty() ? Json::object() : Json::parse(req.body, nullptr, false);
    Json held = Json::parse(album.text);
    // Lists format and kind of each variant whose file has not been stored yet. An empty array
    // means the photo is complete, and confirm and send both decide by that.
    auto missing_of = [](const Photo& photo) {
        Json missing = Json::array();
        for (const auto& v : photo.variants)
            if (!v.stored)
                missing.push_back(Json{{"format", v.format}, {"kind", v.kind}});
        return missing;
    };
    if (rest == std::vector<std::string>{"delivery"} && req.method == "PUT") {
        // The size check together with the four contains() checks rules out extra members. Each
        // contains() must stay ahead of its lookup, because operator[] on a const Json must not be
        // given an absent key.
        const bool shaped = body.is_object() && body.size() == 4 && body.contains("url") &&
                            body["url"].is_string() && body.contains("scope") && body["scope"].is_string() &&
                            body.contains("files") && body["files"].is_number_integer() &&
                            body.contains("bytes") && body["bytes"].is_number_integer();
        if (!shaped)
            return envelope(400, "bad_request", "the delivery holds exactly url, scope, files and bytes");
        Json delivery = body;
        delivery["at"] = wall_ms();
        // Kept as text with "at" added. The reply sends this same text, and GET final parses it
        // again, so both show the same record. A second PUT replaces the first.
        album.delivery = delivery.dump();
        log_final(album, "final.delivered", std::nullopt, "studio");
        touch(album);
        return Answer::json(200, *album.delivery);
    }
    if (rest == std::vector<std::string>{"final", "photos"} && req.method == "PUT") {
        if (!body.is_object() || body.size() != 1 || !body.contains("photos") || !body["photos"].is_array())
            return envelope(400, "bad_request", "the body holds exactly an array photos");
        if (body["photos"].size() > 100)
            return envelope(400, "too_many", "at most 100 photos a request");
        Json answers = Json::array();
        for (const auto& input : body["photos"]) {
            // photo_problem gets a copy without the three members that only finished photos carry;
            // relDir and note are checked here instead. A sourceKestaItemId of another type than
            // integer is not an error, it is just not taken over further down.
            Json plain = input;
            for (const char* key : {"relDir", "sourceKestaItemId", "note"})
                plain.erase(key);
            if (auto problem = photo_problem(plain);
                !problem.empty() || !input.contains("relDir") || !input["relDir"].is_string())
                return envelope(400, "bad_request",
                                problem.empty() ? "relDir is a required string" : problem);
            // Counts characters rather than bytes by leaving out UTF-8 continuation bytes, those
            // of the form 10xxxxxx. "é" is C3 A9: C3 counts, A9 does not, so it is one character
            // towards the 500.
            auto characters = [](const std::string& text) {
                return std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
            };
            if (input.contains("note") && (!input["note"].is_string() || characters(input["note"]) > 500))
                return envelope(400, "bad_request", "note is a string of at most 500 characters");
            const std::int64_t item = input["kestaItemId"];
            // Creates the record on first sight of the item. The photo id is given once and kept,
            // so uploading the same item again reaches the same photo under a higher version.
            auto& done = album.finished[item];
            if (done.photo.id.empty())
                done.photo.id = "fp-" + std::to_string(++photos_made_);
            // New content is a new version, which waits for its files again; the client keeps
            // seeing the version it got until the new one is sent.
            if (done.quick_hash != input["quickHash"].get<std::string>()) {
                ++done.version;
                done.quick_hash = input["quickHash"];
                // The variants belong to the old content, so all of them are asked for again, even
                // one whose sha256 did not change. The state returns to "none" only for a photo
                // never sent; otherwise the client's verdict stands until send turns it into
                // "updated".
                done.photo.variants.clear();
                if (done.sent_version == 0)
                    done.state = "none";
            }
            done.file_name = input["fileName"];
            done.rel_dir = input["relDir"];
            if (input.contains("sourceKestaItemId") && input["sourceKestaItemId"].is_number_integer())
                done.source = input["sourceKestaItemId"].get<std::int64_t>();
            Json slots = Json::array();
            for (const auto& v : input["variants"]) {
                Variant wanted{v["kind"], v["format"], v["sha256"], v["bytes"], false};
                // Variants are matched by kind and format together. The pointer goes into the
                // vector, so nothing may be appended while it is in use; the push_back below runs
                // only when it is null.
                Variant* known = nullptr;
                for (auto& have : done.photo.variants)
                    if (have.kind == wanted.kind && have.format == wanted.format)
                        known = &have;
                // Repeating a request is cheap: a file already stored with the same sha256 needs
                // no upload. A different sha256, or a file still missing, falls through and gets a
                // fresh ticket, and the entry is overwritten with stored = false.
                if (known && known->stored && known->sha256 == wanted.sha256) {
                    slots.push_back(
                        Json{{"format", wanted.format}, {"kind", wanted.kind}, {"state", "stored"}});
                    continue;
                }
                if (known)
                    *known = wanted;
                else
                    done.photo.variants.push_back(wanted);
                // The segment starts with readable claims, for example {"p":"fp-1","v":2} in
                // base64, and the random part after the dot keeps two tickets for the same photo
                // and version apart.
                const std::string claims = Json{{"p", done.photo.id}, {"v", done.version}}.dump();
                std::string segment =
                    base64_encode(
                        std::span(reinterpret_cast<const std::uint8_t*>(claims.data()), claims.size()),
                        false) +
                    "." + random_hex(12).value_or("0");
                // '+' and '/' are swapped for their URL-safe forms, because the text becomes one
                // path segment of the upload URL and a '/' would split it in two.
                for (char& c : segment)
                    c = c == '+' ? '-' : c == '/' ? '_' : c;
                // One hour in milliseconds. The ticket and the reply carry the same value.
                const std::int64_t expires = wall_ms() + 3600 * 1000;
                // The key is the same segment that ends the upload URL. The ticket notes album,
                // photo, kind, format, content type, hash and size as they were asked for at this
                // moment. The initialiser goes by position, so its order must follow the fields of
                // Ticket.
                tickets_[segment] = Ticket{
                    held["id"],    done.photo.id, wanted.kind, wanted.format, content_type_for(wanted.format),
                    wanted.sha256, wanted.bytes,  expires};
                slots.push_back(
                    Json{{"format", wanted.format},
                         {"kind", wanted.kind},
                         {"state", "needed"},
                         {"upload",
                          {{"expiresAt", expires},
                           {"headers", {{"Content-Type", content_type_for(wanted.format)}}},
                           {"method", "PUT"},
                           {"url", origin_of(req) + std::string(kApi) + "/studio/uploads/" + segment}}}});
            }
            answers.push_back(Json{{"kestaItemId", item},
                                   {"photoId", done.photo.id},
                                   {"state", done.state},
                                   {"status", "pending"},
                                   {"uploads", slots},
                                   {"version", done.version}});
        }
        touch(album);
        return Answer::json(200, Json{{"photos", answers}}.dump());
    }
    // Searches by photo id, since `finished` is keyed by the item id. The pointer refers to the
    // album's own record, and null means the id is unknown.
    auto find = [&](const std::string& id) -> Album::Finished* {
        for (auto& [item, done] : album.finished)
            if (done.photo.id == id)
                return &done;
        return nullptr;
    };
    if (rest == std::vector<std::string>{"final", "confirm"} && req.method == "POST") {
        if (!body.is_object() || body.size() != 1 || !body.contains("photoIds") ||
            !body["photoIds"].is_array() || body["photoIds"].size() > 200)
            return envelope(400, "bad_request", "the body holds exactly photoIds, at most 200");
        Json answers = Json::array();
        for (const auto& id : body["photoIds"]) {
            // An id that is not a string is not rejected; it is echoed back with status "unknown"
            // and version 0, like an id nobody has registered.
            Album::Finished* done = id.is_string() ? find(id) : nullptr;
            const Json missing = done ? missing_of(done->photo) : Json::array();
            const bool sent = done && done->sent_version == done->version;
            // The order of the cases matters: missing files win over "sent", and "sent" holds only
            // while the newest version is the one the client got. With version 2 complete and
            // version 1 sent, the answer is "ready".
            answers.push_back(Json{{"missing", missing},
                                   {"photoId", id},
                                   {"status", !done              ? "unknown"
                                              : !missing.empty() ? "incomplete"
                                              : sent             ? "sent"
                                                                 : "ready"},
                                   {"version", done ? done->version : 0}});
        }
        return Answer::json(200, Json{{"photos", answers}}.dump());
    }
    if (rest == std::vector<std::string>{"final", "send"} && req.method == "POST") {
        if (!body.is_object())
            return envelope(400, "bad_request", "the body is an object");
        for (const auto& [key, value] : body.items())
            if (!((key == "photoIds" && value.is_array()) || (key == "message" && value.is_string())))
                return envelope(400, "bad_request", "unknown or mistyped member \"" + key + "\"");
        // An approved album takes no more photos until reopen has cleared the approval.
        if (album.approved_at)
            return envelope(409, "conflict", "approved");
        Json not_ready = Json::array();
        std::int64_t sent = 0;
        // Raised before the loop because log_final copies album.round into each entry: sending
        // after round 1 logs and answers round 2.
        ++album.round;
        for (auto& [item, done] : album.finished) {
            // Without photoIds every finished photo is chosen; with an empty array none is.
            bool chosen = !body.contains("photoIds");
            for (const auto& id : body.value("photoIds", Json::array()))
                chosen = chosen || id == done.photo.id;
            if (!chosen)
                continue;
            // Tested before the sent check, so an incomplete photo is reported in notReady and
            // keeps its sent_version, while the complete ones in the same request still go out.
            if (!missing_of(done.photo).empty()) {
                not_ready.push_back(done.photo.id);
                continue;
            }
            // The client already has this version, so it is neither counted nor logged again.
            if (done.sent_version == done.version)
                continue;
            // A fix sent after the client's verdict waits for the client's next look.
            if (done.latest_review)
                done.state = "updated";
            // From here on the version counts as the client's: GET final stops showing it as
            // staged and new verdicts are recorded against it.
            done.sent_version = done.version;
            ++sent;
            log_final(album, "final.round_sent", done.photo.id, "studio",
                      Json{{"version", done.version}}.dump());
        }
        // final_feed gives its counts only in this phase, so they appear from the first send on.
        album.phase = "final";
        touch(album);
        return Answer::json(200, Json{{"notReady", not_ready},
                                      {"phase", album.phase},
                                      {"round", album.round},
                                      {"sent", sent},
                                      {"url", held["url"]}}
                                     .dump());
    }
    if (rest == std::vector<std::string>{"final"} && req.method == "GET") {
        Json photos = Json::array();
        Json counts{{"changes", 0}, {"none", 0}, {"ok", 0}, {"total", 0}, {"updated", 0}};
        for (const auto& [item, done] : album.finished) {
            std::int64_t comments = 0;
            // Messages are stored as JSON text. The comparison adds 1 or 0, and a message without
            // a photoId reads as null and matches no photo.
            for (const auto& text : album.messages)
                comments += Json::parse(text)["photoId"] == done.photo.id;
            Json photo{{"comments", comments},
                       {"fileName", done.file_name},
                       {"kestaItemId", item},
                       {"photoId", done.photo.id},
                       {"relDir", done.rel_dir},
                       {"state", done.state},
                       {"version", done.sent_version > 0 ? done.sent_version : done.version}};
            // Content registered after the last send is shown apart. With version 1 sent and
            // version 2 registered, "version" is 1, "staged" holds version 2 with its hash, and
            // there is no top-level quickHash.
            if (done.sent_version > 0 && done.version > done.sent_version)
                photo["staged"] =
                    Json{{"quickHash", done.quick_hash}, {"status", "ready"}, {"version", done.version}};
            else
                photo["quickHash"] = done.quick_hash;
            if (done.source)
                photo["sourceKestaItemId"] = *done.source;
            if (done.latest_review)
                photo["latestReview"] = Json::parse(*done.latest_review);
            photos.push_back(std::move(photo));
            counts["total"] = counts["total"].get<std::int64_t>() + 1;
            // A state that has no member in `counts` adds to the total alone.
            if (counts.contains(done.state))
                counts[done.state] = counts[done.state].get<std::int64_t>() + 1;
        }
        Json reply{{"albumId", held["id"]}, {"counts", counts},     {"phase", album.phase},
                   {"photos", photos},      {"round", album.round}, {"unread", unread_of(album)}};
        if (album.approved_at) {
            reply["approvedAt"] = *album.approved_at;
            // Derived from the approval time only, so it stays the same across reads and changes
            // once the album is approved at another time.
            reply["approvalDigest"] = sha256_of(std::to_string(*album.approved_at));
        }
        if (album.delivery)
            reply["delivery"] = Json::parse(*album.delivery);
        return Answer::json(200, reply.dump());
    }
    if (rest == std::vector<std::string>{"final", "reopen"} && req.method == "POST") {
        if (!body.is_object() || body.size() > 1 ||
            (body.size() == 1 && !(body.contains("message") && body["message"].is_string())))
            return envelope(400, "bad_request", "the body is {} or holds only a message");
        if (!album.approved_at)
            return envelope(409, "conflict", "the delivery is not approved");
        // Clears the approval and keeps the old time for the reply in one step. Dereferencing is
        // valid because the check above has already turned away an album without an approval.
        const std::int64_t approved = *std::exchange(album.approved_at, std::nullopt);
        album.phase = "final";
        log_final(album, "final.reopened", std::nullopt, "studio");
        touch(album);
        return Answer::json(200, Json{{"approvedAt", approved}, {"reopenedAt", wall_ms()}}.dump());
    }
    if (rest == std::vector<std::string>{"final", "log"} && req.method == "GET") {
        const std::string after_text = req.get_param_value("after");
        // Digits only, so a missing parameter, a sign or a blank is answered with 400 before stoll
        // sees the text.
        if (after_text.empty() || after_text.find_first_not_of("0123456789") != std::string::npos)
            return envelope(400, "bad_request", "after must be a whole number");
        const std::int64_t after = std::stoll(after_text);
        Json items = Json::array();
        for (const auto& text : album.log) {
            Json entry = Json::parse(text);
            // Strictly greater, so a client passes the last id it has seen: after=3 gives entry 4
            // onwards and after=0 gives the whole log. Everything fits in one reply, hence "more"
            // is false.
            if (entry["id"].get<std::int64_t>() > after)
                items.push_back(std::move(entry));
        }
        return Answer::json(200, Json{{"items", items}, {"more", false}}.dump());
    }
    if (rest.size() == 6 && rest[0] == "final" && rest[1] == "photos" && rest[3] == "versions" &&
        rest[5] == "evidence" && req.method == "GET") {
        // The key is photo id, slash, version, such as "fp-1/2", and must be built just as
        // set_evidence builds it.
        auto it = album.evidence.find(rest[2] + "/" + rest[4]);
        if (it == album.evidence.end())
            return envelope(404, "not_found", "no evidence for this version");
        // The stored bytes go out unchanged as the body; only the content type set by Answer::json
        // has to be replaced.
        Answer a = Answer::json(200, it->second);
        a.content_type = "image/jpeg";
        return a;
    }
    return std::nullopt;
}

// Shorthand for a verdict with only a note; the other fields keep the defaults of Verdict.
bool FakeDorsk::final_verdict(std::string_view album_id, std::string_view photo_id, std::string_view verdict,
                              std::string_view note) {
    Verdict v;
    v.verdict = verdict;
    v.note = note;
    return final_verdict(album_id, photo_id, v);
}

// Plays the client judging one photo: it updates the photo, writes the log and, if there is a
// comment, adds a message, all under one lock so a request cannot see half of it. Returns false,
// with nothing changed, for regions that are not a JSON array, an unknown album or an unknown
// photo.
bool FakeDorsk::final_verdict(std::string_view album_id, std::string_view photo_id, const Verdict& verdict) {
    const Json regions = Json::parse(verdict.regions, nullptr, false);
    if (!regions.is_array())
        return false;
    std::lock_guard lock(mutex_);
    auto it = albums_.find(album_id);
    if (it == albums_.end())
        return false;
    Album& album = it->second;
    for (auto& [item, done] : album.finished) {
        if (done.photo.id != photo_id)
            continue;
        const std::int64_t at = wall_ms();
        // One id ties the review to the message made from its comment.
        const std::string review_id = "rv-" + std::to_string(++reviews_made_);
        const Json client{{"displayName", verdict.client_name}, {"id", "client-1"}};
        done.verdict = verdict.verdict;
        // Only "changes" gives the state "changes"; any other verdict text counts as "ok", though
        // the text itself is kept in the review and the log.
        done.state = verdict.verdict == "changes" ? "changes" : "ok";
        // The verdict is about what the client has seen. With version 1 sent and version 2 still
        // staged it is recorded for version 1; a photo never sent falls back to its current
        // version.
        const std::int64_t version = done.sent_version > 0 ? done.sent_version : done.version;
        done.latest_review = Json{{"at", at},           {"client", client},      {"note", verdict.note},
                                  {"regions", regions}, {"reviewId", review_id}, {"verdict", verdict.verdict},
                                  {"version", version}, {"via", "gallery"}}
                                 .dump();
        Json extra{{"by", {{"id", "client-1"}, {"name", verdict.client_name}, {"type", "client"}}},
                   {"regions", regions},
                   {"verdict", verdict.verdict},
                   {"version", version}};
        if (!verdict.note.empty())
            extra["note"] = verdict.note;
        log_final(album, "final.review", done.photo.id, "client", extra.dump());
        if (verdict.comment) {
            Json m{{"id", "m" + std::to_string(++messages_made_)},
                   {"photoId", done.photo.id},
                   {"author", "client"},
                   {"by", verdict.client_name},
                   {"text", *verdict.comment},
                   {"at", at},
                   {"kind", "message"},
                   {"clientId", "client-1"},
                   {"reviewId", review_id}};
            album.messages.push_back(m.dump());
        }
        // The same time as in the review and the message, so the feed's lastReviewAt and the
        // review's "at" agree.
        album.last_review = at;
        album.last_activity = at;
        touch(album);
        return true;
    }
    return false;
}

// Approves whatever the phase or the photos' states are, so a test can set this up directly.
// Approving again replaces the time. While it is set, send answers 409 and reopen is allowed.
bool FakeDorsk::approve(std::string_view album_id) {
    std::lock_guard lock(mutex_);
    auto it = albums_.find(album_id);
    if (it == albums_.end())
        return false;
    it->second.approved_at = wall_ms();
    log_final(it->second, "final.approved", std::nullopt, "client");
    touch(it->second);
    return true;
}

// Only the album has to exist; the photo id and version are not looked up. Setting the same pair
// again replaces the picture.
bool FakeDorsk::set_evidence(std::string_view album_id, std::string_view photo_id, std::int64_t version,
                             std::string bytes) {
    std::lock_guard lock(mutex_);
    auto it = albums_.find(album_id);
    if (it == albums_.end())
        return false;
    it->second.evidence[std::string(photo_id) + "/" + std::to_string(version)] = std::move(bytes);
    return true;
}

// Builds the album's final-review summary as JSON text, changing nothing. The time members are
// left out, not null, when there is nothing to report.
std::string FakeDorsk::final_feed(const Album& album) const {
    Json out{{"finalRound", album.round}, {"phase", album.phase}};
    std::optional<std::int64_t> last_message;
    for (const auto& text : album.messages) {
        const Json m = Json::parse(text);
        // Messages are appended in order, so the last one by the client gives the time; those by
        // other authors are passed over.
        if (m["author"] == "client")
            last_message = m["at"].get<std::int64_t>();
    }
    if (last_message)
        out["lastMessageAt"] = *last_message;
    if (album.last_review)
        out["lastReviewAt"] = *album.last_review;
    // Before the first send the summary has no "final" member at all, even if finished photos are
    // already registered.
    if (album.phase != "final")
        return out.dump();
    Json counts{{"changes", 0}, {"none", 0}, {"ok", 0}, {"total", 0}, {"updated", 0}};
    for (const auto& [item, done] : album.finished) {
        counts["total"] = counts["total"].get<std::int64_t>() + 1;
        if (counts.contains(done.state))
            counts[done.state] = counts[done.state].get<std::int64_t>() + 1;
    }
    // The approval time sits among the counts here, whereas GET final puts it at the top level of
    // its reply.
    if (album.approved_at)
        counts["approvedAt"] = *album.approved_at;
    out["final"] = counts;
    return out.dump();
}

} // namespace kesta::fakes
