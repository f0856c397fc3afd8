#pragma once
// The generic JSON value: null, boolean, number (u64, negative i64 or f64, or the number's own
// text), string, array and object. Object keys are kept once each, in ascending byte order; a key
// read twice keeps its later value.
#include "kesta/base/json_error.hpp"
#include "kesta/base/result.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kesta::json {

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// A number as its text stood in a document (valid JSON number syntax): what a document of another
// program gets back when we rewrite it, since no u64 or double holds 12345678901234567890123 or
// 0.10000000000000000555 exactly. Only parse_value with Numbers::AsWritten makes one; typed
// readers take it as the number it spells.
struct NumberText {
    std::string text;
    friend bool operator==(const NumberText&, const NumberText&) = default;
};

class Value {
    using Storage = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string,
                                 Array, Object, NumberText>;

public:
    // An integer is held as u64 when it is not negative and as i64 only when it is, so equal
    // numbers compare equal whatever type built them.
    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(std::uint64_t u) : v_(u) {}
    Value(std::int64_t i) : v_(i < 0 ? Storage(i) : Storage(static_cast<std::uint64_t>(i))) {}
    Value(int i) : Value(static_cast<std::int64_t>(i)) {}
    Value(long long i) : Value(static_cast<std::int64_t>(i)) {}
    Value(unsigned u) : Value(static_cast<std::uint64_t>(u)) {}
    Value(unsigned long long u) : Value(static_cast<std::uint64_t>(u)) {}
    Value(double d) : v_(d) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Object o) : v_(std::move(o)) {}
    Value(NumberText n) : v_(std::move(n)) {}

    Kind kind() const;
    bool is_null() const { return std::holds_alternative<std::nullptr_t>(v_); }
    bool is_bool() const { return std::holds_alternative<bool>(v_); }
    bool is_u64() const { return std::holds_alternative<std::uint64_t>(v_); }
    bool is_i64() const { return std::holds_alternative<std::int64_t>(v_); }
    bool is_f64() const { return std::holds_alternative<double>(v_); }
    bool is_number_text() const { return std::holds_alternative<NumberText>(v_); }
    bool is_number() const { return is_u64() || is_i64() || is_f64() || is_number_text(); }
    bool is_string() const { return std::holds_alternative<std::string>(v_); }
    bool is_array() const { return std::holds_alternative<Array>(v_); }
    bool is_object() const { return std::holds_alternative<Object>(v_); }

    // Typed access; nullptr when the value holds another type.
    const bool* as_bool() const { return std::get_if<bool>(&v_); }
    const std::uint64_t* as_u64() const { return std::get_if<std::uint64_t>(&v_); }
    const std::int64_t* as_i64() const { return std::get_if<std::int64_t>(&v_); }
    const double* as_f64() const { return std::get_if<double>(&v_); }
    const std::string* as_string() const { return std::get_if<std::string>(&v_); }
    const Array* as_array() const { return std::get_if<Array>(&v_); }
    const Object* as_object() const { return std::get_if<Object>(&v_); }
    const NumberText* as_number_text() const { return std::get_if<NumberText>(&v_); }
    Array* as_array() { return std::get_if<Array>(&v_); }
    Object* as_object() { return std::get_if<Object>(&v_); }

    // The member under `key` of an object; nullptr when absent or when this is no object.
    const Value* find(std::string_view key) const;
    // The member under `key`, created (as null) when absent; a value that is no object becomes
    // an empty object first.
    Value& operator[](std::string_view key);

    friend bool operator==(const Value&, const Value&) = default;

private:
    Storage v_;
};

// How parse_value keeps numbers: as u64, i64 or f64, or as their own text (NumberText).
enum class Numbers : std::uint8_t { Parsed, AsWritten };

// Reads one whole JSON text (only JSON whitespace around the value).
Result<Value, Error> parse_value(std::string_view text, Numbers numbers = Numbers::Parsed);
// Compact text: no whitespace, object keys in byte order, floats in the shortest f64 form.
std::string write_value(const Value& v);
void append_value(std::string& out, const Value& v);
// Two spaces per level, one member per line, no line break at the end.
std::string write_value_pretty(const Value& v);

} // namespace kesta::json
