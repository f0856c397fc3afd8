/*
 * Polls the mounted card roots and emits the differences between one look and the next.
 * watch_cards holds the last known set, poll_cards compares it with a fresh listing and returns
 * events plus the new set, which then becomes the base of the next round.
 */
#include "ingest/watcher.hpp"

#include "ingest/events.hpp"
#include "ingest/state.hpp"

#include "kesta/app/threads.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/ingest/card.hpp"

#include <chrono>

namespace kesta::app::ingest {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kPollEvery{2000};

// The set drops duplicate roots and sorts them, which gives the events their path order.
std::set<fs::path> as_set(const std::vector<std::string>& listed) {
    return std::set<fs::path>(listed.begin(), listed.end());
}

std::shared_ptr<platform::CardVolumes> volumes_of(const IngestState* state) {
    return state ? state->volumes : system_card_volumes();
}

} // namespace

CardEntry card_entry(const fs::path& root) {
    return CardEntry{utf8::lossy(root.native()), utf8::lossy(root.filename().native())};
}

Poll poll_cards(const std::set<fs::path>& previous, const std::vector<std::string>& listed,
                const std::function<IngestSettings()>& load_settings) {
    Poll out{as_set(listed), {}};
    // With cards A and B known and B and C listed, C is announced here and A is removed below. A
    // card found while auto_open is off still enters the set, so switching the option on later
    // does not announce it.
    for (const auto& root : out.cards)
        if (!previous.contains(root) && load_settings().auto_open)
            out.events.push_back(CardEvent{kCardEvent, card_entry(root)});
    for (const auto& root : previous)
        if (!out.cards.contains(root))
            out.events.push_back(CardEvent{kCardRemovedEvent, CardEntry{utf8::lossy(root.native()), ""}});
    return out;
}

IngestSettings watcher_settings(const IngestState* state) {
    return state ? settings_or_defaults(state->folder()) : IngestSettings{};
}

void watch_cards(const IngestEvents& events, std::shared_ptr<IngestState> state, std::stop_token stop) {
    auto volumes = volumes_of(state.get());
    // Taken before the first sleep, so a card inserted during that sleep counts as new.
    std::set<fs::path> cards = as_set(::kesta::ingest::card::list_cards(*volumes));
    while (sleep_unless_stopped(stop, kPollEvery)) {
        Poll poll = poll_cards(cards, ::kesta::ingest::card::list_cards(*volumes),
                               [&] { return watcher_settings(state.get()); });
        for (const auto& e : poll.events)
            (e.name == kCardEvent ? events.card : events.card_removed).emit(e.card);
        cards = std::move(poll.cards);
    }
}

} // namespace kesta::app::ingest
