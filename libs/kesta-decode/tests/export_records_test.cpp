// The export, contact-sheet, conversion and watermark records as the commands read them: every
// answer text exact, read through the argument reader under the real command and key names, and
// the watermark's two written forms and its stored lookup.
#include "kesta/decode/convert_options.hpp"
#include "kesta/decode/export_options.hpp"

#include "kesta/base/json_number.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace kesta;
using namespace kesta::decode;

namespace {

// The answer of reading argument `key` of a call whose arguments are `args`: "ok" or the whole
// failure text. `optional` reads it as an optional argument.
template <class T>
std::string answer(std::string_view command, std::string_view args, std::string_view key,
                   bool optional = false, std::optional<T>* out = nullptr) {
    auto value = json::from_json<json::Value>(args);
    if (!value)
        return "bad test json: " + value.error().message;
    json::Args a(command, *value);
    std::optional<T> got;
    if (optional) {
        auto r = a.get_optional<T>(key);
        if (!r)
            return r.error().message;
        got = std::move(*r);
    } else {
        auto r = a.get<T>(key);
        if (!r)
            return r.error().message;
        got = std::move(*r);
    }
    if (out)
        *out = std::move(got);
    return "ok";
}

struct ArgCase {
    std::string args;
    std::string expected; // "ok", or the failure after the "invalid args" prefix
};

template <class T>
void check_table(std::string_view command, std::string_view key, const std::vector<ArgCase>& cases,
                 bool optional = false) {
    for (const auto& c : cases) {
        std::string want =
            c.expected == "ok"
                ? c.expected
                : fmt::format("invalid args `{}` for command `{}`: {}", key, command, c.expected);
        EXPECT_EQ(answer<T>(command, c.args, key, optional), want) << c.args;
    }
}

template <class T>
T read_arg(std::string_view command, std::string_view args, std::string_view key) {
    std::optional<T> out;
    EXPECT_EQ(answer<T>(command, args, key, false, &out), "ok") << args;
    return out.value_or(T{});
}

// A complete ExportOptions argument with `extra` keys added.
std::string export_args(std::string_view extra = {}) {
    return fmt::format(
        R"({{"options":{{"format":"jpeg","quality":90,"keepMetadata":true,"stripGps":false{}{}}}}})",
        extra.empty() ? "" : ",", extra);
}

const std::string kFormats = "expected one of `jpeg`, `png`, `webp`, `tiff`, `original`";
const std::string kTooBig = "floating point `" + json::format_positional(1e39) + "`";

} // namespace

TEST(RecordsExport, ArgumentAnswers) {
    check_table<ExportOptions>(
        "export_items", "options",
        {
            {export_args(), "ok"},
            {R"({"options":{}})", "missing field `format`"},
            {R"({"options":{"keepMetadata":true,"stripGps":false}})", "missing field `format`"},
            {R"({"options":{"format":"png","keepMetadata":true,"stripGps":false}})",
             "missing field `quality`"},
            {R"({"options":{"format":"png","quality":1,"stripGps":false}})", "missing field `keepMetadata`"},
            {R"({"options":{"format":"png","quality":1,"keepMetadata":true}})", "missing field `stripGps`"},
            {R"({"options":null})", "invalid type: null, expected struct ExportOptions"},
            {R"({"options":["jpeg",90,true,false]})",
             "invalid type: sequence, expected struct ExportOptions"},
            {R"({"ids":[1]})", "command export_items missing required key options"},
            {R"({"options":{"format":"JPEG","quality":90,"keepMetadata":true,"stripGps":false}})",
             "unknown variant `JPEG`, " + kFormats},
            {R"({"options":{"format":0,"quality":90,"keepMetadata":true,"stripGps":false}})",
             "invalid type: integer `0`, expected string or map"},
            {export_args(R"("size":{"mode":"maxLongEdge","px":2048})"), "ok"},
            {export_args(R"("size":{"mode":"MaxLongEdge","px":2048})"),
             "unknown variant `MaxLongEdge`, expected one of `maxWidth`, `maxHeight`, `maxLongEdge`, "
             "`maxShortEdge`, `minWidth`, `minHeight`"},
            {export_args(R"("size":{"px":2048})"), "missing field `mode`"},
            {export_args(R"("size":{"mode":"minHeight"})"), "missing field `px`"},
            {export_args(R"("size":2048)"), "invalid type: integer `2048`, expected struct Size"},
            {export_args(R"("size":null,"maxEdge":null,"watermark":null,"fileName":null,"crop":null)"), "ok"},
            {export_args(R"("maxEdge":4294967295)"), "ok"},
            {export_args(R"("maxEdge":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
            {export_args(R"("maxEdge":-1)"), "invalid value: integer `-1`, expected u32"},
            {R"({"options":{"format":"jpeg","quality":256,"keepMetadata":true,"stripGps":false}})",
             "invalid value: integer `256`, expected u8"},
            {R"({"options":{"format":"jpeg","quality":90.0,"keepMetadata":true,"stripGps":false}})",
             "invalid type: floating point `90.0`, expected u8"},
            {R"({"options":{"format":"jpeg","quality":1e2,"keepMetadata":true,"stripGps":false}})",
             "invalid type: floating point `100.0`, expected u8"},
            {R"({"options":{"format":"jpeg","quality":"90","keepMetadata":true,"stripGps":false}})",
             "invalid type: string \"90\", expected u8"},
            {R"({"options":{"format":"jpeg","quality":90,"keepMetadata":1,"stripGps":false}})",
             "invalid type: integer `1`, expected a boolean"},
            {export_args(R"("fileName":7)"), "invalid type: integer `7`, expected a string"},
            {export_args(R"("crop":[0,0,1])"), "invalid length 3, expected an array of length 4"},
            {export_args(R"("crop":[0,0,1,1,1])"), "invalid length 5, expected fewer elements in array"},
            {export_args(R"("crop":["0",0,1,1])"), "invalid type: string \"0\", expected f32"},
            {export_args(R"("crop":{"x":0})"), "invalid type: map, expected an array of length 4"},
            {export_args(R"("crop":[0,0,1e39,1])"), "invalid value: " + kTooBig + ", expected f32"},
            {export_args(R"("unknown":{"deep":[1,2,3]},"other":null)"), "ok"},
        });
    check_table<ExportOptions>(
        "export_conflicts", "options",
        {{R"({"options":{}})", "missing field `format`"},
         {R"({"options":null})", "invalid type: null, expected struct ExportOptions"}});
}

TEST(RecordsExport, ValuesRead) {
    ExportOptions bare = read_arg<ExportOptions>("export_items", export_args(), "options");
    ExportOptions want;
    want.format = ExportFormat::Jpeg;
    want.quality = 90;
    want.keep_metadata = true;
    EXPECT_EQ(bare, want);
    EXPECT_FALSE(bare.size || bare.max_edge || bare.watermark || bare.file_name || bare.crop);

    ExportOptions full = read_arg<ExportOptions>(
        "export_items",
        R"({"options":{"crop":[0.1,0,1,0.5],"fileName":"Cô dâu","stripGps":true,"keepMetadata":false,)"
        R"("watermark":{"pos":"tile","opacity":1,"scale":0.05,"margin":0,"color":[0,128,255]},)"
        R"("quality":0,"size":{"mode":"minWidth","px":0},"maxEdge":2048,"format":"original"}})",
        "options");
    EXPECT_EQ(full.format, ExportFormat::Original);
    EXPECT_EQ(full.max_edge, 2048u);
    EXPECT_EQ(full.size, (Size{SizeMode::MinWidth, 0}));
    EXPECT_EQ(full.quality, 0);
    EXPECT_FALSE(full.keep_metadata);
    EXPECT_TRUE(full.strip_gps);
    EXPECT_EQ(full.file_name, "Cô dâu");
    EXPECT_EQ(full.crop, (std::array<float, 4>{0.1f, 0, 1, 0.5f}));
    ASSERT_TRUE(full.watermark);
    // An integer reads as a float; a watermark needs neither text nor image.
    EXPECT_EQ(full.watermark->opacity, 1.0f);
    EXPECT_FALSE(full.watermark->text || full.watermark->image);
    EXPECT_EQ(full.watermark->color, (std::array<std::uint8_t, 3>{0, 128, 255}));

    // Every variant in its place, compared exactly.
    const char* formats[] = {"jpeg", "png", "webp", "tiff", "original"};
    for (int i = 0; i < 5; ++i) {
        auto o = read_arg<ExportOptions>(
            "export_items",
            fmt::format(R"({{"options":{{"format":"{}","quality":1,"keepMetadata":true,"stripGps":true}}}})",
                        formats[i]),
            "options");
        EXPECT_EQ(static_cast<int>(o.format), i) << formats[i];
    }
    const char* modes[] = {"maxWidth", "maxHeight", "maxLongEdge", "maxShortEdge", "minWidth", "minHeight"};
    for (int i = 0; i < 6; ++i) {
        auto o = read_arg<ExportOptions>(
            "export_items", export_args(fmt::format(R"("size":{{"px":5,"mode":"{}"}})", modes[i])),
            "options");
        EXPECT_EQ(o.size, (Size{static_cast<SizeMode>(i), 5})) << modes[i];
    }

    // A key twice: an argument keeps the last, a stored text refuses it.
    auto twice = read_arg<ExportOptions>(
        "export_items",
        R"({"options":{"format":"jpeg","format":"png","quality":1,"keepMetadata":true,"stripGps":true}})",
        "options");
    EXPECT_EQ(twice.format, ExportFormat::Png);
    auto text = json::from_json<ExportOptions>(
        R"({"format":"jpeg","format":"png","quality":1,"keepMetadata":true,"stripGps":true})");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "duplicate field `format` at line 1 column 26");
}

TEST(RecordsExport, RenameAndConflictArguments) {
    check_table<ExportRename>(
        "export_items", "rename",
        {
            {R"({"rename":{"pattern":"Wedding_%NNN","start":1}})", "ok"},
            {R"({"rename":null})", "ok"},
            {R"({})", "ok"},
            {R"({"rename":{}})", "missing field `pattern`"},
            {R"({"rename":{"pattern":"$O"}})", "missing field `start`"},
            {R"({"rename":{"start":1}})", "missing field `pattern`"},
            {R"({"rename":{"pattern":"$O","start":4294967296}})",
             "invalid value: integer `4294967296`, expected u32"},
            {R"({"rename":"$O"})", "invalid type: string \"$O\", expected struct ExportRename"},
        },
        true);
    check_table<ExportRename>(
        "export_conflicts", "rename",
        {{R"({"rename":{"pattern":7,"start":0}})", "invalid type: integer `7`, expected a string"}}, true);
    auto r = read_arg<ExportRename>("export_items", R"({"rename":{"start":4294967295,"pattern":"$O-%NN"}})",
                                    "rename");
    EXPECT_EQ(r, (ExportRename{"$O-%NN", 4294967295u}));

    check_table<ExportConflict>(
        "export_items", "onConflict",
        {
            {R"({"onConflict":"keepBoth"})", "ok"},
            {R"({"onConflict":"skip"})", "ok"},
            {R"({"onConflict":null})", "ok"},
            {R"({"onConflict":{"skip":null}})", "ok"},
            {R"({"onConflict":"Skip"})", "unknown variant `Skip`, expected `keepBoth` or `skip`"},
            {R"({"onConflict":"keep_both"})", "unknown variant `keep_both`, expected `keepBoth` or `skip`"},
            {R"({"onConflict":true})", "invalid type: boolean `true`, expected string or map"},
        },
        true);
    std::optional<ExportConflict> c;
    EXPECT_EQ(answer<ExportConflict>("export_items", R"({"onConflict":"skip"})", "onConflict", true, &c),
              "ok");
    EXPECT_EQ(c.value_or(ExportConflict::KeepBoth), ExportConflict::Skip);
    EXPECT_EQ(answer<ExportConflict>("export_items", R"({"onConflict":null})", "onConflict", true, &c), "ok");
    EXPECT_EQ(c, std::nullopt);
}

TEST(RecordsWatermark, ReadingAnswers) {
    auto wm = [](std::string_view body) { return export_args(fmt::format(R"("watermark":{{{}}})", body)); };
    constexpr auto rest = R"("opacity":0.5,"scale":0.1,"margin":0.02,"color":[255,255,255])";
    check_table<ExportOptions>(
        "export_items", "options",
        {
            {wm(fmt::format(R"("pos":"bottomRight",{})", rest)), "ok"},
            {wm(fmt::format(R"("text":"© Studio","image":null,"pos":"center",{})", rest)), "ok"},
            {wm(""), "missing field `pos`"},
            {wm(R"("pos":"top")"), "missing field `opacity`"},
            {wm(R"("pos":"top","opacity":1)"), "missing field `scale`"},
            {wm(R"("pos":"top","opacity":1,"scale":1)"), "missing field `margin`"},
            {wm(R"("pos":"top","opacity":1,"scale":1,"margin":1)"), "missing field `color`"},
            {wm(fmt::format(R"("pos":"Center",{})", rest)),
             "unknown variant `Center`, expected one of `topLeft`, `top`, `topRight`, `left`, `center`, "
             "`right`, `bottomLeft`, `bottom`, `bottomRight`, `tile`"},
            {wm(fmt::format(R"("pos":null,{})", rest)), "invalid type: null, expected string or map"},
            {wm(R"("pos":"top","opacity":1e39,"scale":1,"margin":1,"color":[1,2,3])"),
             "invalid value: " + kTooBig + ", expected f32"},
            {wm(R"("pos":"top","opacity":"1","scale":1,"margin":1,"color":[1,2,3])"),
             "invalid type: string \"1\", expected f32"},
            {wm(R"("pos":"top","opacity":1,"scale":1,"margin":1,"color":[1,2])"),
             "invalid length 2, expected an array of length 3"},
            {wm(R"("pos":"top","opacity":1,"scale":1,"margin":1,"color":[1,2,3,4])"),
             "invalid length 4, expected fewer elements in array"},
            {wm(R"("pos":"top","opacity":1,"scale":1,"margin":1,"color":[1,2,256])"),
             "invalid value: integer `256`, expected u8"},
            {wm(R"("pos":"top","opacity":1,"scale":1,"margin":1,"color":[1,2,3.0])"),
             "invalid type: floating point `3.0`, expected u8"},
            {wm(R"("pos":"top","opacity":1,"scale":1,"margin":1,"color":"white")"),
             "invalid type: string \"white\", expected an array of length 3"},
            {wm(R"("pos":"top","opacity":1,"scale":1,"margin":1,"color":null)"),
             "invalid type: null, expected an array of length 3"},
            {export_args(R"("watermark":[])"), "invalid type: sequence, expected struct Watermark"},
        });
    const char* positions[] = {"topLeft", "top",        "topRight", "left",        "center",
                               "right",   "bottomLeft", "bottom",   "bottomRight", "tile"};
    for (int i = 0; i < 10; ++i) {
        auto o = read_arg<ExportOptions>("export_items",
                                         wm(fmt::format(R"("pos":"{}",{})", positions[i], rest)), "options");
        ASSERT_TRUE(o.watermark);
        EXPECT_EQ(static_cast<int>(o.watermark->pos), i) << positions[i];
    }
}

TEST(RecordsWatermark, WrittenCompactAndAsValue) {
    Watermark w;
    w.text = "© Studio \"A\"";
    w.pos = WatermarkPos::BottomRight;
    w.opacity = 0.3f;
    w.scale = 0.05f;
    w.margin = 1;
    w.color = {255, 0, 10};
    constexpr auto compact = R"({"text":"© Studio \"A\"","image":null,"pos":"bottomRight","opacity":0.3,)"
                             R"("scale":0.05,"margin":1.0,"color":[255,0,10]})";
    EXPECT_EQ(json::to_json(w).value(), compact);
    auto back = json::from_json<Watermark>(compact);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, w);

    // As a value the floats keep their digits; the album settings document keeps the widened
    // form its layout gives.
    auto digits = json::to_value(w);
    ASSERT_TRUE(digits);
    EXPECT_EQ(json::write_value(*digits), R"({"color":[255,0,10],"image":null,"margin":1.0,)"
                                          R"("opacity":0.3,"pos":"bottomRight",)"
                                          R"("scale":0.05,"text":"© Studio \"A\""})");
    auto v = json::to_value(w, json::F32InValue::Widened);
    ASSERT_TRUE(v);
    EXPECT_EQ(json::write_value(*v), R"({"color":[255,0,10],"image":null,"margin":1.0,)"
                                     R"("opacity":0.30000001192092896,"pos":"bottomRight",)"
                                     R"("scale":0.05000000074505806,"text":"© Studio \"A\""})");
    auto again = json::from_value<Watermark>(*v);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, w);

    // A value that is not finite is written as null, which the reader then refuses.
    w.opacity = std::numeric_limits<float>::quiet_NaN();
    std::string t = json::to_json(w).value();
    EXPECT_NE(t.find(R"("opacity":null)"), std::string::npos) << t;
    EXPECT_FALSE(json::from_json<Watermark>(t));
}

TEST(RecordsWatermark, StoredLookupHasThreeOutcomes) {
    auto settings = [](std::string_view text) { return json::parse_value(text).value(); };
    using S = StoredWatermark::State;

    EXPECT_EQ(stored_watermark(settings(R"({"album":{"title":"x"}})")).state, S::Absent);
    EXPECT_EQ(stored_watermark(settings(R"({"album":{},"watermark":null})")).state, S::Absent);
    EXPECT_EQ(stored_watermark(settings(R"([1,2])")).state, S::Absent);
    EXPECT_EQ(stored_watermark(json::Value()).state, S::Absent);

    auto read = stored_watermark(
        settings(R"({"album":{},"watermark":{"color":[1,2,3],"image":"/marks/logo.png","margin":0.03,)"
                 R"("opacity":0.30000001192092896,"pos":"tile","scale":0.05,"text":null}})"));
    ASSERT_EQ(read.state, S::Read);
    EXPECT_EQ(read.watermark.image, "/marks/logo.png");
    EXPECT_EQ(read.watermark.pos, WatermarkPos::Tile);
    EXPECT_EQ(read.watermark.opacity, 0.3f);
    EXPECT_TRUE(read.failure.empty());

    auto bad = stored_watermark(settings(R"({"watermark":{"pos":"tile","opacity":1}})"));
    EXPECT_EQ(bad.state, S::Unreadable);
    EXPECT_EQ(bad.failure, "missing field `scale`");
    EXPECT_EQ(stored_watermark(settings(R"({"watermark":"none"})")).failure,
              "invalid type: string \"none\", expected struct Watermark");
}

TEST(RecordsCombine, ArgumentAnswersAndDefaults) {
    check_table<CombineOptions>(
        "combine_items", "options",
        {
            {R"({"options":{"layout":"grid","format":"jpeg"}})", "ok"},
            {R"({"options":{}})", "missing field `layout`"},
            {R"({"options":{"format":"png"}})", "missing field `layout`"},
            {R"({"options":{"layout":"vertical"}})", "missing field `format`"},
            {R"({"options":null})", "invalid type: null, expected struct CombineOptions"},
            {R"({"options":["grid",2]})", "invalid type: sequence, expected struct CombineOptions"},
            {R"({"options":{"layout":"Grid","format":"png"}})",
             "unknown variant `Grid`, expected one of `horizontal`, `vertical`, `grid`"},
            {R"({"options":{"layout":"grid","format":"gif"}})", "unknown variant `gif`, " + kFormats},
            {R"({"options":{"layout":"grid","format":"png","columns":-1}})",
             "invalid value: integer `-1`, expected u32"},
            {R"({"options":{"layout":"grid","format":"png","gap":null}})",
             "invalid type: null, expected u32"},
            {R"({"options":{"layout":"grid","format":"png","cellEdge":1.5}})",
             "invalid type: floating point `1.5`, expected u32"},
            {R"({"options":{"layout":"grid","format":"png","background":[0,0]}})",
             "invalid length 2, expected an array of length 3"},
            {R"({"options":{"layout":"grid","format":"png","background":null}})",
             "invalid type: null, expected an array of length 3"},
            {R"({"options":{"layout":"grid","format":"png","background":[0,-1,0]}})",
             "invalid value: integer `-1`, expected u8"},
            {R"({"options":{"layout":"grid","format":"png","quality":256}})",
             "invalid value: integer `256`, expected u8"},
            {R"({"options":{"layout":"grid","format":"png","quality":null}})",
             "invalid type: null, expected u8"},
            {R"({"options":{"layout":"grid","format":"png","fileName":null}})", "ok"},
            {R"({"ids":[1],"destDir":"/x"})", "command combine_items missing required key options"},
        });

    auto d = read_arg<CombineOptions>("combine_items", R"({"options":{"layout":"grid","format":"jpeg"}})",
                                      "options");
    EXPECT_EQ(d, CombineOptions{});
    EXPECT_EQ(d.columns, 2u);
    EXPECT_EQ(d.gap, 0u);
    EXPECT_EQ(d.cell_edge, 1600u);
    EXPECT_EQ(d.background, (std::array<std::uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(d.quality, 90);
    EXPECT_FALSE(d.file_name);

    // No reading limits: the sheet's renderer holds them.
    auto all = read_arg<CombineOptions>(
        "combine_items",
        R"({"options":{"fileName":"sheet","quality":0,"format":"original","background":[0,0,0],)"
        R"("cellEdge":4294967295,"gap":100000,"columns":0,"layout":"horizontal","destDir":"ignored"}})",
        "options");
    EXPECT_EQ(
        all, (CombineOptions{
                 Layout::Horizontal, 0, 100000, 4294967295u, {0, 0, 0}, ExportFormat::Original, 0, "sheet"}));
}

TEST(RecordsConvert, ArgumentAnswersArrayFormAndDefaults) {
    const std::string kinds = "expected one of `toJpg`, `toWebp`, `toPng`, `movToMp4`, `compressJpg`";
    check_table<ConvertOptions>(
        "convert_start", "options",
        {
            {R"({"options":{"kind":"toWebp"}})", "ok"},
            {R"({"options":{"kind":"toWebp","keepMetadata":null}})",
             "invalid type: null, expected a boolean"},
            {R"({"options":{"kind":"toWebp","lossless":null}})", "invalid type: null, expected a boolean"},
            {R"({"options":{"kind":"toWebp","quality":null}})", "invalid type: null, expected u8"},
            {R"({"options":{"kind":"toWebp","maxEdge":null}})", "ok"},
            {R"({"options":{}})", "missing field `kind`"},
            {R"({"options":{"quality":80}})", "missing field `kind`"},
            {R"({"options":{"kind":"ToWebp"}})", "unknown variant `ToWebp`, " + kinds},
            {R"({"options":{"kind":"webp"}})", "unknown variant `webp`, " + kinds},
            {R"({"options":{"kind":["toWebp"]}})", "invalid type: sequence, expected string or map"},
            {R"({"options":null})", "invalid type: null, expected struct ConvertOptions"},
            {R"({"options":"toWebp"})", "invalid type: string \"toWebp\", expected struct ConvertOptions"},
            {R"({"options":["toWebp",80]})", "ok"},
            {R"({"options":["toWebp",80,null,true,false,true]})", "ok"},
            {R"({"options":[]})", "invalid length 0, expected struct ConvertOptions with 6 elements"},
            {R"({"options":["toWebp",80,null,true,false,true,1]})",
             "invalid length 7, expected fewer elements in array"},
            {R"({"options":["toWebp",256]})", "invalid value: integer `256`, expected u8"},
            {R"({"options":[null]})", "invalid type: null, expected string or map"},
            {R"({"ids":[1]})", "command convert_start missing required key options"},
        });

    auto d = read_arg<ConvertOptions>("convert_start", R"({"options":{"kind":"toWebp"}})", "options");
    EXPECT_EQ(d, (ConvertOptions{ConvertKind::ToWebp, 90, std::nullopt, false, true, false}));
    auto a = read_arg<ConvertOptions>("convert_start", R"({"options":["toWebp",80]})", "options");
    EXPECT_EQ(a, (ConvertOptions{ConvertKind::ToWebp, 80, std::nullopt, false, true, false}));
    auto full = read_arg<ConvertOptions>("convert_start",
                                         R"({"options":["movToMp4",0,1920,true,false,true]})", "options");
    EXPECT_EQ(full, (ConvertOptions{ConvertKind::MovToMp4, 0, 1920u, true, false, true}));
    const char* names[] = {"toJpg", "toWebp", "toPng", "movToMp4", "compressJpg"};
    for (int i = 0; i < 5; ++i) {
        auto o = read_arg<ConvertOptions>(
            "convert_start", fmt::format(R"({{"options":{{"kind":"{}"}}}})", names[i]), "options");
        EXPECT_EQ(static_cast<int>(o.kind), i) << names[i];
    }

    // A key twice: the argument keeps its last value; read from text it is refused.
    auto twice = read_arg<ConvertOptions>(
        "convert_start", R"({"options":{"kind":"toPng","quality":5,"quality":6}})", "options");
    EXPECT_EQ(twice.quality, 6);
    auto text = json::from_json<ConvertOptions>(R"({"kind":"toPng","quality":5,"quality":6})");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "duplicate field `quality` at line 1 column 38");
}
