// Both run on the road's blocking pool. A refusal of either is the plug-in error object, never a
// text, so that the page's promise is rejected with the same shape whatever failed.
#include "commands/plugins.hpp"

#include "commands/binder.hpp"
#include "plugins/call.hpp"
#include "plugins/errors.hpp"
#include "road/contract.hpp"

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace kesta::app {

namespace plugins_args {
struct Call {
    std::string method;
    json::Value args;
    static constexpr auto keys() {
        return std::tuple(cmd::key("method", &Call::method), cmd::key("args", &Call::args));
    }
};
struct Frame {
    std::string plugin_id;
    std::string method;
    json::Value args;
    static constexpr auto keys() {
        return std::tuple(cmd::key("pluginId", &Frame::plugin_id), cmd::key("method", &Frame::method),
                          cmd::key("args", &Frame::args));
    }
};
} // namespace plugins_args

namespace {

void cmd_plugin_call(CommandCall& call) {
    plugins_args::Call rec;
    if (!cmd::take_record(call, rec))
        return;
    auto answer = plugins::plugin_call(*call.app, call.context, rec.method, rec.args);
    if (!answer)
        return call.responder.error(plugins::err_json(answer.error()));
    if (auto* raw = std::get_if<plugins::RawBytes>(&*answer))
        return call.responder.bytes(std::vector<std::uint8_t>(raw->data.begin(), raw->data.end()));
    call.responder.ok(std::move(std::get<json::Value>(*answer)));
}

void cmd_plugin_call_frame(CommandCall& call) {
    plugins_args::Frame rec;
    if (!cmd::take_record(call, rec))
        return;
    call.responder.error(plugins::inspector_disabled());
}

} // namespace

Result<void, std::string> register_plugin_commands(CommandRouter& router) {
    // plugin_call answers JSON for every method but files.read, whose bytes come raw: the page
    // reads the answer by the method it called.
    static constexpr CommandContract contracts[] = {
        contract_with_error_objects<plugins_args::Call, json::Value>("plugin_call"),
        contract_with_error_objects<plugins_args::Frame, void>("plugin_call_frame"),
    };
    if (auto r = router.declare_contracts(Owner::Plugins, contracts); !r)
        return r;
    return router.register_family(
        Owner::Plugins, {{"plugin_call", cmd_plugin_call}, {"plugin_call_frame", cmd_plugin_call_frame}});
}

} // namespace kesta::app
