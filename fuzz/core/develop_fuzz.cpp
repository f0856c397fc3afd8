// The lenient develop-settings scanner on arbitrary text: tags must lie inside the text in order,
// and the settings readers must never fail or loop, whatever the input.
#include "kesta/core/develop.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace dev = kesta::core::develop;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t last_end = 0;
    for (const auto& tag : dev::scan_tags(text)) {
        if (tag.start < last_end || tag.end <= tag.start || tag.end > text.size())
            std::abort();
        last_end = tag.end;
    }
    (void)dev::cos_settings(text);
    const auto settings = dev::xmp_develop_settings(text);
    if (!settings.empty()) {
        const dev::DevelopSettings s{std::nullopt, settings, dev::DevelopSource::Lightroom};
        (void)s.summary();
        (void)dev::to_lr_preset(s, text.substr(0, 16), {});
    }
    return 0;
}
