#pragma once
// The error of the JSON reader and writer: its display text, position included when the failure
// was found in a text (" at line L column C").
#include <string>

namespace kesta::json {

struct Error {
    std::string message;

    const std::string& text() const { return message; }
    friend bool operator==(const Error&, const Error&) = default;
};

} // namespace kesta::json
