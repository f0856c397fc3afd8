#include "kesta/decode/export_options.hpp"

namespace kesta::decode {

StoredWatermark stored_watermark(const json::Value& settings) {
    StoredWatermark out;
    const json::Value* v = settings.find("watermark");
    // An album made without a watermark stores null under the key.
    if (!v || v->is_null())
        return out;
    auto read = json::from_value<Watermark>(*v);
    if (!read) {
        out.state = StoredWatermark::State::Unreadable;
        out.failure = std::move(read.error().message);
        return out;
    }
    out.state = StoredWatermark::State::Read;
    out.watermark = std::move(*read);
    return out;
}

} // namespace kesta::decode
