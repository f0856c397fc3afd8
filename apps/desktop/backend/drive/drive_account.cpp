// The Drive account commands. A sign-in runs on the thread "drive-auth", which owns its client,
// its pending sign-in and its flag, so a sign-out meanwhile does not disturb it; sign-out is
// refused while an upload holds the slot, so an upload never loses its account halfway.
#include "drive/drive_account.hpp"

#include "desktop/shell_helpers.hpp"
#include "drive/codes.hpp"
#include "drive/drive_state.hpp"
#include "drive/drive_upload.hpp"
#include "drive/feature.hpp"
#include "drive/history.hpp"
#include "road/binder.hpp"
#include "road/contract.hpp"

#include "kesta/app/shell_services.hpp"
#include "kesta/app/threads.hpp"
#include "kesta/platform/paths.hpp"

#include <atomic>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <system_error>

namespace kesta::app {
namespace {

using drive::DriveFeature;

// The shared start of sign-in, sign-out and the folder name: the data folder first, then the
// client made from it. A failure of either comes back as plain text without a refusal code. `dir`
// is written only on success, so a caller that passes it must not read it after an error.
Result<std::shared_ptr<cloud::DriveClient>, std::string> client_for(Drive& d,
                                                                    std::filesystem::path* dir = nullptr) {
    auto data = drive::data_dir();
    if (!data)
        return fail(std::move(data.error()));
    auto c = drive::client(d, *data);
    if (!c)
        return fail(c.error().display_text());
    if (dir)
        *dir = std::move(*data);
    return std::move(*c);
}

// Tells the pages how a sign-in ended, in one of three shapes: `ok` alone, `cancelled` alone, or
// an error text with a code where drive_failure finds one. A timeout, for instance, arrives as its
// text plus drive_auth_timeout. The string of a successful outcome is not passed on; drive_status
// reports the e-mail address.
void auth_done(const DriveFeature& f, const Result<std::string, cloud::CloudError>& outcome) {
    drive::AuthDone done;
    if (outcome)
        done.ok = true;
    else if (std::holds_alternative<cloud::CloudError::Cancelled>(outcome.error().kind()))
        done.cancelled = true;
    else {
        // Within this block `f` is the failure and hides the feature; the emit after the block
        // uses the feature again.
        const Failure f = drive::drive_failure(outcome.error());
        done.error = f.message;
        if (f.code)
            done.error_code = std::string(code_name(*f.code));
    }
    f.events().auth_done.emit(done);
}

// The slot and its note are emptied together, so the note of one sign-in cannot carry over to the
// next. Nothing here asks whose flag the slot holds, so only the sign-in that filled it may call
// this.
void clear_sign_in(Drive& d) {
    std::lock_guard lock(d.sign_in_mu);
    d.sign_in_cancel.reset();
    d.sign_in_refused = false;
}

// A redirect the waiting sign-in refused: noted for drive_status and told to the pages, so the
// dialog can say so while the wait goes on.
void redirect_refused(DriveFeature& f, const std::shared_ptr<std::atomic<bool>>& flag) {
    Drive& d = f.state();
    {
        // The flag's pointer doubles as the identity of a sign-in: a late callback from one that
        // is over finds null or another pointer in the slot, and neither marks the newer sign-in
        // nor sends an event. The lock ends before the emit, because a listener that asks for the
        // status needs the same mutex.
        std::lock_guard lock(d.sign_in_mu);
        if (d.sign_in_cancel != flag)
            return;
        d.sign_in_refused = true;
    }
    f.events().auth_refused.emit();
}

// Does the short part on the calling thread and leaves the wait to "drive-auth". An empty success
// means only that the browser was asked to open and the thread started; the real outcome follows
// through auth_done.
Result<void, Failure> sign_in(DriveFeature& f) {
    Drive& d = f.state();
    auto c = client_for(d);
    if (!c)
        return fail(Failure(std::move(c.error())));
    std::shared_ptr<cloud::DriveClient> client = std::move(*c);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    {
        // Check and claim share one lock, so of two sign-ins arriving together one gets the slot
        // and the other drive_auth_busy. The client is fetched before the claim, so its failure
        // can return without emptying a slot that may belong to another sign-in.
        std::lock_guard lock(d.sign_in_mu);
        if (d.sign_in_cancel)
            return fail(Failure::of(drive_codes::auth_busy));
        d.sign_in_cancel = flag;
        d.sign_in_refused = false;
    }
    // From here on every failure empties the slot again; the pending sign-in, dropped with this
    // frame, closes its listener and wipes its secrets.
    auto undo = [&](std::string text) -> Result<void, Failure> {
        clear_sign_in(d);
        return fail(Failure(std::move(text)));
    };
    auto pending = client->auth_url();
    if (!pending) {
        clear_sign_in(d);
        return fail(drive::drive_failure(pending.error()));
    }
    if (!valid_web_url(pending->address))
        return undo("Chỉ mở được link http/https");
    if (auto opened = f.desktop().open_url(pending->address); !opened)
        return undo("open: " + opened.error());
    // The feature joins the thread, which holds the pending sign-in, before it goes.
    DriveFeature* handle = &f;
    // Must be set before the move below, which leaves `pending` without its contents. The callback
    // keeps its own share of the flag, to compare with the slot.
    pending->redirect_refused = [handle, flag] { redirect_refused(*handle, flag); };
    // Held by pointer because the lambda's call operator is const: a sign-in captured by value
    // could not be moved out of it into finish_auth.
    auto held = std::make_shared<cloud::PendingSignIn>(std::move(*pending));
    auto body = [handle, client, held, flag](std::stop_token stop) {
        // The exit raises the flag, so the wait for the browser ends within one slice.
        std::stop_callback on_stop(stop, [&flag] { flag->store(true); });
        auto outcome = client->finish_auth(std::move(*held), *flag);
        // The slot is emptied before the event goes out, so a page that reacts by asking for the
        // status or by signing in again no longer meets this sign-in.
        clear_sign_in(handle->state());
        auth_done(*handle, outcome);
    };
    if (auto started = f.threads().start("drive-auth", std::move(body)); !started)
        return undo(std::move(started.error()));
    return {};
}

void cmd_drive_status(DriveFeature& f, CommandCall& call) {
    NoArgs none;
    if (!cmd::take_record(call, none))
        return;
    answer(call.responder, drive::status(f.state()));
}

void cmd_drive_sign_in(DriveFeature& f, CommandCall& call) {
    NoArgs none;
    if (!cmd::take_record(call, none))
        return;
    answer(call.responder, sign_in(f));
}

// Only raises the flag; the thread empties the slot once finish_auth returns, so a new sign-in
// right after a cancel can still get drive_auth_busy. With no sign-in waiting the command does
// nothing and still answers success.
void cmd_drive_cancel_sign_in(DriveFeature& f, CommandCall& call) {
    NoArgs none;
    if (!cmd::take_record(call, none))
        return;
    Drive& d = f.state();
    {
        std::lock_guard lock(d.sign_in_mu);
        if (d.sign_in_cancel)
            d.sign_in_cancel->store(true);
    }
    answer(call.responder, Result<void, std::string>());
}

Result<bool, Failure> sign_out(Drive& d) {
    {
        std::lock_guard lock(d.upload_mu);
        if (d.upload_cancel)
            return fail(Failure::of(drive_codes::busy));
    }
    auto c = client_for(d);
    if (!c)
        return fail(Failure(std::move(c.error())));
    auto revoked = (*c)->sign_out();
    if (!revoked)
        return fail(drive::drive_failure(revoked.error()));
    {
        // Reached only after the client signed out; on an error the cached client stays, and the
        // command can be tried again. Whoever still holds the old pointer keeps that object alive,
        // while the next call of drive::client builds a new one.
        std::lock_guard lock(d.client_mu);
        d.cached_client.reset();
    }
    return *revoked;
}

void cmd_drive_sign_out(DriveFeature& f, CommandCall& call) {
    NoArgs none;
    if (!cmd::take_record(call, none))
        return;
    answer(call.responder, sign_out(f.state()));
}

Result<std::string, Failure> folder_name(Drive& d) {
    auto c = client_for(d);
    if (!c)
        return fail(Failure(std::move(c.error())));
    // The lookup wants a cancel flag, and nothing can cancel this command, so it gets one that
    // stays false.
    const std::atomic<bool> never{false};
    auto name = (*c)->lookup_root_folder_name(never);
    if (name)
        return std::move(*name);
    // Without an account there is nobody to ask Google for, so the client's own name for the
    // folder is the answer instead of a refusal. Other errors go to the page.
    if (std::holds_alternative<cloud::CloudError::NotSignedIn>(name.error().kind()))
        return (*c)->root_folder_name();
    return fail(drive::drive_failure(name.error()));
}

void cmd_drive_folder_name(DriveFeature& f, CommandCall& call) {
    NoArgs none;
    if (!cmd::take_record(call, none))
        return;
    answer(call.responder, folder_name(f.state()));
}

Result<void, std::string> reveal_config_dir(ShellServices& desktop) {
    auto data = drive::data_dir();
    if (!data)
        return fail(std::move(data.error()));
    // The data folder holds tokens and links; it is always made private.
    if (auto made = platform::ensure_private_dir(*data); !made)
        return fail(made.error().message());
    if (auto opened = desktop.open_path(*data); !opened)
        return fail("open: " + opened.error());
    return {};
}

void cmd_drive_reveal_config_dir(DriveFeature& f, CommandCall& call) {
    NoArgs none;
    if (!cmd::take_record(call, none))
        return;
    answer(call.responder, reveal_config_dir(f.desktop()));
}

} // namespace

Result<void, std::string> register_drive_commands(CommandRouter& router, DriveFeature& feature) {
    auto& f = feature;
    if (auto r = router.declare(
            Owner::Drive,
            {
                command<NoArgs, drive::DriveStatus>("drive_status",
                                                    [&f](CommandCall& c) { cmd_drive_status(f, c); }),
                command<NoArgs, void, refusals<drive_codes::auth_busy>>(
                    "drive_sign_in", [&f](CommandCall& c) { cmd_drive_sign_in(f, c); }),
                command<NoArgs, void>("drive_cancel_sign_in",
                                      [&f](CommandCall& c) { cmd_drive_cancel_sign_in(f, c); }),
                command<NoArgs, bool, refusals<drive_codes::busy>>(
                    "drive_sign_out", [&f](CommandCall& c) { cmd_drive_sign_out(f, c); }),
                command<NoArgs, std::string,
                        refusals<drive_codes::http, drive_codes::network, drive_codes::bad_reply,
                                 drive_codes::sign_in_expired, drive_codes::auth_refused>>(
                    "drive_folder_name", [&f](CommandCall& c) { cmd_drive_folder_name(f, c); }),
                command<NoArgs, void>("drive_reveal_config_dir",
                                      [&f](CommandCall& c) { cmd_drive_reveal_config_dir(f, c); }),
            });
        !r)
        return r;
    // The upload commands are declared only after the router accepted the account commands;
    // otherwise its error text is returned first.
    return register_drive_upload_commands(router, feature);
}

} // namespace kesta::app
