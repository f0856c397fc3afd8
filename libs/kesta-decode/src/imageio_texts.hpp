/*
 * Holds the bridge's message texts as compile-time constants that can be included from several
 * sources without duplicate definitions. Texts with {} are format patterns, so the number and
 * order of their placeholders must match the arguments passed where they are used.
 */
#pragma once
// The bridge's failure texts, in one place. They are this system's own strings.
namespace kesta::decode::imageio::texts {

inline constexpr const char* kTarget = "kesta_decode::imageio";

inline constexpr const char* kEmptyFile = "empty file";
inline constexpr const char* kCannotOpenData = "ImageIO cannot open data";
inline constexpr const char* kCannotOpenFile = "ImageIO cannot open file";
inline constexpr const char* kNoImage = "ImageIO: no image in file";
inline constexpr const char* kBadPath = "ImageIO: bad path";
// Takes three values in this order: width, height and the pixel limit.
inline constexpr const char* kTooLarge = "ImageIO: {}x{} is larger than {} pixels";
inline constexpr const char* kThumbnailFailed = "ImageIO: thumbnail failed";
inline constexpr const char* kPictureFailed = "ImageIO: picture failed";
inline constexpr const char* kBadImageSize = "ImageIO: bad image size {}x{}";
// Takes one value, the reason to show after the prefix.
inline constexpr const char* kDeclined = "ImageIO: {}";
inline constexpr const char* kNoSrgb = "CoreGraphics: no sRGB color space";
inline constexpr const char* kBitmapContext = "CoreGraphics: bitmap context failed";
inline constexpr const char* kAllocation = "CFData: allocation failed";
inline constexpr const char* kTruncated = "file is shorter than expected (truncated while reading?)";
inline constexpr const char* kLargeFile = "large file: ImageIO reads it by URL (may mmap)";

} // namespace kesta::decode::imageio::texts
