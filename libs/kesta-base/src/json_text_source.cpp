#include "kesta/base/ascii.hpp"
#include "kesta/base/json_source.hpp"
#include "kesta/base/utf8.hpp"

#include <charconv>
#include <cmath>
#include <fmt/format.h>

namespace kesta::json {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

// Columns count the bytes of the line up to and including the one at fault, so a failure at the
// end of the text names the last byte read.
std::string TextSource::where() const {
    return fmt::format(" at line {} column {}", line_, pos_ - line_start_);
}

void TextSource::fail_at(std::size_t pos, std::string_view message) {
    throw Failure{Error{fmt::format("{} at line {} column {}", message, line_, pos - line_start_ + 1)}};
}

void TextSource::fail_eof(std::string_view message) {
    throw Failure{Error{fmt::format("{} at line {} column {}", message, line_, text_.size() - line_start_)}};
}

void TextSource::skip_ws() {
    while (pos_ < text_.size()) {
        char c = text_[pos_];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++pos_;
        } else if (c == '\n') {
            ++pos_;
            ++line_;
            line_start_ = pos_;
        } else {
            break;
        }
    }
}

void TextSource::finish() {
    skip_ws();
    if (pos_ < text_.size())
        fail_at(pos_, "trailing characters");
}

void TextSource::rewind(const Mark& m) {
    pos_ = m.a;
    line_ = m.b;
    line_start_ = m.c;
    depth_ = m.depth;
}

Kind TextSource::peek() {
    skip_ws();
    if (pos_ >= text_.size())
        fail_eof("EOF while parsing a value");
    switch (text_[pos_]) {
    case 'n':
        return Kind::Null;
    case 't':
    case 'f':
        return Kind::Bool;
    case '"':
        return Kind::String;
    case '[':
        return Kind::Array;
    case '{':
        return Kind::Object;
    default:
        if (text_[pos_] == '-' || is_digit(text_[pos_]))
            return Kind::Number;
        fail_at(pos_, "expected value");
    }
}

void TextSource::expect_literal(std::string_view word) {
    for (char c : word) {
        if (pos_ >= text_.size())
            fail_eof("EOF while parsing a value");
        if (text_[pos_] != c)
            fail_at(pos_, "expected ident");
        ++pos_;
    }
}

void TextSource::take_null() {
    skip_ws();
    expect_literal("null");
}

bool TextSource::take_bool() {
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == 't') {
        expect_literal("true");
        return true;
    }
    expect_literal("false");
    return false;
}

Number TextSource::take_number() {
    skip_ws();
    return parse_number();
}

void TextSource::take_string(std::string& out) {
    skip_ws();
    ++pos_; // the opening quote, seen by peek
    std::string_view s = parse_string(out);
    if (s.data() != out.data())
        out.assign(s);
}

Number TextSource::parse_number() {
    const std::size_t start = pos_;
    const char* base = text_.data();
    std::size_t p = pos_;
    const std::size_t end = text_.size();
    bool negative = false;
    if (p < end && text_[p] == '-') {
        negative = true;
        ++p;
    }
    if (p >= end)
        fail_eof("EOF while parsing a value");
    if (text_[p] == '0') {
        ++p;
        if (p < end && is_digit(text_[p]))
            fail_at(p, "invalid number");
    } else if (is_digit(text_[p])) {
        while (p < end && is_digit(text_[p]))
            ++p;
    } else {
        fail_at(p, "invalid number");
    }
    const std::size_t int_end = p;
    bool is_float = false;
    if (p < end && text_[p] == '.') {
        ++p;
        if (p >= end)
            fail_eof("EOF while parsing a value");
        if (!is_digit(text_[p]))
            fail_at(p, "invalid number");
        while (p < end && is_digit(text_[p]))
            ++p;
        is_float = true;
    }
    std::size_t exp_start = 0;
    if (p < end && (text_[p] == 'e' || text_[p] == 'E')) {
        ++p;
        exp_start = p;
        if (p < end && (text_[p] == '+' || text_[p] == '-'))
            ++p;
        if (p >= end)
            fail_eof("EOF while parsing a value");
        if (!is_digit(text_[p]))
            fail_at(p, "invalid number");
        while (p < end && is_digit(text_[p]))
            ++p;
        is_float = true;
    }
    pos_ = p;

    Number n;
    if (!is_float) {
        const std::size_t digits = start + (negative ? 1 : 0);
        std::uint64_t mag = 0;
        auto r = std::from_chars(base + digits, base + int_end, mag);
        if (r.ec == std::errc()) {
            if (!negative) {
                n.type = Number::Type::U64;
                n.u = mag;
                return n;
            }
            if (mag != 0 && mag <= (std::uint64_t{1} << 63)) {
                n.type = Number::Type::I64;
                n.i = mag == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(mag);
                return n;
            }
            // "-0" has a sign that no integer keeps; it reads as the float -0.0.
        }
    }
    double d = 0;
    auto r = std::from_chars(base + start, base + p, d);
    if (r.ec == std::errc::result_out_of_range) {
        // Tell underflow (reads as zero) from overflow by the place of the first significant digit.
        long long e10 = 0;
        std::size_t q = start + (negative ? 1 : 0);
        if (text_[q] != '0') {
            e10 = static_cast<long long>(int_end - q);
        } else if (int_end < end && text_[int_end] == '.') {
            std::size_t f = int_end + 1;
            while (f < p && text_[f] == '0')
                ++f;
            e10 = -static_cast<long long>(f - int_end - 1);
        }
        if (exp_start != 0) {
            bool eneg = text_[exp_start] == '-';
            std::size_t e = exp_start + ((text_[exp_start] == '-' || text_[exp_start] == '+') ? 1 : 0);
            long long ev = 0;
            for (; e < p; ++e)
                ev = std::min<long long>(ev * 10 + (text_[e] - '0'), 1'000'000'000);
            e10 += eneg ? -ev : ev;
        }
        if (e10 > 0)
            fail_at(p - 1, "number out of range");
        d = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || std::isinf(d)) {
        fail_at(p - 1, "number out of range");
    }
    n.type = Number::Type::F64;
    n.f = d;
    return n;
}

std::string_view TextSource::parse_string(std::string& scratch) {
    const std::size_t start = pos_;
    std::size_t seg = pos_;
    std::size_t p = pos_;
    const std::size_t end = text_.size();
    bool escaped = false;
    while (true) {
        while (p < end) {
            auto c = static_cast<unsigned char>(text_[p]);
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80)
                break;
            ++p;
        }
        if (p >= end)
            fail_eof("EOF while parsing a string");
        auto c = static_cast<unsigned char>(text_[p]);
        if (c == '"') {
            pos_ = p + 1;
            if (!escaped)
                return text_.substr(start, p - start);
            scratch.append(text_.data() + seg, p - seg);
            return scratch;
        }
        if (c < 0x20)
            fail_at(p, "control character (\\u0000-\\u001F) found while parsing a string");
        if (c >= 0x80) {
            // A run of non-ASCII bytes is whole UTF-8 sequences exactly when the text is valid.
            std::size_t q = p;
            while (q < end && static_cast<unsigned char>(text_[q]) >= 0x80)
                ++q;
            if (!utf8::is_valid(text_.substr(p, q - p)))
                fail_at(p, "invalid unicode code point");
            p = q;
            continue;
        }
        // A backslash.
        if (!escaped) {
            scratch.clear();
            escaped = true;
        }
        scratch.append(text_.data() + seg, p - seg);
        ++p;
        if (p >= end)
            fail_eof("EOF while parsing a string");
        char e = text_[p++];
        switch (e) {
        case '"':
            scratch += '"';
            break;
        case '\\':
            scratch += '\\';
            break;
        case '/':
            scratch += '/';
            break;
        case 'b':
            scratch += '\b';
            break;
        case 'f':
            scratch += '\f';
            break;
        case 'n':
            scratch += '\n';
            break;
        case 'r':
            scratch += '\r';
            break;
        case 't':
            scratch += '\t';
            break;
        case 'u': {
            auto hex4 = [&](std::size_t at) {
                if (at + 4 > end)
                    fail_eof("EOF while parsing a string");
                unsigned v = 0;
                for (std::size_t i = 0; i < 4; ++i) {
                    int h = hex_value(text_[at + i]);
                    if (h < 0)
                        fail_at(at + i, "invalid escape");
                    v = v * 16 + static_cast<unsigned>(h);
                }
                return v;
            };
            unsigned cp = hex4(p);
            p += 4;
            if (cp >= 0xDC00 && cp <= 0xDFFF)
                fail_at(p - 1, "lone trailing surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (p >= end)
                    fail_eof("EOF while parsing a string");
                if (text_[p] != '\\')
                    fail_at(p, "lone leading surrogate in hex escape");
                if (p + 1 >= end)
                    fail_eof("EOF while parsing a string");
                if (text_[p + 1] != 'u')
                    fail_at(p + 1, "lone leading surrogate in hex escape");
                unsigned lo = hex4(p + 2);
                if (lo < 0xDC00 || lo > 0xDFFF)
                    fail_at(p + 5, "lone leading surrogate in hex escape");
                p += 6;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            }
            utf8::append(scratch, static_cast<char32_t>(cp));
            break;
        }
        default:
            fail_at(p - 1, "invalid escape");
        }
        seg = p;
    }
}

void TextSource::enter(char) {
    if (++depth_ > max_depth)
        fail_at(pos_, "recursion limit exceeded");
    ++pos_;
    started_[static_cast<std::size_t>(depth_)] = false;
}

void TextSource::begin_array() {
    skip_ws();
    enter('[');
}

bool TextSource::next_element() {
    skip_ws();
    if (pos_ >= text_.size())
        fail_eof("EOF while parsing a list");
    bool& started = started_[static_cast<std::size_t>(depth_)];
    char c = text_[pos_];
    if (c == ']') {
        ++pos_;
        --depth_;
        return false;
    }
    if (!started) {
        started = true;
        return true;
    }
    if (c != ',')
        fail_at(pos_, "expected `,` or `]`");
    ++pos_;
    skip_ws();
    if (pos_ >= text_.size())
        fail_eof("EOF while parsing a value");
    if (text_[pos_] == ']')
        fail_at(pos_, "trailing comma");
    return true;
}

void TextSource::begin_object() {
    skip_ws();
    enter('{');
}

bool TextSource::next_key(std::string_view& key) {
    skip_ws();
    if (pos_ >= text_.size())
        fail_eof("EOF while parsing an object");
    bool& started = started_[static_cast<std::size_t>(depth_)];
    char c = text_[pos_];
    if (c == '}') {
        ++pos_;
        --depth_;
        return false;
    }
    if (started) {
        if (c != ',')
            fail_at(pos_, "expected `,` or `}`");
        ++pos_;
        skip_ws();
        if (pos_ >= text_.size())
            fail_eof("EOF while parsing a value");
        if (text_[pos_] == '}')
            fail_at(pos_, "trailing comma");
    }
    started = true;
    if (text_[pos_] != '"')
        fail_at(pos_, "key must be a string");
    ++pos_;
    key = parse_string(key_scratch_);
    skip_ws();
    if (pos_ >= text_.size())
        fail_eof("EOF while parsing an object");
    if (text_[pos_] != ':')
        fail_at(pos_, "expected `:`");
    ++pos_;
    return true;
}

void TextSource::skip() {
    switch (peek()) {
    case Kind::Null:
        take_null();
        break;
    case Kind::Bool:
        take_bool();
        break;
    case Kind::Number:
        parse_number();
        break;
    case Kind::String:
        ++pos_;
        parse_string(key_scratch_);
        break;
    case Kind::Array:
        begin_array();
        while (next_element())
            skip();
        break;
    case Kind::Object: {
        begin_object();
        std::string_view k;
        while (next_key(k))
            skip();
        break;
    }
    }
}

void TextSource::capture(Value& out) {
    switch (peek()) {
    case Kind::Null:
        take_null();
        out = Value();
        break;
    case Kind::Bool:
        out = Value(take_bool());
        break;
    case Kind::Number: {
        const std::size_t start = pos_;
        Number n = parse_number();
        if (keep_number_text)
            out = Value(NumberText{std::string(text_.substr(start, pos_ - start))});
        else if (n.type == Number::Type::U64)
            out = Value(n.u);
        else if (n.type == Number::Type::I64)
            out = Value(n.i);
        else
            out = Value(n.f);
        break;
    }
    case Kind::String: {
        std::string s;
        take_string(s);
        out = Value(std::move(s));
        break;
    }
    case Kind::Array: {
        Array a;
        begin_array();
        while (next_element())
            capture(a.emplace_back());
        out = Value(std::move(a));
        break;
    }
    case Kind::Object: {
        Object o;
        begin_object();
        std::string_view k;
        while (next_key(k)) {
            std::string key(k);
            Value v;
            capture(v);
            o.insert_or_assign(std::move(key), std::move(v));
        }
        out = Value(std::move(o));
        break;
    }
    }
}

Number number_of(const NumberText& n) {
    TextSource src(n.text);
    Number out = src.take_number();
    src.finish();
    return out;
}

std::string TextSource::describe_next() {
    switch (peek()) {
    case Kind::Null:
        take_null();
        return "null";
    case Kind::Bool:
        return take_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Number:
        return describe(parse_number());
    case Kind::String: {
        std::string s;
        take_string(s);
        return describe_string(s);
    }
    case Kind::Array:
        return "sequence";
    case Kind::Object:
        return "map";
    }
    return "value";
}

} // namespace kesta::json
