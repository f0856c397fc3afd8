#pragma once
// The JSON layer: reading records from text or from a parsed value, writing them as compact or
// pretty text or as a Value, and reading command arguments. Records and choices are described
// in json_record.hpp (usage example there).
#include "kesta/base/json_codec.hpp"
#include "kesta/base/json_error.hpp"
#include "kesta/base/json_record.hpp"
#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kesta::json {

// Reads one whole text: only JSON whitespace around the value; a record key given twice fails;
// failure texts end in " at line L column C".
template <class T>
Result<T, Error> from_json(std::string_view text) {
    TextSource src(text);
    T out{};
    try {
        json::read(src, out);
        src.finish();
    } catch (Failure& f) {
        return fail(std::move(f.error));
    }
    return out;
}

// Reads a value parsed earlier (a command argument, a kept value); failure texts carry no position.
template <class T>
Result<T, Error> from_value(const Value& v) {
    ValueSource src(v);
    T out{};
    try {
        json::read(src, out);
    } catch (Failure& f) {
        return fail(std::move(f.error));
    }
    return out;
}

// Compact text in declaration order. Fails only for a strict path that is not valid UTF-8.
template <class T>
Result<std::string, Error> to_json(const T& v) {
    std::string out;
    TextSink sink(out);
    try {
        json::write(sink, v);
    } catch (Failure& f) {
        return fail(std::move(f.error));
    }
    return out;
}

// Two spaces per level, one member per line, no line break after the last bracket.
template <class T>
Result<std::string, Error> to_json_pretty(const T& v) {
    std::string out;
    TextSink sink(out, true);
    try {
        json::write(sink, v);
    } catch (Failure& f) {
        return fail(std::move(f.error));
    }
    return out;
}

// A Value: object keys then come out in byte order; f32 values keep their own digits unless
// asked to widen.
template <class T>
Result<Value, Error> to_value(const T& v, F32InValue f32 = F32InValue::Digits) {
    ValueSink sink(f32);
    try {
        json::write(sink, v);
    } catch (Failure& f) {
        return fail(std::move(f.error));
    }
    return sink.take();
}

// The arguments of one command call: an object of values by camelCase key, read one at a time
// in parameter order. Every failure text is the call's whole answer.
class Args {
public:
    Args(std::string_view command, const Value& args) : command_(command), args_(&args) {}
    // A call whose arguments came as raw bytes instead of JSON.
    static Args bytes_payload(std::string_view command) { return Args(command); }

    // A required argument: absent fails "command c missing required key k".
    template <class T>
    Result<T, Error> get(std::string_view key) const {
        const Value* v = nullptr;
        if (auto e = lookup(key, v))
            return fail(std::move(*e));
        if (!v)
            return fail(wrap(key, missing(key)));
        return read_as<T>(key, *v);
    }

    // An optional argument: absent or null is none.
    template <class T>
    Result<std::optional<T>, Error> get_optional(std::string_view key) const {
        const Value* v = nullptr;
        if (auto e = lookup(key, v))
            return fail(std::move(*e));
        if (!v || v->is_null())
            return std::optional<T>();
        auto r = read_as<T>(key, *v);
        if (!r)
            return fail(std::move(r.error()));
        return std::optional<T>(std::move(*r));
    }

    const std::string& command() const { return command_; }

private:
    explicit Args(std::string_view command) : command_(command) {}

    template <class T>
    Result<T, Error> read_as(std::string_view key, const Value& v) const {
        auto r = from_value<T>(v);
        if (!r)
            return fail(wrap(key, r.error().message));
        return r;
    }

    // "invalid args `k` for command `c`: <text>"
    Error wrap(std::string_view key, std::string_view text) const;
    std::string missing(std::string_view key) const;
    // Fails for a bytes payload; otherwise sets `v` to the member or nullptr.
    std::optional<Error> lookup(std::string_view key, const Value*& v) const;

    std::string command_;
    const Value* args_ = nullptr;
};

} // namespace kesta::json
