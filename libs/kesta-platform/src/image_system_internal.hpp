#pragma once
// Shared pieces of the Linux image engines.
#include "kesta/platform/image_system.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kesta::platform::image_system::detail {

Result<std::unique_ptr<Decoder>, Error> open_heif(const Input& input, const LinuxHooks& hooks);
Result<std::unique_ptr<Decoder>, Error> open_raw(const Input& input);
Result<std::unique_ptr<Decoder>, Error> open_psd(const Input& input);
bool heif_filetype_supported(std::span<const std::uint8_t> head);

Result<void, Error> colour_to_srgb(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                   const Colour& colour, const LinuxHooks& hooks);

// 8-bit interleaved RGB rows (any stride) to packed RGBA with the fourth byte 255.
std::vector<std::uint8_t> rgb_to_rgba(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height,
                                      std::size_t stride, unsigned channels);

inline Error open_error(std::string detail = {}) {
    return Error{Failure::CannotOpen, std::move(detail)};
}

} // namespace kesta::platform::image_system::detail
