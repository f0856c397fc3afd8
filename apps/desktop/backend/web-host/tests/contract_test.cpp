// The page's contract over the router: every command whose family declares a contract is called
// with its sample arguments on a seeded library, and its answer must fit the declared answer
// type (a refusal's code must be one the contract lists); leaving out any required key must be
// refused with the reader's text naming that key.
#include "ai_assistant_contract_samples.hpp"
#include "ai_confirm_contract_samples.hpp"
#include "capture_contract_samples.hpp"
#include "collect_contract_samples.hpp"
#include "contract_samples.hpp"
#include "convert_contract_samples.hpp"
#include "cull_contract_samples.hpp"
#include "dorsk_contract_samples.hpp"
#include "dorsk_final_contract_samples.hpp"
#include "drive_contract_samples.hpp"
#include "families_support.hpp"
#include "ingest_contract_samples.hpp"
#include "iptc_contract_samples.hpp"
#include "library_commands_support.hpp"
#include "pin_contract_samples.hpp"
#include "pinterest_contract_samples.hpp"
#include "plugin_contract_samples.hpp"
#include "plugin_manage_contract_samples.hpp"

#include "background/events.hpp"
#include "commands/events.hpp"
#include "road/contract.hpp"
#include "road/permissions.hpp"
#include "road/road_events.hpp"
#include "road/router.hpp"
#include "web-host/contract_module.hpp"
#include "web-host/families.hpp"
#include "web-host/file_drop.hpp"

#include "kesta/app/main_loop.hpp"
#include "kesta/app/threads.hpp"
#include "kesta/base/json_type.hpp"
#include "kesta/core/library/groups.hpp"
#include "kesta/core/library/vfolders.hpp"
#include "kesta/core/library_core.hpp"
#include "library/state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <set>
#include <span>
#include <string>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::ContractSample;
using kesta::app::testing::Road;

namespace kesta::app::testing {
// The features' tables first; the library's files add theirs as they are initialised.
std::vector<ContractSample>& contract_samples() {
    static std::vector<ContractSample> all = [] {
        const std::span<const ContractSample> features[] = {
            ai_assistant_contract_samples, ai_confirm_contract_samples,  capture_contract_samples,
            collect_contract_samples,      convert_contract_samples,     cull_contract_samples,
            dorsk_contract_samples,        dorsk_final_contract_samples, drive_contract_samples,
            ingest_contract_samples,       iptc_contract_samples,        pin_contract_samples,
            pinterest_contract_samples,    plugin_contract_samples,      plugin_manage_contract_samples,
        };
        std::vector<ContractSample> out;
        for (const auto& table : features)
            out.insert(out.end(), table.begin(), table.end());
        return out;
    }();
    return all;
}
} // namespace kesta::app::testing

namespace {

// A road with every family plugged in, over a library seeded as contract_samples.hpp says.
struct ContractRoad {
    Road road;
    std::optional<core::testing::TestLibrary> other;
    ContractRoad() {
        auto registered = kesta::app::testing::register_families(road);
        EXPECT_TRUE(registered) << (registered ? "" : registered.error());
        road.library.add_items(3);
        road.library.core_lib.exec("INSERT INTO tags(name) VALUES('A')");
        road.library.core_lib.exec("INSERT INTO item_tags(item_id, tag_id) VALUES(1, 1)");
        core::Library& lib = *road.library.core_lib.lib;
        EXPECT_TRUE(lib.groups().create_tag_group("G", std::nullopt));
        EXPECT_TRUE(lib.vfolders().create_vfolder(std::nullopt, "V"));
        EXPECT_TRUE(lib.vfolders().create_vfolder(std::nullopt, "W"));
        EXPECT_TRUE(lib.vfolders().create_smart_folder(std::nullopt, "S", false, std::nullopt));
        std::filesystem::create_directories(outside());
        // The assistant commands read and write the AI client's configuration there.
        ::setenv("XDG_CONFIG_HOME", (road.library.core_lib.dir.path() / "config").c_str(), 1);
        // The Drive commands keep their data folder there.
        ::setenv("XDG_DATA_HOME", (road.library.core_lib.dir.path() / "data").c_str(), 1);
    }

    // Scans and merges a command started end here, before the library they work on goes.
    ~ContractRoad() {
        const auto deadline = Deadline::clock::now() + std::chrono::seconds(60);
        (void)stop_app_threads(road.app, deadline);
        (void)road.ctx->runtime.stop(deadline);
    }
    ContractRoad(const ContractRoad&) = delete;
    ContractRoad& operator=(const ContractRoad&) = delete;

    static CallContext caller_of(std::string_view name) {
        for (std::string_view label : {"main", "item-1", "pin-1", "pinterest-side", "plugin:demo_frames"})
            if (PermissionTable::builtin().allowed(name, label, label, true))
                return CallContext{std::string(label), std::string(label), true};
        return CallContext{"main", "main", true};
    }

    std::filesystem::path outside() const { return road.library.core_lib.dir.path() / "elsewhere"; }

    // A call from the main window, or from the first kind of window the command is granted to
    // (pin and item windows' own commands, plug-in pages' plugin_call); synchronous commands run as
    // the loop is drained.
    Reply call(std::string_view name, json::Value args) {
        std::promise<Reply> answered;
        auto fut = answered.get_future();
        road.router.call(caller_of(name), name, std::move(args),
                         Responder([&answered](Reply r) { answered.set_value(std::move(r)); }));
        auto& loop = dynamic_cast<QueueLoop&>(road.app.loop());
        for (int i = 0; i < 6000 && fut.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready;
             ++i)
            loop.drain();
        EXPECT_EQ(fut.wait_for(std::chrono::seconds(0)), std::future_status::ready) << name;
        return fut.get();
    }

    json::Value args_of(const ContractSample& s) {
        std::string text(s.args);
        auto fill = [&](std::string_view mark, const std::filesystem::path& p) {
            const std::string as_json = json::to_json(json::Value(p.string())).value();
            for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
                text.replace(at, mark.size(), as_json);
        };
        fill("$dir", outside());
        fill("$source", road.library.source);
        fill("$photo",
             road.library.source /
                 road.library.core_lib.query_texts("SELECT rel_path FROM items WHERE id=1").front());
        if (text.find("$registered") != std::string::npos) {
            // Made the way the page makes one, so that the registry lists it.
            Reply made = call("create_library", json::Value(json::Object{{"name", json::Value("Other")}}));
            const json::Value* path = made.ok ? made.body.find("path") : nullptr;
            EXPECT_TRUE(path && path->is_string()) << json::to_json(made.body).value();
            if (path && path->is_string())
                fill("$registered", *path->as_string());
        }
        if (text.find("$other") != std::string::npos) {
            if (!other)
                other.emplace();
            fill("$other", other->file());
        }
        auto v = json::from_json<json::Value>(text);
        EXPECT_TRUE(v.has_value()) << s.command << ": " << text;
        json::Value out = v ? std::move(*v) : json::Value(json::Object{});
        if (commands[*find_command(s.command)].takes_lib)
            out["lib"] = json::Value(road.ctx->key);
        return out;
    }
};

const std::map<std::string_view, ContractSample>& contract_samples_by_name() {
    static const auto all = [] {
        std::map<std::string_view, ContractSample> out;
        for (const auto& s : kesta::app::testing::contract_samples()) {
            EXPECT_TRUE(out.emplace(s.command, s).second) << "two samples for " << s.command;
        }
        return out;
    }();
    return all;
}

// The outcome of one call held to the contract: "" when it fits.
std::string contract_judge(const CommandRow& row, const CommandContract& c, const Reply& r) {
    if (r.ok && answers_bytes(c))
        return r.bytes ? "" : "a JSON answer from a command that answers bytes";
    if (r.ok && r.bytes)
        return "a byte answer from a command that answers JSON";
    if (r.ok)
        return json::check(c.answer, r.body);
    if (c.error_objects && r.body.is_object()) {
        const json::Value* code = r.body.find("code");
        return code && code->is_string() ? "" : "a refusal object without its code";
    }
    if (!r.body.is_string())
        return "a refusal that is not a text";
    if (!r.code)
        return {};
    if (!may_answer(row, c, *r.code))
        return "refused with the undeclared code " + std::string(code_name(*r.code)) + " (" +
               *r.body.as_string() + ")";
    return {};
}

// Values a page could send that the command should refuse: an id no row has, a negative one, an
// empty text, a path that names nothing, a list of such ids. Each is tried in one key at a time.
std::vector<json::Value> contract_bad_values(json::TypeRef type) {
    const json::TypeInfo* t = &type();
    while (t->shape == json::Shape::Nullable && t->element)
        t = &t->element();
    switch (t->shape) {
    case json::Shape::Integer:
        return {json::Value(std::int64_t{987654}), json::Value(std::int64_t{-1})};
    case json::Shape::String:
        return {json::Value(""), json::Value("/proc/kesta-nowhere/x")};
    case json::Shape::List:
        if (t->element && t->element().shape == json::Shape::Integer)
            return {json::Value(json::Array{json::Value(std::int64_t{987654})})};
        return {json::Value(json::Array{})};
    default:
        return {};
    }
}

TEST(Contract, EveryDeclaredCommandHasASample) {
    ContractRoad road;
    const auto& samples = contract_samples_by_name();
    for (std::size_t i = 0; i < command_count; ++i) {
        if (!road.road.router.contract(i))
            continue;
        EXPECT_TRUE(samples.contains(commands[i].name))
            << commands[i].name << " has a contract but no sample";
    }
    for (const auto& [name, _] : samples) {
        auto idx = find_command(name);
        EXPECT_TRUE(idx && road.road.router.contract(*idx)) << name << " has a sample but no contract";
    }
}

TEST(Contract, AnswersFitTheirTypesAndRequiredKeysAreNamedWhenMissing) {
    for (const auto& [name, sample] : contract_samples_by_name()) {
        const std::size_t idx = *find_command(name);
        const CommandRow& row = commands[idx];
        // A missing key is refused before any work, so one road serves every key of the command
        // and then its sample (a command that answers without its key fails here whatever it did).
        ContractRoad road;
        const CommandContract* c = road.road.router.contract(idx);
        if (!c)
            continue;
        const json::Value good = road.args_of(sample);
        for (const auto& f : c->args().fields) {
            if (f.presence != json::Presence::Required)
                continue;
            json::Object rest = *good.as_object();
            rest.erase(std::string(f.key));
            Reply r = road.call(name, json::Value(std::move(rest)));
            ASSERT_FALSE(r.ok) << name << " answered without `" << f.key << "`";
            EXPECT_EQ(contract_judge(row, *c, r), "") << name << " without `" << f.key << "`";
            const std::string text = r.body.as_string() ? *r.body.as_string() : "";
            EXPECT_TRUE(text.find("missing required key " + std::string(f.key)) != std::string::npos ||
                        text.find("missing field `" + std::string(f.key) + "`") != std::string::npos)
                << name << " without `" << f.key << "` answered: " << text;
        }
        Reply r = road.call(name, good);
        EXPECT_EQ(contract_judge(row, *c, r), "") << name << " answered " << json::to_json(r.body).value();
    }
}

// Every command driven with bad arguments, one key at a time: whatever it answers, a refusal's
// code is one its contract declares (or the road's own), so the page's typed module lists every
// code a command can send.
TEST(Contract, BadArgumentsAnswerOnlyDeclaredCodes) {
    for (const auto& [name, sample] : contract_samples_by_name()) {
        const std::size_t idx = *find_command(name);
        const CommandRow& row = commands[idx];
        ContractRoad road;
        const CommandContract* c = road.road.router.contract(idx);
        if (!c)
            continue;
        // Made once: a stand-in such as "$registered" makes a library of its own.
        const json::Value good = road.args_of(sample);
        for (const auto& f : c->args().fields) {
            if (f.key.empty())
                continue;
            for (json::Value bad : contract_bad_values(f.type)) {
                json::Value args = good;
                const std::string shown = json::to_json(bad).value();
                args[std::string(f.key)] = std::move(bad);
                Reply r = road.call(name, std::move(args));
                EXPECT_EQ(contract_judge(row, *c, r), "") << name << " with `" << f.key << "` = " << shown;
            }
        }
    }
}

// A stale `lib` is refused before any work, with the code the page reacts to.
TEST(Contract, LibraryBoundCommandsRefuseAStaleLibrary) {
    for (const auto& [name, sample] : contract_samples_by_name()) {
        const std::size_t idx = *find_command(name);
        if (!commands[idx].takes_lib)
            continue;
        ContractRoad road;
        json::Value args = road.args_of(sample);
        args["lib"] = json::Value("a library opened before");
        Reply r = road.call(name, std::move(args));
        ASSERT_FALSE(r.ok) << name;
        EXPECT_EQ(r.code, RefusalCode::lib_switched) << name << ": " << json::to_json(r.body).value();
    }
}

// The module the page compiles against names every row of the table, with or without a contract.
TEST(Contract, ModuleNamesEveryCommandOnce) {
    ContractRoad road;
    auto text = contract_module(road.road.router);
    ASSERT_TRUE(text.has_value()) << text.error();
    for (const auto& row : commands) {
        const std::string member = "\n    " + std::string(row.name) + ": { args: ";
        auto at = text->find(member);
        ASSERT_NE(at, std::string::npos) << row.name;
        EXPECT_EQ(text->find(member, at + 1), std::string::npos) << row.name;
        const bool pending = text->find("pending: true", at) < text->find('\n', at + 1);
        EXPECT_EQ(pending, road.road.router.contract(*find_command(row.name)) == nullptr) << row.name;
    }
}

// An event the GTK shell's own script sends the page, past the road, is in the module too: the
// page's member for it comes from there like every other.
TEST(Contract, ModuleListsTheShellsOwnPageEvent) {
    ContractRoad road;
    auto text = contract_module(road.road.router);
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_NE(text->find("\n    'window-buttons': null;"), std::string::npos);
    EXPECT_NE(text->find("\n    'window-buttons': { member: 'onWindowButtons', payload: false },"),
              std::string::npos);
}

} // namespace

namespace {

// A family can declare contracts only for its own rows of the table, each once, and only before
// the first call; a command's codes start with lib_switched when it takes `lib`.
TEST(Contract, DeclarationsAreCheckedLikeRegistrations) {
    Road road;
    const auto answers = [](CommandCall& c) { c.responder.ok(json::Value(true)); };
    EXPECT_TRUE(road.router.declare(Owner::Shell, {command<NoArgs, bool>("autostart_get", answers)}));
    struct Case {
        std::string_view name;
        std::string_view text;
    };
    const Case cases[] = {
        {"autostart_get", "autostart_get is declared already"},
        {"list_tags", "list_tags belongs to the tags commands, not shell"},
        {"no_such_command", "no_such_command is not a registered command"},
    };
    for (const auto& c : cases) {
        auto r = road.router.declare(Owner::Shell, {command<NoArgs, bool>(c.name, answers)});
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error(), c.text);
    }
    ASSERT_NE(road.router.contract(*find_command("autostart_get")), nullptr);
    EXPECT_EQ(road.router.contract(*find_command("autostart_set")), nullptr);

    // The judge of the contract tests: a code the contract lacks fails, the road's own never.
    const CommandRow& combine = commands[*find_command("combine_items")];
    const CommandContract sheet = contract<NoArgs, void>("combine_items", refusals<RefusalCode::too_large>);
    const auto refused = [](RefusalCode code) { return Reply{false, json::Value("x"), code}; };
    EXPECT_EQ(contract_judge(combine, sheet, refused(RefusalCode::too_large)), "");
    EXPECT_EQ(contract_judge(combine, sheet, refused(RefusalCode::lib_switched)), "");
    EXPECT_EQ(contract_judge(combine, sheet, refused(RefusalCode::cancelled)), "");
    EXPECT_EQ(contract_judge(combine, sheet, refused(RefusalCode::app_locked)), "");
    EXPECT_EQ(contract_judge(combine, sheet, refused(RefusalCode::busy)),
              "refused with the undeclared code busy (x)");

    const CommandContract twice = contract<NoArgs, void>(
        "combine_items", refusals<RefusalCode::too_large, RefusalCode::lib_switched, RefusalCode::too_large>);
    EXPECT_EQ(refusal_codes(commands[*find_command("combine_items")], twice),
              (std::vector<Code>{RefusalCode::lib_switched, RefusalCode::too_large}));

    (void)road.call("list_tags", "{}"); // the first call, answered "not found" here
    EXPECT_FALSE(
        road.router.declare(Owner::Shell, {command<NoArgs, bool>("autostart_set", answers)}).has_value());
}

} // namespace

namespace {

// The composition declares each level's handles as they are, so the page's contract module gives
// each event its sender's payload type and windows.
TEST(Contract, LevelEventsAreDeclaredWithTheirHandlesTypes) {
    ContractRoad road;
    const auto declared = road.road.router.events();
    const EventDecl levels[] = {
        background_events::scan_done.decl(),     background_events::scan_error.decl(),
        background_events::export_done.decl(),   road_events::library_switched.decl(),
        command_events::app_lock_changed.decl(), command_events::app_lock_none.decl(),
        command_events::merge_done.decl(),       file_drop_event.decl(),
    };
    for (const EventDecl& level : levels) {
        auto it = std::ranges::find(declared, level.name, &EventDecl::name);
        ASSERT_NE(it, declared.end()) << level.name;
        EXPECT_EQ(it->payload, level.payload) << level.name;
        EXPECT_EQ(it->target, level.target) << level.name;
    }
    EXPECT_EQ(command_events::app_lock_changed.target, Target::Main);
    EXPECT_EQ(file_drop_event.target, Target::Main);
}

} // namespace
