// The Dorsk account commands. Pairing and unpairing are refused while an album job runs, so a job
// never loses its account halfway; dorsk_status never fails because of the service or the
// keychain, whose failures are part of its answer.
#include "dorsk/dorsk.hpp"
#include "dorsk/dorsk_albums.hpp"
#include "dorsk/dorsk_brand.hpp"
#include "dorsk/dorsk_feedback.hpp"
#include "dorsk/dorsk_final.hpp"
#include "dorsk/dorsk_rounds.hpp"
#include "dorsk/dorsk_trim.hpp"

#include "dorsk/errors.hpp"
#include "dorsk/feature.hpp"
#include "dorsk/move.hpp"
#include "dorsk/refusals.hpp"
#include "dorsk/state.hpp"
#include "road/contract.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/cloud/build_config.hpp"
#include "kesta/cloud/links.hpp"
#include "kesta/dorsk/store.hpp"

#include <optional>
#include <string>

namespace kesta::app {

namespace dorsk_args {
// Carries out the account commands as plain functions that return a Result, which thin handlers
// read arguments for and answer from. Status reads the account, lets the move step run, then reads
// the account again and folds any failure into its record. Pairing turns an invite code into a
// stored account and copies the server address into the library settings; unpairing drops the
// account through the same client. Both look at the job slot before they do anything else with the
// service, and both emit the account event as their last step. The registration function at the
// end also declares the other Dorsk families.
struct Pair {
    std::string server_url;
    std::string invite_code;
    std::optional<std::string> device_name;
    static constexpr auto keys() {
        using cmd::key;
        return StaticList{key("serverUrl", &Pair::server_url), key("inviteCode", &Pair::invite_code),
                          key("deviceName", &Pair::device_name)};
    }
};
} // namespace dorsk_args

namespace {

using cloud::DorskStatus;
using cloud::PairedAccount;

using dorsk::DorskFeature;

void account_changed(const DorskFeature& f) {
    f.events().account_changed.emit();
}

Result<DorskStatus, Failure> status_of(DorskFeature& f, const AppState& state) {
    // The account is read twice on purpose: sync gets the first reading, or none when it failed,
    // and the answer is built from a second reading made after sync has run.
    Dorsk& d = f.state();
    auto client = d.client();
    auto first = client->account();
    dorsk_move::sync(f, *client, first ? *first : std::optional<PairedAccount>());
    core::dorsk::DorskSettings settings;
    // Without a library context the settings stay empty, so the server falls back to the built-in
    // default. A library that is there but cannot be read does fail the call.
    if (auto ctx = state.ctx()) {
        auto read = core::dorsk::dorsk_settings(*ctx->lib);
        if (!read)
            return fail(dorsk::store_err(read.error()));
        settings = std::move(*read);
    }
    DorskStatus status;
    status.server_url = settings.server_url.value_or(std::string(cloud::build_config::kDorskDefaultServer));
    status.busy_album = d.busy_album();
    if (auto again = client->account()) {
        status.account = std::move(*again);
    } else {
        // An account failure becomes text, plus a code when it has one, inside a successful
        // answer, so the caller still gets the server and the busy album.
        const Failure failure = dorsk::shown(again.error());
        status.account_error = failure.message;
        if (failure.code)
            status.account_error_code = std::string(code_name(*failure.code));
    }
    if (status.account)
        dorsk::refresh_studio_name(f, status.account->studio_name);
    status.admin_pairing = false;
    return status;
}

void cmd_dorsk_status(DorskFeature& f, CommandCall& call) {
    cmd::LibArgs a;
    NoArgs none;
    if (!dorsk_cmd::dorsk_args(call, f.library(), a, none))
        return;
    // The lambda may capture locals by reference because dorsk_job runs it before it returns.
    dorsk_cmd::dorsk_job(call, a, [&] { return status_of(f, *a.state); });
}

Result<PairedAccount, Failure> pair(const DorskFeature& f, const AppState& state, dorsk_args::Pair& args) {
    // The invite code lives in wiped memory from here on.
    SecretString code(args.invite_code);
    // Wiped ahead of the first return, so a busy refusal or a bad address leaves no code in the
    // caller's record either. This is why args comes in by mutable reference.
    secure_wipe(args.invite_code);
    Dorsk& d = f.state();
    if (d.busy_album())
        return fail(Failure::of(dorsk_codes::busy));
    auto address = cloud::normalize_server_url(args.server_url);
    if (!address)
        return fail(dorsk::shown(address.error()));
    // Trimming only decides whether the name is blank: "   " gives the default device name, while
    // " Studio " is passed on with its spaces.
    const std::string name = args.device_name && !utf8::trim(*args.device_name).empty()
                                 ? *args.device_name
                                 : dorsk::default_device_name();
    auto account = d.client()->pair_invite(*address, std::move(code), name);
    if (!account)
        return fail(dorsk::invite_err(account.error()));
    // The pairing stays stored when the library cannot follow it; the next status shows it.
    if (auto ctx = state.ctx()) {
        // Read, change one field, write back: the other settings keep their values.
        auto settings = core::dorsk::dorsk_settings(*ctx->lib);
        if (!settings)
            return fail(dorsk::store_err(settings.error()));
        // The address comes from the paired account, not from what the user typed.
        settings->server_url = account->server_url;
        if (auto written = core::dorsk::set_dorsk_settings(*ctx->lib, *settings); !written)
            return fail(dorsk::store_err(written.error()));
    }
    account_changed(f);
    return std::move(*account);
}

void cmd_dorsk_pair_invite(const DorskFeature& f, CommandCall& call) {
    cmd::LibArgs a;
    dorsk_args::Pair args;
    if (!dorsk_cmd::dorsk_args(call, f.library(), a, args)) {
        // The reading can fail after the invite code was filled in, and pair(), which otherwise
        // wipes it, is not reached on this path.
        secure_wipe(args.invite_code);
        return;
    }
    dorsk_cmd::dorsk_job(call, a, [&] { return pair(f, *a.state, args); });
}

Result<bool, Failure> unpair(const DorskFeature& f) {
    Dorsk& d = f.state();
    if (d.busy_album())
        return fail(Failure::of(dorsk_codes::busy));
    auto confirmed = d.client()->unpair();
    if (!confirmed)
        return fail(dorsk::shown(confirmed.error()));
    // Emitted for a false answer as well as for true; only a failed call skips it.
    account_changed(f);
    return *confirmed;
}

// Without AppState: unpairing needs no library.
void cmd_dorsk_unpair(const DorskFeature& f, CommandCall& call) {
    NoArgs none;
    if (!cmd::take_record(call, none))
        return;
    // Answered directly rather than through dorsk_job, since there is no library argument to
    // check.
    answer(call.responder, unpair(f));
}

} // namespace

// The handlers capture f by reference, so the feature must outlive the router's use of them. The
// first family that fails to declare ends the registration with its error; the families after it
// are not declared.
Result<void, std::string> register_dorsk_commands(CommandRouter& router, dorsk::DorskFeature& f) {
    if (auto r = router.declare(
            Owner::Dorsk,
            {
                command<NoArgs, DorskStatus>("dorsk_status",
                                             [&f](CommandCall& c) { cmd_dorsk_status(f, c); }),
                command<dorsk_args::Pair, PairedAccount,
                        refusals<dorsk_codes::busy, dorsk_codes::invite_used, dorsk_codes::invite_invalid,
                                 dorsk_codes::invite_expired, dorsk_codes::invite_revoked,
                                 dorsk_codes::pair_rate_limited, dorsk_codes::pair_name,
                                 dorsk_codes::pair_keychain>>(
                    "dorsk_pair_invite", [&f](CommandCall& c) { cmd_dorsk_pair_invite(f, c); }),
                command<NoArgs, bool, refusals<dorsk_codes::busy>>(
                    "dorsk_unpair", [&f](CommandCall& c) { cmd_dorsk_unpair(f, c); }),
            });
        !r)
        return r;
    if (auto r = register_dorsk_album_commands(router, f); !r)
        return r;
    if (auto r = register_dorsk_round_commands(router, f); !r)
        return r;
    if (auto r = register_dorsk_feedback_commands(router, f); !r)
        return r;
    if (auto r = dorsk_trim::register_dorsk_trim_commands(router, f); !r)
        return r;
    if (auto r = register_dorsk_final_commands(router, f); !r)
        return r;
    return register_dorsk_brand_commands(router, f);
}

} // namespace kesta::app
