#pragma once
// How Dorsk records cross the wire: replies read strictly from text or from a value held in
// memory, request bodies written with every object's members sorted by key. The records
// themselves are described once with the JSON core's field lists (dorsk_records.hpp).
#include "kesta/base/json.hpp"
#include "kesta/base/result.hpp"
#include "kesta/base/secret_string.hpp"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace kesta::cloud {

// A count field: an unsigned 64-bit integer whose failure texts name it "usize".
struct Usize {
    std::uint64_t value = 0;

    friend auto operator<=>(const Usize&, const Usize&) = default;
};

// The named defaults of the records: the kind of an album and the phase of a changed album.
std::string wedding();
std::string phase_select();

// A whole reply body: exactly one JSON value with only space, tab, line feed and carriage return
// around it; failure texts end in " at line L column C" and no partial record is given.
template <class T>
Result<T, json::Error> read_reply(std::string_view text) {
    return json::from_json<T>(text);
}

// The same rules for a value parsed earlier (a command argument, stored settings); no position.
template <class T>
Result<T, json::Error> read_value(const json::Value& value) {
    return json::from_value<T>(value);
}

// A request body: the record turned into a Value, whose objects hold their keys in byte order, then
// written compact. Dorsk records hold no paths, so the write cannot fail.
template <class T>
std::string write_body(const T& record) {
    json::ValueSink sink;
    json::write(sink, record);
    return json::write_value(sink.take());
}

} // namespace kesta::cloud

namespace kesta::json {

template <>
struct Codec<cloud::Usize> {
    static void read(Source& s, cloud::Usize& out) {
        if (s.peek() != Kind::Number)
            s.invalid_type("usize");
        Number n = s.take_number();
        switch (n.type) {
        case Number::Type::U64:
            out.value = n.u;
            return;
        case Number::Type::I64:
            s.invalid_value(describe(n), "usize");
        case Number::Type::F64:
            s.invalid_type(describe(n), "usize");
        }
    }
    static void write(Sink& s, const cloud::Usize& v) { s.u64(v.value); }
};

// A secret read from a reply (the device token). There is deliberately no writer: a record holding
// one cannot be written into a body, a reply to the interface or a log line.
template <>
struct Codec<SecretString> {
    static void read(Source& s, SecretString& out) {
        if (s.peek() != Kind::String)
            s.invalid_type("a string");
        // Room up front, so that a token of ordinary length leaves no copy behind in a grown buffer.
        std::string text;
        text.reserve(512);
        s.take_string(text);
        out.assign(text);
        secure_wipe(text);
    }
};

} // namespace kesta::json
