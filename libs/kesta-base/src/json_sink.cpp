#include "kesta/base/json_sink.hpp"
#include "kesta/base/ascii.hpp"
#include "kesta/base/json_number.hpp"
#include "kesta/base/json_source.hpp"
#include "kesta/base/utf8.hpp"

#include <charconv>
#include <cmath>

namespace kesta::json {
namespace {

template <class I>
void append_int(std::string& out, I v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

} // namespace

void append_quoted(std::string& out, std::string_view s) {
    out += '"';
    std::size_t seg = 0;
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        out.append(s.data() + seg, i - seg);
        if (c >= 0x80) {
            std::size_t q = i;
            while (q < n && static_cast<unsigned char>(s[q]) >= 0x80)
                ++q;
            std::string_view run = s.substr(i, q - i);
            if (utf8::is_valid(run))
                out.append(run);
            else
                out += utf8::lossy(run);
            i = q;
            seg = i;
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += "\\u00";
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 15];
        }
        ++i;
        seg = i;
    }
    out.append(s.data() + seg, n - seg);
    out += '"';
}

void Sink::path(const std::filesystem::path& p) {
    const std::string& s = p.native();
    if (strict_paths && !utf8::is_valid(s))
        throw Failure{Error{"path contains invalid UTF-8 characters"}};
    string(s);
}

void TextSink::newline(std::size_t level) {
    out_ += '\n';
    out_.append(2 * level, ' ');
}

void TextSink::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (filled_.empty())
        return;
    if (filled_.back())
        out_ += ',';
    else
        filled_.back() = true;
    if (pretty_)
        newline(filled_.size());
}

void TextSink::open(char c) {
    before_value();
    out_ += c;
    filled_.push_back(false);
}

void TextSink::close(char c) {
    bool filled = filled_.back();
    filled_.pop_back();
    if (pretty_ && filled)
        newline(filled_.size());
    out_ += c;
}

void TextSink::null() {
    before_value();
    out_ += "null";
}

void TextSink::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
}

void TextSink::u64(std::uint64_t v) {
    before_value();
    append_int(out_, v);
}

void TextSink::i64(std::int64_t v) {
    before_value();
    append_int(out_, v);
}

void TextSink::f64(double v) {
    before_value();
    if (std::isfinite(v))
        append_f64(out_, v);
    else
        out_ += "null";
}

void TextSink::f32(float v) {
    before_value();
    if (std::isfinite(v))
        append_f32(out_, v);
    else
        out_ += "null";
}

void TextSink::number_text(std::string_view text) {
    before_value();
    out_.append(text);
}

void TextSink::string(std::string_view s) {
    before_value();
    append_quoted(out_, s);
}

void TextSink::begin_array() {
    open('[');
}
void TextSink::end_array() {
    close(']');
}
void TextSink::begin_object() {
    open('{');
}
void TextSink::end_object() {
    close('}');
}

void TextSink::key(std::string_view k) {
    before_value();
    append_quoted(out_, k);
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
}

Value& ValueSink::slot() {
    if (stack_.empty())
        return root_;
    Value* top = stack_.back();
    if (Array* a = top->as_array())
        return a->emplace_back();
    return (*top->as_object())[key_];
}

void ValueSink::null() {
    slot() = Value();
}
void ValueSink::boolean(bool b) {
    slot() = Value(b);
}
void ValueSink::u64(std::uint64_t v) {
    slot() = Value(v);
}
void ValueSink::i64(std::int64_t v) {
    slot() = Value(v);
}

void ValueSink::f64(double v) {
    if (std::isfinite(v))
        slot() = Value(v);
    else
        slot() = Value();
}

void ValueSink::f32(float v) {
    f64(f32_mode_ == F32InValue::Widened ? static_cast<double>(v) : f32_digits(v));
}

void ValueSink::number_text(std::string_view text) {
    slot() = Value(NumberText{std::string(text)});
}

void ValueSink::string(std::string_view s) {
    slot() = utf8::is_valid(s) ? Value(s) : Value(utf8::lossy(s));
}

void ValueSink::begin_array() {
    Value& v = slot();
    v = Value(Array{});
    stack_.push_back(&v);
}

void ValueSink::end_array() {
    stack_.pop_back();
}

void ValueSink::begin_object() {
    Value& v = slot();
    v = Value(Object{});
    stack_.push_back(&v);
}

void ValueSink::key(std::string_view k) {
    key_.assign(k);
}

void ValueSink::end_object() {
    stack_.pop_back();
}

} // namespace kesta::json
