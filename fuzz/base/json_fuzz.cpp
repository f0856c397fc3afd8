// Feeds arbitrary bytes to the JSON reader: the generic parser, and a typed read of the same
// bytes. Whatever parses must write back to a text that parses to the same value.
#include "kesta/base/json.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

enum class Mode { All, Any };

struct Node;
struct Group {
    Mode mode = Mode::All;
    std::vector<Node> children;
};
struct Leaf {
    std::string field;
    // Three states: the outer optional empty, the outer set with the inner empty, or a string held
    // inside both. Flattening it to one optional would merge the first two.
    std::optional<std::optional<std::string>> note;
};
// A struct rather than an alias, because Group holds a vector of Node before Node is complete and
// an alias cannot be forward declared. The inherited constructors let a Group or a Leaf convert to
// a Node.
struct Node : std::variant<Group, Leaf> {
    using variant::variant;
};

struct Probe {
    std::uint32_t seed = 0;
    std::optional<std::vector<std::int64_t>> ids;
    std::map<std::string, float> ratios;
    kesta::json::Value value;
    std::optional<Node> node;
    // JSON object keys are strings, so these integer keys have to pass through text in both
    // directions.
    std::map<std::int64_t, std::array<std::uint8_t, 3>> colors;
};

} // namespace

template <>
struct kesta::json::Enum<Mode> {
    static constexpr std::string_view name = "Mode";
    static constexpr auto variants = names<Mode>({{Mode::All, "all"}, {Mode::Any, "any"}});
};
template <>
struct kesta::json::Record<Group> {
    static constexpr std::string_view name = "Node::Group";
    static constexpr auto fields = StaticList{req("mode", &Group::mode), dflt("children", &Group::children)};
};
template <>
struct kesta::json::Record<Leaf> {
    static constexpr std::string_view name = "Node::Leaf";
    static constexpr auto fields = StaticList{req("field", &Leaf::field), tri("note", &Leaf::note)};
};
template <>
struct kesta::json::Enum<Node> {
    static constexpr std::string_view name = "Node";
    static constexpr auto tagging = Tagging::Internal;
    // No field of Group or Leaf is called "kind", so the tag can sit in the same object as their
    // members.
    static constexpr std::string_view tag = "kind";
    static constexpr auto variants = StaticList{alt<Group>("group"), alt<Leaf>("leaf")};
    static constexpr bool seq_form = true;
    static constexpr bool index_tags_when_nested = true;
};

template <>
struct kesta::json::Record<Probe> {
    static constexpr std::string_view name = "Probe";
    static constexpr auto fields =
        StaticList{dflt("seed", &Probe::seed),   opt("ids", &Probe::ids),   dflt("ratios", &Probe::ratios),
                   dflt("value", &Probe::value), opt("node", &Probe::node), dflt("colors", &Probe::colors)};
    static constexpr bool seq_form = true;
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto v = kesta::json::parse_value(text)) {
        std::string out = kesta::json::write_value(*v);
        auto again = kesta::json::parse_value(out);
        if (!again || !(*again == *v))
            std::abort();
        (void)kesta::json::from_value<Probe>(*v);
    }
    // A probe that reads must write a text that reads again to the same text.
    if (auto p = kesta::json::from_json<Probe>(text)) {
        auto out = kesta::json::to_json(*p);
        if (!out)
            std::abort();
        auto again = kesta::json::from_json<Probe>(*out);
        // Texts are compared since Probe defines no equality. The input itself may differ from
        // out: a ratio with more digits than a float holds is rounded on the first read, and only
        // later rounds must be stable.
        if (!again || kesta::json::to_json(*again) != out)
            std::abort();
    }
    return 0;
}
