#include "iptc/iptc_commands.hpp"

#include "iptc/iptc_tags.hpp"
#include "kesta/base/clock.hpp"
#include "kesta/base/static_list.hpp"
#include "road/contract.hpp"
#include "road/router.hpp"

namespace kesta::app {

// The key iptc_tags_set reads, as its contract states it; the wrapper reads it with take like the
// road's own commands.
struct IptcOption {
    bool on = false;
};

} // namespace kesta::app

template <>
struct kesta::json::Record<kesta::app::IptcOption> {
    static constexpr std::string_view name = "IptcOption";
    static constexpr auto fields = StaticList{req("on", &kesta::app::IptcOption::on)};
};

namespace kesta::app {

namespace {

// Both commands answer the option's state. g++ 12 takes the moved json::Value's unused variant
// members for uninitialised once the responder is inlined here; they are never read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
void answer_on(CommandCall& call, bool on) {
    call.responder.ok(json::Value(on));
}
#pragma GCC diagnostic pop

void cmd_iptc_tags_get(CommandCall& call) {
    answer_on(call, call.app && iptc_tags::load_config(*call.app).on);
}

void cmd_iptc_tags_set(CommandCall& call) {
    bool on = false;
    if (!take(call, "on", on))
        return;
    if (!call.app)
        return call.responder.error_text(app_not_ready_text);
    auto r = iptc_tags::set_option(*call.app, on, now_ms());
    if (!r)
        return call.responder.error_text(r.error());
    answer_on(call, *r);
}

constexpr CommandContract kIptcContracts[] = {
    contract<NoArgs, bool>("iptc_tags_get"),
    contract<IptcOption, bool>("iptc_tags_set"),
};

} // namespace

Result<void, std::string> register_iptc_tags_commands(CommandRouter& router) {
    if (auto r = router.declare_contracts(Owner::Sidecars, kIptcContracts); !r)
        return r;
    return router.register_family(Owner::Sidecars, {
                                                       {"iptc_tags_get", cmd_iptc_tags_get},
                                                       {"iptc_tags_set", cmd_iptc_tags_set},
                                                   });
}

} // namespace kesta::app
