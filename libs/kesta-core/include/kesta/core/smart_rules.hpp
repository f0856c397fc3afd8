#pragma once
// Smart-folder rule trees as the library stores them in smart_folders.rules_json, and the two value
// types that rules on shape and colour carry. The reader only checks the document's form: which
// fields and operators exist, and what a rule's value must hold, is the query builder's business.
#include "kesta/base/json.hpp"
#include "kesta/core/json_documents.hpp"
#include "kesta/core/error.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kesta::core {

enum class GroupMode { All, Any };

struct SmartNode;

// Children joined with AND (All) or OR (Any), the whole negated when `negate` is set.
struct SmartGroup {
    GroupMode mode = GroupMode::All;
    std::vector<SmartNode> children;
    bool negate = false;

    friend bool operator==(const SmartGroup&, const SmartGroup&);
};

struct SmartRule {
    std::string field;
    std::string op;
    json::Value value; // null when the document gives none

    friend bool operator==(const SmartRule&, const SmartRule&) = default;
};

// A tree owns its children; trees share nothing.
struct SmartNode : std::variant<SmartGroup, SmartRule> {
    using variant::variant;

    friend bool operator==(const SmartNode& a, const SmartNode& b) {
        return static_cast<const variant&>(a) == static_cast<const variant&>(b);
    }
};

inline bool operator==(const SmartGroup& a, const SmartGroup& b) {
    return a.mode == b.mode && a.negate == b.negate && a.children == b.children;
}

enum class Shape { Square, Portrait, Landscape, PanoramaH, PanoramaV };

// A colour a picture must hold: within `tolerance` (Lab distance) of `rgb`, covering at least
// `min_ratio` of its palette.
struct ColorCond {
    json::Rgb rgb{};
    std::uint8_t tolerance = 20;
    float min_ratio = 0;

    friend bool operator==(const ColorCond&, const ColorCond&) = default;
};

// The whole text is one node, as an object or in array form; no partial tree is returned.
Result<SmartNode, json::Error> parse_smart_rules(std::string_view text);
// Compact text: a group as kind, mode, children, negate; a rule as kind, field, op, value (null
// when none); a rule's value with its object keys in byte order.
std::string write_smart_rules(const SmartNode& node);

// A rule's value naming a shape: one of the five names, or {"name":null}.
Result<Shape, json::Error> parse_shape(const json::Value& value);
// A colour rule's value: an object with "rgb" (required), "tolerance", "minRatio", or the array
// [rgb, tolerance?, minRatio?].
Result<ColorCond, json::Error> parse_color_cond(const json::Value& value);

// InvalidArgument "operator {op} is not valid for field {field}".
CoreError invalid_operator(std::string_view field, std::string_view op);

// True when an object anywhere in `doc` is the rule {"field":"dorskAlbum","op":"is","value":album}
// with an integer value.
bool rules_mention_album(const json::Value& doc, std::int64_t album);
// True when every text reads as JSON and mentions the album; an empty list gives true. Decides
// whether an album's smart-folder group holds nothing but the album's own folders.
bool rules_all_match(std::span<const std::string> documents, std::int64_t album);

} // namespace kesta::core

template <>
struct kesta::json::Enum<kesta::core::GroupMode> {
    static constexpr std::string_view name = "GroupMode";
    static constexpr auto variants = names<kesta::core::GroupMode>(
        {{kesta::core::GroupMode::All, "all"}, {kesta::core::GroupMode::Any, "any"}});
};

template <>
struct kesta::json::Record<kesta::core::SmartGroup> {
    static constexpr std::string_view name = "SmartNode::Group";
    static constexpr auto fields = StaticList{req("mode", &kesta::core::SmartGroup::mode),
                                              req("children", &kesta::core::SmartGroup::children),
                                              dflt("negate", &kesta::core::SmartGroup::negate)};
};

template <>
struct kesta::json::Record<kesta::core::SmartRule> {
    static constexpr std::string_view name = "SmartNode::Rule";
    static constexpr auto fields =
        StaticList{req("field", &kesta::core::SmartRule::field), req("op", &kesta::core::SmartRule::op),
                   dflt("value", &kesta::core::SmartRule::value)};
};

// Stored trees may name a nested node's kind by index (0 group, 1 rule); the top node and command
// arguments name it by text.
template <>
struct kesta::json::Enum<kesta::core::SmartNode> {
    static constexpr std::string_view name = "SmartNode";
    static constexpr auto tagging = Tagging::Internal;
    static constexpr std::string_view tag = "kind";
    static constexpr auto variants =
        StaticList{alt<kesta::core::SmartGroup>("group"), alt<kesta::core::SmartRule>("rule")};
    static constexpr bool seq_form = true;
    static constexpr bool index_tags_when_nested = true;
};

template <>
struct kesta::json::Enum<kesta::core::Shape> {
    static constexpr std::string_view name = "Shape";
    static constexpr auto variants =
        names<kesta::core::Shape>({{kesta::core::Shape::Square, "square"},
                                   {kesta::core::Shape::Portrait, "portrait"},
                                   {kesta::core::Shape::Landscape, "landscape"},
                                   {kesta::core::Shape::PanoramaH, "panoramaH"},
                                   {kesta::core::Shape::PanoramaV, "panoramaV"}});
};

template <>
struct kesta::json::Record<kesta::core::ColorCond> {
    static constexpr std::string_view name = "ColorCond";
    static constexpr auto fields = StaticList{req("rgb", &kesta::core::ColorCond::rgb),
                                              dflt("tolerance", &kesta::core::ColorCond::tolerance),
                                              dflt("minRatio", &kesta::core::ColorCond::min_ratio)};
    static constexpr bool seq_form = true;
};
