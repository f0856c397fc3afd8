#pragma once
// The bridge's engine choice and its two engines of our own (JPEG, codec front end).
#include "kesta/decode/imageio.hpp"

#include <span>

namespace kesta::decode::imageio::detail {

enum class Route { Heif, Jpeg, FrontEnd, Psd, Raw };

// The engine for content that starts with `head` (64 bytes are enough), and for a path also by
// its file kind (FileKind::Other for bytes).
Route choose(std::span<const std::uint8_t> head, FileKind kind, is::ImageSystem& system);

Result<std::unique_ptr<is::Decoder>, is::Error> open_route(Route route, const is::Input& input,
                                                           is::ImageSystem& system);

Result<std::unique_ptr<is::Decoder>, is::Error> open_jpeg(const is::Input& input);
Result<std::unique_ptr<is::Decoder>, is::Error> open_front_end(const is::Input& input);

} // namespace kesta::decode::imageio::detail
