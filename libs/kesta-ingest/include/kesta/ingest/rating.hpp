#pragma once
// The star rating a photo carries as XMP text within its first 256 KiB.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include <kesta/ingest/card.hpp>

namespace kesta::ingest::rating {

inline constexpr std::size_t kReadLimit = 262'144;
inline constexpr std::size_t kThreadLimit = 4;

// Sets `rating` of every Photo file whose file carries a rating other than 0; nothing else of the
// card changes. `on_thread` (tests) runs once on every reading thread as it starts.
void read_ratings(card::CardInfo& card, const std::function<void()>& on_thread = {});
// 1 when `workers` is 0, else at most kThreadLimit.
std::size_t thread_count(std::uint64_t workers);
// 0 on any failure.
std::uint8_t read_rating(const std::filesystem::path& path);
// The first usable ":Rating" value, limited to 0..5; 0 when there is none.
std::uint8_t parse_rating(std::span<const std::uint8_t> bytes);

} // namespace kesta::ingest::rating
