// The measurement record against its written form: every record's key order, the keys left out
// when absent against those written as null, the defaults of a missing top-level key, the record
// names in failure texts, exact 64-bit hashes, and the shot view built from a stored row.
#include "kesta/cull/measure.hpp"

#include "measure_fixture.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace kesta;
using namespace kesta::cull::measure;
using kesta::cull::testing::typical_measures;

namespace {

// A missing key and a null key read back alike for an optional value, so comparing records cannot
// tell them apart. The tests look at the written text through these three states instead.
enum class Written { Absent, Null, Value };

// The member at a "/"-separated path of a written record ("faces/0/pose").
Written written_at(const json::Value& root, std::string_view path) {
    const json::Value* v = &root;
    // Each round cuts off one step and uses it as an index if the current value is a list,
    // otherwise as a key: "faces/0/pose" goes to the list, to its first element, then to "pose".
    // The last step has no slash, so the path becomes empty and the loop ends. A key missing
    // halfway also gives Absent.
    while (!path.empty()) {
        auto cut = path.find('/');
        std::string_view step = path.substr(0, cut);
        path = cut == std::string_view::npos ? std::string_view{} : path.substr(cut + 1);
        if (const auto* list = v->as_array())
            v = &list->at(std::stoul(std::string(step)));
        else
            v = v->find(step);
        if (!v)
            return Written::Absent;
    }
    return v->is_null() ? Written::Null : Written::Value;
}

// Everything present: every record and every optional key, so one text shows every key order.
PhotoMeasures full_measures() {
    PhotoMeasures m = typical_measures();
    m.exif.camera_serial = "031021000123";
    m.exif.gps = GpsPosition{10.762622, 106.660172};
    m.metrics.sharpness.subject = 0.5f;
    // Only the first of the three faces has pose, expression and the other optional parts. Keeping
    // just that one shortens the expected text without losing a key, and the next line relies on
    // its expression being set.
    m.faces.resize(1);
    m.faces[0].expression->eye_squint_right = 0.25f;
    // The area of 0.375 agrees with the box, 0.5 times 0.75. The last member is left empty and
    // leaves no trace in the expected text, which closes the subject right after "evOver".
    m.subject = SubjectObservation{
        SubjectKind::Person, 0.875f, {0.25f, 0.125f, 0.5f, 0.75f}, 0.375f, 0.625f, 1.5f, std::nullopt};
    m.warning = "ml: face mesh";
    return m;
}

// A text that is accepted by mistake yields "ok", so it shows up as an ordinary mismatch against
// the expected message.
std::string reading_failure(std::string_view text) {
    auto r = from_facts_json(text);
    return r ? "ok" : r.error().message;
}

} // namespace

TEST(MeasureRecordCheck, EveryKeyInItsOrder) {
    // The whole text is compared, so a reordered, renamed or added key fails here. Floats are
    // written with just the digits needed to get the same float back, 0.004 rather than a long
    // tail, and a whole one keeps its decimal point: 85.0, against 400 for the integer "iso". The
    // dhash, 2^53 + 1, would end in 992 after passing through a double.
    EXPECT_EQ(
        to_facts_json(full_measures()),
        R"({"exif":{"capturedAtMs":1718000000123,"cameraMake":"Canon","cameraModel":"EOS R5",)"
        R"("cameraSerial":"031021000123","lens":"RF85mm F1.2 L USM","iso":400,"exposureTimeS":0.004,)"
        R"("fNumber":1.2,"focalLengthMm":85.0,"orientation":1,"width":8192,"height":5464,"rating":4,)"
        R"("gps":{"latitude":10.762622,"longitude":106.660172},"fileSize":18446744073709551615},)"
        R"("metrics":{"sharpness":{"global":812.5,"peak":1530.25,"subject":0.5,"motionBlur":0.05,"score":0.82},)"
        R"("exposure":{"meanLuma":0.46,"medianLuma":0.44,"highlightsClipped":0.01,"shadowsClipped":0.002,)"
        R"("contrast":0.21,"score":0.93},"hashes":{"phash":18446744073709551615,"dhash":9007199254740993},)"
        R"("tilt":{"degrees":0.8,"uncertainty":0.2,"support":0.6,"share":0.75}},)"
        R"("faces":[{"bbox":{"x":0.0,"y":0.2,"w":0.1,"h":0.15},"confidence":0.91,"landmarks":[)"
        R"({"x":0.0,"y":0.25},{"x":0.02,"y":0.25},{"x":0.04,"y":0.25},{"x":0.06,"y":0.25},{"x":0.08,"y":0.25}],)"
        R"("rightEyeOpen":0.9,"leftEyeOpen":0.85,"sharpness":120.5,"areaRatio":0.015,"meshPresence":0.99,)"
        R"("pose":{"yaw":-12.5,"pitch":3.25,"roll":179.5,"mouthOpen":0.3},)"
        R"("expression":{"eyeBlinkRight":0.1,"eyeBlinkLeft":0.12,"eyeSquintRight":0.25,"eyeSquintLeft":0.2,)"
        R"("smile":0.7,"jawOpen":0.05},"skinLuma":0.62,"skinClipped":0.001,"bodyHash":17357386176853808775}],)"
        R"("aesthetic":5.25,"subject":{"kind":"person","score":0.875,"bbox":{"x":0.25,"y":0.125,"w":0.5,"h":0.75},)"
        R"("areaRatio":0.375,"sharpness":0.625,"evOver":1.5},"edge":1440,"warning":"ml: face mesh"})");
}

TEST(MeasureRecordCheck, AbsentKeysLeftOutOrWrittenNull) {
    PhotoMeasures m = full_measures();
    m.exif.file_size.reset();
    m.metrics.tilt.reset();
    m.warning.reset();
    FaceObservation& f = m.faces[0];
    f.mesh_presence.reset();
    f.pose.reset();
    f.expression.reset();
    f.skin_luma.reset();
    f.skin_clipped.reset();
    f.body_hash.reset();
    m.exif.captured_at_ms.reset();
    m.exif.lens.reset();
    m.exif.rating.reset();
    m.exif.gps.reset();
    m.aesthetic.reset();
    f.right_eye_open.reset();
    f.sharpness = std::numeric_limits<float>::infinity(); // not finite: as if absent
    m.metrics.sharpness.subject.reset();
    // Copied after the other resets but before the subject is removed. A null subject has no keys
    // inside it, so leaving out "sharpness" and "evOver" can only be seen on a record that still
    // has one.
    PhotoMeasures with_subject = m;
    with_subject.subject->sharpness.reset();
    with_subject.subject->ev_over.reset();
    m.subject.reset();

    struct Case {
        const PhotoMeasures* record;
        std::string_view path;
        Written written;
    } cases[] = {
        {&m, "exif/fileSize", Written::Absent},
        {&m, "metrics/tilt", Written::Absent},
        {&m, "warning", Written::Absent},
        {&m, "faces/0/meshPresence", Written::Absent},
        {&m, "faces/0/pose", Written::Absent},
        {&m, "faces/0/expression", Written::Absent},
        {&m, "faces/0/skinLuma", Written::Absent},
        {&m, "faces/0/skinClipped", Written::Absent},
        {&m, "faces/0/bodyHash", Written::Absent},
        {&with_subject, "subject/sharpness", Written::Absent},
        {&with_subject, "subject/evOver", Written::Absent},
        {&m, "exif/capturedAtMs", Written::Null},
        {&m, "exif/lens", Written::Null},
        {&m, "exif/rating", Written::Null},
        {&m, "exif/gps", Written::Null},
        {&m, "aesthetic", Written::Null},
        {&m, "faces/0/rightEyeOpen", Written::Null},
        {&m, "faces/0/sharpness", Written::Null},
        {&m, "metrics/sharpness/subject", Written::Null},
        {&m, "subject", Written::Null},
        {&m, "faces/0/leftEyeOpen", Written::Value},
        {&with_subject, "subject/areaRatio", Written::Value},
    };
    for (const auto& c : cases) {
        std::string text = to_facts_json(*c.record);
        auto value = json::parse_value(text);
        ASSERT_TRUE(value) << text;
        EXPECT_EQ(written_at(*value, c.path), c.written) << c.path << " in " << text;
    }

    auto back = from_facts_json(to_facts_json(m));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->faces[0].sharpness, std::nullopt);
    // The infinity was written as null and comes back empty, so the original has to be brought to
    // the same state before the two can be equal.
    m.faces[0].sharpness.reset();
    EXPECT_EQ(*back, m);
}

// Each top-level key may be missing and then takes the value of a fresh record.
TEST(MeasureRecordCheck, MissingTopLevelKeysTakeDefaults) {
    const PhotoMeasures full = full_measures();
    auto written = json::parse_value(to_facts_json(full));
    ASSERT_TRUE(written);
    // Puts one field of the expected record back to its fresh value. The lambdas capture nothing,
    // which is what lets them convert to a plain function pointer.
    struct Case {
        std::string_view key;
        void (*reset)(PhotoMeasures&);
    } cases[] = {
        {"exif", [](PhotoMeasures& m) { m.exif = ExifInfo{}; }},
        {"metrics", [](PhotoMeasures& m) { m.metrics = TechnicalMetrics{}; }},
        {"faces", [](PhotoMeasures& m) { m.faces.clear(); }},
        {"aesthetic", [](PhotoMeasures& m) { m.aesthetic.reset(); }},
        {"subject", [](PhotoMeasures& m) { m.subject.reset(); }},
        {"edge", [](PhotoMeasures& m) { m.edge = 0; }},
        {"warning", [](PhotoMeasures& m) { m.warning.reset(); }},
    };
    for (const auto& c : cases) {
        json::Value without = *written;
        // Exactly one key must go. With a misspelt name nothing would be erased, and the check on
        // the count stops the case before it goes on to test the wrong text.
        ASSERT_EQ(without.as_object()->erase(std::string(c.key)), 1u) << c.key;
        auto read = from_facts_json(json::write_value(without));
        ASSERT_TRUE(read) << c.key << ": " << read.error().message;
        PhotoMeasures expected = full;
        c.reset(expected);
        EXPECT_EQ(*read, expected) << c.key;
    }
    // A record without "exif" therefore has orientation 0, which differs from the 1 that `exif_of`
    // gives for a picture without metadata.
    EXPECT_EQ(ExifInfo{}.orientation, 0);
}

TEST(MeasureRecordCheck, FailuresNameRecordKeyAndPosition) {
    // Positions follow a pattern that a change to the reader must keep. A wrong scalar is reported
    // at its last character, so `1` in `{"metrics":1}` is column 12. A wrong list is reported just
    // before its bracket, column 8 in `{"exif":[1]}` and column 0 for a bare list. A repeated key
    // is reported at the colon after it, and a missing field at the closing brace of its record.
    struct Case {
        std::string text;
        std::string failure;
    } cases[] = {
        {R"({"edge":1,"edge":2})", "duplicate field `edge` at line 1 column 17"},
        {"{\n  \"edge\": 1,\n  \"edge\": 2\n}", "duplicate field `edge` at line 3 column 9"},
        {"[]", "invalid type: sequence, expected struct PhotoMeasures at line 1 column 0"},
        {R"({"exif":[1]})", "invalid type: sequence, expected struct ExifInfo at line 1 column 8"},
        {R"({"exif":{"orientation":1,"gps":true}})",
         "invalid type: boolean `true`, expected struct GpsPosition at line 1 column 35"},
        {R"({"metrics":1})",
         "invalid type: integer `1`, expected struct TechnicalMetrics at line 1 column 12"},
        {R"({"metrics":{"sharpness":[]}})",
         "invalid type: sequence, expected struct SharpnessMetrics at line 1 column 24"},
        {R"({"metrics":{"sharpness":{"global":0,"peak":0,"motionBlur":0,"score":0},"exposure":""}})",
         "invalid type: string \"\", expected struct ExposureMetrics at line 1 column 84"},
        {R"({"metrics":{"sharpness":{"global":0,"peak":0,"motionBlur":0,"score":0},)"
         R"("exposure":{"meanLuma":0,"medianLuma":0,"highlightsClipped":0,"shadowsClipped":0,"contrast":0,)"
         R"("score":0},"hashes":[1,2]}})",
         "invalid type: sequence, expected struct ImageHashes at line 1 column 185"},
        {R"({"metrics":{"tilt":[0,0,0,0]}})",
         "invalid type: sequence, expected struct TiltMetrics at line 1 column 19"},
        {R"({"faces":[[]]})", "invalid type: sequence, expected struct FaceObservation at line 1 column 10"},
        {R"({"faces":[{"bbox":[0,0,1,1]}]})",
         "invalid type: sequence, expected struct NormRect at line 1 column 18"},
        {R"({"faces":[{"landmarks":[[0,0]]}]})",
         "invalid type: sequence, expected struct NormPoint at line 1 column 24"},
        {R"({"faces":[{"pose":[0,0,0,0]}]})",
         "invalid type: sequence, expected struct HeadPose at line 1 column 18"},
        {R"({"faces":[{"expression":0}]})",
         "invalid type: integer `0`, expected struct FaceExpression at line 1 column 25"},
        {R"({"subject":"person"})",
         "invalid type: string \"person\", expected struct SubjectObservation at line 1 column 19"},
        {R"({"metrics":{"hashes":{"phash":1,"dhash":2,"phash":1}}})",
         "duplicate field `phash` at line 1 column 50"},
        {R"({"metrics":{"hashes":{"dhash":2}}})", "missing field `phash` at line 1 column 32"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reading_failure(c.text), c.failure) << c.text;
}

TEST(MeasureRecordCheck, LargestHashesExact) {
    PhotoMeasures m;
    // As doubles both numbers would round to 2^64, and as signed integers they would print as -1
    // and -2. Two neighbouring values thus show that neither detour is taken when writing or
    // reading.
    m.metrics.hashes = {std::numeric_limits<std::uint64_t>::max(),
                        std::numeric_limits<std::uint64_t>::max() - 1};
    std::string text = to_facts_json(m);
    EXPECT_NE(text.find(R"("hashes":{"phash":18446744073709551615,"dhash":18446744073709551614})"),
              std::string::npos)
        << text;
    auto back = from_facts_json(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->metrics.hashes, m.metrics.hashes);
}

TEST(MeasureRecordShotInput, BuiltFromStoredRow) {
    const PhotoMeasures m = full_measures();
    const std::vector<float> values{0.25f, -1.5f};
    const auto bytes = embedding_to_bytes(values);

    // The row id becomes the key as plain decimal text, and the embedding is rebuilt from the
    // stored bytes. The other fields compared below are taken over from the record without change.
    ShotInput shot = shot_input(1234567890123, m, bytes);
    EXPECT_EQ(shot.key, "1234567890123");
    EXPECT_EQ(shot.aesthetic, m.aesthetic);
    EXPECT_EQ(shot.exif, m.exif);
    EXPECT_EQ(shot.metrics, m.metrics);
    EXPECT_EQ(shot.faces, m.faces);
    EXPECT_EQ(shot.subject, m.subject);
    EXPECT_EQ(shot.embedding, values);

    // The smallest 64-bit id is included because its magnitude does not fit the signed type, so a
    // conversion that negates the number first would go wrong only there.
    struct Case {
        std::int64_t id;
        std::string_view key;
    } keys[] = {{0, "0"},
                {7, "7"},
                {-42, "-42"},
                {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
                {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"}};
    for (const auto& c : keys)
        EXPECT_EQ(shot_input(c.id, {}, {}).key, c.key);

    // A row without bytes, or with a length that cannot be an embedding, has none.
    EXPECT_EQ(shot_input(1, m, {}).embedding, std::nullopt);
    // Seven bytes do not divide into 4-byte floats. The result is no embedding at all, rather than
    // the one value that the first four bytes would still give.
    EXPECT_EQ(shot_input(1, m, std::span(bytes).first(7)).embedding, std::nullopt);
}
