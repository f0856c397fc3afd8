#include "web-host/contract_module.hpp"

#include "road/contract.hpp"
#include "road/router.hpp"

#include "kesta/base/json_type.hpp"

#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace kesta::app {

namespace {

std::string code_union(const std::vector<Code>& codes) {
    std::string out;
    for (auto c : codes)
        out += fmt::format("{}'{}'", out.empty() ? "" : " | ", c.name());
    return out.empty() ? "never" : out;
}

// set_rating_many is setRatingMany; "dorsk://final-progress" is dorskFinalProgress.
std::string camel(std::string_view name) {
    std::string out;
    bool upper = false;
    for (char c : name) {
        if (c == '_' || c == '-' || c == ':' || c == '/') {
            upper = !out.empty();
            continue;
        }
        out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        upper = false;
    }
    return out;
}

// "scan-progress" is onScanProgress.
std::string event_member(std::string_view name) {
    std::string m = camel(name);
    if (!m.empty() && m[0] >= 'a' && m[0] <= 'z')
        m[0] = static_cast<char>(m[0] - 'a' + 'A');
    return "on" + m;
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
            std::vector<Code> codes;
            if (row.takes_lib)
                codes.push_back(RefusalCode::lib_switched);
            members += fmt::format("    {}: {{ args: {{ [key: string]: Json }}; answer: unknown; lib: {}; "
                                   "refusals: {}; pending: true }};\n",
                                   row.name, lib, code_union(codes));
        }
    }
    if (!router.declaration_problems().empty())
        return fail(router.declaration_problems().front());

    // The events, by name, each with its member's name; two names of one member are refused.
    std::vector<const EventDecl*> events;
    for (const auto& e : router.events())
        events.push_back(&e);
    std::sort(events.begin(), events.end(), [](auto* a, auto* b) { return a->name < b->name; });
    std::string event_types, event_members;
    std::map<std::string, std::string_view> members_seen;
    for (const EventDecl* e : events) {
        const std::string member = event_member(e->name);
        if (auto [it, fresh] = members_seen.emplace(member, e->name); !fresh)
            return fail(
                fmt::format("the events \"{}\" and \"{}\" would both be {}", it->second, e->name, member));
        event_types += fmt::format("    '{}': {};\n", e->name, ts.expr(e->payload, json::Side::Answer));
        const bool payload = e->payload != json::type_ref<void>();
        event_members += fmt::format("    '{}': {{ member: '{}', payload: {} }},\n", e->name, member,
                                     payload ? "true" : "false");
    }

    std::string command_members;
    for (std::size_t i : rows)
        command_members += fmt::format("    {}: {{ member: '{}', lib: {} }},\n", commands[i].name,
                                       camel(commands[i].name), commands[i].takes_lib ? "true" : "false");

    auto declarations = ts.declarations();
    if (!declarations)
        return fail(std::move(declarations.error()));

    auto all_codes = router.codes();
    if (!all_codes)
        return fail(std::move(all_codes.error()));
    std::string codes;
    for (const auto& c : *all_codes)
        codes += fmt::format("{}'{}'", codes.empty() ? "" : ", ", c.name());

    std::string out;
    out += "// Generated from the application's command records (road/commands.def and the families'\n"
           "// contracts) and its declared events by kesta_contract_gen. Do not edit by hand: `make\n"
           "// contract` rewrites it.\n\n";
    out += "export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };\n\n";
    out += *declarations;
    out += "\nexport interface Commands {\n" + members + "}\n\n";
    out += "export type CommandName = keyof Commands;\n"
           "export type ArgsOf<K extends CommandName> = Commands[K]['args'];\n"
           "export type AnswerOf<K extends CommandName> = Commands[K]['answer'];\n\n";
    out += "// Each command's member of the page's api and whether the member sends `lib`.\n";
    out += "export const COMMANDS = {\n" + command_members + "} as const;\n\n";
    out += "// Each event's payload, as the application sends it.\n";
    out += "export interface Events {\n" + event_types + "}\n\n";
    out += "export type EventName = keyof Events;\n"
           "export type PayloadOf<E extends EventName> = Events[E];\n\n";
    out += "// Each event's member of the page's api, and whether it carries a payload (null otherwise).\n";
    out += "export const EVENTS = {\n" + event_members + "} as const;\n\n";
    out += "export const REFUSAL_CODES = [" + codes + "] as const;\n";
    out += "export type RefusalCode = (typeof REFUSAL_CODES)[number];\n";
    return out;
}

} // namespace kesta::app
