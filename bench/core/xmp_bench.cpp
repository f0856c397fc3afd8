// Figures for XMP: reading the fields of a typical 10 KiB sidecar and of a 16 MiB packet (bytes per
// second of the two should match when reading stays linear), and editing a 200 KiB sidecar full of
// develop settings.
#include "kesta/core/xmp_edit.hpp"
#include "kesta/core/xmp_read.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace kesta::core::xmp;

namespace {

// A sidecar with develop settings as attributes and tone curves as sequences, padded with further
// curve points until it holds about `bytes`.
std::string sidecar(std::size_t bytes) {
    std::string s = R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="Zelvik">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:xmp="http://ns.adobe.com/xap/1.0/"
    xmlns:dc="http://purl.org/dc/elements/1.1/"
    xmlns:lr="http://ns.adobe.com/lightroom/1.0/"
    xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/"
    xmp:Rating="3" xmp:Label="Red")";
    for (int i = 0; i < 40; ++i)
        s += "\n    crs:Setting" + std::to_string(i) + "=\"+" + std::to_string(i) + ".25\"";
    s += R"(>
   <dc:subject>
    <rdf:Bag>
     <rdf:li>Cưới</rdf:li>
     <rdf:li>Ngoài trời &amp; nắng</rdf:li>
    </rdf:Bag>
   </dc:subject>
   <lr:hierarchicalSubject>
    <rdf:Bag>
     <rdf:li>Sự kiện|Cưới</rdf:li>
    </rdf:Bag>
   </lr:hierarchicalSubject>
)";
    const std::string tail = "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
    for (int curve = 0; s.size() + tail.size() < bytes; ++curve) {
        s += "   <crs:ToneCurve" + std::to_string(curve) + ">\n    <rdf:Seq>\n";
        for (int p = 0; p < 64 && s.size() + tail.size() < bytes; ++p)
            s += "     <rdf:li>" + std::to_string(p * 4) + ", " + std::to_string(p * 3) + "</rdf:li>\n";
        s += "    </rdf:Seq>\n   </crs:ToneCurve" + std::to_string(curve) + ">\n";
    }
    return s + tail;
}

void BM_ParseFields(benchmark::State& state) {
    const std::string text = sidecar(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto f = parse_fields(text);
        if (!f) {
            std::fprintf(stderr, "fixture: %s\n", f.error().text().c_str());
            std::abort();
        }
        benchmark::DoNotOptimize(f);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseFields)->Arg(10 << 10)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);

void BM_EditXmp(benchmark::State& state) {
    const std::string text = sidecar(200 << 10);
    const XmpEdit edit{{"Cưới", "Studio", "b & c"}, 4, "blue"};
    for (auto _ : state) {
        auto out = edit_xmp(text, edit);
        if (!out) {
            std::fprintf(stderr, "fixture: %s\n", out.error().text().c_str());
            std::abort();
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EditXmp)->Unit(benchmark::kMicrosecond);

} // namespace
