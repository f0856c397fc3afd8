/*
 * Builds I/O errors and turns every kind of core error into text. An IoError holds a
 * std::error_code, from the system or from the category defined here, and optionally a detail text
 * that takes precedence. CoreError wraps one of several error types in a variant: text() gives the
 * message with a prefix, and debug() gives the kind's name with the held data.
 */
#include "kesta/core/error.hpp"

#include "kesta/base/debug_text.hpp"
#include "kesta/base/os_error.hpp"
#include "kesta/core/text.hpp"

#include <fmt/core.h>

#include <cstring>

namespace kesta::core {

namespace {

// Gives the library's own I/O conditions, which have no errno value, a place in std::error_code.
// Numbers outside IoErrc get the general message.
class IoCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "kesta-io"; }
    std::string message(int ev) const override {
        switch (static_cast<IoErrc>(ev)) {
        case IoErrc::unexpected_eof:
            return "failed to fill whole buffer";
        case IoErrc::invalid_input:
            return "invalid input";
        }
        return "unknown I/O error";
    }
};

// Joins several lambdas into one visitor. With no catch-all lambda below, a new alternative in the
// variant fails to compile until both visits handle it.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

} // namespace

const std::error_category& io_category() {
    // One shared object, because error_code equality compares the category's address.
    static const IoCategory category;
    return category;
}

std::error_code make_error_code(IoErrc e) {
    return {static_cast<int>(e), io_category()};
}

IoError IoError::os(int errnum) {
    return IoError{std::error_code(errnum, std::system_category()), {}};
}

// Must run right after the failed call, since any library call in between may overwrite errno.
IoError IoError::last_os() {
    return os(errno);
}

IoError IoError::unexpected_eof() {
    return IoError{make_error_code(IoErrc::unexpected_eof), {}};
}

IoError IoError::invalid_input(std::string text) {
    return IoError{make_error_code(IoErrc::invalid_input), std::move(text)};
}

// A detail given at construction replaces the code's own text. Errors made by os() and
// unexpected_eof() have none, so they take the text from the code.
std::string IoError::text() const {
    if (!detail.empty())
        return detail;
    return os_error_text(code);
}

// FolderLocked and SameLibrary share the "invalid argument: " prefix with InvalidArgument, so the
// text alone does not tell the kinds apart; kind() does.
std::string CoreError::text() const {
    return std::visit(Overloaded{
                          [](const IoError& e) { return "io: " + e.text(); },
                          [](const SqliteError& e) { return "sqlite: " + e.message; },
                          [](const WatchError& e) { return "watcher: " + e.message; },
                          [](const json::Error& e) { return "json: " + e.message; },
                          [](const InvalidArgument& e) { return "invalid argument: " + e.message; },
                          [](const NotFound& e) { return "not found: " + e.message; },
                          [](const FolderOffline& e) {
                              // Path bytes need not be valid UTF-8, so they are converted before
                              // they join the message.
                              return "folder offline or unreadable: " + lossy_utf8(e.path.native());
                          },
                          [](const SchemaTooNew& e) {
                              return fmt::format("database schema version {} is newer than this app supports",
                                                 e.version);
                          },
                          [](const FolderLocked&) { return std::string("invalid argument: folderLocked"); },
                          [](const SameLibrary&) { return std::string("invalid argument: same library"); },
                      },
                      value_);
}

// Has the form Kind(data): a SchemaTooNew with version 7 gives "SchemaTooNew(7)", and
// FolderLocked, which has nothing to show, gives "FolderLocked()".
std::string CoreError::debug() const {
    std::string held = std::visit(
        Overloaded{
            [](const IoError& e) {
                return fmt::format("IoError {{ category: {}, code: {}, message: {} }}",
                                   e.code.category().name(), e.code.value(), debug_quoted(e.text()));
            },
            [](const SqliteError& e) {
                return fmt::format("SqliteError {{ code: {}, message: {} }}", e.code,
                                   debug_quoted(e.message));
            },
            [](const WatchError& e) { return debug_quoted(e.message); },
            [](const json::Error& e) { return debug_quoted(e.message); },
            [](const InvalidArgument& e) { return debug_quoted(e.message); },
            [](const NotFound& e) { return debug_quoted(e.message); },
            [](const FolderOffline& e) { return debug_quoted(lossy_utf8(e.path.native())); },
            [](const SchemaTooNew& e) { return fmt::format("{}", e.version); },
            [](const FolderLocked&) { return std::string(); },
            [](const SameLibrary&) { return std::string(); },
        },
        value_);
    return fmt::format("{}({})", kind_name(kind()), held);
}

// There is no default case, so compilers that check switches over enums can point out an
// enumerator left without a name.
std::string_view kind_name(CoreError::Kind kind) {
    switch (kind) {
    case CoreError::Kind::Io:
        return "Io";
    case CoreError::Kind::Sqlite:
        return "Sqlite";
    case CoreError::Kind::Watch:
        return "Watch";
    case CoreError::Kind::Json:
        return "Json";
    case CoreError::Kind::InvalidArgument:
        return "InvalidArgument";
    case CoreError::Kind::NotFound:
        return "NotFound";
    case CoreError::Kind::FolderOffline:
        return "FolderOffline";
    case CoreError::Kind::SchemaTooNew:
        return "SchemaTooNew";
    case CoreError::Kind::FolderLocked:
        return "FolderLocked";
    case CoreError::Kind::SameLibrary:
        return "SameLibrary";
    }
    // Reached only by a value that no case names.
    return "?";
}

} // namespace kesta::core
