/*
 * Implements the JSON value tree and its conversion to and from text. Parsing fills a Value from a
 * TextSource and turns a thrown Failure into an error result. Writing walks the tree recursively
 * through write_to into a Sink, and the text helpers differ only in how they set up that sink.
 */
#include "kesta/base/json_value.hpp"
#include "kesta/base/json_sink.hpp"
#include "kesta/base/json_source.hpp"

namespace kesta::json {

Kind Value::kind() const {
    // The cases follow the order of alternatives in v_, so reordering or inserting one means
    // updating these numbers. Four separate alternatives count as numbers.
    switch (v_.index()) {
    case 0:
        return Kind::Null;
    case 1:
        return Kind::Bool;
    case 2:
    case 3:
    case 4:
    case 8:
        return Kind::Number;
    case 5:
        return Kind::String;
    case 6:
        return Kind::Array;
    default:
        return Kind::Object;
    }
}

// Returns null both for a value that is not an object and for an absent key. The pointer refers
// into this tree and does not own anything.
const Value* Value::find(std::string_view key) const {
    const Object* o = as_object();
    if (!o)
        return nullptr;
    auto it = o->find(key);
    return it == o->end() ? nullptr : &it->second;
}

Value& Value::operator[](std::string_view key) {
    // Indexing a non-object discards what it held and starts an empty object, so a chain like
    // v["a"]["b"] creates the levels it needs.
    if (!is_object())
        v_ = Object{};
    Object& o = std::get<Object>(v_);
    auto it = o.find(key);
    if (it == o.end())
        it = o.emplace(std::string(key), Value()).first;
    return it->second;
}

void write_to(Sink& s, const Value& v) {
    switch (v.kind()) {
    case Kind::Null:
        s.null();
        break;
    case Kind::Bool:
        s.boolean(*v.as_bool());
        break;
    case Kind::Number:
        // Kept number text goes first so the digits are passed on as written. The double comes
        // last, reached when no other form matched, which is why it is dereferenced without a
        // test.
        if (auto t = v.as_number_text())
            s.number_text(t->text);
        else if (auto u = v.as_u64())
            s.u64(*u);
        else if (auto i = v.as_i64())
            s.i64(*i);
        else
            s.f64(*v.as_f64());
        break;
    case Kind::String:
        s.string(*v.as_string());
        break;
    case Kind::Array:
        s.begin_array();
        for (const Value& e : *v.as_array())
            write_to(s, e);
        s.end_array();
        break;
    case Kind::Object:
        s.begin_object();
        for (const auto& [k, e] : *v.as_object()) {
            s.key(k);
            write_to(s, e);
        }
        s.end_object();
        break;
    }
}

Result<Value, Error> parse_value(std::string_view text, Numbers numbers) {
    TextSource src(text);
    // This must be set before capture, which reads the numbers.
    src.keep_number_text = numbers == Numbers::AsWritten;
    Value v;
    try {
        src.capture(v);
        src.finish();
    } catch (Failure& f) {
        return fail(std::move(f.error));
    }
    return v;
}

void append_value(std::string& out, const Value& v) {
    TextSink sink(out);
    write_to(sink, v);
}

std::string write_value(const Value& v) {
    std::string out;
    append_value(out, v);
    return out;
}

std::string write_value_pretty(const Value& v) {
    std::string out;
    TextSink sink(out, true);
    write_to(sink, v);
    return out;
}

} // namespace kesta::json
