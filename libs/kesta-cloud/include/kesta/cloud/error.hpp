#pragma once
// The one error of the cloud clients, the secret store and the Google configuration. Its display
// text is what the interface shows; it is a plain value (no handles, never a secret in a text).
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace kesta::cloud {

class CloudError {
public:
    struct ConfigMissing {
        std::string path;
        friend bool operator==(const ConfigMissing&, const ConfigMissing&) = default;
    };
    struct ConfigInvalid {
        std::string text;
        friend bool operator==(const ConfigInvalid&, const ConfigInvalid&) = default;
    };
    struct NotSignedIn {
        friend bool operator==(const NotSignedIn&, const NotSignedIn&) = default;
    };
    struct SessionExpired {
        friend bool operator==(const SessionExpired&, const SessionExpired&) = default;
    };
    struct AuthRefused {
        std::string text;
        friend bool operator==(const AuthRefused&, const AuthRefused&) = default;
    };
    struct StateMismatch {
        friend bool operator==(const StateMismatch&, const StateMismatch&) = default;
    };
    struct AuthTimeout {
        friend bool operator==(const AuthTimeout&, const AuthTimeout&) = default;
    };
    struct Cancelled {
        friend bool operator==(const Cancelled&, const Cancelled&) = default;
    };
    struct Network {
        std::string text;
        friend bool operator==(const Network&, const Network&) = default;
    };
    struct DriveHttp {
        std::uint16_t status = 0;
        std::string message;
        friend bool operator==(const DriveHttp&, const DriveHttp&) = default;
    };
    struct Keychain {
        // What stands in the way, where the user can do something: unlock the keyring, start a
        // keyring service, or make a default keyring.
        enum class Reason : std::uint8_t { Failed, Locked, NoService, NoKeyring };
        std::string text;
        Reason reason = Reason::Failed;
        friend bool operator==(const Keychain&, const Keychain&) = default;
    };
    struct FileRead {
        std::string text;
        friend bool operator==(const FileRead&, const FileRead&) = default;
    };
    struct InvalidData {
        // What the refused data was, where a caller tells it apart: a subfolder of the request, or
        // a reply of the service that could not be read.
        enum class About : std::uint8_t { Other, Subfolder, Reply };
        std::string text;
        About about = About::Other;
        friend bool operator==(const InvalidData&, const InvalidData&) = default;
    };
    struct NotPaired {
        friend bool operator==(const NotPaired&, const NotPaired&) = default;
    };
    struct Service {
        std::string code; // the service's own code, never shown
        std::string message;
        std::uint16_t status = 0;
        friend bool operator==(const Service&, const Service&) = default;
    };
    struct TicketExpired {
        friend bool operator==(const TicketExpired&, const TicketExpired&) = default;
    };
    struct ForeignAddress {
        std::string text;
        friend bool operator==(const ForeignAddress&, const ForeignAddress&) = default;
    };
    struct ServerMoved {
        std::string message;
        std::optional<std::string> new_url; // absent when the announced address was not taken
        friend bool operator==(const ServerMoved&, const ServerMoved&) = default;
    };

    // The eighteen kinds, in their fixed order.
    using Kind = std::variant<ConfigMissing, ConfigInvalid, NotSignedIn, SessionExpired, AuthRefused,
                              StateMismatch, AuthTimeout, Cancelled, Network, DriveHttp, Keychain, FileRead,
                              InvalidData, NotPaired, Service, TicketExpired, ForeignAddress, ServerMoved>;

    template <class K>
        requires std::is_constructible_v<Kind, K&&>
    CloudError(K&& kind) : kind_(std::forward<K>(kind)) {}

    const Kind& kind() const { return kind_; }
    template <class K>
    bool is() const {
        return std::holds_alternative<K>(kind_);
    }
    template <class K>
    const K* get() const {
        return std::get_if<K>(&kind_);
    }

    // The interface's text: the table's fixed pieces and the fields, joined with nothing added.
    std::string display_text() const;

    // FileRead with the system's own message for the error.
    static CloudError from_io(std::error_code ec);
    static CloudError from_errno(int err);

    friend bool operator==(const CloudError&, const CloudError&) = default;

private:
    Kind kind_;
};

// The owned text that commands answer with: the display text.
inline std::string to_string(const CloudError& e) {
    return e.display_text();
}

} // namespace kesta::cloud
