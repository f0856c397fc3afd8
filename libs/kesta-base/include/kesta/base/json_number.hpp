#pragma once
// Number layouts of the JSON layer. Floats use the shortest digits that read back to the same
// value, laid out so that a float never looks like an integer ("1.0", "1e16").
#include <cmath>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>

namespace kesta::json {

// Shortest round-trip form of a finite double: "0.1", "1000000000000000.0", "1e16", "1e-7".
void append_f64(std::string& out, double v);
// The same for a float, formatted from the float itself (0.9f gives "0.9").
void append_f32(std::string& out, float v);
std::string format_f64(double v);
std::string format_f32(float v);
// The double nearest the float's shortest digits (0.1f gives 0.1, not 0.10000000149011612), for
// floats that travel inside a Value, which holds f64 only: written, it shows the float's digits and
// narrows back to the same float. Non-finite values pass through.
double f32_digits(float v);

// Plain positional decimal of the shortest digits, ".0" added to whole numbers, never an
// exponent (1e12 gives "1000000000000.0"); used to name a found value in failure texts.
std::string format_positional(double v);

// A non-finite number is written as null, which a required number refuses when read back, so
// producers keep such values out of stored and sent records: none where the field is optional,
// otherwise a finite fallback.
template <std::floating_point F>
constexpr std::optional<F> finite_or_none(F v) {
    return std::isfinite(v) ? std::optional<F>(v) : std::nullopt;
}
template <std::floating_point F>
constexpr F finite_or(F v, F fallback) {
    return std::isfinite(v) ? v : fallback;
}

} // namespace kesta::json
