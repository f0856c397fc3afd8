/*
 * Times NFC normalisation of a repeated Vietnamese phrase and the trimming of one short string
 * with Unicode blanks at its ends.
 */
#include "kesta/base/utf8.hpp"

#include <benchmark/benchmark.h>

namespace {

void BM_Nfc(benchmark::State& state) {
    std::string text;
    // Both words spell their vowel as a plain e with two combining marks, so every repeat has
    // something to compose.
    for (int i = 0; i < 64; ++i)
        text += "Tie\xcc\x82\xcc\x81ng Vie\xcc\xa3\xcc\x82t ";
    for (auto _ : state)
        benchmark::DoNotOptimize(kesta::utf8::to_nfc(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Nfc);

void BM_Trim(benchmark::State& state) {
    std::string text = "\xe3\x80\x80  some folder name  \xc2\xa0";
    for (auto _ : state)
        benchmark::DoNotOptimize(kesta::utf8::trim(text));
}
BENCHMARK(BM_Trim);

} // namespace
