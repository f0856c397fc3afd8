/*
 * Maps decoder and library errors onto the few kinds the page words itself; an empty result leaves
 * only the error's text to show.
 */
#include "road/file_errors.hpp"

namespace kesta::app {

std::optional<FileErrorKind> file_error_kind(decode::DecodeErrorKind kind) {
    switch (kind) {
    case decode::DecodeErrorKind::Corrupt:
    case decode::DecodeErrorKind::Decode:
        return FileErrorKind::Corrupt;
    case decode::DecodeErrorKind::Unsupported:
    // Size has no kind of its own, so a too-large file is reported as unsupported.
    case decode::DecodeErrorKind::TooLarge:
        return FileErrorKind::Unsupported;
    case decode::DecodeErrorKind::NoPreview:
        return FileErrorKind::NoPreview;
    case decode::DecodeErrorKind::Io:
        return FileErrorKind::Io;
    // With no default label, compilers that check enum switches can warn when a kind is added.
    case decode::DecodeErrorKind::Cancelled:
        break;
    }
    return std::nullopt;
}

std::optional<FileErrorKind> file_error_kind(const decode::DecodeError& e) {
    return file_error_kind(e.kind());
}

std::optional<FileErrorKind> file_error_kind(const core::CoreError& e) {
    if (e.kind() == core::CoreError::Kind::Io)
        return FileErrorKind::Io;
    return std::nullopt;
}

} // namespace kesta::app
