/*
 * Builds the error texts shared by sources and reads an existing Value tree through the Source
 * interface. ValueSource keeps cur_, the value waiting to be read, and a stack of frames for the
 * open arrays and objects. Reading a value clears cur_; next_element and next_key set it again or
 * close the innermost frame. The pointers refer into the caller's tree, which must stay alive and
 * unchanged during reading. Errors leave by exception through Source::fail.
 */
#include "kesta/base/debug_text.hpp"
#include "kesta/base/json_number.hpp"
#include "kesta/base/json_source.hpp"

#include <fmt/format.h>

namespace kesta::json {

std::string describe(const Number& n) {
    switch (n.type) {
    case Number::Type::U64:
        return fmt::format("integer `{}`", n.u);
    case Number::Type::I64:
        return fmt::format("integer `{}`", n.i);
    case Number::Type::F64:
        break;
    }
    return fmt::format("floating point `{}`", format_positional(n.f));
}

std::string describe_string(std::string_view s) {
    return "string " + debug_quoted(s);
}

std::string describe(const Value& v) {
    switch (v.kind()) {
    case Kind::Null:
        return "null";
    case Kind::Bool:
        return *v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Number: {
        Number n;
        // Number forms are tried in the same order as in take_number. The unsigned branch sets no
        // type, so it relies on U64 being the default of Number.
        if (auto t = v.as_number_text()) {
            n = number_of(*t);
        } else if (auto u = v.as_u64()) {
            n.u = *u;
        } else if (auto i = v.as_i64()) {
            n.type = Number::Type::I64;
            n.i = *i;
        } else {
            n.type = Number::Type::F64;
            n.f = *v.as_f64();
        }
        return describe(n);
    }
    case Kind::String:
        return describe_string(*v.as_string());
    case Kind::Array:
        return "sequence";
    case Kind::Object:
        return "map";
    }
    return "value";
}

void Source::invalid_type(std::string_view expected) {
    // Describing the value also consumes it in ValueSource, so this happens before fail asks
    // where() for the position.
    std::string found = describe_next();
    fail(fmt::format("invalid type: {}, expected {}", found, expected));
}

void Source::invalid_type(const std::string& found, std::string_view expected) {
    fail(fmt::format("invalid type: {}, expected {}", found, expected));
}

void Source::invalid_value(const std::string& found, std::string_view expected) {
    fail(fmt::format("invalid value: {}, expected {}", found, expected));
}

void Source::invalid_length(std::size_t n, std::string_view expected) {
    fail(fmt::format("invalid length {}, expected {}", n, expected));
}

void Source::missing_field(std::string_view key) {
    fail(fmt::format("missing field `{}`", key));
}

void Source::duplicate_field(std::string_view key) {
    fail(fmt::format("duplicate field `{}`", key));
}

// Appends the source's position and throws, so callers may use a checked pointer right after a
// failed test without returning themselves.
void Source::fail(std::string message) {
    message += where();
    throw Failure{Error{std::move(message)}};
}

const Value& ValueSource::current() {
    // A null cur_ means the value was already taken, or next_element or next_key has not yet
    // supplied another.
    if (!cur_)
        fail("no value to read");
    return *cur_;
}

Kind ValueSource::peek() {
    return current().kind();
}

void ValueSource::take_null() {
    current();
    cur_ = nullptr;
}

bool ValueSource::take_bool() {
    const bool* b = current().as_bool();
    if (!b)
        invalid_type("a boolean");
    cur_ = nullptr;
    // Clearing cur_ does not affect b, which points into the tree.
    return *b;
}

Number ValueSource::take_number() {
    const Value& v = current();
    Number n;
    if (auto t = v.as_number_text()) {
        n = number_of(*t);
    } else if (auto u = v.as_u64()) {
        n.u = *u;
    } else if (auto i = v.as_i64()) {
        n.type = Number::Type::I64;
        n.i = *i;
    } else if (auto f = v.as_f64()) {
        n.type = Number::Type::F64;
        n.f = *f;
    } else {
        invalid_type("a number");
    }
    cur_ = nullptr;
    return n;
}

void ValueSource::take_string(std::string& out) {
    const std::string* s = current().as_string();
    if (!s)
        invalid_type("a string");
    out = *s;
    cur_ = nullptr;
}

void ValueSource::enter() {
    // The limit is inclusive: with max_depth 2, two nested containers open and the third fails.
    // The frame is pushed after this check, so a refused container leaves none behind.
    if (++depth_ > max_depth)
        fail("recursion limit exceeded");
}

void ValueSource::begin_array() {
    const Array* a = current().as_array();
    if (!a)
        invalid_type("a sequence");
    enter();
    Frame f;
    f.array = a;
    frames_.push_back(f);
    cur_ = nullptr;
}

// Must follow begin_array and be called until it returns false, since that last call removes the
// frame. An array of two gives true, true, false. An element left unread is simply passed over by
// the next call.
bool ValueSource::next_element() {
    Frame& f = frames_.back();
    if (f.index < f.array->size()) {
        cur_ = &(*f.array)[f.index++];
        return true;
    }
    frames_.pop_back();
    --depth_;
    cur_ = nullptr;
    return false;
}

void ValueSource::begin_object() {
    const Object* o = current().as_object();
    if (!o)
        invalid_type("a map");
    enter();
    Frame f;
    f.object = o;
    f.it = o->begin();
    frames_.push_back(f);
    cur_ = nullptr;
}

bool ValueSource::next_key(std::string_view& key) {
    Frame& f = frames_.back();
    if (f.it != f.object->end()) {
        // The key is a view into the tree, not a copy. The iterator moves on only after both key
        // and value have been taken from it.
        key = f.it->first;
        cur_ = &f.it->second;
        ++f.it;
        return true;
    }
    frames_.pop_back();
    --depth_;
    cur_ = nullptr;
    return false;
}

// Dropping the pointer skips a whole subtree, because no frame has been opened for it.
void ValueSource::skip() {
    current();
    cur_ = nullptr;
}

void ValueSource::capture(Value& out) {
    out = current();
    cur_ = nullptr;
}

// Returns to a marked value after a trial read. Frames opened since the mark are dropped, but
// positions within the remaining ones are not restored, so the trial must not advance or close a
// container that was open at the mark. Restoring depth_ also undoes the increment left by a failed
// enter.
void ValueSource::rewind(const Mark& m) {
    frames_.resize(m.a);
    cur_ = static_cast<const Value*>(m.p);
    depth_ = m.depth;
}

std::string ValueSource::describe_next() {
    std::string s = describe(current());
    cur_ = nullptr;
    return s;
}

} // namespace kesta::json
