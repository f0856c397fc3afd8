// Feeds arbitrary bytes to the two readers of card text: the rating finder (XMP packets inside
// camera files) and the capture-time reader (texts from file metadata).
#include "kesta/ingest/card.hpp"
#include "kesta/ingest/rating.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t r = kesta::ingest::rating::parse_rating(std::span(data, size));
    if (r > 5)
        std::abort();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto ms = kesta::ingest::card::parse_shot_time(text)) {
        // Whole seconds only.
        if (*ms % 1000 != 0)
            std::abort();
    }
    (void)kesta::ingest::card::stem_key(text);
    (void)kesta::ingest::card::classify(text);
    return 0;
}
