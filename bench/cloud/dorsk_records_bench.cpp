// Reading the largest album reply the client accepts (10 MiB, nearly all of it members the record
// does not name, skipped in the same pass), writing the album update body, and reading the
// finished-photo review of a large album.
#include "kesta/cloud/dorsk_records.hpp"
#include "kesta/cloud/dorsk_review_records.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace kesta::cloud;

constexpr std::size_t kReplyCap = 10 * 1024 * 1024;

// Builds one valid object: a complete album whose outer brace stays open, then numbered filler
// members up to the wanted size, then the brace. A size smaller than the album part is not
// honoured; the album is returned without filler.
std::string album_reply(std::size_t size) {
    std::string s =
        R"({"id":"a1","slug":"lan-minh","url":"https://s.example/g/lan-minh","title":"Lan & Minh",)"
        R"("status":"published","hasAccessCode":true,"accessVersion":3,)"
        R"("selectionRule":{"kind":"range","min":20,"max":40},)"
        R"("package":{"includedCount":30,"extraPrice":20000,"currency":"VND","tiers":[)"
        R"({"id":"p1","name":"Cơ bản","price":1500000,"includedCount":30}],"tierId":"p1"},)"
        R"("permissions":{"rating":true,"tags":[{"id":"t1","name":"Chọn","color":"red"}],)"
        R"("regions":true,"photoNotes":true,"generalNote":true,"download":"2048"},)"
        R"("theme":"gray","watermarked":true,"showFileNames":false,"createdAt":1700000000000,)"
        R"("updatedAt":1700000500000,"counts":{"photos":800,"ready":800,"zoomReady":790},)"
        R"("activity":{"clients":2,"lastActivityAt":1700000400000,"pickedCount":35,"rev":9})";
    // Unknown members: objects and arrays nested a few levels, with every kind of scalar.
    const std::string chunk = R"({"k":[1,-2,"ba \"cô\" dâu",{"n":[true,null,3.5e-2,{"d":[[],{}]}]}],)"
                              R"("m":{"z":[[1,[2,[3,[4]]]],{"a":{"b":{"c":"đ"}}}],"t":"\u00e9\n"}})";
    std::size_t i = 0;
    // The 16 spare bytes cover what surrounds a chunk: three for the comma, quote and u, two for
    // the closing quote and colon, one for the final brace, which leaves ten for the digits of i.
    // The reply therefore stays below size, which matters as the benchmark asks for exactly the
    // cap.
    while (s.size() + chunk.size() + 16 < size) {
        // The running number keeps the names distinct, so the reply has no duplicate keys.
        s += ",\"u" + std::to_string(i++) + "\":";
        s += chunk;
    }
    s += "}";
    return s;
}

void BM_ReadAlbumReply(benchmark::State& state) {
    const std::string text = album_reply(kReplyCap);
    for (auto _ : state) {
        auto album = read_reply<Album>(text);
        // A rejected reply is reported as an error, so an early failure cannot pass for a very
        // fast read.
        if (!album)
            state.SkipWithError(album.error().message.c_str());
        benchmark::DoNotOptimize(album);
    }
    // The rate counts the whole text, skipped members included, so it mostly tells how fast
    // unknown content is passed over.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadAlbumReply)->Name("BM_ReadAlbumReply/10MiB")->Unit(benchmark::kMillisecond);

void BM_WriteBody(benchmark::State& state) {
    AlbumPatch patch;
    patch.title = "Lan & Minh – Đà Lạt";
    patch.access_code.emplace("4821");
    patch.selection_rule = SelectionRule{"range", 20, 40};
    // Filled by position: included count, extra price, currency, tiers, chosen tier. Within a tier
    // the order is id, name, price, included count. The last "p1" names the first tier. Swapping
    // two numeric fields in the record could still compile here and change the body.
    patch.package =
        Package{30, 20000, "VND", {{"p1", "Cơ bản", 1500000, 30}, {"p2", "Cao cấp", 2500000, 60}}, "p1"};
    // The second tag has no colour, so the body covers a tag with and without one.
    patch.permissions =
        Permissions{true, {{"t1", "Chọn", "red"}, {"t2", "In", std::nullopt}}, true, true, true, "2048"};
    patch.expires_at.emplace(1700000000000);
    // emplace fills the outer optional with an empty inner one, a field that is set but holds
    // nothing. Assigning std::nullopt instead would leave the field itself unset.
    patch.cover_photo_id.emplace(std::nullopt);
    patch.print_limit = 120;
    patch.welcome.emplace("Chào mừng hai bạn");
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string body = write_body(patch);
        // write_body returns the text itself and not a result to test, so there is no error branch
        // as in the reading benchmarks.
        bytes = body.size();
        benchmark::DoNotOptimize(body);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteBody)->Name("BM_WriteBody/AlbumPatch");

// Every photo with a staged version and a latest verdict marking two regions.
std::string studio_final_reply(std::size_t photos) {
    // The counts are fixed text: 4000, 600, 300 and 100 add up to the 5000 photos
    // BM_ReadStudioFinal asks for, and do not follow the parameter. The photos array is left open
    // for the loop.
    std::string s =
        R"({"albumId":"a1","phase":"final","round":3,"approvedAt":null,"approvalDigest":null,)"
        R"("counts":{"total":5000,"ok":4000,"changes":600,"updated":300,"none":100},"unread":4,)"
        R"("delivery":{"url":"https://d.example/f/x","scope":"final","files":5000,"bytes":9000000000,)"
        R"("at":1700000000000},"photos":[)";
    for (std::size_t i = 0; i < photos; ++i) {
        const std::string n = std::to_string(i);
        if (i)
            s += ',';
        // The index makes each photo's ids and hashes its own: photo 7 becomes fp7 with
        // kestaItemId 100007, source item 7, file DSC_7.jpg and review r7. The offset of 100000
        // keeps the two item id ranges apart for up to 100000 photos.
        s += R"({"photoId":"fp)" + n + R"(","kestaItemId":)" + std::to_string(100000 + i) +
             R"(,"sourceKestaItemId":)" + n + R"(,"fileName":"DSC_)" + n +
             R"(.jpg","relDir":"Chọn/Ngày 1",)"
             R"("version":2,"quickHash":"q)" +
             n +
             R"(a9f3c2","state":"changes","comments":1,)"
             R"("staged":{"version":3,"status":"uploaded","quickHash":"s)" +
             n +
             R"(b7e1"},)"
             R"("latestReview":{"reviewId":"r)" +
             n +
             R"(","version":2,"verdict":"changes","note":"sửa da mặt",)"
             R"("regions":[{"x":0.125,"y":0.25,"w":0.3,"h":0.2,"shape":"rect","note":"mắt"},)"
             R"({"x":0.5,"y":0.6,"w":0.1,"h":0.15,"shape":"ellipse","note":""}],"via":"web",)"
             R"("client":{"id":"c1","displayName":"Lan"},"at":1700000000000}})";
    }
    // Closes the array and the object; with no photos the text is still valid, with an empty
    // array.
    s += "]}";
    return s;
}

void BM_ReadStudioFinal(benchmark::State& state) {
    // The size here follows from the photo count and not from a byte target, so the bytes counter
    // is what tells how large the reply was.
    const std::string text = studio_final_reply(5000);
    for (auto _ : state) {
        auto review = read_reply<StudioFinal>(text);
        if (!review)
            state.SkipWithError(review.error().message.c_str());
        benchmark::DoNotOptimize(review);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadStudioFinal)

    ->Name("BM_ReadStudioFinal/5000photos")
    ->Unit(benchmark::kMillisecond);

} // namespace
