#pragma once
// Star sync: the sink that a rating edit's finder runs, and the one sender that takes the queued
// stars to the service. Nothing reaches the interface: failures are lines on standard error and
// the stars concerned are dropped.
#include "desktop/dorsk_stars.hpp"

#include "kesta/dorsk/dorsk.hpp"

#include <chrono>
#include <span>
#include <stop_token>

namespace kesta::app::dorsk {

class DorskFeature;

// How long the sender gathers ratings changed in quick succession before it sends them.
inline constexpr std::chrono::seconds kStarsGather{3};

// Stores each target's stars under its album and item, in order (a queued value is replaced, so
// the last wins), and starts the "dorsk-stars" sender on the feature's threads when none runs.
// When it cannot start, the entries stay for the next edit's sender.
void queue_targets(DorskFeature& feature, std::span<const core::dorsk::DorskStarTarget> targets);

// The sender: gathers, takes the whole queue and sends one request per album, pairs in ascending
// item id; ends when a gather finds the queue empty, or on `stop`. A failed album is printed as
// "[dorsk] stars {}: {}" and its stars dropped; without a paired account the whole batch is.
void queue_stars(const DorskFeature& feature, std::stop_token stop);

// The sinks the feature registers at its start: each reads the star targets of the edited items
// from its context's library and queues them, on the feature's "dorsk-stars-find" worker.
StarsSinks star_sinks(DorskFeature& feature);

} // namespace kesta::app::dorsk
