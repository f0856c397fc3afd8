#include "kesta/base/json_number.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace kesta::json {
namespace {

// The shortest digits of a finite non-zero value: digits d1..dn and the decimal exponent of the
// point, so that value = 0.d1..dn * 10^point.
struct Digits {
    char d[32];
    int n = 0;
    int point = 0;
    bool negative = false;
};

template <class F>
Digits shortest(F v) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    Digits out;
    const char* p = buf;
    if (*p == '-') {
        out.negative = true;
        ++p;
    }
    for (; p < res.ptr && *p != 'e'; ++p)
        if (*p != '.')
            out.d[out.n++] = *p;
    int exp = 0;
    if (p < res.ptr) {
        ++p;
        bool neg = *p == '-';
        if (*p == '-' || *p == '+')
            ++p;
        for (; p < res.ptr; ++p)
            exp = exp * 10 + (*p - '0');
        if (neg)
            exp = -exp;
    }
    // Trailing zeros of the mantissa carry nothing ("1e+16" is one digit).
    while (out.n > 1 && out.d[out.n - 1] == '0')
        --out.n;
    out.point = exp + 1;
    return out;
}

// Writes the layout into `w` (room for 64 bytes) and answers its end. kk is the point position,
// max_int the largest one written without an exponent, min_frac the bound below which small
// numbers switch to an exponent.
char* layout(char* w, const Digits& g, int max_int, int min_frac) {
    if (g.negative)
        *w++ = '-';
    const int n = g.n;
    const int kk = g.point;
    const int k = kk - n;
    auto copy = [&](const char* from, int count) {
        std::memcpy(w, from, static_cast<std::size_t>(count));
        w += count;
    };
    auto zeros = [&](int count) {
        std::memset(w, '0', static_cast<std::size_t>(count));
        w += count;
    };
    if (k >= 0 && kk <= max_int) {
        copy(g.d, n);
        zeros(k);
        *w++ = '.';
        *w++ = '0';
    } else if (kk > 0 && kk <= max_int) {
        copy(g.d, kk);
        *w++ = '.';
        copy(g.d + kk, n - kk);
    } else if (kk > min_frac && kk <= 0) {
        *w++ = '0';
        *w++ = '.';
        zeros(-kk);
        copy(g.d, n);
    } else {
        *w++ = g.d[0];
        if (n > 1) {
            *w++ = '.';
            copy(g.d + 1, n - 1);
        }
        *w++ = 'e';
        w = std::to_chars(w, w + 8, kk - 1).ptr;
    }
    return w;
}

} // namespace

void append_f64(std::string& out, double v) {
    if (v == 0) {
        out += std::signbit(v) ? "-0.0" : "0.0";
        return;
    }
    char buf[64];
    out.append(buf, layout(buf, shortest(v), 16, -5));
}

void append_f32(std::string& out, float v) {
    if (v == 0) {
        out += std::signbit(v) ? "-0.0" : "0.0";
        return;
    }
    char buf[64];
    out.append(buf, layout(buf, shortest(v), 13, -6));
}

std::string format_f64(double v) {
    std::string s;
    append_f64(s, v);
    return s;
}

std::string format_f32(float v) {
    std::string s;
    append_f32(s, v);
    return s;
}

double f32_digits(float v) {
    if (!std::isfinite(v))
        return v;
    char buf[64];
    // Scientific: the plain form writes every integer digit of a large float, which are not its
    // shortest digits.
    const auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
    double out = v;
    std::from_chars(buf, end, out);
    return out;
}

std::string format_positional(double v) {
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v < 0 ? "-inf" : "inf";
    if (v == 0)
        return std::signbit(v) ? "-0.0" : "0.0";
    Digits g = shortest(v);
    std::string out;
    if (g.negative)
        out += '-';
    if (g.point >= g.n) {
        out.append(g.d, static_cast<std::size_t>(g.n));
        out.append(static_cast<std::size_t>(g.point - g.n), '0');
        out += ".0";
    } else if (g.point > 0) {
        out.append(g.d, static_cast<std::size_t>(g.point));
        out += '.';
        out.append(g.d + g.point, static_cast<std::size_t>(g.n - g.point));
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-g.point), '0');
        out.append(g.d, static_cast<std::size_t>(g.n));
    }
    return out;
}

} // namespace kesta::json
