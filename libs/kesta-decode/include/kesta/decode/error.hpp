#pragma once
// The one error type of the decoding library. Callers show text(); an Io failure is never followed
// by a fallback decoder, every other kind means "this route declined".
#include <fmt/core.h>

#include <string>
#include <system_error>

namespace kesta::decode {

// TooLarge: a result past the size this build makes (a contact sheet); it reads as unsupported.
enum class DecodeErrorKind { Io, Unsupported, Corrupt, NoPreview, Decode, Cancelled, TooLarge };

class DecodeError {
public:
    using Kind = DecodeErrorKind;

    // An operating-system error: the text is the system's own message for the code.
    static DecodeError io(std::error_code code);
    // An I/O failure the system did not report as an error code (a file that shrank, for one).
    static DecodeError io(std::string message);
    static DecodeError unsupported(std::string text);
    static DecodeError corrupt(std::string text);
    static DecodeError no_preview();
    static DecodeError decode(std::string text);
    static DecodeError cancelled();
    static DecodeError too_large(std::string text);

    Kind kind() const { return kind_; }
    bool is_io() const { return kind_ == Kind::Io; }
    // The payload text (for Io, the I/O error's own text); empty for NoPreview and Cancelled.
    std::string detail() const;
    // The operating-system code of an Io error, empty when the error carries only a message.
    std::error_code io_code() const { return code_; }

    // "io: {}", "unsupported: {}" (also TooLarge), "corrupt: {}", "no embedded preview", "decode: {}",
    // "cancelled".
    std::string text() const;
    // Variant name with the payload's debug form, e.g. Corrupt("empty file").
    std::string debug() const;

    friend bool operator==(const DecodeError&, const DecodeError&) = default;

private:
    DecodeError(Kind kind, std::string text, std::error_code code = {})
        : kind_(kind), text_(std::move(text)), code_(code) {}

    Kind kind_;
    std::string text_;
    std::error_code code_;
};

const char* kind_name(DecodeErrorKind kind);

} // namespace kesta::decode

template <>
struct fmt::formatter<kesta::decode::DecodeError> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    auto format(const kesta::decode::DecodeError& e, fmt::format_context& ctx) const {
        return fmt::format_to(ctx.out(), "{}", e.text());
    }
};
