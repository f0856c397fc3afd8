// Applying fetched client rounds as one operation: the round step, the sidecars of what changed,
// and the report stored on the applied round; and the two reads over the stored rounds.
#include "dorsk_access.hpp"
#include "dorsk_sidecars.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/labels.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library/xmp.hpp"
#include "kesta/core/xmp_sync.hpp"
#include "kesta/core/xmp_write.hpp"
#include "kesta/dorsk/apply.hpp"
#include "kesta/dorsk/store.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <limits>

namespace kesta::core {

namespace {

constexpr std::string_view kResultsLogTarget = "kesta_core::dorsk";

// A time before the epoch gives 0, so the stored applied_ms is not negative.
std::int64_t results_ms_since_epoch(std::chrono::system_clock::time_point t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// A missing name and one that cleaning leaves empty both give nullopt, so users of the report have
// one case to handle.
std::optional<std::string> results_client_name(const DorskSubmission& round) {
    if (!round.client.display_name)
        return std::nullopt;
    std::string name = dorsk::clean_client_text(*round.client.display_name, false);
    if (name.empty())
        return std::nullopt;
    return name;
}

// The round whose marks are applied: the greatest seq, the last of equals.
std::size_t results_latest(std::span<const DorskSubmission> rounds) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < rounds.size(); ++i)
        if (rounds[i].seq >= rounds[best].seq)
            best = i;
    return best;
}

// Fills the parts of the report that come straight from the round. It has to run before the actor
// text is built, since that uses the cleaned client name.
void results_fill_from_round(DorskApplyReport& report, const DorskSubmission& round) {
    report.applied_seq = round.seq;
    report.client = results_client_name(round);
    report.submitted_at = round.submitted_at;
    report.general_note = dorsk::clean_client_text(round.general_note, true);
    report.picked_count = round.picked_count;
    report.extra_count = round.extra_count;
    report.extra_amount = round.extra_amount;
    // An empty currency leaves the default that the caller put in the report.
    if (!round.currency.empty())
        report.currency = round.currency;
    // Both counters count photos, not remarks: a photo with three regions adds one to
    // region_photos, and a note of blanks alone adds nothing to note_photos.
    for (const auto& p : round.photos) {
        if (!utf8::trim(p.note).empty())
            ++report.note_photos;
        if (!p.regions.empty())
            ++report.region_photos;
    }
}

} // namespace

// Sidecars of items the client changed; a failure is only logged, the edits stand. Shared with
// conflict resolution.
std::uint64_t dorsk_write_sidecars(Library& lib, std::span<const std::int64_t> ids) {
    // The settings are read before the ids are looked at, so a settings failure is logged even for
    // an empty list. A result of 0 can mean a failure, writing switched off, or nothing written.
    auto settings = lib.xmp().xmp_settings();
    if (!settings) {
        log::warn(kResultsLogTarget, "dorsk: XMP write failed error={}", settings.error().text());
        return 0;
    }
    if (ids.empty() || !settings->write)
        return 0;
    auto counts = lib.xmp().write_xmp_inner(ids);
    if (!counts) {
        log::warn(kResultsLogTarget, "dorsk: XMP write failed error={}", counts.error().text());
        return 0;
    }
    return counts->written;
}

// Everything that can refuse the input is checked first; then apply_rounds_step does its work, and
// the sidecars and the stored report follow from what it hands back.
Result<DorskApplyReport, CoreError> dorsk::dorsk_apply_results(Library& lib, std::int64_t album_id,
                                                               std::span<const DorskSubmission> rounds,
                                                               std::span<const std::string> raw_texts,
                                                               const dorsk::DorskApplyOpts& opts,
                                                               const dorsk::DorskApplyClocks& clocks) {
    // Durations use the monotonic clock passed in, so a change of the system time does not distort
    // them. A negative difference becomes 0 before the cast to unsigned, where it would turn into
    // a huge number.
    const auto started = clocks.monotonic();
    auto elapsed = [&] {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(clocks.monotonic() - started).count();
        return ms < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(ms);
    };
    KESTA_TRY(album, dorsk_album(lib, album_id));
    DorskApplyReport report;
    report.album_local_id = album_id;
    report.album_remote_id = album.remote_id;
    for (const auto& r : rounds)
        report.fetched_seqs.push_back(r.seq);
    // Stands when there are no rounds, or when the applied round names no currency.
    report.currency = "VND";
    // With no rounds the report goes back at once and nothing is stored, so dorsk_last_report
    // keeps giving the report of an earlier run.
    if (rounds.empty()) {
        report.elapsed_ms = elapsed();
        return report;
    }
    // The two spans run in parallel, one raw text for the round at the same index, so differing
    // lengths are refused before any change.
    if (raw_texts.size() != rounds.size())
        return fail(CoreError::invalid_argument("one raw text per round"));

    // The check for empty rounds above makes this index valid, as results_latest returns 0 for an
    // empty span too. For seqs 3, 5, 5 it gives 2, the last of the equals.
    const std::size_t latest = results_latest(rounds);
    const DorskSubmission& round = rounds[latest];
    const dorsk::DorskKestaOpts kesta = dorsk::kesta_opts_from_settings(album.settings);
    // A label name from the album settings that is not known ends the run here, before the step
    // that applies the rounds.
    if (kesta.picked_label && !is_label_name(*kesta.picked_label))
        return fail(CoreError::invalid_argument(fmt::format("unknown label {}", *kesta.picked_label)));
    results_fill_from_round(report, round);

    dorsk::RoundStepInputs in;
    in.album_id = album_id;
    in.rounds = rounds;
    in.raw_texts = raw_texts;
    in.latest = latest;
    in.actor = dorsk::dorsk_actor(album.title, report.client);
    in.kesta = kesta;
    in.opts = opts;
    in.tag_options = dorsk::client_tag_options(album.settings);
    in.clock = clocks.system;
    std::vector<std::int64_t> sidecars;
    // Fills report and sidecars by reference. If it fails, the call returns at once and neither
    // the sidecars nor the UPDATE below are reached.
    KESTA_CHECK(dorsk::apply_rounds_step(lib, in, report, sidecars));

    // std::unique drops only neighbouring duplicates, hence the sort: 8, 3, 8 becomes 3, 8, and
    // each item is passed on once.
    std::sort(sidecars.begin(), sidecars.end());
    sidecars.erase(std::unique(sidecars.begin(), sidecars.end()), sidecars.end());
    report.xmp_written = dorsk_write_sidecars(lib, sidecars);
    // Set before the report is turned into text, so the stored copy holds the same xmp_written and
    // elapsed_ms as the returned one.
    report.elapsed_ms = elapsed();

    const std::string text = write_dorsk_apply_report(report);
    // Outside a transaction: the application is committed whatever this does.
    auto w = DorskAccess::writer(lib);
    KESTA_CHECK(w->execute("UPDATE dorsk_rounds SET applied_ms=?, report_json=? WHERE album_id=? AND seq=?",
                           results_ms_since_epoch(clocks.system()), text, album_id, round.seq));
    return report;
}

Result<std::optional<DorskApplyReport>, CoreError> dorsk::dorsk_last_report(Library& lib,
                                                                            std::int64_t album_id) {
    return DorskAccess::read(
        lib, [&](Connection& conn) -> Result<std::optional<DorskApplyReport>, CoreError> {
            // The latest application wins, not the highest seq: if round 2 was applied after round
            // 3, the report of round 2 is returned. seq only decides between equal times.
            KESTA_TRY(st, conn.prepare_cached(
                              "SELECT report_json FROM dorsk_rounds WHERE album_id=? AND report_json "
                              "IS NOT NULL ORDER BY applied_ms DESC, seq DESC LIMIT 1"));
            KESTA_CHECK(st.bind(1, album_id));
            KESTA_TRY(row, st.step());
            if (!row)
                return std::optional<DorskApplyReport>();
            KESTA_TRY(text, st.get_text(0));
            auto report = parse_dorsk_apply_report(text);
            // A stored text that does not parse counts as no report, so it does not turn into an
            // error for the caller.
            if (!report)
                return std::optional<DorskApplyReport>();
            return std::optional<DorskApplyReport>(std::move(*report));
        });
}

// Takes "rev" from the round with the highest seq, applied or not. No round, text that is not a
// JSON object, and a missing or non-integer "rev" all give 0; errors come only from the database
// calls.
Result<std::int64_t, CoreError> dorsk::dorsk_last_round_rev(Library& lib, std::int64_t album_id) {
    return DorskAccess::read(lib, [&](Connection& conn) -> Result<std::int64_t, CoreError> {
        KESTA_TRY(st,
                  conn.prepare_cached(
                      "SELECT snapshot_json FROM dorsk_rounds WHERE album_id=? ORDER BY seq DESC LIMIT 1"));
        KESTA_CHECK(st.bind(1, album_id));
        KESTA_TRY(row, st.step());
        if (!row)
            return std::int64_t{0};
        KESTA_TRY(text, st.get_text(0));
        auto doc = json::parse_value(text);
        if (!doc || !doc->as_object())
            return std::int64_t{0};
        auto it = doc->as_object()->find("rev");
        if (it == doc->as_object()->end())
            return std::int64_t{0};
        // An integer may be held as signed or unsigned, so both are tried. An unsigned value above
        // 9223372036854775807 does not fit the result type and falls through to 0.
        if (const std::int64_t* i = it->second.as_i64())
            return *i;
        if (const std::uint64_t* u = it->second.as_u64();
            u && *u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(*u);
        return std::int64_t{0};
    });
}

} // namespace kesta::core
