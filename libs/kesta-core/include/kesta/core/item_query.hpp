#pragma once
// Which items a listing wants and in which order. Only the whole-library scope and the text
// search are understood so far.
#include "kesta/core/items.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kesta::core {

namespace scope {
struct All {
    friend bool operator==(const All&, const All&) = default;
};
} // namespace scope

using Scope = std::variant<scope::All>;

struct ItemFilter {
    std::optional<std::string> search; // the user's words as typed
    friend bool operator==(const ItemFilter&, const ItemFilter&) = default;
};

struct ItemQuery {
    Scope scope;
    ItemFilter filter;
    SortKey sort = SortKey::Name;
    bool asc = true;
    friend bool operator==(const ItemQuery&, const ItemQuery&) = default;
};

// The folded text cut into maximal runs of Unicode letters and digits; everything else separates.
std::vector<std::string> search_tokens(std::string_view text);

// The full-text MATCH text of the tokens: each a quoted prefix term, joined by spaces.
std::string fts_prefix_query(const std::vector<std::string>& tokens);

} // namespace kesta::core
