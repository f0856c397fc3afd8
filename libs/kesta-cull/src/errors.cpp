/*
 * Turns the error kinds of the model and pack code into text for people, and pack errors also into
 * short stable-looking codes that group several kinds. file_error and write_error go the other way
 * and build a PackError from a failed file operation.
 */
#include "kesta/cull/errors.hpp"

#include "kesta/base/os_error.hpp"

#include <fmt/format.h>

namespace kesta::cull::ml {

std::string MlError::display() const {
    switch (kind) {
    case Kind::MissingFile:
        return "model file missing: " + text;
    case Kind::ChecksumMismatch:
        return "model checksum mismatch for " + text;
    // Leaves the switch for the shared return below, which also covers a value outside the
    // enumerators.
    case Kind::Runtime:
        break;
    }
    return "onnx runtime error: " + text;
}

std::string MlError::to_string() && {
    return display();
}

} // namespace kesta::cull::ml

namespace kesta::cull::pack {

std::string PackError::display() const {
    switch (kind) {
    case Kind::Cancelled:
        return "cancelled";
    case Kind::Unsupported:
        return fmt::format("no AI culling runtime for this computer ({})", text);
    case Kind::Incomplete:
        return fmt::format("manifest entry {} incomplete (run scripts/cull-pack.py)", text);
    case Kind::Download:
        return "download failed: " + text;
    case Kind::Damaged:
        return "downloaded file is damaged: " + text;
    case Kind::Other:
        break;
    }
    return text;
}

// Unlike display, this drops the detail text and merges kinds: Unsupported and Incomplete give the
// same code, so a caller that must tell them apart needs the kind.
std::string_view PackError::code() const {
    switch (kind) {
    case Kind::Cancelled:
        return "cancelled";
    case Kind::Unsupported:
    case Kind::Incomplete:
        return "cull-unsupported";
    case Kind::Download:
        return "cull-pack-offline";
    case Kind::Damaged:
        return "cull-pack-damaged";
    case Kind::Other:
        break;
    }
    return "cull-pack-failed";
}

PackError file_error(FileAction action, const std::filesystem::path& path, const std::error_code& error) {
    // Starts with the wording for Save, so that case only breaks. A failed Write on p with system
    // text e reads "cannot write p: e".
    std::string_view verb = "cannot save";
    switch (action) {
    case FileAction::Create:
        verb = "cannot create";
        break;
    case FileAction::Write:
        verb = "cannot write";
        break;
    case FileAction::Remove:
        verb = "cannot remove";
        break;
    case FileAction::Save:
        break;
    }
    return PackError::other(fmt::format("{} {}: {}", verb, path.native(), os_error_text(error)));
}

PackError write_error(const std::filesystem::path& path, const std::error_code& error) {
    return file_error(FileAction::Write, path, error);
}

} // namespace kesta::cull::pack
