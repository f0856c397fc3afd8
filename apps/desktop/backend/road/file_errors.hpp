#pragma once
// The kind of a per-file failure in a job's list of files that could not be done (convert, export,
// uploads, the assistant's files): the page words these four itself, beside the text that stays
// as the decoder gave it. Every other failure has no kind and shows its text.
#include "kesta/base/json.hpp"
#include "kesta/core/error.hpp"
#include "kesta/decode/error.hpp"

#include <optional>

namespace kesta::app {

enum class FileErrorKind { Corrupt, Unsupported, NoPreview, Io };

// Decode failures read as corrupt; a cancel has no kind (it is no failure of the file).
std::optional<FileErrorKind> file_error_kind(decode::DecodeErrorKind kind);
std::optional<FileErrorKind> file_error_kind(const decode::DecodeError& e);
// The store's I/O failures read as io; its other kinds have none.
std::optional<FileErrorKind> file_error_kind(const core::CoreError& e);

} // namespace kesta::app

template <>
struct kesta::json::Enum<kesta::app::FileErrorKind> {
    using E = kesta::app::FileErrorKind;
    static constexpr std::string_view name = "FileErrorKind";
    static constexpr auto variants = names<E>({{E::Corrupt, "corrupt"},
                                               {E::Unsupported, "unsupported"},
                                               {E::NoPreview, "noPreview"},
                                               {E::Io, "io"}});
};
