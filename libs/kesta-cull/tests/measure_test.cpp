// The stored measurement text of a photo: what the writer puts down (and leaves out), what the
// reader requires, defaults and refuses, exact 64-bit hashes, and that every written text reads
// back even when a measurement was not finite.
#include "kesta/cull/measure.hpp"

#include "measure_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace kesta;
using namespace kesta::cull::measure;
using kesta::cull::testing::typical_measures;

namespace {

// The reader's failure without its position, or "ok".
std::string read_answer(std::string_view text) {
    // Splits the two outcomes into one string so that a table can compare accepted and refused
    // texts in the same column. A success hides the values read, which other tests check.
    auto r = from_facts_json(text);
    if (r)
        return "ok";
    std::string m = r.error().message;
    auto at = m.rfind(" at line ");
    return at == std::string::npos ? m : m.substr(0, at);
}

// Exactly five points, because the reader refuses a landmark array of another length. The last
// one, (0.3, 0.4), is the point that the test of read values looks up at index 4.
constexpr const char* kFivePoints =
    R"([{"x":0.1,"y":0.2},{"x":0.3,"y":0.2},{"x":0.2,"y":0.3},{"x":0.1,"y":0.4},)"
    R"({"x":0.3,"y":0.4}])";

// A face with its required keys and `extra` keys added.
std::string face(std::string_view extra = {}, std::string_view landmarks = kFivePoints) {
    // Doubled braces are literal braces to fmt; the three single pairs take the landmarks, a comma
    // and the extra keys. The comma is left out when `extra` is empty, since a comma before the
    // closing brace would not be valid JSON. Callers therefore pass `extra` without a leading
    // comma.
    return fmt::format(
        R"({{"faces":[{{"bbox":{{"x":0,"y":0,"w":0.5,"h":0.5}},"confidence":0.9,"landmarks":{},)"
        R"("areaRatio":0.25{}{}}}]}})",
        landmarks, extra.empty() ? "" : ",", extra);
}

// `kind` goes in as raw JSON, not as a string. Callers add the quotes themselves, which also lets
// them put a number or null there.
std::string subject(std::string_view kind) {
    return fmt::format(
        R"({{"subject":{{"kind":{},"score":1,"bbox":{{"x":0,"y":0,"w":1,"h":1}},"areaRatio":1}}}})", kind);
}

} // namespace

// The top-level keys are optional when reading, yet the writer puts most of them down, so a text
// that is read and written again can grow.
TEST(RecordsPhotoMeasures, EmptyObjectReadsAndIsWrittenWhole) {
    auto m = from_facts_json("{}");
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(*m, PhotoMeasures{});
    // The comparison covers the whole text, so key order and number form are fixed too: floats
    // keep a decimal part (0.0) while integers do not (0). Most unset values appear as null, but
    // `fileSize`, `tilt` and `warning` have no key at all. Adding, moving or renaming a key
    // changes this string.
    EXPECT_EQ(
        to_facts_json(*m),
        R"({"exif":{"capturedAtMs":null,"cameraMake":null,"cameraModel":null,"cameraSerial":null,)"
        R"("lens":null,"iso":null,"exposureTimeS":null,"fNumber":null,"focalLengthMm":null,)"
        R"("orientation":0,"width":null,"height":null,"rating":null,"gps":null},)"
        R"("metrics":{"sharpness":{"global":0.0,"peak":0.0,"subject":null,"motionBlur":0.0,"score":0.0},)"
        R"("exposure":{"meanLuma":0.0,"medianLuma":0.0,"highlightsClipped":0.0,"shadowsClipped":0.0,)"
        R"("contrast":0.0,"score":0.0},"hashes":{"phash":0,"dhash":0}},)"
        R"("faces":[],"aesthetic":null,"subject":null,"edge":0})");
}

// Several rows fix which of two problems is reported. A bad value is met while reading, before the
// check for missing keys: a face with empty landmarks and no confidence answers "invalid length
// 0". Numbers are judged by how they are written, so 1e3 and 100.0 are refused for integers
// although they are whole. 18446744073709551616, one above the largest u64, is taken as a floating
// point number and so fails by type, not by range. A sixth landmark answers "trailing characters",
// because only five elements are read before the array must close.
TEST(RecordsPhotoMeasures, ReadingAnswers) {
    struct Case {
        std::string text;
        std::string answer;
    } cases[] = {
        {" \t\r\n{}\r\n\t ", "ok"},
        {"{} x", "trailing characters"},
        {"{}{}", "trailing characters"},
        {"\f{}", "expected value"},
        {"", "EOF while parsing a value"},
        {"[]", "invalid type: sequence, expected struct PhotoMeasures"},
        {"null", "invalid type: null, expected struct PhotoMeasures"},
        {R"({"edge":1,"edge":1})", "duplicate field `edge`"},
        {R"({"unknown":{"a":[1,2,{"b":null}]},"edge":5})", "ok"},
        // "exif"
        {R"({"exif":{"orientation":3}})", "ok"},
        {R"({"exif":{}})", "missing field `orientation`"},
        {R"({"exif":{"lens":"x"}})", "missing field `orientation`"},
        {R"({"exif":null})", "invalid type: null, expected struct ExifInfo"},
        {R"({"exif":{"orientation":256}})", "invalid value: integer `256`, expected u8"},
        {R"({"exif":{"orientation":1,"iso":100.0}})", "invalid type: floating point `100.0`, expected u32"},
        {R"({"exif":{"orientation":1,"iso":null,"lens":null,"gps":null,"fileSize":null}})", "ok"},
        {R"({"exif":{"orientation":1,"rating":-1}})", "ok"},
        {R"({"exif":{"orientation":1,"rating":-129}})", "invalid value: integer `-129`, expected i8"},
        {R"({"exif":{"orientation":1,"capturedAtMs":-1}})", "ok"},
        {R"({"exif":{"orientation":1,"gps":{"latitude":10.5}}})", "missing field `longitude`"},
        {R"({"exif":{"orientation":1,"gps":[10.5,106.7]}})",
         "invalid type: sequence, expected struct GpsPosition"},
        {R"({"exif":{"orientation":1,"fileSize":18446744073709551615}})", "ok"},
        {R"({"exif":{"orientation":1,"fileSize":18446744073709551616}})",
         "invalid type: floating point `18446744073709552000.0`, expected u64"},
        // "metrics"
        {R"({"metrics":null})", "invalid type: null, expected struct TechnicalMetrics"},
        {R"({"metrics":{}})", "missing field `sharpness`"},
        {R"({"metrics":{"sharpness":{"global":1,"peak":1,"motionBlur":0,"score":1},)"
         R"("exposure":{"meanLuma":0,"medianLuma":0,"highlightsClipped":0,"shadowsClipped":0,"contrast":0,)"
         R"("score":0},"hashes":{"phash":1,"dhash":2},"tilt":{}}})",
         "missing field `degrees`"},
        {R"({"metrics":{"sharpness":{"global":null,"peak":1,"motionBlur":0,"score":1}}})",
         "invalid type: null, expected f32"},
        {R"({"metrics":{"hashes":{"phash":"1","dhash":2}}})", "invalid type: string \"1\", expected u64"},
        {R"({"metrics":{"hashes":{"phash":1.5,"dhash":2}}})",
         "invalid type: floating point `1.5`, expected u64"},
        {R"({"metrics":{"hashes":{"phash":-1,"dhash":2}}})", "invalid value: integer `-1`, expected u64"},
        // "faces"
        {R"({"faces":null})", "invalid type: null, expected a sequence"},
        {R"({"faces":[]})", "ok"},
        {face(), "ok"},
        {face(R"("pose":null,"expression":{},"meshPresence":null,"bodyHash":null,"extra":[1])"), "ok"},
        {face(R"("pose":{})"), "missing field `yaw`"},
        {face(R"("pose":{"yaw":1,"pitch":1,"roll":1})"), "missing field `mouthOpen`"},
        {face(R"("bodyHash":-5)"), "invalid value: integer `-5`, expected u64"},
        {face(R"("bodyHash":1.0)"), "invalid type: floating point `1.0`, expected u64"},
        {face({}, R"([{"x":0,"y":0},{"x":0,"y":0},{"x":0,"y":0},{"x":0,"y":0}])"),
         "invalid length 4, expected an array of length 5"},
        {face({}, "[]"), "invalid length 0, expected an array of length 5"},
        {face({}, R"([{"x":0,"y":0},{"x":0,"y":0},{"x":0,"y":0},{"x":0,"y":0},{"x":0,"y":0},{"x":0,"y":0}])"),
         "trailing characters"},
        {face({}, R"({"x":0,"y":0})"), "invalid type: map, expected an array of length 5"},
        {face({}, R"([{"x":0,"y":0},{"x":0,"y":0},{"x":0,"y":0},{"x":0,"y":0},{"x":0}])"),
         "missing field `y`"},
        {R"({"faces":[{"confidence":1}]})", "missing field `bbox`"},
        {R"({"faces":[{"bbox":{"x":1,"y":0,"w":0,"h":0},"landmarks":[]}]})",
         "invalid length 0, expected an array of length 5"},
        // "aesthetic", "subject", "edge", "warning"
        {R"({"aesthetic":null,"subject":null})", "ok"},
        {R"({"aesthetic":"5"})", "invalid type: string \"5\", expected f32"},
        {subject("\"person\""), "ok"},
        {subject("\"animal\""), "ok"},
        {subject("\"Person\""), "unknown variant `Person`, expected `person` or `animal`"},
        {subject("\"dog\""), "unknown variant `dog`, expected `person` or `animal`"},
        {subject("1"), "expected value"},
        {subject("null"), "expected value"},
        {R"({"subject":{"kind":"animal"}})", "missing field `score`"},
        {R"({"subject":[]})", "invalid type: sequence, expected struct SubjectObservation"},
        {R"({"edge":null})", "invalid type: null, expected u32"},
        {R"({"edge":4294967295})", "ok"},
        {R"({"edge":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"edge":1e3})", "invalid type: floating point `1000.0`, expected u32"},
        {R"({"warning":null})", "ok"},
        {R"({"warning":"ml: model failed"})", "ok"},
        {R"({"warning":false})", "invalid type: boolean `false`, expected a string"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the printed text
    // identifies the row. The table leaves positions out; the check below covers one, where column
    // 12 is the last letter of null in {"exif":null}.
    for (const auto& c : cases)
        EXPECT_EQ(read_answer(c.text), c.answer) << c.text;

    // Positions are part of a stored text's failure.
    EXPECT_EQ(from_facts_json(R"({"exif":null})").error().message,
              "invalid type: null, expected struct ExifInfo at line 1 column 12");
}

// Accepting a text does not show that its values arrive unharmed, so this test looks at the fields
// themselves, with the keys in another order than the writer uses.
TEST(RecordsPhotoMeasures, ValuesRead) {
    auto m = from_facts_json(
        R"({"exif":{"orientation":6,"rating":-1,"fileSize":0},"aesthetic":null,"subject":null,)"
        R"("metrics":{"sharpness":{"global":1,"peak":0,"motionBlur":0,"score":1},)"
        R"("exposure":{"meanLuma":0,"medianLuma":0,"highlightsClipped":0,"shadowsClipped":0,)"
        R"("contrast":0,"score":0},"hashes":{"phash":18446744073709551615,"dhash":9007199254740993},)"
        R"("tilt":null}})");
    // A failed read holds no measurements, so the test has to stop here before the dereferences
    // below.
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->exif.orientation, 6);
    EXPECT_EQ(m->exif.rating, -1);
    EXPECT_EQ(m->exif.file_size, 0u);
    EXPECT_EQ(m->metrics.sharpness.global, 1.0f);
    // The largest 64-bit value, 2^64 - 1. Reading it through a signed integer or a double would
    // lose it.
    EXPECT_EQ(m->metrics.hashes.phash, 18446744073709551615u);
    // This is 2^53 + 1, the first whole number a double cannot hold; a detour through double would
    // give 9007199254740992.
    EXPECT_EQ(m->metrics.hashes.dhash, 9007199254740993u);
    // `tilt` is an explicit null in the text. The writer leaves that key out when there is no
    // tilt, but the reader takes null and a missing key alike.
    EXPECT_FALSE(m->metrics.tilt || m->aesthetic || m->subject);

    // An empty expression object is not the same as no expression. The face then has an expression
    // whose members are all at their defaults, and the comparison with `FaceExpression{}` would
    // fail if it had none.
    auto box = from_facts_json(face(R"("expression":{})"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->faces.at(0).bbox, (NormRect{0, 0, 0.5f, 0.5f}));
    EXPECT_EQ(box->faces[0].expression, FaceExpression{});
    // Compared exactly, with no tolerance: the decimal text 0.3 has to become the same float as
    // the literal 0.3f.
    EXPECT_EQ(box->faces[0].landmarks[4], (NormPoint{0.3f, 0.4f}));
    EXPECT_EQ(from_facts_json(subject("\"animal\""))->subject->kind, SubjectKind::Animal);
}

// Goes round twice: the values must survive writing and reading, and the second text must equal
// the first.
TEST(RecordsPhotoMeasures, WrittenAndReadBack) {
    PhotoMeasures m = typical_measures();
    std::string text = to_facts_json(m);
    auto back = from_facts_json(text);
    ASSERT_TRUE(back) << back.error().message << "\n" << text;
    EXPECT_EQ(*back, m);
    // Equal values alone would not show this. A second writing that differed would mean that a
    // stored text changes just by being loaded and saved.
    EXPECT_EQ(to_facts_json(*back), text);

    // Hashes and sizes as their exact 20 digits.
    EXPECT_NE(text.find(R"("fileSize":18446744073709551615})"), std::string::npos) << text;
    // The same two hashes as in the test of read values, here on the writing side. Rounding by a
    // double would show in the last digits.
    EXPECT_NE(text.find(R"("hashes":{"phash":18446744073709551615,"dhash":9007199254740993})"),
              std::string::npos);
    // The closing brace in the searched text shows that `bodyHash` is the last key of its face.
    EXPECT_NE(text.find(R"("bodyHash":17357386176853808775})"), std::string::npos);
    // f32 in its own shortest form.
    EXPECT_NE(text.find(R"("exposureTimeS":0.004,"fNumber":1.2,"focalLengthMm":85.0,)"), std::string::npos);

    // The first face carries every part; the others leave the omitted keys out and write null
    // for the rest.
    EXPECT_NE(
        text.find(R"("rightEyeOpen":0.9,"leftEyeOpen":0.85,"sharpness":120.5,"areaRatio":0.015,)"
                  R"("meshPresence":0.99,"pose":{"yaw":-12.5,"pitch":3.25,"roll":179.5,"mouthOpen":0.3},)"
                  R"("expression":{"eyeBlinkRight":0.1,"eyeBlinkLeft":0.12,"eyeSquintRight":null,)"
                  R"("eyeSquintLeft":0.2,"smile":0.7,"jawOpen":0.05},"skinLuma":0.62,"skinClipped":0.001,)"),
        std::string::npos)
        << text;
    // The opposite of the typical record: one face with nothing measured, so that the text shows
    // which keys vanish and which stay as null.
    PhotoMeasures bare;
    // The face still writes five landmarks, all at (0, 0), so the text meets the reader's fixed
    // length even when no point was set.
    bare.faces.emplace_back();
    // The three empty optionals at the end leave no keys behind: the written subject stops after
    // `areaRatio`. In the face, by contrast, the unset eye values and sharpness are written as
    // null.
    bare.subject = SubjectObservation{SubjectKind::Animal, 0.5f,         {0, 0, 1, 1}, 1,
                                      std::nullopt,        std::nullopt, std::nullopt};
    // With a warning set, its key comes last, after `edge`.
    bare.warning = "ml: no session";
    // Compares only from the "faces" key onwards, as the parts before it are the same as for an
    // empty record.
    EXPECT_EQ(
        to_facts_json(bare).substr(to_facts_json(bare).find(R"("faces")")),
        R"("faces":[{"bbox":{"x":0.0,"y":0.0,"w":0.0,"h":0.0},"confidence":0.0,"landmarks":[)"
        R"({"x":0.0,"y":0.0},{"x":0.0,"y":0.0},{"x":0.0,"y":0.0},{"x":0.0,"y":0.0},{"x":0.0,"y":0.0}],)"
        R"("rightEyeOpen":null,"leftEyeOpen":null,"sharpness":null,"areaRatio":0.0}],"aesthetic":null,)"
        R"("subject":{"kind":"animal","score":0.5,"bbox":{"x":0.0,"y":0.0,"w":1.0,"h":1.0},"areaRatio":1.0},)"
        R"("edge":0,"warning":"ml: no session"})");
}

// JSON has no form for NaN or infinity, and the reader refuses null for a required float such as
// `global`. Required numbers therefore come back as 0, while optional ones come back empty. The
// fields below are chosen to cover both kinds at several depths.
TEST(RecordsPhotoMeasures, NonFiniteMeasurementsStillReadBack) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    PhotoMeasures m = typical_measures();
    m.metrics.sharpness.global = nan;
    m.aesthetic = inf;
    m.faces[1].confidence = nan;
    // `roll` is required inside a pose, so it falls back to 0 and the pose itself stays.
    m.faces[0].pose->roll = -inf;
    m.faces[0].skin_luma = nan;
    m.faces[0].expression->smile = inf;
    m.metrics.tilt->share = nan;
    // Only the latitude is not finite. The position is kept as (0, 106.7) and not dropped, so a
    // zero latitude in a stored text can stand for a value that was not finite.
    m.exif.gps = GpsPosition{std::numeric_limits<double>::quiet_NaN(), 106.7};
    m.exif.f_number = -inf;

    std::string text = to_facts_json(m);
    auto back = from_facts_json(text);
    // This is the main point of the test: a text that could be written but not read would lose the
    // whole record for one bad number.
    ASSERT_TRUE(back) << back.error().message << "\n" << text;
    EXPECT_EQ(back->metrics.sharpness.global, 0.0f);
    EXPECT_EQ(back->aesthetic, std::nullopt);
    EXPECT_EQ(back->faces[1].confidence, 0.0f);
    EXPECT_EQ(back->faces[0].pose->roll, 0.0f);
    EXPECT_EQ(back->faces[0].skin_luma, std::nullopt);
    EXPECT_EQ(back->faces[0].expression->smile, std::nullopt);
    // `share` is required within the tilt, so the tilt survives with a share of 0 and does not
    // become absent.
    EXPECT_EQ(back->metrics.tilt->share, 0.0f);
    EXPECT_EQ(back->exif.gps, (GpsPosition{0, 106.7}));
    EXPECT_EQ(back->exif.f_number, std::nullopt);
    // Everything finite is kept as it was.
    EXPECT_EQ(back->faces[2], m.faces[2]);
    // `peak` sits in the same object as the NaN in `global`, so this shows that the replacement
    // touches one number and not its neighbours.
    EXPECT_EQ(back->metrics.sharpness.peak, m.metrics.sharpness.peak);
}
