/*
 * Builds and shares the one Drive client of the process, and turns its errors into what a page can
 * show. The client is made on first use, under its own mutex, from a built-in or a loaded
 * configuration, and later callers get the same pointer; hooks in the Drive state can replace the
 * parts it is made of. The signed-in check and the status both go through it: the first refuses
 * when no account is stored, the second reports that as data. The status also reads the slots that
 * the sign-in and upload commands fill, so it shows running work without asking the threads.
 */
#include "drive/drive_state.hpp"

#include "drive/codes.hpp"
#include "drive/history.hpp"
#include "road/keyring_refusal.hpp"

#include "kesta/base/utf8.hpp"
#include "kesta/cloud/oauth_config.hpp"
#include "kesta/cloud/store.hpp"

namespace kesta::app::drive {

namespace {

Failure account_failure(const cloud::CloudError& error) {
    Failure f(error.display_text());
    f.code = keyring_refusal(error);
    return f;
}

} // namespace

cloud::DriveSettings product_settings() {
    cloud::DriveSettings s;
    s.retry_base = std::chrono::seconds(1);
    s.retry_max = std::chrono::seconds(32);
    s.sign_in_wait = std::chrono::seconds(300);
    s.connect_timeout = std::chrono::seconds(15);
    s.io_timeout = std::chrono::seconds(120);
    // 8 × 1024 × 1024 bytes, or 8 MiB.
    s.chunk_size = 8'388'608;
    s.workers = 3;
    s.retry_attempts = 8;
    return s;
}

// Chooses the code by the kind of error; a kind not listed keeps its text and gets no code.
// Invalid data counts as drive_bad_reply only when it is about a reply, so other invalid data is
// shown by its text alone.
Failure drive_failure(const cloud::CloudError& e) {
    using E = cloud::CloudError;
    using About = E::InvalidData::About;
    std::optional<Code> code;
    if (e.is<E::NotSignedIn>())
        code = drive_codes::not_signed_in;
    else if (e.is<E::SessionExpired>())
        code = drive_codes::sign_in_expired;
    else if (e.is<E::AuthRefused>())
        code = drive_codes::auth_refused;
    else if (e.is<E::AuthTimeout>())
        code = drive_codes::auth_timeout;
    else if (e.is<E::Network>())
        code = drive_codes::network;
    else if (e.is<E::DriveHttp>())
        code = drive_codes::http;
    else if (const auto* bad = e.get<E::InvalidData>(); bad && bad->about == About::Reply)
        code = drive_codes::bad_reply;
    Failure f(e.display_text());
    f.code = code;
    return f;
}

namespace {

std::optional<cloud::OAuthConfig> embedded_of(const Drive& d) {
    return d.parts.embedded ? d.parts.embedded() : cloud::OAuthConfig::embedded();
}

} // namespace

Result<std::shared_ptr<cloud::DriveClient>, cloud::CloudError> client(Drive& d,
                                                                      const std::filesystem::path& data) {
    // Held through the whole build, so two first callers cannot each make a client; the second
    // waits and gets the cached one.
    std::lock_guard lock(d.client_mu);
    if (d.cached_client)
        return d.cached_client;
    std::optional<cloud::OAuthConfig> config = embedded_of(d);
    if (!config) {
        auto loaded = cloud::OAuthConfig::load(data);
        if (!loaded)
            return fail(std::move(loaded.error()));
        config = std::move(*loaded);
    }
    auto store = d.parts.make_store ? d.parts.make_store()
                                    : cloud::system_store_item(kKeychainService, kKeychainAccount);
    auto endpoints = d.parts.endpoints ? d.parts.endpoints() : cloud::google_endpoints();
    cloud::DriveDeps deps;
    deps.refusal = cloud::file_refusal_mark(data / kRefusalFile);
    d.cached_client = cloud::DriveClient::with_parts(
        std::move(*config), std::move(store), std::move(endpoints),
        d.parts.settings ? d.parts.settings() : product_settings(), std::move(deps));
    return d.cached_client;
}

Result<std::shared_ptr<cloud::DriveClient>, Failure> drive_signed_in(Drive& d) {
    auto data = data_dir();
    if (!data)
        return fail(std::move(data.error()));
    auto c = client(d, *data);
    if (!c)
        return fail(c.error().display_text());
    auto account = (*c)->account();
    if (!account)
        return fail(account_failure(account.error()));
    // Reading the account worked but found none, which is a different refusal from the failed read
    // above.
    if (!*account)
        return fail(Failure(drive_codes::not_signed_in, std::string(kNotSignedIn)));
    return std::move(*c);
}

Result<DriveStatus, std::string> status(Drive& d) {
    auto data = data_dir();
    if (!data)
        return fail(std::move(data.error()));
    DriveStatus s;
    s.embedded = embedded_of(d).has_value();
    s.config_dir = utf8::lossy(data->native());
    s.config_file = std::string(cloud::kGoogleOAuthFile);
    {
        // Both slots are read under both locks, so they belong to the same moment. Code that ever
        // needs the two mutexes together must take them in this order, or it can deadlock with
        // this block.
        std::lock_guard sign_in(d.sign_in_mu);
        std::lock_guard upload(d.upload_mu);
        s.signing_in = d.sign_in_cancel != nullptr;
        s.sign_in_refused = s.signing_in && d.sign_in_refused;
        s.uploading = d.upload_cancel != nullptr;
    }
    s.root_folder_name = std::string(cloud::kRootFolderName);
    auto c = client(d, *data);
    if (!c) {
        // A missing configuration is a normal state: `configured` stays false and no error text is
        // set. Other errors, such as a file that cannot be used, are shown.
        if (!std::holds_alternative<cloud::CloudError::ConfigMissing>(c.error().kind()))
            s.config_error = c.error().display_text();
        return s;
    }
    s.configured = true;
    // A failed read and an absent name both keep the default set above.
    if (auto name = (*c)->stored_root_folder_name(); name && *name)
        s.root_folder_name = std::move(**name);
    if (auto account = (*c)->account(); !account) {
        s.account_error = account.error().display_text();
        if (auto code = keyring_refusal(account.error()))
            s.account_error_code = std::string(code_name(*code));
    } else {
        s.email = std::move(*account);
    }
    if (auto expired = (*c)->sign_in_expired())
        s.sign_in_expired = *expired;
    return s;
}

} // namespace kesta::app::drive
