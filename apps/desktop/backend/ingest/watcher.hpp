#pragma once
// The card watcher: every 2 s it lists the mounted cards and tells the pages which appeared
// ("ingest-card", only while the settings' autoOpen is on) and which went away
// ("ingest-card-removed", label always ""). Cards present at its first look are not announced.
// A card is its root path: the same card remounted elsewhere is a removal and a new card.
#include "ingest/records.hpp"
#include "ingest/settings.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app::ingest {

struct IngestEvents;
struct IngestState;

inline constexpr std::string_view kCardEvent = "ingest-card";
inline constexpr std::string_view kCardRemovedEvent = "ingest-card-removed";

// {root, label}: the root as text (invalid UTF-8 replaced) and its last component.
CardEntry card_entry(const std::filesystem::path& root);

struct CardEvent {
    std::string_view name;
    CardEntry card;
    friend bool operator==(const CardEvent&, const CardEvent&) = default;
};

struct Poll {
    std::set<std::filesystem::path> cards;
    std::vector<CardEvent> events; // the new cards' first, then the removals, each in path order
};

// One poll: `previous` against the roots listed now. The settings are loaded once per new card
// and never when nothing is new.
Poll poll_cards(const std::set<std::filesystem::path>& previous, const std::vector<std::string>& listed,
                const std::function<IngestSettings()>& load_settings);

// The settings as the watcher sees them: the file of `state` (null: none opened), else the
// defaults.
IngestSettings watcher_settings(const IngestState* state);

// The body of "ingest-cards": polls until `stop` is asked for, holding no lock while it sleeps
// or lists, and tells the pages through `events`. Uses the card volumes of `state`, or the system's
// when it is null.
void watch_cards(const IngestEvents& events, std::shared_ptr<IngestState> state, std::stop_token stop);

} // namespace kesta::app::ingest
