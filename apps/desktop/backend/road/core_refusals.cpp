#include "road/core_refusals.hpp"

namespace kesta::app {

std::optional<RefusalCode> core_refusal(const core::CoreError& e) {
    switch (e.kind()) {
    case core::CoreError::Kind::NotFound:
        return RefusalCode::not_found;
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

} // namespace kesta::app
