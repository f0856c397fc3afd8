/*
 * Exercises the typed JSON layer on C++ types whose fields or variants are listed in json::Record
 * and json::Enum specializations. Most tables read the same text twice, straight through from_json
 * and by parse_value followed by from_value, and expect one message from both; positions are
 * stripped first, since only the text route reports them. Other tests pin the exact output of
 * to_json, to_json_pretty and to_value, the wrapping of command argument failures, and a size
 * limit on id lists. A specialization has to appear before the first template use of its type.
 */
#include "kesta/base/json.hpp"
#include "kesta/base/json_number.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

namespace json = kesta::json;
using json::Value;

// Records shaped like the command and document records that use this layer.
namespace t {

// The JSON spellings are kept apart from the enumerators, in the json::Enum specialization below.
// An enumerator added here needs a row there to have a name in JSON.
enum class SortKey {
    Name,
    DateAdded,
    DateModified,
    DateCreated,
    Size,
    Rating,
    Extension,
    Dimensions,
    Title,
    Duration,
    Random
};
enum class TextOp { Contains, Is };
enum class GroupMode { All, Any };

struct RangeI64 {
    std::optional<std::int64_t> min, max;
    friend bool operator==(const RangeI64&, const RangeI64&) = default;
};

struct ColorCond {
    std::array<std::uint8_t, 3> rgb{};
    // This zero is not what reading yields for an absent key: the field descriptor carries its own
    // default of 20. Only a ColorCond built in C++ starts at 0.
    std::uint8_t tolerance = 0;
    float min_ratio = 0;
};

struct TextCond {
    TextOp op = TextOp::Contains;
    std::string value;
};

struct ItemFilter {
    std::vector<std::string> tags;
    std::vector<std::uint8_t> ratings;
    // None and an empty list are different states here: null or an absent key gives none, while []
    // gives an engaged optional holding no ids.
    std::optional<std::vector<std::int64_t>> only_ids;
    std::optional<TextCond> note;
    RangeI64 width;
    std::vector<ColorCond> colors;
    bool tags_any = false;
};

// Holds no data, so the variant list enters it as a unit and it needs no Record of its own.
struct ScopeAll {};
struct ScopeRandom {
    std::uint32_t seed = 0;
};
struct ScopeFolder {
    std::int64_t folder_id = 0;
    std::optional<std::string> sub_path;
    bool direct = false;
};
using Scope = std::variant<ScopeAll, ScopeRandom, ScopeFolder>;

struct ItemQuery {
    Scope scope;
    ItemFilter filter;
    SortKey sort = SortKey::DateAdded;
    bool asc = false;
};

// SmartGroup holds a vector of nodes while a node can be a SmartGroup, so the name must exist
// first. std::vector accepts an element type that is still incomplete at this point.
struct SmartNode;
struct SmartGroup {
    GroupMode mode = GroupMode::All;
    std::vector<SmartNode> children;
    bool negate = false;
};
struct SmartRule {
    std::string field, op;
    Value value;
};
// Deriving from the variant gives the recursive type a name that can be declared ahead, which an
// alias could not. The inherited constructors let a group or a rule convert to a node.
struct SmartNode : std::variant<SmartGroup, SmartRule> {
    using variant::variant;
};

struct AnyoneWithLink {};
// Wraps the list only to make it a distinct alternative. The descriptor points at the member, so
// the JSON content is the bare array.
struct Emails {
    std::vector<std::string> list;
};
using Share = std::variant<AnyoneWithLink, Emails>;

struct Segment {
    std::int64_t start_ms = 0;
    std::string name;
};

// The initializers double as the defaults for absent keys: reading {"dests":["/a"]} still gives
// lock_stars 5 and gap_min 20. Changing one here changes what older, shorter texts mean.
struct Settings {
    std::vector<std::string> dests;
    std::string folder_template = "{showdate}_{show}/{camera}";
    std::uint8_t lock_stars = 5;
    std::uint32_t gap_min = 20;
    bool write_xmp = true;
    // std::map sorts its keys, so the written order does not depend on the order of insertion.
    std::map<std::string, std::int64_t> clock_offsets;
    std::map<std::string, std::vector<Segment>> show_segments;
};

// The fields differ in how they are written when empty: some optionals become null, others vanish
// together with their key.
struct Measures {
    float sharpness = 0;
    double mean = 0;
    std::optional<float> tilt;
    std::optional<std::string> warning;
    std::optional<std::uint64_t> file_size;
    std::vector<std::string> tiers;
};

// The two layers of optional tell three states apart: outer empty means the key was absent, inner
// empty means it was null, and otherwise there is a text.
struct Patch {
    std::optional<std::optional<std::string>> color;
    std::optional<std::optional<std::string>> icon;
};

struct PrintChoice {
    std::optional<std::int64_t> limit;
};

struct IngestErr {
    std::string rel, code;
    std::optional<std::string> os;
};
struct IngestErrEvent {
    std::string root;
    IngestErr err;
};

// Both members are paths, but they are written under different rules when their bytes are not
// valid UTF-8; see the descriptor.
struct Listing {
    std::string id;
    std::filesystem::path dir;
    std::filesystem::path file;
};

struct Crop {
    std::optional<std::array<float, 4>> crop;
};

} // namespace t

template <>
struct json::Enum<t::SortKey> {
    static constexpr std::string_view name = "SortKey";
    // The order of the rows is also the order in which an "unknown variant" message lists the
    // names.
    static constexpr auto variants = names<t::SortKey>({{t::SortKey::Name, "name"},
                                                        {t::SortKey::DateAdded, "dateAdded"},
                                                        {t::SortKey::DateModified, "dateModified"},
                                                        {t::SortKey::DateCreated, "dateCreated"},
                                                        {t::SortKey::Size, "size"},
                                                        {t::SortKey::Rating, "rating"},
                                                        {t::SortKey::Extension, "extension"},
                                                        {t::SortKey::Dimensions, "dimensions"},
                                                        {t::SortKey::Title, "title"},
                                                        {t::SortKey::Duration, "duration"},
                                                        {t::SortKey::Random, "random"}});
};
template <>
struct json::Enum<t::TextOp> {
    static constexpr std::string_view name = "TextOp";
    static constexpr auto variants =
        names<t::TextOp>({{t::TextOp::Contains, "contains"}, {t::TextOp::Is, "is"}});
};
template <>
struct json::Enum<t::GroupMode> {
    static constexpr std::string_view name = "GroupMode";
    // With two names the message reads "expected `all` or `any`"; the "one of" form appears for
    // longer lists such as that of SortKey.
    static constexpr auto variants =
        names<t::GroupMode>({{t::GroupMode::All, "all"}, {t::GroupMode::Any, "any"}});
};
template <>
struct json::Record<t::RangeI64> {
    static constexpr std::string_view name = "RangeI64";
    static constexpr auto fields = StaticList{opt("min", &t::RangeI64::min), opt("max", &t::RangeI64::max)};
    // Lets the record be read from an array by field position as well. With two fields, a third
    // element such as in [1,2,3] is refused.
    static constexpr bool seq_form = true;
};
template <>
struct json::Record<t::ColorCond> {
    static constexpr std::string_view name = "ColorCond";
    // "rgb" must be present. An absent "tolerance" takes the 20 given here, while "minRatio" has
    // no such argument and takes the member's own 0.
    static constexpr auto fields = StaticList{req("rgb", &t::ColorCond::rgb),
                                              dflt("tolerance", &t::ColorCond::tolerance, std::uint8_t{20}),
                                              dflt("minRatio", &t::ColorCond::min_ratio)};
    // Elements follow the field list above, so [[1,2,3],5,1] reads as rgb 1,2,3, tolerance 5 and
    // min_ratio 1.0.
    static constexpr bool seq_form = true;
};
template <>
struct json::Record<t::TextCond> {
    static constexpr std::string_view name = "TextCond";
    static constexpr auto fields =
        StaticList{req("op", &t::TextCond::op), dflt("value", &t::TextCond::value)};
    static constexpr bool seq_form = true;
};
template <>
struct json::Record<t::ItemFilter> {
    static constexpr std::string_view name = "ItemFilter";
    // The two kinds of optional key treat null differently: an opt field reads null as none,
    // whereas a dflt field refuses it, so {"tags":null} fails with "expected a sequence".
    static constexpr auto fields = StaticList{
        dflt("tags", &t::ItemFilter::tags),        dflt("ratings", &t::ItemFilter::ratings),
        opt("onlyIds", &t::ItemFilter::only_ids),  opt("note", &t::ItemFilter::note),
        dflt("width", &t::ItemFilter::width),      dflt("colors", &t::ItemFilter::colors),
        dflt("tagsAny", &t::ItemFilter::tags_any),
    };
};
template <>
struct json::Record<t::ScopeRandom> {
    static constexpr std::string_view name = "Scope::Random";
    static constexpr auto fields = StaticList{req("seed", &t::ScopeRandom::seed)};
};
template <>
struct json::Record<t::ScopeFolder> {
    static constexpr std::string_view name = "Scope::Folder";
    static constexpr auto fields =
        StaticList{req("folderId", &t::ScopeFolder::folder_id), opt("subPath", &t::ScopeFolder::sub_path),
                   dflt("direct", &t::ScopeFolder::direct)};
};
template <>
struct json::Enum<t::Scope> {
    static constexpr std::string_view name = "Scope";
    // The variant name sits in the same object as the variant's own fields, as in
    // {"type":"folder","folderId":7}.
    static constexpr auto tagging = Tagging::Internal;
    static constexpr std::string_view tag = "type";
    // A unit reads nothing but the tag, so {"type":"all","folderId":"x"} is accepted although the
    // other key has the wrong type for a folder.
    static constexpr auto variants =
        StaticList{unit<t::ScopeAll>("all"), alt<t::ScopeRandom>("random"), alt<t::ScopeFolder>("folder")};
};
template <>
struct json::Record<t::ItemQuery> {
    static constexpr std::string_view name = "ItemQuery";
    // Field order matters twice: it is the order of the array form and the order in which to_json
    // writes. The defaults come from the members, so an absent "sort" means DateAdded.
    static constexpr auto fields =
        StaticList{req("scope", &t::ItemQuery::scope), dflt("filter", &t::ItemQuery::filter),
                   dflt("sort", &t::ItemQuery::sort), dflt("asc", &t::ItemQuery::asc)};
    static constexpr bool seq_form = true;
};
template <>
struct json::Record<t::SmartGroup> {
    // This name shows up in messages, for example "expected struct variant SmartNode::Group with 3
    // elements".
    static constexpr std::string_view name = "SmartNode::Group";
    static constexpr auto fields =
        StaticList{req("mode", &t::SmartGroup::mode), req("children", &t::SmartGroup::children),
                   dflt("negate", &t::SmartGroup::negate)};
};
template <>
struct json::Record<t::SmartRule> {
    static constexpr std::string_view name = "SmartNode::Rule";
    // An absent "value" leaves a null Value, and since nothing omits it on writing, it comes back
    // as "value":null.
    static constexpr auto fields =
        StaticList{req("field", &t::SmartRule::field), req("op", &t::SmartRule::op),
                   dflt("value", &t::SmartRule::value)};
};
template <>
struct json::Enum<t::SmartNode> {
    static constexpr std::string_view name = "SmartNode";
    static constexpr auto tagging = Tagging::Internal;
    static constexpr std::string_view tag = "kind";
    static constexpr auto variants = StaticList{alt<t::SmartGroup>("group"), alt<t::SmartRule>("rule")};
    // In the array form the first element is the kind and the fields follow in order, as in
    // ["rule","name","contains","x"].
    static constexpr bool seq_form = true;
    // When reading from text, a child node may give its kind as a position in the list above: 0
    // for a group, 1 for a rule. The outermost node must still use the name.
    static constexpr bool index_tags_when_nested = true;
};
template <>
struct json::Enum<t::Share> {
    static constexpr std::string_view name = "Share";
    // The name and the payload live under two separate keys, "kind" and "emails", and they may
    // come in either order.
    static constexpr auto tagging = Tagging::Adjacent;
    static constexpr std::string_view tag = "kind";
    static constexpr std::string_view content = "emails";
    // The last argument of each entry is the name used in messages, such as "expected unit variant
    // Share::AnyoneWithLink".
    static constexpr auto variants =
        StaticList{unit<t::AnyoneWithLink>("anyone_with_link", "Share::AnyoneWithLink"),
                   newtype("emails", &t::Emails::list, "Share::Emails")};
};
template <>
struct json::Record<t::Segment> {
    static constexpr std::string_view name = "SegmentDef";
    static constexpr auto fields =
        StaticList{req("startMs", &t::Segment::start_ms), req("name", &t::Segment::name)};
};
template <>
struct json::Record<t::Settings> {
    static constexpr std::string_view name = "IngestSettings";
    // No default values are given here, so absent keys keep the member initializers of
    // t::Settings. Written keys follow this order, not byte order.
    static constexpr auto fields = StaticList{
        dflt("dests", &t::Settings::dests),
        dflt("folderTemplate", &t::Settings::folder_template),
        dflt("lockStars", &t::Settings::lock_stars),
        dflt("gapMin", &t::Settings::gap_min),
        dflt("writeXmp", &t::Settings::write_xmp),
        dflt("clockOffsets", &t::Settings::clock_offsets),
        dflt("showSegments", &t::Settings::show_segments),
    };
};
template <>
struct json::Record<t::Measures> {
    static constexpr std::string_view name = "Measures";
    // Without a modifier an empty optional is written as null, as "warning" is. omit_none drops
    // the key instead, and omit_empty does the same for a list with no elements.
    static constexpr auto fields = StaticList{
        req("sharpness", &t::Measures::sharpness),
        dflt("mean", &t::Measures::mean),
        opt("tilt", &t::Measures::tilt).omit_none(),
        opt("warning", &t::Measures::warning),
        opt("fileSize", &t::Measures::file_size).omit_none(),
        dflt("tiers", &t::Measures::tiers).omit_empty(),
    };
};
template <>
struct json::Record<t::Patch> {
    static constexpr std::string_view name = "VFolderProps";
    // tri maps a key to the nested optionals: an absent key stays absent when written, and an
    // explicit null is written back as null.
    static constexpr auto fields = StaticList{tri("color", &t::Patch::color), tri("icon", &t::Patch::icon)};
};
template <>
struct json::Record<t::PrintChoice> {
    static constexpr std::string_view name = "PrintChoice";
    // no_null makes reading refuse null, and omit_none leaves the key out on writing. Together
    // they keep null off both sides, so absence is the single way to say "no limit".
    static constexpr auto fields = StaticList{opt("limit", &t::PrintChoice::limit).no_null().omit_none()};
};
template <>
struct json::Record<t::IngestErr> {
    static constexpr std::string_view name = "IngestErr";
    static constexpr auto fields = StaticList{req("rel", &t::IngestErr::rel),
                                              req("code", &t::IngestErr::code), opt("os", &t::IngestErr::os)};
};
template <>
struct json::Record<t::IngestErrEvent> {
    static constexpr std::string_view name = "IngestErrEvent";
    // flat puts the keys of the inner record beside "root" instead of nesting them under a key of
    // their own.
    static constexpr auto fields =
        StaticList{req("root", &t::IngestErrEvent::root), flat(&t::IngestErrEvent::err)};
};
template <>
struct json::Record<t::Listing> {
    static constexpr std::string_view name = "PluginListing";
    // strict() makes writing fail when "dir" is not valid UTF-8. "file" lacks it, so its bad bytes
    // are replaced with U+FFFD and the write goes through.
    static constexpr auto fields = StaticList{
        req("id", &t::Listing::id), req("dir", &t::Listing::dir).strict(), req("file", &t::Listing::file)};
};
template <>
struct json::Record<t::Crop> {
    static constexpr std::string_view name = "ExportOptions";
    static constexpr auto fields = StaticList{opt("crop", &t::Crop::crop)};
};

namespace {

// The failure text of reading `text` as T, from the text itself and from its parsed value.
template <class T>
std::string text_error(std::string_view text) {
    // This route reads the record directly from the bytes, so the message ends with a line and
    // column.
    auto r = json::from_json<T>(text);
    return r ? std::string("<ok>") : r.error().message;
}
template <class T>
std::string value_error(std::string_view text) {
    auto v = json::parse_value(text);
    // Text that does not parse at all gets its own marker, so a typing slip in a table row is not
    // taken for a failure of the record reader.
    if (!v)
        return "<bad test input> " + v.error().message;
    auto r = json::from_value<T>(*v);
    return r ? std::string("<ok>") : r.error().message;
}
// Drops " at line L column C" so one table serves both sources.
std::string without_position(std::string s) {
    // Searches from the end, because the position is the last part of the message.
    auto at = s.rfind(" at line ");
    if (at != std::string::npos)
        s.resize(at);
    return s;
}

template <class T>
std::string rewrite(std::string_view text) {
    // Goes from text to record and back, so the result shows the declared key order, the filled
    // defaults and the loss of unknown keys.
    auto r = json::from_json<T>(text);
    if (!r)
        return "<error> " + r.error().message;
    return *json::to_json(*r);
}

} // namespace

TEST(RecordJson, FailureTextsAreTheSameFromTextAndFromValue) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Two wordings run through these rows. "invalid value" is the right JSON type out of range:
    // 4294967296 is 2^32, one past u32. "invalid type" is a wrong JSON type: 1.0 counts as
    // floating point and is refused for a u32 although it is whole.
    const Case cases[] = {
        {R"({"scope":{"type":"all"}})", "<ok>"},
        {R"({})", "missing field `scope`"},
        {R"({"filter":{},"sort":"name"})", "missing field `scope`"},
        {R"({"scope":{"type":"all"},"filter":null})", "invalid type: null, expected struct ItemFilter"},
        {R"({"scope":{"type":"all"},"sort":"Name"})",
         "unknown variant `Name`, expected one of `name`, `dateAdded`, `dateModified`, `dateCreated`, "
         "`size`, "
         "`rating`, `extension`, `dimensions`, `title`, `duration`, `random`"},
        {R"({"scope":{"type":"random"}})", "missing field `seed`"},
        {R"({"scope":{"type":"random","seed":-1}})", "invalid value: integer `-1`, expected u32"},
        {R"({"scope":{"type":"random","seed":4294967296}})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"scope":{"type":"random","seed":1.0}})", "invalid type: floating point `1.0`, expected u32"},
        {R"({"scope":{"type":"random","seed":"1"}})", "invalid type: string \"1\", expected u32"},
        {R"({"scope":{"type":"Folder","folderId":7}})",
         "unknown variant `Folder`, expected one of `all`, `random`, `folder`"},
        {R"({"scope":{"folderId":7}})", "missing field `type`"},
        {R"({"scope":{"type":7}})", "invalid type: integer `7`, expected variant identifier"},
        {R"({"scope":[]})", "invalid type: sequence, expected internally tagged enum Scope"},
        {R"({"scope":null})", "invalid type: null, expected internally tagged enum Scope"},
        {R"({"scope":{"type":"all"},"filter":{"tags":null}})", "invalid type: null, expected a sequence"},
        {R"({"scope":{"type":"all"},"filter":{"ratings":[256]}})",
         "invalid value: integer `256`, expected u8"},
        {R"({"scope":{"type":"all"},"filter":{"ratings":[90.0]}})",
         "invalid type: floating point `90.0`, expected u8"},
        {R"({"scope":{"type":"all"},"filter":{"ratings":[1e12]}})",
         "invalid type: floating point `1000000000000.0`, expected u8"},
        {R"({"scope":{"type":"all"},"filter":{"note":{"value":"x"}}})", "missing field `op`"},
        {R"({"scope":{"type":"all"},"filter":{"width":null}})",
         "invalid type: null, expected struct RangeI64"},
        {R"({"scope":{"type":"all"},"filter":{"colors":[{"rgb":[255,0]}]}})",
         "invalid length 2, expected an array of length 3"},
        {R"({"scope":{"type":"all"},"filter":{"colors":[{"rgb":5}]}})",
         "invalid type: integer `5`, expected an array of length 3"},
        {R"({"scope":{"type":"all"},"filter":{"colors":[[]]}})",
         "invalid length 0, expected struct ColorCond with 3 elements"},
        {R"({"scope":{"type":"all"},"filter":{"colors":[5]}})",
         "invalid type: integer `5`, expected struct ColorCond"},
        {R"({"scope":{"type":"all"},"asc":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"([{"type":"all"},{},"name"])", "<ok>"},
        {R"([])", "invalid length 0, expected struct ItemQuery with 4 elements"},
        // The first bad value ends the read, before a missing key of the same object is noticed.
        {R"({"filter":{"tags":5}})", "invalid type: integer `5`, expected a sequence"},
    };
    for (const auto& c : cases) {
        // Only the text route is stripped; the value message is compared as it stands, which also
        // proves that it carries no position.
        EXPECT_EQ(without_position(text_error<t::ItemQuery>(c.text)), c.message) << "text: " << c.text;
        EXPECT_EQ(value_error<t::ItemQuery>(c.text), c.message) << "value: " << c.text;
    }
}

TEST(RecordJson, SourcesDifferWhereTheirMessagesDo) {
    // Each row holds two messages because the text route meets the input piece by piece. For
    // [1,2,3,4] read as three numbers it stops at the surplus element, while the value route has
    // the whole array and can report its length, 4.
    struct Case {
        const char* text;
        const char* from_text;
        const char* from_value;
    };
    const Case cases[] = {
        // A plain choice given no string: the text reader stops at the first byte.
        {R"({"scope":{"type":"all"},"sort":null})", "expected value",
         "invalid type: null, expected string or map"},
        {R"({"scope":{"type":"all"},"sort":5})", "expected value",
         "invalid type: integer `5`, expected string or map"},
        // A fixed-length array that is too long.
        {R"({"scope":{"type":"all"},"filter":{"colors":[{"rgb":[1,2,3,4]}]}})", "trailing characters",
         "invalid length 4, expected fewer elements in array"},
        {R"({"scope":{"type":"all"},"filter":{"width":[1,2,3]}})", "trailing characters",
         "invalid length 3, expected fewer elements in array"},
        {R"([{"type":"all"},{},"name",true,1])", "trailing characters",
         "invalid length 5, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(without_position(text_error<t::ItemQuery>(c.text)), c.from_text) << c.text;
        EXPECT_EQ(value_error<t::ItemQuery>(c.text), c.from_value) << c.text;
    }
}

TEST(RecordJson, TextFailuresCarryPositionsValuesDoNot) {
    // Column 10 is the last byte of the bad number: the key with its quotes fills columns 2 to 7,
    // the colon is 8, and "-1" covers 9 and 10.
    EXPECT_EQ(text_error<t::ScopeRandom>(R"({"seed":-1})"),
              "invalid value: integer `-1`, expected u32 at line 1 column 10");
    EXPECT_EQ(value_error<t::ScopeRandom>(R"({"seed":-1})"), "invalid value: integer `-1`, expected u32");
    const char* text = "{\"scope\":{\"type\":\"random\",\n \"seed\":-1}}";
    std::string e = text_error<t::ItemQuery>(text);
    // The position stays exact inside an internally tagged object. The second line starts with a
    // space, so the "1" of -1 is again byte 10.
    EXPECT_EQ(e, "invalid value: integer `-1`, expected u32 at line 2 column 10");
    EXPECT_EQ(value_error<t::ItemQuery>(text), "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(text_error<t::ItemQuery>(R"({"scope":{"type":"all"}} x)"),
              "trailing characters at line 1 column 26");
}

TEST(RecordJson, PresenceRulesAndDefaults) {
    // An unknown key is skipped together with its whole nested value, and the keys that are absent
    // fall back to their defaults.
    auto q = json::from_json<t::ItemQuery>(R"({"scope":{"type":"all"},"unknown":[{"deep":[1,{"x":null}]}]})");
    ASSERT_TRUE(q) << q.error().message;
    EXPECT_TRUE(std::holds_alternative<t::ScopeAll>(q->scope));
    EXPECT_EQ(q->sort, t::SortKey::DateAdded);
    EXPECT_FALSE(q->asc);
    EXPECT_TRUE(q->filter.tags.empty());
    EXPECT_FALSE(q->filter.only_ids);

    // Packs several accepted forms into one text: the tag comes after a field of its variant, the
    // second color is an array, and the sort key is written as an object with one key whose value
    // is null.
    auto f = json::from_json<t::ItemQuery>(
        R"({"asc":true,"scope":{"folderId":7,"type":"folder","extra":1},"filter":{"onlyIds":[],"note":{"op":"contains"},
            "width":{"min":100},"colors":[{"rgb":[255,0,0]},[[1,2,3],5,1]]},"sort":{"size":null}})");
    ASSERT_TRUE(f) << f.error().message;
    const auto& folder = std::get<t::ScopeFolder>(f->scope);
    EXPECT_EQ(folder.folder_id, 7);
    EXPECT_FALSE(folder.sub_path);
    EXPECT_FALSE(folder.direct);
    ASSERT_TRUE(f->filter.only_ids);
    EXPECT_TRUE(f->filter.only_ids->empty()); // an empty list is not "none"
    ASSERT_TRUE(f->filter.note);
    EXPECT_EQ(f->filter.note->value, "");
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(f->filter.width, (t::RangeI64{100, std::nullopt}));
    ASSERT_EQ(f->filter.colors.size(), 2u);
    // The first color leaves the key out, so the descriptor's 20 applies and not the struct's 0.
    EXPECT_EQ(f->filter.colors[0].tolerance, 20);
    EXPECT_EQ(f->filter.colors[0].min_ratio, 0.0f);
    EXPECT_EQ(f->filter.colors[1].tolerance, 5);
    // The array gave the integer 1, which a float field accepts.
    EXPECT_EQ(f->filter.colors[1].min_ratio, 1.0f);
    EXPECT_EQ(f->sort, t::SortKey::Size);

    // "all" ignores every other key; null for an optional key is none.
    auto a = json::from_value<t::Scope>(*json::parse_value(R"({"type":"all","folderId":"x"})"));
    EXPECT_TRUE(a && std::holds_alternative<t::ScopeAll>(*a));
    auto n = json::from_json<t::ItemQuery>(R"({"scope":{"type":"all"},"filter":{"onlyIds":null}})");
    ASSERT_TRUE(n);
    EXPECT_FALSE(n->filter.only_ids);
}

TEST(RecordJson, DuplicatesFailInTextButNotInMapsOrValues) {
    // The repeat is refused even though both values are equal. Column 21 is the colon after the
    // second key, so the fault is reported before the second value is read.
    EXPECT_EQ(text_error<t::Settings>(R"({"gapMin":1,"gapMin":1})"),
              "duplicate field `gapMin` at line 1 column 21");
    EXPECT_EQ(
        without_position(text_error<t::ItemQuery>(R"({"scope":{"type":"all"},"scope":{"type":"all"}})")),
        "duplicate field `scope`");
    // Covers a repeated field, a repeated tag and a repeat inside a child node. The value route
    // does not see them, because parse_value has already kept just the last entry.
    for (const char* text :
         {R"({"kind":"group","mode":"all","mode":"any","children":[]})",
          R"({"kind":"group","kind":"group","mode":"all","children":[]})",
          R"({"kind":"group","mode":"all","children":[{"kind":"rule","op":"a","op":"b","field":""}]})"}) {
        EXPECT_EQ(text_error<t::SmartNode>(text).rfind("duplicate field `", 0), 0u) << text;
        EXPECT_EQ(value_error<t::SmartNode>(text).rfind("duplicate", 0), std::string::npos) << text;
    }
    // Keys of a map are data rather than fields, so the later "cam" wins and gives -2. The repeat
    // inside the unknown "x" is skipped with the rest of that value.
    auto s = json::from_json<t::Settings>(R"({"clockOffsets":{"cam":1,"cam":-2},"x":{"a":1,"a":2}})");
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->clock_offsets.at("cam"), -2);
    // A command value was parsed first, so its repeated key already holds the last value.
    auto v = json::parse_value(R"({"scope":{"type":"all"},"asc":false,"asc":true})");
    ASSERT_TRUE(v);
    auto q = json::from_value<t::ItemQuery>(*v);
    ASSERT_TRUE(q);
    EXPECT_TRUE(q->asc);
    // Inside a generic value the later entry wins silently.
    auto rule =
        json::from_json<t::SmartNode>(R"({"kind":"rule","field":"f","op":"o","value":{"b":1,"b":2}})");
    ASSERT_TRUE(rule) << rule.error().message;
    EXPECT_EQ(json::write_value(std::get<t::SmartRule>(*rule).value), R"({"b":2})");
}

TEST(RecordJson, DefaultRecordFillsAbsentKeys) {
    auto s = json::from_json<t::Settings>(R"({"dests":["/a"]})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->dests, std::vector<std::string>{"/a"});
    EXPECT_EQ(s->folder_template, "{showdate}_{show}/{camera}");
    EXPECT_EQ(s->lock_stars, 5);
    EXPECT_EQ(s->gap_min, 20u);
    // A default stands in for an absent key only. A key that is present with a bad value still
    // fails: 256 is past u8, -1 is below u32, null and "yes" have the wrong type, and the segment
    // lacks its name.
    for (const char* bad : {R"({"lockStars":256})", R"({"gapMin":-1})", R"({"folderTemplate":null})",
                            R"({"writeXmp":"yes"})", R"({"showSegments":{"s":[{"startMs":1}]}})"})
        EXPECT_FALSE(json::from_json<t::Settings>(bad)) << bad;
}

TEST(RecordJson, SmartNodeTreeReading) {
    struct Case {
        const char* text;
        const char* message;
    };
    // A plain choice may also be an object with one key and a null value, so {"any":null} equals
    // "any"; with no key, two keys or another value it fails. The length messages count
    // differently: ["group","all"] reports 1, the elements after the tag, while the overlong rule
    // reports 5, tag included.
    const Case cases[] = {
        {R"({"children":[],"mode":"any","kind":"group"})", "<ok>"},
        {R"({"kind":"Group","mode":"any","children":[]})",
         "unknown variant `Group`, expected `group` or `rule`"},
        {R"({"kind":"group","mode":{"any":null},"children":[]})", "<ok>"},
        {R"({"kind":"group","mode":{"any":1},"children":[]})", "invalid type: integer `1`, expected unit"},
        {R"({"kind":"group","mode":{},"children":[]})", "invalid value: map, expected map with a single key"},
        {R"({"kind":"group","mode":{"all":null,"any":null},"children":[]})",
         "invalid value: map, expected map with a single key"},
        {R"({"kind":"group","mode":"ALL","children":[]})", "unknown variant `ALL`, expected `all` or `any`"},
        {R"({"kind":"group","mode":1,"children":[]})", "invalid type: integer `1`, expected string or map"},
        {R"({"kind":"group"})", "missing field `mode`"},
        {R"({"kind":"rule"})", "missing field `field`"},
        {R"({"kind":"group","mode":"all","children":[],"negate":null})",
         "invalid type: null, expected a boolean"},
        {R"({"mode":"all","children":[]})", "missing field `kind`"},
        {R"(null)", "invalid type: null, expected internally tagged enum SmartNode"},
        {R"("group")", "invalid type: string \"group\", expected internally tagged enum SmartNode"},
        {R"({"kind":0,"mode":"all","children":[]})",
         "invalid type: integer `0`, expected variant identifier"},
        {R"(["rule","name","contains","x"])", "<ok>"},
        {R"(["group","all"])", "invalid length 1, expected struct variant SmartNode::Group with 3 elements"},
        {R"(["rule","a","b",null,5])", "invalid length 5, expected fewer elements in array"},
        {R"([])", "missing field `kind`"},
        {R"({"kind":"group","mode":"all","children":[{"kind":"rule","field":"a"}]})", "missing field `op`"},
        {R"({"kind":"group","mode":"all","children":[{"kind":"group","mode":"all","children":[{"kind":"rule",
            "field":1,"op":"x"}]}]})",
         "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(without_position(text_error<t::SmartNode>(c.text)), c.message) << "text: " << c.text;
        EXPECT_EQ(value_error<t::SmartNode>(c.text), c.message) << "value: " << c.text;
    }
    // Written back in declaration order, "kind" first, "value" always present.
    EXPECT_EQ(rewrite<t::SmartNode>(R"({"children":[],"mode":"any","kind":"group"})"),
              R"({"kind":"group","mode":"any","children":[],"negate":false})");
    // The unknown "x" is gone after rewriting, and the absent "value" comes out as null.
    EXPECT_EQ(rewrite<t::SmartNode>(R"({"op":"o","kind":"rule","field":"f","x":1})"),
              R"({"kind":"rule","field":"f","op":"o","value":null})");
    // The record keeps its declared order, while the keys inside the generic value are sorted: "a"
    // moves ahead of "b".
    EXPECT_EQ(rewrite<t::SmartNode>(R"({"kind":"rule","field":"f","op":"o","value":{"b":1,"a":[2]}})"),
              R"({"kind":"rule","field":"f","op":"o","value":{"a":[2],"b":1}})");
}

TEST(RecordJson, NestedNodesOfAStoredTreeMayNameTheirKindByIndex) {
    // The outer node names its kind as text. The nested ones use 0 and 1, which select group and
    // rule.
    const char* nested = R"({"kind":"group","mode":"all","children":[{"kind":0,"mode":"any","children":[
        {"kind":1,"field":"f","op":"o"}]}]})";
    auto tree = json::from_json<t::SmartNode>(nested);
    ASSERT_TRUE(tree) << tree.error().message;
    // at() and std::get throw when the shape is wrong, so a misread tree fails the test here.
    const auto& inner = std::get<t::SmartGroup>(std::get<t::SmartGroup>(*tree).children.at(0));
    EXPECT_EQ(inner.mode, t::GroupMode::Any);
    EXPECT_TRUE(std::holds_alternative<t::SmartRule>(inner.children.at(0)));
    // With two variants the valid indices are 0 and 1, so 2 is the first one out of range.
    EXPECT_EQ(without_position(
                  text_error<t::SmartNode>(R"({"kind":"group","mode":"all","children":[{"kind":2}]})")),
              "invalid value: integer `2`, expected variant index 0 <= i < 2");
    // A command argument names its kinds by text only.
    EXPECT_EQ(value_error<t::SmartNode>(nested), "invalid type: integer `0`, expected variant identifier");
}

TEST(EnumJson, AdjacentlyTaggedChoice) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The unit variant accepts an absent content key or null, but no other content, so even an
    // empty list is refused. For "emails" the content key is required.
    const Case cases[] = {
        {R"({"kind":"anyone_with_link"})", "<ok>"},
        {R"({"emails":null,"kind":"anyone_with_link"})", "<ok>"},
        {R"({"kind":"anyone_with_link","emails":[]})",
         "invalid type: sequence, expected unit variant Share::AnyoneWithLink"},
        {R"({"emails":["a@b.c"],"kind":"emails"})", "<ok>"},
        {R"({"kind":"emails"})", "missing field `emails`"},
        {R"({"kind":"emails","emails":"a"})", "invalid type: string \"a\", expected a sequence"},
        {R"({"kind":"nobody"})", "unknown variant `nobody`, expected `anyone_with_link` or `emails`"},
        {R"({"emails":[]})", "missing field `kind`"},
        {R"(null)", "invalid type: null, expected adjacently tagged enum Share"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(without_position(text_error<t::Share>(c.text)), c.message) << "text: " << c.text;
        EXPECT_EQ(value_error<t::Share>(c.text), c.message) << "value: " << c.text;
    }
    EXPECT_EQ(rewrite<t::Share>(R"({"emails":["x"],"kind":"emails"})"),
              R"({"kind":"emails","emails":["x"]})");
    // A unit variant is written without the content key, not with a null.
    EXPECT_EQ(rewrite<t::Share>(R"({"kind":"anyone_with_link"})"), R"({"kind":"anyone_with_link"})");
    // Column 38 is the colon after the second "emails", so the repeat is noticed before its value
    // is read.
    EXPECT_EQ(text_error<t::Share>(R"({"kind":"emails","emails":[],"emails":[]})"),
              "duplicate field `emails` at line 1 column 38");
}

TEST(WriteJson, PolicyPerField) {
    t::Measures m;
    // The nearest float to 0.9 is not exactly 0.9; the writer uses the shortest digits that
    // identify the float, hence "0.9".
    m.sharpness = 0.9f;
    // This is large enough for exponent form, "1e16". The 1e15 set further down is written out in
    // full with ".0".
    m.mean = 1e16;
    EXPECT_EQ(*json::to_json(m), R"({"sharpness":0.9,"mean":1e16,"warning":null})");
    m.tilt = 0.3f;
    m.warning = "dark";
    m.file_size = 18446744073709551615ull;
    m.tiers = {"a"};
    m.mean = 1e15;
    EXPECT_EQ(
        *json::to_json(m),
        R"({"sharpness":0.9,"mean":1000000000000000.0,"tilt":0.3,"warning":"dark","fileSize":18446744073709551615,"tiers":["a"]})");
    // Through a value (every command answer goes that way): keys in byte order, f32 values with
    // their own digits, which narrow back to the same floats.
    auto v = json::to_value(m);
    // Converting to a value can fail, as it does for a strict path, so the result is checked
    // before use.
    ASSERT_TRUE(v);
    EXPECT_EQ(
        json::write_value(*v),
        R"({"fileSize":18446744073709551615,"mean":1000000000000000.0,"sharpness":0.9,"tiers":["a"],"tilt":0.3,"warning":"dark"})");
    // Goes through text once more to show that the short digits lead back to the same floats.
    auto back = json::from_value<t::Measures>(*json::parse_value(json::write_value(*v)));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sharpness, 0.9f);
    EXPECT_EQ(back->tilt, 0.3f);
    // Widened only when asked.
    auto wide = json::to_value(m, json::F32InValue::Widened);
    ASSERT_TRUE(wide);
    EXPECT_EQ(
        json::write_value(*wide),
        R"({"fileSize":18446744073709551615,"mean":1000000000000000.0,"sharpness":0.8999999761581421,"tiers":["a"],"tilt":0.30000001192092896,"warning":"dark"})");
}

TEST(WriteJson, NonFiniteFloatsAreWrittenAsNullAndRefusedOnRead) {
    t::Measures m;
    // The field is required, so it cannot be left out; null takes its place in the text.
    m.sharpness = std::numeric_limits<float>::quiet_NaN();
    std::string text = *json::to_json(m);
    EXPECT_EQ(text, R"({"sharpness":null,"mean":0.0,"warning":null})");
    // The written text does not read back, because f32 does not accept null. Column 17 is the last
    // byte of that null.
    EXPECT_EQ(text_error<t::Measures>(text), "invalid type: null, expected f32 at line 1 column 17");
    // A number beyond the f32 range is refused instead of becoming infinity.
    EXPECT_EQ(value_error<t::Measures>(R"({"sharpness":1e39})"),
              "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32");
    // An integer is fine for a float field; the reverse, a floating number for an integer field,
    // is refused.
    EXPECT_EQ(value_error<t::Measures>(R"({"sharpness":1})"), "<ok>");
}

TEST(WriteJson, ProducersKeepNonFiniteValuesOutOfRecords) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    t::Measures m;
    // Replacing the value before writing is what makes the record readable again, in contrast to
    // the NaN in the test above.
    m.sharpness = json::finite_or(nan, 0.0f);
    // The infinity becomes none, and omit_none then leaves the key out altogether.
    m.tilt = json::finite_or_none(std::numeric_limits<float>::infinity());
    m.mean = json::finite_or(1.5, 0.0);
    auto back = json::from_json<t::Measures>(*json::to_json(m));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->sharpness, 0.0f);
    EXPECT_FALSE(back->tilt);
    EXPECT_EQ(back->mean, 1.5);
}

TEST(WriteJson, ThreeStateKeys) {
    auto p = json::from_json<t::Patch>(R"({"color":null,"icon":"star"})");
    ASSERT_TRUE(p);
    // The outer optional is set because the key was there; the inner one is empty because its
    // value was null.
    ASSERT_TRUE(p->color);
    EXPECT_FALSE(*p->color);
    EXPECT_EQ(p->icon, std::optional<std::optional<std::string>>(std::optional<std::string>("star")));
    EXPECT_EQ(*json::to_json(*p), R"({"color":null,"icon":"star"})");
    auto absent = json::from_json<t::Patch>("{}");
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->color);
    EXPECT_EQ(*json::to_json(*absent), "{}");
}

// A key that may be left out but never holds null: absent stays apart from every value, 0 too.
TEST(WriteJson, OptionalKeysThatRefuseNull) {
    const struct {
        const char* text;
        std::optional<std::int64_t> limit;
        // An empty string marks a row that must succeed; otherwise this is the complete message,
        // position included.
        std::string failure;
    } cases[] = {
        {"{}", std::nullopt, ""},
        {R"({"limit":0})", 0, ""},
        {R"({"limit":12})", 12, ""},
        {R"({"limit":null})", std::nullopt, "invalid type: null, expected i64 at line 1 column 13"},
        {R"({"limit":"3"})", std::nullopt, "invalid type: string \"3\", expected i64 at line 1 column 12"},
    };
    for (const auto& c : cases) {
        auto r = json::from_json<t::PrintChoice>(c.text);
        // A refused row has no record to inspect, so the loop moves on before r is dereferenced.
        if (!c.failure.empty()) {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().message, c.failure) << c.text;
            continue;
        }
        ASSERT_TRUE(r) << c.text << ": " << r.error().message;
        EXPECT_EQ(r->limit, c.limit) << c.text;
        // The accepted texts are already in the compact written form, so the output must equal the
        // input. {} comes back as {} and does not gain a null.
        EXPECT_EQ(*json::to_json(*r), c.text);
    }
}

TEST(WriteJson, FlattenedRecordAndPaths) {
    t::IngestErrEvent e{"/media/CARD", {"DCIM/1.JPG", "read", std::nullopt}};
    // The three keys of the inner record follow "root" at the same level. "os" is still written as
    // null, since its descriptor has no omit_none.
    EXPECT_EQ(*json::to_json(e), R"({"root":"/media/CARD","rel":"DCIM/1.JPG","code":"read","os":null})");

    // The path ends in the byte 0xff, which cannot occur in UTF-8. In "file" it is written as
    // U+FFFD, so that text can no longer name the original path.
    t::Listing l{"p", "/plugins/ok", "/x/bad\xff"};
    EXPECT_EQ(*json::to_json(l), "{\"id\":\"p\",\"dir\":\"/plugins/ok\",\"file\":\"/x/bad\xef\xbf\xbd\"}");
    // The same byte in the strict field makes the whole write fail, through to_json and through
    // to_value.
    l.dir = "/plugins/bad\xff";
    auto r = json::to_json(l);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "path contains invalid UTF-8 characters");
    EXPECT_FALSE(json::to_value(l));
}

TEST(WriteJson, PrettySettingsFile) {
    t::Settings s;
    // Empty lists and maps stay on one line, and the keys follow the descriptor.
    std::string text = *json::to_json_pretty(s);
    EXPECT_EQ(
        text,
        "{\n  \"dests\": [],\n  \"folderTemplate\": \"{showdate}_{show}/{camera}\",\n  \"lockStars\": 5,\n"
        "  \"gapMin\": 20,\n  \"writeXmp\": true,\n  \"clockOffsets\": {},\n  \"showSegments\": {}\n}");
    s.dests = {"/a", "/b"};
    // The braces build a list with one segment: start_ms 1 and the name "Ceremony".
    s.show_segments["Show"] = {{1, "Ceremony"}};
    // "b" goes in before "a" on purpose; the expected text has them sorted.
    s.clock_offsets["b"] = -3;
    s.clock_offsets["a"] = 2;
    text = *json::to_json_pretty(s);
    EXPECT_EQ(
        text,
        "{\n  \"dests\": [\n    \"/a\",\n    \"/b\"\n  ],\n  \"folderTemplate\": "
        "\"{showdate}_{show}/{camera}\",\n"
        "  \"lockStars\": 5,\n  \"gapMin\": 20,\n  \"writeXmp\": true,\n  \"clockOffsets\": {\n    \"a\": "
        "2,\n"
        "    \"b\": -3\n  },\n  \"showSegments\": {\n    \"Show\": [\n      {\n        \"startMs\": 1,\n"
        "        \"name\": \"Ceremony\"\n      }\n    ]\n  }\n}");
    // Read back, then written compactly, it keeps order and values.
    auto back = json::from_json<t::Settings>(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*json::to_json(*back),
              R"({"dests":["/a","/b"],"folderTemplate":"{showdate}_{show}/{camera}","lockStars":5,)"
              R"("gapMin":20,"writeXmp":true,"clockOffsets":{"a":2,"b":-3},)"
              R"("showSegments":{"Show":[{"startMs":1,"name":"Ceremony"}]}})");
}

TEST(WriteJson, FixedArraysMayBeNull) {
    auto none = json::from_json<t::Crop>(R"({"crop":null})");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->crop);
    // Null is accepted as none, but an array must have all four elements: a shorter one is not
    // padded.
    EXPECT_EQ(without_position(text_error<t::Crop>(R"({"crop":[0,0,1]})")),
              "invalid length 3, expected an array of length 4");
    EXPECT_EQ(value_error<t::Crop>(R"({"crop":[0,0,1,"x"]})"), "invalid type: string \"x\", expected f32");
    auto c = json::from_json<t::Crop>(R"({"crop":[0,0.5,1,1]})");
    ASSERT_TRUE(c);
    // The integers 0 and 1 were stored as floats and are written with ".0".
    EXPECT_EQ(*json::to_json(*c), R"({"crop":[0.0,0.5,1.0,1.0]})");
}

TEST(ArgsJson, ReadsArgumentsAndWrapsFailures) {
    auto call = json::parse_value(
        R"({"query":{"scope":{"type":"random","seed":-1}},"offset":1.5,"limit":-1,"rules":null})");
    ASSERT_TRUE(call);
    // The command name serves the messages; the values come from the object parsed above.
    json::Args args("query_items", *call);
    auto q = args.get<t::ItemQuery>("query");
    ASSERT_FALSE(q);
    // The wrapper names the key and the command, then repeats the reader's own message. There is
    // no position, since the arguments were already parsed.
    EXPECT_EQ(q.error().message,
              "invalid args `query` for command `query_items`: invalid value: integer `-1`, expected u32");
    EXPECT_EQ(
        args.get<std::int64_t>("offset").error().message,
        "invalid args `offset` for command `query_items`: invalid type: floating point `1.5`, expected i64");
    EXPECT_EQ(*args.get<std::int64_t>("limit"), -1);
    // An absent key has its own wording, so it can be told from a key that holds a bad value.
    EXPECT_EQ(
        args.get<std::int64_t>("facet").error().message,
        "invalid args `facet` for command `query_items`: command query_items missing required key facet");
    // A null and an absent key both give a successful result holding none, so two levels are
    // checked: the read itself, then the optional inside it.
    auto rules = args.get_optional<t::SmartNode>("rules");
    ASSERT_TRUE(rules);
    EXPECT_FALSE(*rules);
    EXPECT_FALSE(*args.get_optional<t::SmartNode>("absent"));
    // The same null that get_optional took for none is a failure for get.
    EXPECT_EQ(
        args.get<t::SmartNode>("rules").error().message,
        "invalid args `rules` for command `query_items`: invalid type: null, expected internally tagged enum "
        "SmartNode");

    // A call that carries raw bytes has no keys to look up, so asking for one fails with a message
    // that says so.
    auto bytes = json::Args::bytes_payload("save_file");
    EXPECT_EQ(bytes.get<std::string>("path").error().message,
              "invalid args `path` for command `save_file`: command save_file expected a value for key path "
              "but the "
              "IPC call used a bytes payload");
}

namespace t {
struct IdScope {
    std::vector<std::int64_t> ids;
};
} // namespace t

template <>
struct json::Record<t::IdScope> {
    static constexpr std::string_view name = "IdScope";
    static constexpr auto fields = StaticList{req("ids", &t::IdScope::ids)};
};

// An id list of a library of a million items is read whole; one more id is refused with the
// list's length, from a text, from a value, bare or inside a record.
TEST(ArgsJson, IdListsHoldAtMostAMillionIds) {
    // The texts and messages below spell the number out, so a changed limit is caught here first.
    ASSERT_EQ(json::max_ids, 1'000'000u);
    // Builds [1,2,...,n], where each id equals its position, so the last id also shows that the
    // list was read to its end.
    auto list_text = [](std::size_t n) {
        std::string out = "[";
        for (std::size_t i = 0; i < n; ++i) {
            if (i)
                out += ',';
            out += std::to_string(i + 1);
        }
        return out + "]";
    };
    const std::string at_max = list_text(json::max_ids);
    const std::string over = list_text(json::max_ids + 1);
    const std::string refusal = "invalid length 1000001, expected at most 1000000 ids";

    auto whole = json::from_json<std::vector<std::int64_t>>(at_max);
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_EQ(whole->size(), json::max_ids);
    EXPECT_EQ(whole->back(), 1'000'000);
    EXPECT_EQ(without_position(text_error<std::vector<std::int64_t>>(over)), refusal);
    EXPECT_EQ(value_error<std::vector<std::int64_t>>(over), refusal);
    // Three ids too many are reported as 1000003. The message gives the length of the whole list,
    // not the place where the limit was crossed.
    EXPECT_EQ(value_error<std::vector<std::int64_t>>(list_text(json::max_ids + 3)),
              "invalid length 1000003, expected at most 1000000 ids");
    // The limit follows the element list into a record field and is not tied to a bare list.
    EXPECT_EQ(value_error<t::IdScope>(R"({"ids":)" + over + "}"), refusal);
    EXPECT_EQ(value_error<t::IdScope>(R"({"ids":)" + at_max + "}"), "<ok>");

    // As command arguments: none and one id are lists like any other.
    for (const char* ids : {"[]", "[7]"}) {
        auto call = json::parse_value(std::string(R"({"ids":)") + ids + "}");
        ASSERT_TRUE(call);
        auto got = json::Args("trash_items", *call).get<std::vector<std::int64_t>>("ids");
        ASSERT_TRUE(got) << ids;
        EXPECT_EQ(got->size(), std::string_view(ids) == "[]" ? 0u : 1u);
    }
    auto call = json::parse_value(R"({"ids":)" + over + "}");
    ASSERT_TRUE(call);
    EXPECT_EQ(json::Args("trash_items", *call).get<std::vector<std::int64_t>>("ids").error().message,
              "invalid args `ids` for command `trash_items`: " + refusal);
}

// Records that refuse keys they do not have and whose array form must hold every field.
namespace t {
struct Strict {
    std::int64_t a = 0;
    std::optional<std::string> b;
    friend bool operator==(const Strict&, const Strict&) = default;
};
struct StrictAll {
    friend bool operator==(const StrictAll&, const StrictAll&) = default;
};
using StrictChoice = std::variant<StrictAll, Strict>;
} // namespace t
template <>
struct json::Record<t::Strict> {
    static constexpr std::string_view name = "Strict";
    static constexpr auto fields = StaticList{req("a", &t::Strict::a), opt("b", &t::Strict::b)};
    static constexpr bool seq_form = true;
    // The array form needs both fields, so [1] is refused although "b" may be absent in the object
    // form; the array has to say null.
    static constexpr bool seq_complete = true;
    // A key outside the field list is an error that names the known keys, instead of being skipped
    // as in the other records.
    static constexpr bool deny_unknown = true;
};
template <>
struct json::Enum<t::StrictChoice> {
    static constexpr std::string_view name = "StrictChoice";
    static constexpr auto tagging = Tagging::Internal;
    static constexpr std::string_view tag = "op";
    static constexpr bool seq_form = true;
    // The strict record serves as a variant here. The tag key "op" belongs to the choice, so
    // deny_unknown does not count it as unknown.
    static constexpr auto variants = StaticList{unit<t::StrictAll>("all"), alt<t::Strict>("one")};
};

TEST(JsonRecordStrict, UnknownKeysAndShortArraysFailFromTextAndValue) {
    const struct {
        const char* text;
        const char* message;
    } record[] = {
        {R"({"a":1})", "<ok>"}, // absent optional: none, in the object form only
        {R"({"a":1,"b":null})", "<ok>"},
        {R"([1,"x"])", "<ok>"},
        {R"({"a":1,"c":2})", "unknown field `c`, expected `a` or `b`"},
        {R"([1])", "invalid length 1, expected struct Strict with 2 elements"},
    };
    for (const auto& c : record) {
        EXPECT_EQ(without_position(text_error<t::Strict>(c.text)), c.message) << "text: " << c.text;
        EXPECT_EQ(value_error<t::Strict>(c.text), c.message) << "value: " << c.text;
    }
    // The length excludes the tag: ["one",1] holds one field where two are expected, whereas
    // ["one",1,null] is complete.
    const struct {
        const char* text;
        const char* message;
    } choice[] = {
        {R"({"op":"one","a":1})", "<ok>"}, // the tag is not an unknown key of the variant
        {R"(["one",1,null])", "<ok>"},
        {R"({"op":"one","a":1,"x":0})", "unknown field `x`, expected `a` or `b`"},
        {R"(["one",1])", "invalid length 1, expected struct variant Strict with 2 elements"},
    };
    for (const auto& c : choice) {
        EXPECT_EQ(without_position(text_error<t::StrictChoice>(c.text)), c.message) << "text: " << c.text;
        EXPECT_EQ(value_error<t::StrictChoice>(c.text), c.message) << "value: " << c.text;
    }
    // The tag comes last in this text and still selects the variant for the field before it. The
    // parentheses keep the macro from splitting at the comma inside the braces.
    EXPECT_EQ(json::from_json<t::StrictChoice>(R"({"a":5,"op":"one"})").value(),
              (t::StrictChoice{t::Strict{5, {}}}));
}

namespace t {
struct Hello {
    std::string pack;
    std::uint64_t threads = 0;
};
struct Shout {
    std::string text;
};
struct Quiet {};
using Message = std::variant<Hello, Shout, Quiet>;
} // namespace t

template <>
struct json::Record<t::Hello> {
    static constexpr std::string_view name = "Message::Hello";
    static constexpr auto fields =
        StaticList{req("pack", &t::Hello::pack), req("threads", &t::Hello::threads)};
};
template <>
struct json::Enum<t::Message> {
    static constexpr std::string_view name = "Message";
    // The variant name is itself the single key of the object, and its value is the payload, as in
    // {"shout":"hi"}.
    static constexpr auto tagging = Tagging::External;
    // The three payload forms are a record, a bare string and, for the unit, null.
    static constexpr auto variants =
        StaticList{alt<t::Hello>("hello"), newtype("shout", &t::Shout::text, "Message::Shout"),
                   unit<t::Quiet>("quiet", "Message::Quiet")};
};

TEST(JsonExternalTag, OneKeyNamesTheVariant) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The object must have one key: none or two give the same "single key" message. A bare string
    // is refused even when it names a variant. Unknown keys inside the payload, such as "extra",
    // are skipped.
    const Case cases[] = {
        {R"({"hello":{"threads":2,"pack":"/p","extra":[1]}})", "<ok>"},
        {R"({"shout":"hi"})", "<ok>"},
        {R"({"quiet":null})", "<ok>"},
        {R"("hello")", "invalid type: string \"hello\", expected externally tagged enum Message"},
        {R"({})", "invalid value: map, expected map with a single key"},
        {R"({"hello":{"pack":"/p","threads":1},"shout":"x"})",
         "invalid value: map, expected map with a single key"},
        {R"({"nope":1})", "unknown variant `nope`, expected one of `hello`, `shout`, `quiet`"},
        {R"({"hello":{"pack":"/p"}})", "missing field `threads`"},
        {R"({"hello":{"pack":"/p","threads":-1}})", "invalid value: integer `-1`, expected u64"},
        {R"({"hello":{"pack":"/p","threads":2.5}})", "invalid type: floating point `2.5`, expected u64"},
        {R"({"quiet":1})", "invalid type: integer `1`, expected unit variant Message::Quiet"},
        {R"({"shout":3})", "invalid type: integer `3`, expected a string"},
        {R"(null)", "invalid type: null, expected externally tagged enum Message"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(without_position(text_error<t::Message>(c.text)), c.message) << "text: " << c.text;
        EXPECT_EQ(value_error<t::Message>(c.text), c.message) << "value: " << c.text;
    }
    // The payload keys are written in declared order, "pack" before "threads".
    EXPECT_EQ(rewrite<t::Message>(R"({"hello":{"threads":2,"pack":"/p"}})"),
              R"({"hello":{"pack":"/p","threads":2}})");
    // The backslash and "n" are an escape in the JSON text: it is decoded to a newline on reading
    // and escaped again on writing.
    EXPECT_EQ(rewrite<t::Message>(R"({"shout":"a\nb"})"), R"({"shout":"a\nb"})");
    EXPECT_EQ(rewrite<t::Message>(R"({"quiet":null})"), R"({"quiet":null})");
    // A repeat inside the payload is found at its own place: column 29 is the colon after the
    // second "pack".
    EXPECT_EQ(text_error<t::Message>(R"({"hello":{"pack":"/p","pack":"/q","threads":1}})"),
              "duplicate field `pack` at line 1 column 29");
}
