#include "iptc/iptc_commands.hpp"

#include "iptc/feature.hpp"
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
#ifndef __clang__ // groups of g++ alone
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
void answer_on(CommandCall& call, bool on) {
    call.responder.ok(json::Value(on));
}
#pragma GCC diagnostic pop

void cmd_iptc_tags_get(const iptc_tags::IptcFeature& f, CommandCall& call) {
    answer_on(call, f.option().on);
}

void cmd_iptc_tags_set(iptc_tags::IptcFeature& f, CommandCall& call) {
    bool on = false;
    if (!take(call, "on", on))
        return;
    auto r = f.set_option(on, now_ms());
    if (!r)
        return call.responder.error_text(r.error());
    answer_on(call, *r);
}

} // namespace

Result<void, std::string> register_iptc_tags_commands(CommandRouter& router, iptc_tags::IptcFeature& f) {
    return router.declare(
        Owner::Iptc,
        {
            command<NoArgs, bool>("iptc_tags_get", [&f](CommandCall& c) { cmd_iptc_tags_get(f, c); }),
            command<IptcOption, bool>("iptc_tags_set", [&f](CommandCall& c) { cmd_iptc_tags_set(f, c); }),
        });
}

} // namespace kesta::app
