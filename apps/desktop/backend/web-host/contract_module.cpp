#include "web-host/contract_module.hpp"

#include "road/contract.hpp"
#include "road/router.hpp"

#include "kesta/base/json_type.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace kesta::app {

namespace {

std::string code_union(const std::vector<RefusalCode>& codes) {
    std::string out;
    for (auto c : codes)
        out += fmt::format("{}'{}'", out.empty() ? "" : " | ", code_name(c));
    return out.empty() ? "never" : out;
}

} // namespace

Result<std::string, std::string> contract_module(const CommandRouter& router) {
    std::vector<std::size_t> rows(command_count);
    for (std::size_t i = 0; i < command_count; ++i)
        rows[i] = i;
    std::sort(rows.begin(), rows.end(), [](auto a, auto b) { return commands[a].name < commands[b].name; });

    json::TsModule ts;
    std::string members;
    for (std::size_t i : rows) {
        const CommandRow& row = commands[i];
        const char* lib = row.takes_lib ? "true" : "false";
        if (const CommandContract* c = router.contract(i)) {
            auto args = ts.expr(c->args, json::Side::Args);
            auto answer =
                answers_bytes(*c) ? std::string("ArrayBuffer") : ts.expr(c->answer, json::Side::Answer);
            members += fmt::format("    {}: {{ args: {}; answer: {}; lib: {}; refusals: {} }};\n", row.name,
                                   args, answer, lib, code_union(refusal_codes(row, *c)));
        } else {
            std::vector<RefusalCode> codes;
            if (row.takes_lib)
                codes.push_back(RefusalCode::lib_switched);
            members += fmt::format("    {}: {{ args: {{ [key: string]: Json }}; answer: unknown; lib: {}; "
                                   "refusals: {}; pending: true }};\n",
                                   row.name, lib, code_union(codes));
        }
    }
    auto declarations = ts.declarations();
    if (!declarations)
        return fail(std::move(declarations.error()));

    std::string codes;
    for (const auto& r : code_rows)
        codes += fmt::format("{}'{}'", codes.empty() ? "" : ", ", r.name);

    std::string out;
    out += "// Generated from the application's command records (road/commands.def and the families'\n"
           "// contracts) by kesta_contract_gen. Do not edit by hand: `make contract` rewrites it.\n\n";
    out += "export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };\n\n";
    out += *declarations;
    out += "\nexport interface Commands {\n" + members + "}\n\n";
    out += "export type CommandName = keyof Commands;\n"
           "export type ArgsOf<K extends CommandName> = Commands[K]['args'];\n"
           "export type AnswerOf<K extends CommandName> = Commands[K]['answer'];\n\n";
    out += "export const REFUSAL_CODES = [" + codes + "] as const;\n";
    out += "export type RefusalCode = (typeof REFUSAL_CODES)[number];\n";
    return out;
}

} // namespace kesta::app
