#pragma once
// The small XMP sidecar an ingested photo gets beside each copy: studio, copyright, client, show,
// stars and the corrected shot time. Sidecars are only ever created, never changed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <kesta/base/result.hpp>
#include <kesta/ingest/engine.hpp>

namespace kesta::ingest::xmp {

using engine::XmpFields;

struct XmpShot {
    std::optional<std::int64_t> time_ms; // given only when the camera clock was corrected
    std::uint8_t stars = 0;              // 0: no rating
};

// Escaped for XML text and attribute values; control characters (C0, DEL and C1) are dropped,
// since no XML 1.0 reader accepts all of them and they carry nothing a sidecar needs.
std::string xml_escape(std::string_view text);

// The packet text, UTF-8, every line ending with a line feed.
std::string render(const XmpFields& fields, const XmpShot& shot);

// Creates the file (never replacing one) and writes the packet. False when something already
// stands at the path; that file is left as it is.
Result<bool, std::error_code> write_new(const std::string& path, const XmpFields& fields,
                                        const XmpShot& shot);

} // namespace kesta::ingest::xmp
