// Feeds arbitrary bytes to the JSON reader: the generic parser, and a typed read of the same
// bytes. Whatever parses must write back to a text that parses to the same value.
#include "kesta/base/json.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Probe {
    std::uint32_t seed = 0;
    std::optional<std::vector<std::int64_t>> ids;
    std::map<std::string, float> ratios;
    kesta::json::Value value;
};

} // namespace

template <>
struct kesta::json::Record<Probe> {
    static constexpr std::string_view name = "Probe";
    static constexpr auto fields = std::tuple{dflt("seed", &Probe::seed), opt("ids", &Probe::ids),
                                              dflt("ratios", &Probe::ratios), dflt("value", &Probe::value)};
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
    if (auto p = kesta::json::from_json<Probe>(text))
        (void)kesta::json::to_json(*p);
    return 0;
}
