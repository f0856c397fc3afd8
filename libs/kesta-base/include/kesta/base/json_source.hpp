#pragma once
// Where typed readers take their values from: a JSON text (positions in failure texts, a record
// key given twice is seen) or a Value parsed earlier (no positions; duplicates already gone).
// Readers pull tokens; a failure throws Failure, which the entry points of json.hpp turn into an
// Error, so no exception leaves the JSON layer.
#include "kesta/base/json_error.hpp"
#include "kesta/base/json_value.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::json {

// Nesting of arrays and objects that a read accepts; the next opening bracket fails
// ("recursion limit exceeded"). Typed readers recurse once per level, so this is also their
// stack bound: a tree argument such as a rule tree needs no depth check of its own, since the
// call's text was parsed under this limit and a value source applies it again.
inline constexpr int max_depth = 127;

struct Failure {
    Error error;
};

struct Number {
    enum class Type : std::uint8_t { U64, I64, F64 };
    Type type = Type::U64;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
};

// The number a NumberText spells, read as a text source reads numbers.
Number number_of(const NumberText& n);

// "integer `5`", "floating point `1.5`", "string \"x\"" ...: a found value in failure texts.
std::string describe(const Number& n);
std::string describe_string(std::string_view s);
std::string describe(const Value& v);

// Where a reader stands, to read one object twice (a choice's tag may be its last key).
struct Mark {
    std::size_t a = 0, b = 0, c = 0;
    const void* p = nullptr;
    int depth = 0;
};

class Source {
public:
    virtual ~Source() = default;

    // Kind of the next value, without taking it.
    virtual Kind peek() = 0;
    virtual void take_null() = 0;
    virtual bool take_bool() = 0;
    virtual Number take_number() = 0;
    virtual void take_string(std::string& out) = 0;
    // Arrays: begin_array, then next_element() before each element until it answers false.
    virtual void begin_array() = 0;
    virtual bool next_element() = 0;
    // Objects: begin_object, then next_key() before each value until it answers false. The key
    // stays valid until the next call.
    virtual void begin_object() = 0;
    virtual bool next_key(std::string_view& key) = 0;
    // Takes the next value whatever it is (its syntax is still checked).
    virtual void skip() = 0;
    virtual void capture(Value& out) = 0;
    virtual Mark mark() const = 0;
    virtual void rewind(const Mark& m) = 0;
    // True for a JSON text: a few failure texts differ from those of a parsed value.
    virtual bool is_text() const = 0;

    // Failure texts; a text source appends " at line L column C".
    [[noreturn]] void fail(std::string message);
    // "invalid type: <next value>, expected <expected>"; takes the next value to name it.
    [[noreturn]] void invalid_type(std::string_view expected);
    [[noreturn]] void invalid_type(const std::string& found, std::string_view expected);
    [[noreturn]] void invalid_value(const std::string& found, std::string_view expected);
    [[noreturn]] void invalid_length(std::size_t n, std::string_view expected);
    [[noreturn]] void missing_field(std::string_view key);
    [[noreturn]] void duplicate_field(std::string_view key);

protected:
    // Describes the next value for a failure text, taking it where that is needed.
    virtual std::string describe_next() = 0;
    // " at line L column C" for a text, nothing for a parsed value.
    virtual std::string where() const = 0;
};

class TextSource final : public Source {
public:
    explicit TextSource(std::string_view text) : text_(text) {}

    Kind peek() override;
    void take_null() override;
    bool take_bool() override;
    Number take_number() override;
    void take_string(std::string& out) override;
    void begin_array() override;
    bool next_element() override;
    void begin_object() override;
    bool next_key(std::string_view& key) override;
    void skip() override;
    void capture(Value& out) override;
    Mark mark() const override { return {pos_, line_, line_start_, nullptr, depth_}; }
    void rewind(const Mark& m) override;
    bool is_text() const override { return true; }

    // After the value: only whitespace may follow ("trailing characters").
    void finish();

    // capture() keeps each number's text (NumberText) instead of its value.
    bool keep_number_text = false;

protected:
    std::string describe_next() override;
    std::string where() const override;

private:
    [[noreturn]] void fail_at(std::size_t pos, std::string_view message);
    [[noreturn]] void fail_eof(std::string_view message);
    void skip_ws();
    void enter(char open);
    void expect_literal(std::string_view word);
    // Parses a string body after its opening quote; answers a view into the text when the
    // string has no escapes, else into `scratch`.
    std::string_view parse_string(std::string& scratch);
    Number parse_number();

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
    int depth_ = 0;
    // Per open level: whether its first element or key was taken.
    std::array<bool, max_depth + 2> started_{};
    std::string key_scratch_;
};

class ValueSource final : public Source {
public:
    explicit ValueSource(const Value& v) : cur_(&v) {}

    Kind peek() override;
    void take_null() override;
    bool take_bool() override;
    Number take_number() override;
    void take_string(std::string& out) override;
    void begin_array() override;
    bool next_element() override;
    void begin_object() override;
    bool next_key(std::string_view& key) override;
    void skip() override;
    void capture(Value& out) override;
    Mark mark() const override { return {frames_.size(), 0, 0, cur_, depth_}; }
    void rewind(const Mark& m) override;
    bool is_text() const override { return false; }

protected:
    std::string describe_next() override;
    std::string where() const override { return {}; }

private:
    const Value& current();
    void enter();

    struct Frame {
        const Array* array = nullptr;
        std::size_t index = 0;
        const Object* object = nullptr;
        Object::const_iterator it;
    };
    const Value* cur_;
    std::vector<Frame> frames_;
    int depth_ = 0;
};

} // namespace kesta::json
