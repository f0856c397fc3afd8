// The smart-folder commands through the command road over a generated library of 200,000 items, a
// quarter with a primary colour and a quarter with a palette: list_smart_folders with 50 smart
// folders (one of them a colour rule, which scans every palette on each count) and
// count_smart_rules of a tree of 500 nodes, the editor's largest. Nothing is cached between calls;
// the work runs on a pool thread, so the figures are wall-clock time.
#include "commands/smart_folders.hpp"

#include "kesta/core/library_testing.hpp"
#include "kesta/core/smart_rules.hpp"

#include "command_road.hpp"

#include <fmt/core.h>

#include <string>

using namespace kesta;
using namespace kesta::app;

namespace {

constexpr int kItems = 200'000;

constexpr std::string_view kFill = R"sql(
BEGIN;
INSERT INTO folders(id, path, name, added_at_ms) VALUES (1, '/bench/a', 'a', 0);
WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<{0})
INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, width, height, rating,
                  label, camera, primary_rgb, palette_json, trashed_at_ms)
SELECT x, 1, printf('IMG_%07d.jpg', x), printf('IMG_%07d.jpg', x), 'jpg', 1000 + (x * 31) % 100000, 0, x,
       CASE x % 3 WHEN 0 THEN 4000 ELSE 6000 END, CASE x % 3 WHEN 1 THEN 6000 ELSE 4000 END, x % 6,
       CASE x % 9 WHEN 0 THEN 'red' WHEN 1 THEN 'green' END, 'Cam ' || (x % 7),
       CASE WHEN x % 4 = 0 THEN printf('[%d,%d,%d]', x % 256, (x * 7) % 256, (x * 13) % 256) END,
       CASE WHEN x % 4 = 1 THEN printf('[{{"rgb":[%d,%d,%d],"ratio":0.6}},{{"rgb":[%d,%d,%d],"ratio":0.4}}]',
            x % 256, (x * 3) % 256, (x * 5) % 256, (x * 11) % 256, (x * 17) % 256, x % 128) END,
       CASE WHEN x % 50 = 0 THEN x END
FROM n;
WITH RECURSIVE t(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM t WHERE x<200)
INSERT INTO tags(id, name) SELECT x, 'Tag ' || x FROM t;
INSERT INTO item_tags(item_id, tag_id) SELECT id, id % 200 + 1 FROM items;
COMMIT;
ANALYZE;
)sql";

bool fill(core::Library& lib) {
    auto w = kesta::core::LibraryTesting::writer(lib);
    if (!w->execute_batch(fmt::format(fmt::runtime(kFill), kItems)))
        return false;
    // Inserted directly: creating through the library would list (and count) them all after each.
    for (int i = 0; i < 50; ++i) {
        const std::string rules =
            i == 0 ? R"({"kind":"rule","field":"color","op":"is","value":{"rgb":[200,30,30],"tolerance":15}})"
                   : fmt::format(R"({{"kind":"group","mode":"all","children":[)"
                                 R"({{"kind":"rule","field":"rating","op":"gt","value":{}}},)"
                                 R"({{"kind":"rule","field":"size","op":"gt","value":{}}}]}})",
                                 i % 5, 1000 + i * 1000);
        if (!w->execute(
                "INSERT INTO smart_folders(name, rules_json, sort_order, created_ms) VALUES(?, ?, ?, 0)",
                fmt::format("s{}", i), core::write_smart_rules(core::parse_smart_rules(rules).value()),
                std::int64_t{i}))
            return false;
    }
    return true;
}

void run(benchmark::State& state, std::string_view name, const std::string& args_json) {
    static bench::CommandRoad road("smart-commands-bench", fill, register_smart_folder_commands);
    bench::run_calls(state, &road, name, args_json);
}

void BM_ListSmartFolders(benchmark::State& state) {
    run(state, "list_smart_folders", "{}");
}
BENCHMARK(BM_ListSmartFolders)
    ->Name("BM_ListSmartFolders/50_folders_one_colour/200k_items")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// 1 + 9 groups + 490 rules: nine "all" groups of 49 rules each under one "any" root, mixing
// numbers, texts, tags, labels and shapes.
std::string tree_of_500() {
    std::string groups;
    for (int g = 0; g < 9; ++g) {
        std::string rules;
        for (int r = 0; r < 49; ++r) {
            const int k = g * 49 + r;
            std::string rule;
            switch (k % 5) {
            case 0:
                rule = fmt::format(R"({{"kind":"rule","field":"rating","op":"between","value":[{},null]}})",
                                   k % 6);
                break;
            case 1:
                rule = fmt::format(R"({{"kind":"rule","field":"size","op":"gt","value":{}}})", 1000 + k);
                break;
            case 2:
                rule = fmt::format(R"({{"kind":"rule","field":"name","op":"notContains","value":"x{}"}})", k);
                break;
            case 3:
                rule = fmt::format(R"({{"kind":"rule","field":"tags","op":"isNot","value":"Tag {}"}})",
                                   k % 200 + 1);
                break;
            default:
                rule = k % 2 ? R"({"kind":"rule","field":"label","op":"isNot","value":"blue"})"
                             : R"({"kind":"rule","field":"shape","op":"isNot","value":"panoramaH"})";
            }
            if (!rules.empty())
                rules += ',';
            rules += rule;
        }
        if (!groups.empty())
            groups += ',';
        groups += fmt::format(R"({{"kind":"group","mode":"all","children":[{}]}})", rules);
    }
    return fmt::format(R"({{"rules":{{"kind":"group","mode":"any","children":[{}]}}}})", groups);
}

void BM_CountSmartRules500(benchmark::State& state) {
    run(state, "count_smart_rules", tree_of_500());
}
BENCHMARK(BM_CountSmartRules500)
    ->Name("BM_CountSmartRules/500_nodes/200k_items")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One rule: what reading the items costs, below any tree.
void BM_CountSmartRulesOne(benchmark::State& state) {
    run(state, "count_smart_rules", R"({"rules":{"kind":"rule","field":"rating","op":"gt","value":3}})");
}
BENCHMARK(BM_CountSmartRulesOne)
    ->Name("BM_CountSmartRules/1_node/200k_items")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
