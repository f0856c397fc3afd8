#pragma once
// Where typed writers put their values: JSON text (compact or pretty) or a Value (to_value).
#include "kesta/base/json_value.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::json {

class Sink {
public:
    virtual ~Sink() = default;
    virtual void null() = 0;
    virtual void boolean(bool b) = 0;
    virtual void u64(std::uint64_t v) = 0;
    virtual void i64(std::int64_t v) = 0;
    // A non-finite float is written as null.
    virtual void f64(double v) = 0;
    // Written with the float's own shortest digits ("0.3", never 0.30000001192092896), in text and
    // in a Value alike unless the Value is asked to widen.
    virtual void f32(float v) = 0;
    // A number as a document spelled it (NumberText): text sinks copy it; a value sink keeps it.
    virtual void number_text(std::string_view text) = 0;
    // Text that is not valid UTF-8 has each bad byte replaced by U+FFFD.
    virtual void string(std::string_view s) = 0;
    virtual void begin_array() = 0;
    virtual void end_array() = 0;
    virtual void begin_object() = 0;
    virtual void key(std::string_view k) = 0;
    virtual void end_object() = 0;

    // A file-system path: invalid UTF-8 is replaced (lossy), or fails the whole write with "path
    // contains invalid UTF-8 characters" while strict_paths is set.
    void path(const std::filesystem::path& p);
    bool strict_paths = false;
};

// Writes a generic value; objects come out in key byte order.
void write_to(Sink& s, const Value& v);

// Appends `s` as a JSON string: \" \\ \b \t \n \f \r, \u00xx for other controls, the rest raw.
void append_quoted(std::string& out, std::string_view s);

class TextSink final : public Sink {
public:
    explicit TextSink(std::string& out, bool pretty = false) : out_(out), pretty_(pretty) {}

    void null() override;
    void boolean(bool b) override;
    void u64(std::uint64_t v) override;
    void i64(std::int64_t v) override;
    void f64(double v) override;
    void f32(float v) override;
    void number_text(std::string_view text) override;
    void string(std::string_view s) override;
    void begin_array() override;
    void end_array() override;
    void begin_object() override;
    void key(std::string_view k) override;
    void end_object() override;

private:
    void before_value();
    void open(char c);
    void close(char c);
    void newline(std::size_t level);

    std::string& out_;
    bool pretty_;
    bool after_key_ = false;
    // Per open level: whether something was written in it.
    std::vector<bool> filled_;
};

// How a Value, which holds f64 only, takes an f32. Digits: the double nearest the float's shortest
// digits, so an answer shows 2.8 for 2.8f and the value narrows back to the same float. Widened:
// the float's exact value (2.799999952316284), for a stored document whose layout asks for it.
enum class F32InValue : std::uint8_t { Digits, Widened };

class ValueSink final : public Sink {
public:
    explicit ValueSink(F32InValue f32_mode = F32InValue::Digits) : f32_mode_(f32_mode) {}
    void null() override;
    void boolean(bool b) override;
    void u64(std::uint64_t v) override;
    void i64(std::int64_t v) override;
    void f64(double v) override;
    void f32(float v) override;
    void number_text(std::string_view text) override;
    void string(std::string_view s) override;
    void begin_array() override;
    void end_array() override;
    void begin_object() override;
    void key(std::string_view k) override;
    void end_object() override;

    Value take() { return std::move(root_); }

private:
    Value& slot();

    F32InValue f32_mode_;
    Value root_;
    std::vector<Value*> stack_;
    std::string key_;
};

} // namespace kesta::json
