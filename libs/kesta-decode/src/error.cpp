/*
 * Builds decode errors and renders them as text. Each factory fixes a kind and stores either a
 * message or a system error code; detail(), text() and debug() then choose the wording from the
 * kind. An I/O error may hold either, and an empty message is the sign that the code is the one to
 * show.
 */
#include "kesta/decode/error.hpp"

#include "kesta/base/debug_text.hpp"

#include <fmt/format.h>

namespace kesta::decode {

DecodeError DecodeError::io(std::error_code code) {
    return {Kind::Io, {}, code};
}
DecodeError DecodeError::io(std::string message) {
    return {Kind::Io, std::move(message)};
}
DecodeError DecodeError::unsupported(std::string text) {
    return {Kind::Unsupported, std::move(text)};
}
DecodeError DecodeError::corrupt(std::string text) {
    return {Kind::Corrupt, std::move(text)};
}
DecodeError DecodeError::no_preview() {
    return {Kind::NoPreview, {}};
}
DecodeError DecodeError::decode(std::string text) {
    return {Kind::Decode, std::move(text)};
}
DecodeError DecodeError::cancelled() {
    return {Kind::Cancelled, {}};
}
DecodeError DecodeError::too_large(std::string text) {
    return {Kind::TooLarge, std::move(text)};
}

std::string DecodeError::detail() const {
    if (kind_ == Kind::Io && text_.empty())
        return code_.message();
    return text_;
}

std::string DecodeError::text() const {
    switch (kind_) {
    case Kind::Io:
        return fmt::format("io: {}", detail());
    case Kind::Unsupported:
    // Both kinds read the same here; only debug(), which prints the kind's name, tells them apart.
    case Kind::TooLarge:
        return fmt::format("unsupported: {}", text_);
    case Kind::Corrupt:
        return fmt::format("corrupt: {}", text_);
    case Kind::NoPreview:
        return "no embedded preview";
    case Kind::Decode:
        return fmt::format("decode: {}", text_);
    case Kind::Cancelled:
        return "cancelled";
    }
    return {};
}

std::string DecodeError::debug() const {
    switch (kind_) {
    case Kind::Io:
        // Doubled braces are fmt's escape for literal ones, so code 2 prints as Io(Os { code: 2,
        // message: ... }).
        if (text_.empty())
            return fmt::format("Io(Os {{ code: {}, message: {} }})", code_.value(),
                               debug_quoted(code_.message()));
        return fmt::format("Io(Custom {{ error: {} }})", debug_quoted(text_));
    case Kind::Unsupported:
    case Kind::Corrupt:
    case Kind::Decode:
    case Kind::TooLarge:
        return fmt::format("{}({})", kind_name(kind_), debug_quoted(text_));
    case Kind::NoPreview:
    case Kind::Cancelled:
        return kind_name(kind_);
    }
    // Reached only if the kind holds a value outside the enumeration, since every listed kind
    // returns above.
    return {};
}

// debug() prints these names, so changing one changes its output.
const char* kind_name(DecodeErrorKind kind) {
    switch (kind) {
    case DecodeErrorKind::Io:
        return "Io";
    case DecodeErrorKind::Unsupported:
        return "Unsupported";
    case DecodeErrorKind::Corrupt:
        return "Corrupt";
    case DecodeErrorKind::NoPreview:
        return "NoPreview";
    case DecodeErrorKind::Decode:
        return "Decode";
    case DecodeErrorKind::Cancelled:
        return "Cancelled";
    case DecodeErrorKind::TooLarge:
        return "TooLarge";
    }
    return "?";
}

} // namespace kesta::decode
