// What the sender of a plug-in page event spends: the JSON text of a 5,000-id selection, the look at
// each plug-in's permission and one queued evaluation per web view (ten plug-in views: five plug-ins
// with a window and an inspector each). The window host only takes the scripts, so the figure is the
// sender's time and not the pages'.
#include "plugins/events.hpp"
#include "plugins/feature.hpp"
#include "plugins/host.hpp"

#include "kesta/app/app.hpp"
#include "kesta/app/main_loop.hpp"
#include "kesta/app/shell_services.hpp"
#include "kesta/app/windows.hpp"
#include "kesta/base/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace kesta;
using namespace kesta::app;

namespace {

// Takes each script as a queue to the loop would: moved into a slot, nothing run.
class QueueingHost final : public WindowHost {
public:
    Result<void, std::string> open_window(const WindowSpec&) override { return {}; }
    void float_on_all_spaces(std::string_view) override {}
    void set_window_opacity(std::string_view, double) override {}
    std::optional<std::string> focused_single_view_window() override { return std::nullopt; }
    void evaluate(std::string_view, std::string script) override {
        queued.push_back(std::move(script));
        bytes += queued.back().size();
    }
    std::vector<std::string> web_view_labels() override { return labels; }

    std::vector<std::string> labels;
    std::vector<std::string> queued;
    std::size_t bytes = 0;
};

void BM_EmitToPlugins(benchmark::State& state, std::int64_t id_count, int views) {
    TempDir dir("kesta-emit-bench");
    App app(std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>());
    auto host = std::make_shared<QueueingHost>();
    app.manage(std::static_pointer_cast<WindowHost>(host));
    const int plugins = views / 2;
    for (int i = 0; i < plugins; ++i) {
        const std::string id = fmt::format("demo.p{}", i);
        const auto folder = dir / "plugins" / id;
        std::filesystem::create_directories(folder);
        for (const char* page : {"index.html", "insp.html"})
            std::ofstream(folder / page) << "<p>page</p>";
        std::ofstream(folder / "zelvik-plugin.json")
            << fmt::format(R"({{"manifestVersion":1,"id":"{}","name":"P","version":"1.0.0",)"
                           R"("permissions":["items.read"],"window":{{"entry":"index.html"}},)"
                           R"("inspector":{{"entry":"insp.html","extensions":["jpg"]}}}})",
                           id);
        host->labels.push_back(fmt::format("plugin:demo_p{}", i));
        host->labels.push_back(fmt::format("plugin-insp:demo_p{}", i));
    }
    FeatureContext context(app);
    context.windows = [host] { return std::static_pointer_cast<WindowHost>(host); };
    plugins::PluginsFeature feature(context);
    auto registry = feature.open(dir.path());
    if (!registry) {
        state.SkipWithError("registry");
        return;
    }
    for (int i = 0; i < plugins; ++i)
        if (!(*registry)->set_granted(fmt::format("demo.p{}", i), true)) {
            state.SkipWithError("grant");
            return;
        }
    json::Array ids;
    for (std::int64_t i = 0; i < id_count; ++i)
        ids.emplace_back(1'000'000 + i * 7);
    const json::Value payload(std::move(ids));
    for (auto _ : state) {
        plugins::emit_to_plugins(feature, "selectionChanged", payload, kesta::plugin::Permission::ItemsRead);
        benchmark::DoNotOptimize(host->queued.data());
        state.PauseTiming();
        host->queued.clear();
        state.ResumeTiming();
    }
    state.counters["views"] = static_cast<double>(host->labels.size());
    state.counters["script_bytes"] =
        static_cast<double>(host->bytes) / static_cast<double>(state.iterations());
}

} // namespace

// clang-format off: the case name is pasted as written.
BENCHMARK_CAPTURE(BM_EmitToPlugins, 5000ids/10views, 5000, 10)->Unit(benchmark::kMicrosecond);
// clang-format on
