/*
 * Cleans text that came from a client and derives small values from it: the options in an album's
 * settings, the actor name for edits, and the summary of a list of rounds. The actor and the
 * summary both pass names through the same cleaning, so a name made only of control characters
 * counts as no name.
 */
#include "kesta/base/json.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/dorsk/dorsk.hpp"

#include <algorithm>

namespace kesta::core::dorsk {

DorskKestaOpts kesta_opts_from_settings(const json::Value& settings) {
    const json::Object* obj = settings.as_object();
    if (!obj)
        return {};
    auto it = obj->find("kesta");
    if (it == obj->end())
        return {};
    // An array would read by position; the application never writes one, so it counts as faulty.
    if (!it->second.as_object())
        return {};
    auto opts = json::from_value<DorskKestaOpts>(it->second);
    return opts ? std::move(*opts) : DorskKestaOpts{};
}

namespace {

// Covers the control characters below 0x20, DEL with the range up to 0x9F, and marks that change
// text direction.
bool dropped_from_client_text(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || utf8::is_bidi_control(cp);
}

} // namespace

// Tabs become spaces, and a carriage return is dropped, so CRLF ends as a plain line feed.
// Trimming comes last, to catch blanks that the dropped characters had shielded.
std::string clean_client_text(std::string_view text, bool keep_line_breaks) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (auto cp = utf8::next(text, pos)) {
        if (*cp == U'\t')
            out += ' ';
        else if (*cp == U'\n') {
            if (keep_line_breaks)
                out += '\n';
        } else if (!dropped_from_client_text(*cp))
            utf8::append(out, *cp);
    }
    return std::string(utf8::trim(out));
}

// Title "Spring" with client "Studio" gives "dorsk:Spring (Studio)"; an empty title gives
// "dorsk:album".
std::string dorsk_actor(std::string_view title, const std::optional<std::string>& client) {
    std::string name = clean_client_text(title, false);
    std::string out = "dorsk:" + (name.empty() ? std::string("album") : name);
    if (client) {
        std::string who = clean_client_text(*client, false);
        if (!who.empty())
            out += " (" + who + ")";
    }
    return out;
}

std::optional<DorskSubmissionSummary> dorsk_submission_summary(std::span<const DorskSubmission> rounds) {
    if (rounds.empty())
        return std::nullopt;
    // The highest seq wins whatever the order of the list, and of equal ones the later.
    const DorskSubmission* chosen = &rounds.front();
    for (const auto& r : rounds)
        if (r.seq >= chosen->seq)
            chosen = &r;

    DorskSubmissionSummary s;
    if (chosen->client.display_name) {
        std::string name = clean_client_text(*chosen->client.display_name, false);
        if (!name.empty())
            s.client = std::move(name);
    }
    s.seq = chosen->seq;
    s.submitted_at = chosen->submitted_at;
    s.rounds = static_cast<std::int64_t>(rounds.size());
    std::int64_t selected = 0;
    for (const auto& p : chosen->photos) {
        if (p.heart ? *p.heart : (p.picked || p.liked))
            ++selected;
        if (!utf8::trim(p.note).empty())
            ++s.notes;
        s.regions += static_cast<std::int64_t>(p.regions.size());
        if (!p.regions.empty())
            ++s.region_photos;
    }
    // The larger count is used: picked_count 2 with three selected photos gives 3.
    s.picked = chosen->photos.empty() ? chosen->picked_count : std::max(chosen->picked_count, selected);
    s.general_note = !utf8::trim(chosen->general_note).empty();
    return s;
}

} // namespace kesta::core::dorsk
