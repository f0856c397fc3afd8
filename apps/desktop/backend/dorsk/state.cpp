/*
 * Builds the shared client of the service on first use and gives callers that client together with
 * the paired account. `paired_client` is the common way in: it reads the account, lets
 * `dorsk_move::sync` bring the library's stored addresses in line, then returns both. The
 * studio-name refresh runs on a thread of its own and calls `sync` only when its request fails.
 * The clock, the client and the host name can each be replaced by a function, with the real source
 * used when none is set.
 */
#include "dorsk/state.hpp"

#include "dorsk/errors.hpp"
#include "dorsk/feature.hpp"
#include "dorsk/move.hpp"
#include "dorsk/refusals.hpp"
#include "road/emitters.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/cloud/store.hpp"
#include "kesta/cloud/test_hooks.hpp"

#include <unistd.h>

#include <chrono>
#include <climits>

namespace kesta::app {

std::shared_ptr<cloud::DorskClient> Dorsk::client() {
    // Held through the whole build, so threads that ask at once wait and get the same client.
    std::lock_guard lock(client_mu);
    if (shared_client)
        return shared_client;
    if (make_client) {
        shared_client = make_client();
        return shared_client;
    }
    cloud::DorskConfig config;
    config.retry_base = std::chrono::seconds(1);
    config.retry_max = std::chrono::seconds(32);
    config.spare_duration = std::chrono::seconds(300);
    config.connect_timeout = std::chrono::seconds(15);
    config.io_timeout = std::chrono::seconds(60);
    config.spare_size = 8 * 1024 * 1024;
    config.upload_concurrency = 48;
    config.max_retries = 8;
    // Runs after the values above are set, so an override replaces the default and not the
    // reverse.
    cloud::dorsk_test_overrides(config);
    shared_client = std::make_shared<cloud::DorskClient>(
        cloud::system_store_item("com.zelvik.kesta.dorsk", "default"), std::move(config));
    return shared_client;
}

std::optional<std::int64_t> Dorsk::busy_album() {
    std::lock_guard lock(job_mu);
    // A snapshot: the job may end as soon as the lock is released.
    return job ? std::optional<std::int64_t>(job->album_id) : std::nullopt;
}

} // namespace kesta::app

namespace kesta::app::dorsk {
namespace {

// Blank after trimming Unicode white space.
bool blank(std::string_view text) {
    return utf8::trim(text).empty();
}

std::optional<std::string> system_host_name() {
    char name[HOST_NAME_MAX + 1] = {};
    // The size passed leaves out the last byte, which stays zero, so the name is terminated even
    // if it fills the rest.
    if (gethostname(name, sizeof name - 1) != 0)
        return std::nullopt;
    return std::string(name);
}

std::int64_t now_of(const Dorsk& d) {
    if (d.now_seconds)
        return d.now_seconds();
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

Result<Paired, Failure> paired_client(const DorskFeature& feature) {
    auto client = feature.state().client();
    auto account = client->account();
    // Two levels: no result means the pairing could not be read, while an empty optional inside a
    // good result means there is none.
    if (!account)
        return fail(shown(account.error()));
    if (!*account)
        return fail(Failure::of(dorsk_codes::not_paired));
    // Must come before the return, which moves the client and the account away.
    dorsk_move::sync(feature, *client, *account);
    return Paired{std::move(client), std::move(**account)};
}

Result<Paired, Failure> sending_client(const DorskFeature& feature) {
    return paired_client(feature);
}

std::string default_device_name(const std::function<std::optional<std::string>()>& host_name) {
    std::optional<std::string> value;
    // A HOST that is set but empty still wins over the machine's name, and the blank test then
    // gives the plain name.
    if (const char* host = std::getenv("HOST"))
        value = host;
    else
        value = host_name ? host_name() : system_host_name();
    if (!value || blank(*value))
        return "Zelvik Ateln";
    return "Zelvik Ateln \u2013 " + *value;
}

bool refresh_studio_name(DorskFeature& feature, std::string_view shown) {
    auto d = feature.shared_state();
    // A clock before the epoch counts as 0, so no refresh starts then.
    const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(0, now_of(*d)));
    std::uint64_t last = d->last_name_refresh.load();
    // With the last start at 1000, 1059 is too early and 1060 goes ahead. A clock set back gives
    // 0, so nothing starts until it is 60 seconds past the stored time again.
    if ((now > last ? now - last : 0) < 60)
        return false;
    // Of several callers that read the same `last`, one swaps in the new time and the others
    // leave.
    if (!d->last_name_refresh.compare_exchange_strong(last, now))
        return false;
    // A failed start is not reported; the minute counts as used.
    // The feature joins its threads before it goes.
    return feature.threads()
        .start("dorsk-me",
               [&feature, d, given = std::string(shown)](std::stop_token) {
                   // The closure owns `d` and `given` because the thread can outlast the call, and
                   // `shown` is only a view.
                   auto client = d->client();
                   auto me = client->me();
                   if (me) {
                       const std::string& name = me->studio.name;
                       if (!blank(name) && name != given)
                           feature.events().account_changed.emit();
                       return;
                   }
                   auto account = client->account();
                   // An account that cannot be read is passed as none, which skips the legacy step
                   // but still applies a move the client noted.
                   dorsk_move::sync(feature, *client,
                                    account ? *account : std::optional<cloud::PairedAccount>());
                   log::debug(kLogTarget, "dorsk: me() failed: {}", me.error().display_text());
               })
        .has_value();
}

} // namespace kesta::app::dorsk
