#pragma once
// The copy report a run leaves in every show folder: a Vietnamese text saying whether the card is
// safe to format, and beside it a CSV with one line per card file, its digest and its copies.
#include <string>
#include <string_view>
#include <vector>

#include <kesta/ingest/engine.hpp>

namespace kesta::ingest::report {

using card::CardInfo;
using engine::RunOptions;
using engine::RunSummary;

// A show folder that could not take its report pair, and why, in the words of the report.
struct Unwritten {
    std::string dir;
    std::string why;
};

// `unwritten`: the show folders named as left without a report.
std::string render_text(const CardInfo& card, const RunOptions& options, const RunSummary& summary,
                        const std::vector<Unwritten>& unwritten = {});
// `repaired`: the copies this run found wrong and wrote again, shown as such.
std::string render_csv(const CardInfo& card, const store::CardRecord& record,
                       const std::vector<engine::Repair>& repaired = {});
// One CSV field; a leading formula character gets an apostrophe so no spreadsheet evaluates it.
std::string csv_field(std::string_view text);

// Both files into every show folder of the summary. Never fails: a folder that cannot take them is
// skipped and named, with why, in the text of the others. The paths written, per folder the text
// first.
std::vector<std::string> write(const CardInfo& card, const RunOptions& options, const RunSummary& summary,
                               const store::CardRecord& record);

} // namespace kesta::ingest::report
