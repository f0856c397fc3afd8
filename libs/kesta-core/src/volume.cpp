/*
 * Forwards volume and path questions to the platform layer; canonical_path also turns the
 * platform's error code into an IoError.
 */
#include "kesta/core/volume.hpp"

namespace kesta::core {

std::optional<VolumeInfo> volume_info(const std::filesystem::path& path) {
    return platform::volume_info(path);
}

std::optional<std::uint64_t> free_space(const std::filesystem::path& path) {
    return platform::free_space(path);
}

bool folder_online(const std::filesystem::path& path, std::optional<std::string_view> expected_key) {
    return platform::folder_online(path, expected_key);
}

Result<std::filesystem::path, IoError> canonical_path(const std::filesystem::path& path) {
    auto resolved = platform::canonical_path(path);
    if (resolved)
        return std::move(*resolved);
    // An invalid-argument error can have other causes, so the clearer message is used only when
    // the path does hold a NUL; otherwise the system's code is passed on.
    if (resolved.error() == std::errc::invalid_argument && path.native().find('\0') != std::string::npos)
        return fail(IoError::invalid_input("path contains a NUL byte"));
    return fail(IoError::os(resolved.error().value()));
}

} // namespace kesta::core
