#pragma once
// A scanned card as the import view shows it (the answer of ingest_scan_card), and the scan
// step that keeps the scan for the analysis and the naming preview.
#include "kesta/base/json.hpp"
#include "kesta/base/result.hpp"
#include "kesta/ingest/card.hpp"
#include "kesta/ingest/store.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesta::app::ingest {

struct IngestState;

inline constexpr std::string_view kNotRevealableText = "Đường dẫn không thuộc lượt chép thẻ";

struct CardView {
    std::string root;
    std::string label;
    std::string fingerprint;
    std::string bus;
    std::string protocol;
    std::optional<std::uint32_t> usb_link_mbps;
    std::optional<std::uint64_t> capacity;
    std::uint64_t photos = 0;
    std::uint64_t videos = 0;
    std::uint64_t skipped_other = 0;
    std::uint64_t files = 0; // listed files of every kind
    std::uint64_t bytes = 0;
    std::optional<std::int64_t> first_ms;
    std::optional<std::int64_t> last_ms;
    std::vector<std::string> cameras;
    std::uint64_t workers = 0;
    ::kesta::ingest::store::CardStatus status;
    std::string sample_name; // after the last "/"; empty without a sample
    std::int64_t sample_ms = 0;
};

// The card's sample: its first photo, else its first listed file; null for an empty card. The
// list is sorted by shot time, then path, so the view and the naming preview show the same file.
const ::kesta::ingest::card::CardFile* sample_file(const ::kesta::ingest::card::CardInfo& card);

CardView make_view(const ::kesta::ingest::card::CardInfo& card,
                   const ::kesta::ingest::store::CardStatus& status);

// ingest_scan_card after the state lookup: scans `root` (failure: "<root>: <scan error>", nothing
// cached), loads the card's record and status, then clears the root's ratings mark and caches
// the scan, one lock after the other.
Result<CardView, std::string> scan_and_keep(IngestState& state, const std::string& root);

} // namespace kesta::app::ingest

template <>
struct kesta::json::Record<kesta::app::ingest::CardView> {
    using V = kesta::app::ingest::CardView;
    static constexpr std::string_view name = "CardView";
    static constexpr auto fields = StaticList{
        req("root", &V::root),
        req("label", &V::label),
        req("fingerprint", &V::fingerprint),
        req("bus", &V::bus),
        req("protocol", &V::protocol),
        opt("usbLinkMbps", &V::usb_link_mbps),
        opt("capacity", &V::capacity),
        req("photos", &V::photos),
        req("videos", &V::videos),
        req("skippedOther", &V::skipped_other),
        req("files", &V::files),
        req("bytes", &V::bytes),
        opt("firstMs", &V::first_ms),
        opt("lastMs", &V::last_ms),
        req("cameras", &V::cameras),
        req("workers", &V::workers),
        req("status", &V::status),
        req("sampleName", &V::sample_name),
        req("sampleMs", &V::sample_ms),
    };
};
