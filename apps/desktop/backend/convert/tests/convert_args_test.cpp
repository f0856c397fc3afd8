// The destination of convert_start as the command reads it: the tag anywhere among the keys,
// "beside" ignoring every other key, and each answer text exact.
#include "convert/convert_args.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace kesta;
using namespace kesta::app;

namespace {

// "ok" with the value read into `out`, or the whole answer of the failed read.
std::string dest_answer(std::string_view args, Dest* out = nullptr) {
    auto value = json::parse_value(args);
    // A typing mistake in a table row gets a text of its own, so it cannot pass for an answer of
    // the reader.
    if (!value)
        return "bad test json: " + value.error().message;
    auto r = json::Args("convert_start", *value).get<Dest>("dest");
    if (!r)
        return r.error().message;
    // Written only after a successful read, so a failed one leaves the caller's value as it was.
    if (out)
        *out = std::move(*r);
    return "ok";
}

} // namespace

// The accepted forms come first, then the refusals. A path of 7 passes under "beside" because that
// kind never reads it, while "folder" needs a string. The tag is case-sensitive, so "Folder" is
// unknown, and an absent dest has a different text from a dest without its kind.
TEST(RecordsDest, ArgumentAnswers) {
    const std::string prefix = "invalid args `dest` for command `convert_start`: ";
    struct Case {
        const char* args;
        std::string answer;
        // Rows that expect an error leave this at its default, which is never compared.
        Dest value{};
    } cases[] = {
        {R"({"dest":{"kind":"beside"}})", "ok", dest::Beside{}},
        {R"({"dest":{"kind":"beside","path":"/x"}})", "ok", dest::Beside{}},
        {R"({"dest":{"path":7,"kind":"beside","other":[1]}})", "ok", dest::Beside{}},
        {R"({"dest":{"kind":"folder","path":"/x"}})", "ok", dest::Folder{"/x"}},
        {R"({"dest":{"path":"/Ảnh cưới/out","kind":"folder"}})", "ok", dest::Folder{"/Ảnh cưới/out"}},
        {R"({"dest":{"kind":"folder","path":"/x","extra":null}})", "ok", dest::Folder{"/x"}},
        {R"({"dest":{"kind":"folder"}})", prefix + "missing field `path`"},
        {R"({"dest":{"kind":"folder","path":null}})", prefix + "invalid type: null, expected a string"},
        {R"({"dest":{"kind":"folder","path":["/x"]}})", prefix + "invalid type: sequence, expected a string"},
        {R"({"dest":{}})", prefix + "missing field `kind`"},
        {R"({"dest":{"path":"/x"}})", prefix + "missing field `kind`"},
        {R"({"dest":{"kind":"Folder","path":"/x"}})",
         prefix + "unknown variant `Folder`, expected `beside` or `folder`"},
        {R"({"dest":{"kind":1}})", prefix + "invalid type: integer `1`, expected variant identifier"},
        {R"({"dest":{"kind":null}})", prefix + "invalid type: null, expected variant identifier"},
        {R"({"dest":null})", prefix + "invalid type: null, expected internally tagged enum Dest"},
        {R"({"dest":"beside"})",
         prefix + "invalid type: string \"beside\", expected internally tagged enum Dest"},
        {R"({"dest":["folder","/x"]})",
         prefix + "invalid type: sequence, expected internally tagged enum Dest"},
        {R"({"ids":[1]})", prefix + "command convert_start missing required key dest"},
    };
    for (const auto& c : cases) {
        // A default Dest already holds Beside, so the "beside" rows would pass even if nothing
        // were written; this starting value matches no row and exposes that.
        Dest got = dest::Folder{"untouched"};
        // A mismatch does not end the loop, so the remaining rows still run, and the printed
        // arguments tell which row failed.
        EXPECT_EQ(dest_answer(c.args, &got), c.answer) << c.args;
        if (c.answer == "ok") {
            EXPECT_EQ(got, c.value) << c.args;
        }
    }
}
