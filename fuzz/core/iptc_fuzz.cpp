// The embedded-keyword readers on arbitrary bytes: the whole-file dispatch (JPEG marker walk, TIFF
// directory through a byte source), and each inner reader on its own (Photoshop resources, IIM
// datasets, XMP dc:subject), then cleaning. Cleaning must keep its limits whatever it is given.
#include "kesta/base/utf8.hpp"
#include "kesta/core/iptc.hpp"

#include <cstdint>
#include <cstdlib>

namespace iptc = kesta::core::iptc;

namespace {

void check_clean(const std::vector<std::string>& raw) {
    const auto kept = iptc::clean_keywords(raw);
    if (kept.size() > iptc::kMaxKeywords)
        std::abort();
    for (const auto& k : kept) {
        if (k.empty() || !kesta::utf8::is_valid(k))
            std::abort();
        // At most 255 code points of at most 4 bytes.
        if (k.size() > 4 * iptc::kMaxKeywordChars)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const iptc::Bytes bytes(data, size);
    check_clean(iptc::bytes_keywords(bytes));
    // The first byte picks which reader sees the rest on its own.
    if (size > 0) {
        const auto rest = bytes.subspan(1);
        switch (data[0] % 5) {
        case 0:
            check_clean(iptc::resource_keywords(rest));
            break;
        case 1:
            check_clean(iptc::iim_keywords(rest));
            break;
        case 2:
            check_clean(iptc::xmp_subjects(rest));
            break;
        case 3:
            check_clean(iptc::jpeg_keywords(rest));
            break;
        default: {
            iptc::SpanSource source(rest);
            if (auto k = iptc::tiff_keywords(source))
                check_clean(*k);
        }
        }
    }
    return 0;
}
