#include "kesta/base/json.hpp"

#include <charconv>

namespace kesta::json {

Error Args::wrap(std::string_view key, std::string_view text) const {
    return Error{fmt::format("invalid args `{}` for command `{}`: {}", key, command_, text)};
}

std::string Args::missing(std::string_view key) const {
    return fmt::format("command {} missing required key {}", command_, key);
}

std::optional<Error> Args::lookup(std::string_view key, const Value*& v) const {
    if (!args_)
        return wrap(
            key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                             command_, key));
    v = args_->find(key);
    return std::nullopt;
}

std::optional<std::int64_t> parse_i64_key(std::string_view key) {
    std::size_t digits = key.starts_with('-') ? 1 : 0;
    if (key.size() == digits)
        return std::nullopt;
    for (std::size_t i = digits; i < key.size(); ++i)
        if (key[i] < '0' || key[i] > '9')
            return std::nullopt;
    std::int64_t v = 0;
    auto r = std::from_chars(key.data(), key.data() + key.size(), v);
    if (r.ec != std::errc() || r.ptr != key.data() + key.size())
        return std::nullopt;
    return v;
}

} // namespace kesta::json
