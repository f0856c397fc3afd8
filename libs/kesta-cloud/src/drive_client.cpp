// The Drive client's stored sign-in and access tokens: the lazy load of the keychain item, the
// root-folder record, the refresh loop on the token endpoint, revocation and sign-out.
#include "kesta/cloud/drive_client.hpp"

#include "kesta/base/atomic_file.hpp"
#include "kesta/base/constant_time.hpp"
#include "kesta/base/json.hpp"
#include "kesta/base/json_record.hpp"
#include "kesta/base/log.hpp"
#include "kesta/cloud/dorsk_client.hpp"
#include "kesta/cloud/error_reply.hpp"
#include "kesta/platform/paths.hpp"

#include <fmt/format.h>

namespace kesta::cloud {
namespace {

constexpr std::string_view kTarget = "kesta_cloud";
constexpr auto kSlice = std::chrono::milliseconds(50);
// A cached token is no longer handed out this close to its end, so a request that starts with it
// has time to arrive.
constexpr auto kMargin = std::chrono::seconds(60);
constexpr std::string_view kFormType = "Content-Type: application/x-www-form-urlencoded";

CloudError corrupt() {
    return CloudError::Keychain{"dữ liệu phiên đăng nhập hỏng"};
}

// The wire form of the token reply; its secrets move into SecretStrings at once.
struct TokenWire {
    std::string access_token;
    std::optional<std::uint64_t> expires_in;
    std::optional<std::string> id_token;
    std::optional<std::string> refresh_token;
    std::optional<std::string> scope;
};

} // namespace
} // namespace kesta::cloud

// Only access_token is required: a reply without the others still parses and leaves them nullopt.
// The specialisation sits outside kesta::cloud because C++ wants it in a namespace that encloses
// the template.
template <>
struct kesta::json::Record<kesta::cloud::TokenWire> {
    static constexpr std::string_view name = "TokenResponse";
    static constexpr auto fields = StaticList{
        req("access_token", &kesta::cloud::TokenWire::access_token),
        opt("expires_in", &kesta::cloud::TokenWire::expires_in),
        opt("id_token", &kesta::cloud::TokenWire::id_token),
        opt("refresh_token", &kesta::cloud::TokenWire::refresh_token),
        opt("scope", &kesta::cloud::TokenWire::scope),
    };
};

namespace kesta::cloud {

// Writes the keychain record that stored_sign_in() reads back. An unset folder id or name goes out
// as null, which the load takes for absent because it accepts only strings.
SecretString stored_sign_in_json(const StoredSignIn& s) {
    json::Value v = json::Object{};
    v["email"] = s.email;
    v["refresh_token"] = std::string(s.refresh_token.view());
    v["root_folder_id"] = s.root_folder_id ? json::Value(*s.root_folder_id) : json::Value(nullptr);
    v["root_folder_name"] = s.root_folder_name ? json::Value(*s.root_folder_name) : json::Value(nullptr);
    v["v"] = 1;
    std::string text = json::write_value(v);
    SecretString out(text);
    secure_wipe(text);
    // The Value's own copy of the token is overwritten before it goes.
    secure_wipe(const_cast<std::string&>(*v.find("refresh_token")->as_string()));
    return out;
}

// Builds a form body from name and value pairs, wiping the plain buffers on the way. Names are
// written as they come, so they must need no encoding.
SecretString secret_form(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
    // Room for the worst encoding up front: a buffer that grows leaves unwiped copies behind.
    std::size_t most = 0;
    // A value byte takes at most three characters as %XX, and two more are for "=" and "&". The
    // pair "token" with a 3-byte value gets 5 + 9 + 2 = 16.
    for (const auto& [k, v] : pairs)
        most += k.size() + 3 * v.size() + 2;
    std::string out;
    out.reserve(most);
    for (const auto& [k, v] : pairs) {
        if (!out.empty())
            out += '&';
        out += k;
        out += '=';
        std::string encoded = form_encode(v);
        out += encoded;
        secure_wipe(encoded);
    }
    SecretString held(out);
    secure_wipe(out);
    return held;
}

// Returns nullopt when body is not a token reply. The strings of wire are passed as lvalues and
// still hold the tokens after out is built, which is why each is wiped separately; the scope is no
// secret and is moved.
std::optional<TokenResponse> read_token_response(std::string_view body) {
    auto wire = json::from_json<TokenWire>(body);
    if (!wire)
        return std::nullopt;
    TokenResponse out{SecretString(wire->access_token), wire->expires_in, std::nullopt, std::nullopt,
                      std::move(wire->scope)};
    if (wire->id_token)
        out.id_token.emplace(*wire->id_token);
    if (wire->refresh_token)
        out.refresh_token.emplace(*wire->refresh_token);
    secure_wipe(wire->access_token);
    if (wire->id_token)
        secure_wipe(*wire->id_token);
    if (wire->refresh_token)
        secure_wipe(*wire->refresh_token);
    return out;
}

std::shared_ptr<DriveClient> DriveClient::with_parts(OAuthConfig oauth, std::unique_ptr<SecretStore> store,
                                                     Endpoints endpoints, DriveSettings settings,
                                                     DriveDeps deps) {
    return std::shared_ptr<DriveClient>(
        new DriveClient(std::move(oauth), std::move(store), std::move(endpoints), settings, std::move(deps)));
}

// A missing clock falls back to http::system_clock() behind a shared_ptr whose deleter does
// nothing, since the client does not own that object. A missing random source becomes
// http::os_random. A missing refusal mark stays null, and its users check for that.
DriveClient::DriveClient(OAuthConfig oauth, std::unique_ptr<SecretStore> store, Endpoints endpoints,
                         DriveSettings settings, DriveDeps deps)
    : oauth_(std::move(oauth)), endpoints_(std::move(endpoints)), settings_(settings),
      clock_(deps.clock ? std::move(deps.clock)
                        : std::shared_ptr<http::Clock>(&http::system_clock(), [](auto*) {})),
      random_(deps.random ? std::move(deps.random) : http::RandomBytes(http::os_random)),
      store_(std::move(store)),
      agent_(http::AgentOptions{settings.connect_timeout, settings.io_timeout, http::idle_pool(0), {}}),
      refusal_(std::move(deps.refusal)) {}

// Sleeps on clock_ in slices so that a cancel is noticed within about one slice: 120 ms becomes
// 50, 50 and 20. Returns true when the whole time has passed, false when cancelled before that.
// The deadline is tested first, so a zero wait returns true even with the flag set.
bool DriveClient::wait(http::Duration d, const std::atomic<bool>* cancel) {
    const auto deadline = clock_->now() + d;
    for (;;) {
        const auto now = clock_->now();
        if (now >= deadline)
            return true;
        if (cancel && cancel->load())
            return false;
        clock_->sleep_for(std::min<http::Duration>(deadline - now, kSlice));
    }
}

// The policy keeps this and a reference to cancel, so both must outlive the loop that uses it.
RetryPolicy<CloudError> DriveClient::retries(const std::atomic<bool>& cancel) {
    RetryPolicy<CloudError> policy;
    policy.retries = settings_.retry_attempts;
    policy.base = settings_.retry_base;
    policy.longest = settings_.retry_max;
    policy.random = random_;
    // wait() does not look at the flag once its deadline has passed, so the flag is read once more
    // here; a cancel during the last slice would otherwise count as a finished wait.
    policy.wait = [this, &cancel](http::Duration d) { return wait(d, &cancel) && !cancel.load(); };
    policy.cancelled = [] { return CloudError::Cancelled{}; };
    policy.on_retry = [](std::uint32_t attempt, const CloudError& error) {
        log::debug(kDriveRetryTarget, "kesta-cloud: retrying attempt={} error={}", attempt,
                   error.display_text());
    };
    return policy;
}

// Loads the keychain item on first need and hands out the sign-in together with the lock on
// sign_in_mutex_, so it cannot change while the view lives. A caller must let the view go before
// it calls another method that takes the mutex.
Result<DriveClient::SignInView, CloudError> DriveClient::stored_sign_in() {
    std::unique_lock lock(sign_in_mutex_);
    if (sign_in_)
        return SignInView(std::move(lock), sign_in_);
    auto loaded = store_->load();
    if (!loaded)
        return fail(std::move(loaded.error()));
    // An empty store is not an error: the view holds no sign-in, and since sign_in_ stays unset
    // the next call asks the store again.
    if (!*loaded)
        return SignInView(std::move(lock), sign_in_);
    auto parsed = json::parse_value((*loaded)->view());
    const json::Value* v = parsed ? &*parsed : nullptr;
    const json::Object* object = v ? v->as_object() : nullptr;
    const json::Value* token = object ? v->find("refresh_token") : nullptr;
    const std::string* token_text = token ? token->as_string() : nullptr;
    // Each pointer above is null if the one before it was, so this one test covers text that is no
    // JSON as well as a missing, non-text or empty token.
    if (!object || object->empty() || !token_text || token_text->empty())
        return fail(corrupt());
    StoredSignIn s{SecretString(*token_text), {}, std::nullopt, std::nullopt};
    if (const json::Value* e = v->find("email"); e && e->as_string())
        s.email = *e->as_string();
    if (const json::Value* id = v->find("root_folder_id"); id && id->as_string())
        s.root_folder_id = *id->as_string();
    if (const json::Value* n = v->find("root_folder_name"); n && n->as_string() && !n->as_string()->empty())
        s.root_folder_name = *n->as_string();
    else if (s.root_folder_id)
        s.root_folder_name = std::string(kDefaultRootFolderName);
    // The parsed copy of the token is overwritten before it goes (the Value itself is not const).
    secure_wipe(const_cast<std::string&>(*token_text));
    sign_in_ = std::move(s);
    // A refusal of an earlier run stands for the grant it refused, which is still the stored one.
    sign_in_refused_ = refusal_ && refusal_->load();
    return SignInView(std::move(lock), sign_in_);
}

// Call with sign_in_mutex_ held, as it guards sign_in_refused_. The mark is saved at once so that
// the refusal outlasts this run; without a RefusalMark it ends with the client.
void DriveClient::set_refused(bool refused) {
    sign_in_refused_ = refused;
    if (refusal_)
        refusal_->save(refused);
}

Result<bool, CloudError> DriveClient::sign_in_expired() {
    auto view = stored_sign_in();
    if (!view)
        return fail(std::move(view.error()));
    return **view && sign_in_refused_;
}

Result<std::optional<std::string>, CloudError> DriveClient::account() {
    auto view = stored_sign_in();
    if (!view)
        return fail(std::move(view.error()));
    return **view && !sign_in_refused_ ? std::optional((*view)->value().email) : std::nullopt;
}

// Returns a copy, so the view and its lock end here and the caller can go to the network without
// holding sign_in_mutex_.
Result<SecretString, CloudError> DriveClient::refresh_token() {
    auto view = stored_sign_in();
    if (!view)
        return fail(std::move(view.error()));
    if (!**view)
        return fail(CloudError::NotSignedIn{});
    return (*view)->value().refresh_token;
}

Result<std::optional<std::string>, CloudError> DriveClient::stored_root_folder_name() {
    auto view = stored_sign_in();
    if (!view)
        return fail(std::move(view.error()));
    return **view ? (*view)->value().root_folder_name : std::nullopt;
}

// Does nothing without a readable sign-in, and skips the store when both values are already the
// ones held. Memory changes first and a failed save is only logged, so this run uses the new
// folder either way.
void DriveClient::save_root_folder(std::string_view id, std::string_view name) {
    auto view = stored_sign_in();
    if (!view || !**view)
        return;
    StoredSignIn& s = (*view)->value();
    if (s.root_folder_id == id && s.root_folder_name == name)
        return;
    s.root_folder_id = std::string(id);
    s.root_folder_name = std::string(name);
    const SecretString text = stored_sign_in_json(s);
    if (auto saved = store_->save(text.view()); !saved) {
        log::Fields f;
        f.text("message", "kesta-cloud: could not save root folder id");
        f.text("error", saved.error().display_text());
        log::write(log::Level::Warn, kTarget, f);
    }
}

void DriveClient::forget_token() {
    std::lock_guard lock(token_mutex_);
    token_.reset();
}

// One caller refreshes at a time: the lock is kept through refresh_locked() with its retries, and
// those queued behind it then find the fresh token in token_.
Result<SecretString, CloudError> DriveClient::access_token(const std::atomic<bool>& cancel) {
    std::unique_lock lock(token_mutex_, std::defer_lock);
    // Queued behind another caller's refresh, this one still ends on its own flag.
    while (!lock.try_lock_for(kSlice))
        if (cancel.load())
            return fail(CloudError::Cancelled{});
    // With a lifetime of 3600 s the token is served for the first 3540 s; one that lives 60 s or
    // less is not served from here, and each call refreshes.
    if (token_ && clock_->now() + kMargin < token_->expires_at)
        return token_->token;
    return refresh_locked(cancel);
}

// Requires token_mutex_, since it writes token_. It takes sign_in_mutex_ for short moments inside,
// so the order is token_mutex_ first; code that nested them the other way round could deadlock.
Result<SecretString, CloudError> DriveClient::refresh_locked(const std::atomic<bool>& cancel) {
    auto refresh = refresh_token();
    if (!refresh)
        return fail(std::move(refresh.error()));
    const SecretString body = oauth_.client_secret
                                  ? secret_form({{"grant_type", "refresh_token"},
                                                 {"refresh_token", refresh->view()},
                                                 {"client_id", oauth_.client_id},
                                                 {"client_secret", oauth_.client_secret->view()}})
                                  : secret_form({{"grant_type", "refresh_token"},
                                                 {"refresh_token", refresh->view()},
                                                 {"client_id", oauth_.client_id}});
    http::Request request;
    request.method = "POST";
    request.url = endpoints_.token_url;
    request.headers = {kFormType};
    request.body = body.view();

    return with_retries<SecretString, CloudError>(
        retries(cancel), [&](std::uint32_t) -> Attempt<SecretString, CloudError> {
            if (cancel.load())
                return fail(CloudError::Cancelled{});
            auto outcome = http::into_outcome(agent_.send(request));
            std::optional<std::uint64_t> retry_after;
            CloudError error = CloudError::Cancelled{};
            if (auto* reply = std::get_if<http::Reply>(&outcome)) {
                auto text = std::move(reply->response).text();
                std::optional<TokenResponse> token = text ? read_token_response(*text) : std::nullopt;
                if (text)
                    secure_wipe(*text);
                if (!token)
                    return fail(CloudError::AuthRefused{"phản hồi token không hợp lệ"});
                const auto lifetime = std::chrono::seconds(token->expires_in.value_or(3600));
                token_ = AccessToken{token->access_token, clock_->now() + lifetime};
                {
                    // Google takes the grant again: a refusal kept from before is over.
                    std::lock_guard lock(sign_in_mutex_);
                    // The sign-in may have been replaced while the request ran, so the refusal is
                    // lifted only if the stored token is the one just accepted.
                    if (sign_in_refused_ && sign_in_ &&
                        constant_time_equal(sign_in_->refresh_token.view(), refresh->view()))
                        set_refused(false);
                }
                return std::move(token->access_token);
            }
            if (auto* status = std::get_if<http::Status>(&outcome)) {
                // Tested before the status rule, so this answer ends the loop whatever the status:
                // the grant is gone and a repeat cannot bring it back.
                if (status->body.find("invalid_grant") != std::string::npos) {
                    // Only the sign-in whose token this was: one made meanwhile is not touched.
                    std::lock_guard lock(sign_in_mutex_);
                    if (sign_in_ && constant_time_equal(sign_in_->refresh_token.view(), refresh->view()))
                        set_refused(true);
                    return fail(CloudError::SessionExpired{});
                }
                if (!google_rate_limited(status->status, status->body))
                    return fail(CloudError::AuthRefused{error_message(status->status, status->body)});
                error = CloudError::DriveHttp{status->status, error_message(status->status, status->body)};
                retry_after = status->retry_after;
            } else {
                error = CloudError::Network{std::move(std::get<http::Transport>(outcome).text)};
            }
            return TryAgain<CloudError>{std::move(error), retry_after};
        });
}

// True only if one of the two forms was accepted. The second is tried after an error status, but
// not when the first request failed in transport.
bool DriveClient::revoke_token(std::string_view token) {
    const SecretString body = secret_form({{"token", token}});
    http::Request first;
    first.method = "POST";
    first.url = endpoints_.revoke_url;
    first.headers = {kFormType};
    first.body = body.view();
    auto outcome = http::into_outcome(agent_.send(first));
    if (std::holds_alternative<http::Reply>(outcome))
        return true;
    if (std::holds_alternative<http::Transport>(outcome))
        return false;
    // The form Google also takes: the token in the query and an empty body.
    std::string address;
    // The exact final length, so append() does not move the token to a new buffer and leave the
    // old one unwiped.
    address.reserve(endpoints_.revoke_url.size() + 1 + body.size());
    address.append(endpoints_.revoke_url).append("?").append(body.view());
    const SecretString held(address);
    secure_wipe(address);
    http::Request second;
    second.method = "POST";
    second.url = held.view();
    second.headers = {kFormType, "Content-Length: 0"};
    second.body = std::string_view();
    return std::holds_alternative<http::Reply>(http::into_outcome(agent_.send(second)));
}

// Returns whether the token was revoked, which is not needed for success: with no sign-in, a
// damaged item or no network the local copies are still removed.
Result<bool, CloudError> DriveClient::sign_out() {
    bool revoked = false;
    if (auto token = refresh_token())
        revoked = revoke_token(token->view());
    // The store goes first. Were memory cleared first, a stored_sign_in() in between would load
    // the old item again. If the removal fails, memory is left as it was.
    if (auto removed = store_->remove(); !removed)
        return fail(std::move(removed.error()));
    {
        std::lock_guard lock(sign_in_mutex_);
        sign_in_.reset();
        set_refused(false);
    }
    // Comes after the sign-in is gone: it waits out a refresh in progress and drops its token, and
    // a later refresh finds no sign-in to use.
    forget_token();
    return revoked;
}

namespace {

// The mark is the file's existence; load() does not read its content. Errors are logged and not
// returned, so a sign-in or sign-out does not fail over the mark.
class FileRefusalMark final : public RefusalMark {
public:
    explicit FileRefusalMark(std::filesystem::path file) : file_(std::move(file)) {}
    bool load() override {
        std::error_code ec;
        return std::filesystem::exists(file_, ec);
    }
    void save(bool refused) override {
        std::error_code ec;
        if (!refused) {
            // Removing a file that is not there sets no error, so clearing an absent mark logs
            // nothing.
            std::filesystem::remove(file_, ec);
        } else if (auto dir = platform::ensure_private_dir(file_.parent_path()); !dir) {
            ec = dir.error();
        } else if (auto written = write_file_atomic(file_, R"({"signInExpired":true})", 0600); !written) {
            ec = written.error();
        }
        if (ec) {
            log::Fields f;
            f.text("message", "kesta-cloud: could not keep the sign-in's refusal");
            f.text("error", ec.message());
            log::write(log::Level::Warn, kTarget, f);
        }
    }

private:
    const std::filesystem::path file_;
};

} // namespace

std::unique_ptr<RefusalMark> file_refusal_mark(std::filesystem::path file) {
    return std::make_unique<FileRefusalMark>(std::move(file));
}

} // namespace kesta::cloud
