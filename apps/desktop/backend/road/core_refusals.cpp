/*
 * Turns errors of the store, the application lock and item files into a command's Failure. The
 * text comes from the error itself, and a refusal code is added only for the kinds given one here.
 * The CoreError overload of failure_of gets its code from core_refusal, while the other two choose
 * theirs in place.
 */
#include "road/core_refusals.hpp"

namespace kesta::app {

std::optional<RefusalCode> core_refusal(const core::CoreError& e) {
    switch (e.kind()) {
    case core::CoreError::Kind::NotFound:
        return RefusalCode::not_found;
    case core::CoreError::Kind::FolderLocked:
        return RefusalCode::folder_locked;
    case core::CoreError::Kind::SameLibrary:
        return RefusalCode::same_library;
    // Listed one by one instead of under a default, so that a compiler warning about unhandled
    // enumerators points here when a kind is added.
    case core::CoreError::Kind::Io:
    case core::CoreError::Kind::Sqlite:
    case core::CoreError::Kind::Watch:
    case core::CoreError::Kind::Json:
    case core::CoreError::Kind::InvalidArgument:
    case core::CoreError::Kind::FolderOffline:
    case core::CoreError::Kind::SchemaTooNew:
        break;
    }
    return std::nullopt;
}

Failure failure_of(const core::CoreError& e, std::string_view prefix) {
    Failure out(std::string(prefix) + e.text());
    out.code = core_refusal(e);
    return out;
}

Failure failure_of(AppLockError e) {
    Failure out{std::string(text(e))};
    switch (e) {
    case AppLockError::Wrong:
        out.code = RefusalCode::wrong_password;
        break;
    case AppLockError::Empty:
        out.code = RefusalCode::empty_password;
        break;
    case AppLockError::TooLong:
        out.code = RefusalCode::password_too_long;
        break;
    case AppLockError::AlreadyOn:
    case AppLockError::NotOn:
    case AppLockError::Io:
        break;
    }
    return out;
}

Failure failure_of(const ItemFileError& e) {
    // Other kinds keep their message but carry no code.
    if (e.kind == ItemFileError::Kind::NotFound)
        return Failure(RefusalCode::not_found, e.message);
    return Failure(e.message);
}

} // namespace kesta::app
