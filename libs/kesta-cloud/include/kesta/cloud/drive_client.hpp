#pragma once
// The one Google Drive client of the process: the OAuth client, Google's addresses, the tuning, one
// HTTP agent, the secret store of the stored sign-in and two caches (the stored sign-in and the
// access token), each behind its own lock. Shared by reference counting and safe to use from any
// thread. Lock order: the token lock before the sign-in lock, never the reverse.
#include "kesta/base/result.hpp"
#include "kesta/base/secret_string.hpp"
#include "kesta/cloud/drive_request.hpp"
#include "kesta/cloud/drive_sign_in.hpp"
#include "kesta/cloud/drive_upload.hpp"
#include "kesta/cloud/error.hpp"
#include "kesta/cloud/http.hpp"
#include "kesta/cloud/oauth_config.hpp"
#include "kesta/cloud/store.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kesta::cloud {

inline constexpr std::string_view kDefaultRootFolderName = "Zelvik Kesta";
inline constexpr std::string_view kRootFolderName = "Zelvik";

struct DriveSettings {
    http::Duration retry_base = std::chrono::seconds(1);
    http::Duration retry_max = std::chrono::seconds(32);
    http::Duration sign_in_wait = std::chrono::seconds(300);
    std::chrono::seconds connect_timeout{15};
    std::chrono::seconds io_timeout{120};
    std::uint64_t chunk_size = 8'388'608; // 0 counts as 1
    std::uint64_t workers = 3;
    std::uint32_t retry_attempts = 8;
};

struct StoredSignIn {
    SecretString refresh_token; // never empty
    std::string email;          // possibly empty
    std::optional<std::string> root_folder_id;
    std::optional<std::string> root_folder_name;
};

struct AccessToken {
    SecretString token;
    std::chrono::steady_clock::time_point expires_at;
};

// Compact, the five members in byte order with "v":1; wiped when dropped.
SecretString stored_sign_in_json(const StoredSignIn& sign_in);

// The token endpoint's reply. A missing access_token, a value of the wrong type or a key given
// twice makes the whole reply invalid; a null expires_in counts as absent.
struct TokenResponse {
    SecretString access_token;
    std::optional<std::uint64_t> expires_in;
    std::optional<SecretString> id_token;
    std::optional<SecretString> refresh_token;
    std::optional<std::string> scope;
};
std::optional<TokenResponse> read_token_response(std::string_view body);

// Where the client keeps, beside the account and apart from its secret, that Google refused the
// stored grant (expired or revoked), so a refusal outlives the process: read when the stored
// sign-in is first loaded, written when Google refuses it and when a new sign-in, a sign-out or
// a refresh that Google takes again ends it. It holds the refusal only, never a token.
class RefusalMark {
public:
    virtual ~RefusalMark() = default;
    virtual bool load() = 0;
    // A failure is logged: the refusal is then known until the process ends.
    virtual void save(bool refused) = 0;
};
// The mark as a small private file: present (0600) while the refusal stands.
std::unique_ptr<RefusalMark> file_refusal_mark(std::filesystem::path file);

// The time source, the jitter of the retry waits and the refusal mark; the system's clock and
// random bytes when left empty, and a refusal known only in memory.
struct DriveDeps {
    std::shared_ptr<http::Clock> clock;
    http::RandomBytes random;
    std::shared_ptr<RefusalMark> refusal;
};

class DriveClient {
public:
    // No network, no keychain; both caches empty.
    static std::shared_ptr<DriveClient> with_parts(OAuthConfig oauth, std::unique_ptr<SecretStore> store,
                                                   Endpoints endpoints, DriveSettings settings,
                                                   DriveDeps deps = {});
    DriveClient(const DriveClient&) = delete;
    DriveClient& operator=(const DriveClient&) = delete;

    // The cached stored sign-in, locked while the view lives.
    class SignInView {
    public:
        std::optional<StoredSignIn>& operator*() { return *value_; }
        std::optional<StoredSignIn>* operator->() { return value_; }

    private:
        friend class DriveClient;
        SignInView(std::unique_lock<std::mutex> lock, std::optional<StoredSignIn>& value)
            : lock_(std::move(lock)), value_(&value) {}
        std::unique_lock<std::mutex> lock_;
        std::optional<StoredSignIn>* value_;
    };

    // Loads the store on first use; nothing is cached while the store holds nothing.
    Result<SignInView, CloudError> stored_sign_in();
    // The e-mail of the stored sign-in; none when nothing is stored, and none once Google has
    // refused its refresh token (expired or revoked), since every upload would then fail. The item
    // itself stays until a new sign-in or a sign-out replaces it.
    Result<std::optional<std::string>, CloudError> account();
    // A sign-in is stored and Google refused its grant, in this run or an earlier one.
    Result<bool, CloudError> sign_in_expired();
    // NotSignedIn when nothing is stored.
    Result<SecretString, CloudError> refresh_token();
    Result<std::optional<std::string>, CloudError> stored_root_folder_name();
    // Writes the store only when the id or the name changed; a failed save is logged.
    void save_root_folder(std::string_view id, std::string_view name);

    // A token valid for more than 60 s, refreshed when needed. The token lock is waited for in
    // slices of 50 ms, so that a caller queued behind another's refresh still sees its own flag.
    Result<SecretString, CloudError> access_token(const std::atomic<bool>& cancel);
    void forget_token();
    // Whether Google accepted the revocation; no retry, no cancel flag.
    bool revoke_token(std::string_view token);
    // Whether the revocation succeeded; a failed delete of the item leaves both caches as they were.
    Result<bool, CloudError> sign_out();

    // The shared request loop; the reply of a status below 400, or the error.
    Result<http::Response, CloudError> request(const DriveCall& call);
    Result<void, CloudError> post_permission(const std::atomic<bool>& cancel, std::string_view address,
                                             bool anyone, std::string_view body);
    struct Folder {
        std::string id;
        std::string link;
    };
    // A folder with a creation marker, so that a POST repeated after a lost answer finds the folder
    // the first one made instead of making a second.
    Result<Folder, CloudError> create_folder(std::string_view name, std::optional<std::string_view> parent,
                                             const std::atomic<bool>& cancel);

    // Binds the loopback listener and makes the sign-in's secrets and address; no blocking beyond
    // the bind.
    Result<PendingSignIn, CloudError> auth_url();
    // Waits for the browser's redirect, exchanges the code, checks the grant, finds the e-mail and
    // stores the sign-in; the e-mail. What a failed sign-in obtained is revoked.
    Result<std::string, CloudError> finish_auth(PendingSignIn pending, const std::atomic<bool>& cancel);

    // Shares the folder; the refused e-mail addresses, or the error that ends the upload.
    Result<std::vector<ShareFailure>, CloudError> share_folder(std::string_view folder_id, const Share& share,
                                                               const std::atomic<bool>& cancel);
    // The application's root folder: by the stored id, else by name (the oldest of the preferred
    // name first); none when Drive has neither.
    Result<std::optional<FoundFolder>, CloudError> find_root_folder(const std::atomic<bool>& cancel);
    // Found or created at the top of the Drive, and recorded with the stored sign-in.
    Result<std::string, CloudError> root_folder_id(const std::atomic<bool>& cancel);
    // Drive's current name of the root folder; "Zelvik" when there is none, whose record is then
    // forgotten. Never creates the folder.
    Result<std::string, CloudError> lookup_root_folder_name(const std::atomic<bool>& cancel);
    // The stored name, or "Zelvik"; no request.
    std::string root_folder_name();

    // What a folder holds (not in the trash), every page of the listing.
    Result<std::vector<DriveChild>, CloudError> list_children(std::string_view folder_id,
                                                              const std::atomic<bool>& cancel);

    // Where an upload session stands: an earlier run's address to go on with, and who hears of a
    // new session's address before a byte is sent to it.
    struct Session {
        std::optional<std::string> address;
        std::function<void(std::string_view address)> started;
    };
    // One file by the resumable protocol; the new file's id. Reports only bytes, never the end.
    Result<std::string, CloudError> upload_file(std::string_view parent, const std::string& path,
                                                std::size_t index, Progress& progress,
                                                const std::atomic<bool>& cancel);
    // The same, going on with the session's address when it still answers (a gone session starts
    // a new one).
    Result<std::string, CloudError> upload_file(std::string_view parent, const std::string& path,
                                                std::size_t index, Progress& progress,
                                                const std::atomic<bool>& cancel, const Session& session);
    // A new folder under the root (or the earlier folder of `request.into`), shared, with the
    // subfolders and the files; failures of single files and shares are in the result.
    // `subfolders` is empty or one text per file.
    Result<TreeUploadResult, CloudError> upload_tree(const TreeUpload& request,
                                                     const std::vector<std::string>& subfolders,
                                                     ProgressCallback callback,
                                                     const std::atomic<bool>& cancel);

    const OAuthConfig& oauth() const { return oauth_; }
    const Endpoints& endpoints() const { return endpoints_; }
    const DriveSettings& settings() const { return settings_; }
    http::HttpAgent& agent() { return agent_; }
    http::Clock& clock() { return *clock_; }

private:
    DriveClient(OAuthConfig oauth, std::unique_ptr<SecretStore> store, Endpoints endpoints,
                DriveSettings settings, DriveDeps deps);
    // Waits `d` in slices of at most 50 ms; false when the flag was set.
    bool wait(http::Duration d, const std::atomic<bool>* cancel);
    Result<SecretString, CloudError> refresh_locked(const std::atomic<bool>& cancel);
    // The settings' tries and waits; a wait ends early, as Cancelled, when the flag is set.
    RetryPolicy<CloudError> retries(const std::atomic<bool>& cancel);

    const OAuthConfig oauth_;
    const Endpoints endpoints_;
    const DriveSettings settings_;
    std::shared_ptr<http::Clock> clock_;
    http::RandomBytes random_;
    std::unique_ptr<SecretStore> store_;
    http::HttpAgent agent_;
    std::mutex sign_in_mutex_;
    std::optional<StoredSignIn> sign_in_;
    // Google answered "invalid_grant" for the refresh token of `sign_in_`; kept by `refusal_`.
    bool sign_in_refused_ = false;
    void set_refused(bool refused); // under sign_in_mutex_
    std::shared_ptr<RefusalMark> refusal_;
    std::timed_mutex token_mutex_;
    std::optional<AccessToken> token_;
};

} // namespace kesta::cloud
