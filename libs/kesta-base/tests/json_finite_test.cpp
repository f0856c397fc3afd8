// make_finite reaches every float a described record holds, whatever holds it, and leaves every
// finite value alone.
#include "kesta/base/json.hpp"
#include "kesta/base/json_finite.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <variant>

namespace json = kesta::json;

namespace ft {

// Puts a required and an optional number side by side, because they are repaired differently: NaN
// in x becomes 0, in y it becomes null.
struct Point {
    float x = 0;
    std::optional<double> y;
};
struct Circle {
    Point centre;
    float radius = 0;
};
// As the first alternative it is what a default Shape holds, with no float to repair.
struct Nothing {};
using Shape = std::variant<Nothing, Circle>;

// Holds floats directly and through optionals, lists, arrays, maps, nested records and a variant,
// so that each kind of holder is walked once.
struct Doc {
    float required = 0;
    std::optional<float> optional;
    std::optional<std::optional<float>> cleared; // absent / null / value
    std::vector<Point> points;
    std::array<float, 2> pair{};
    std::map<std::string, float> named;
    std::optional<Point> maybe;
    Shape shape;
    // The word "nan" as text must come through unchanged.
    std::string text = "nan";
};

} // namespace ft

template <>
struct json::Record<ft::Point> {
    static constexpr std::string_view name = "Point";
    static constexpr auto fields = StaticList{req("x", &ft::Point::x), opt("y", &ft::Point::y)};
};
template <>
struct json::Record<ft::Circle> {
    static constexpr std::string_view name = "Shape::Circle";
    static constexpr auto fields =
        StaticList{req("centre", &ft::Circle::centre), req("radius", &ft::Circle::radius)};
};
template <>
struct json::Enum<ft::Shape> {
    // With internal tagging the "kind" key stands among the alternative's own fields, as in
    // {"kind":"circle","centre":...}.
    static constexpr std::string_view name = "Shape";
    static constexpr auto tagging = Tagging::Internal;
    static constexpr std::string_view tag = "kind";
    static constexpr auto variants = StaticList{unit<ft::Nothing>("nothing"), alt<ft::Circle>("circle")};
};
template <>
struct json::Record<ft::Doc> {
    using T = ft::Doc;
    static constexpr std::string_view name = "Doc";
    static constexpr auto fields = StaticList{
        req("required", &T::required), opt("optional", &T::optional), tri("cleared", &T::cleared),
        req("points", &T::points),     req("pair", &T::pair),         req("named", &T::named),
        opt("maybe", &T::maybe),       req("shape", &T::shape),       req("text", &T::text),
    };
};

TEST(WriteJson, MakeFiniteReachesEveryFloat) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    ft::Doc d;
    d.required = nan;
    d.optional = -inf;
    // Fills the outer optional and the inner one. The repair may empty only the inner one;
    // emptying the outer would turn null into an absent key.
    d.cleared.emplace(inf);
    // The first point is finite and must stay 1.5 and 2.5, while both numbers of the second are
    // replaced.
    d.points = {{1.5f, 2.5}, {inf, std::numeric_limits<double>::quiet_NaN()}};
    d.pair = {nan, 3};
    d.named = {{"a", inf}, {"b", 4}};
    d.maybe = ft::Point{nan, 5};
    d.shape = ft::Circle{{nan, -std::numeric_limits<double>::infinity()}, inf};

    json::make_finite(d);
    EXPECT_EQ(
        json::to_json(d).value(),
        R"({"required":0.0,"optional":null,"cleared":null,"points":[{"x":1.5,"y":2.5},{"x":0.0,"y":null}],)"
        R"("pair":[0.0,3.0],"named":{"a":0.0,"b":4.0},"maybe":{"x":0.0,"y":5.0},)"
        R"("shape":{"kind":"circle","centre":{"x":0.0,"y":null},"radius":0.0},"text":"nan"})");
    // The cleared three-state key stays present (null), not absent.
    ASSERT_TRUE(d.cleared);
    EXPECT_FALSE(*d.cleared);
    // The repaired text must also read back into the record: zeros stand where a number is
    // required, nulls only where the field allows them.
    EXPECT_TRUE(json::from_json<ft::Doc>(json::to_json(d).value()));
}
