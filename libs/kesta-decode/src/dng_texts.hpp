/*
 * Turns short reasons into DecodeError values for the DNG fast path and the lossless JPEG decoder.
 * A caller passes one of the constants to a helper, which adds the prefix of its table and picks
 * the error kind. DecodeError::text() later puts the kind in front, so broken(kEmptyCrop) reads
 * "corrupt: DNG: empty crop". The constants are inline, so each is a single object however many
 * sources include them.
 */
#pragma once
// Every failure text of the DNG fast path and the lossless JPEG decoder, kept together so the two
// tables can be read against each other. Refusals are Unsupported, contradictions Corrupt.
#include "kesta/decode/error.hpp"

#include <string>

namespace kesta::decode {

namespace ljpeg::text {
// Corrupt reasons, shown as "lossless JPEG: {reason}".
inline constexpr const char* kNoSoi = "no SOI";
inline constexpr const char* kMarkerExpected = "marker expected";
inline constexpr const char* kTruncated = "truncated";
inline constexpr const char* kNoScan = "no scan";
inline constexpr const char* kSegmentPastEnd = "segment past end";
// DHT is the JPEG segment that defines Huffman tables.
inline constexpr const char* kDhtTruncated = "DHT truncated";
inline constexpr const char* kDhtSlot = "DHT slot";
inline constexpr const char* kBadTable = "bad Huffman table";
// A table is over-subscribed when it lists more codes of some length than a prefix code has room
// for, such as three codes of one bit.
inline constexpr const char* kOverSubscribed = "over-subscribed Huffman table";
inline constexpr const char* kSof3Truncated = "SOF3 truncated";
// SOF3 is the frame header of lossless, Huffman-coded JPEG.
inline constexpr const char* kUnsupportedSof3 = "unsupported SOF3";
// DRI is the segment that sets the restart interval.
inline constexpr const char* kDri = "DRI";
// The scan header refers to components that the frame header declares, so the frame has to come
// first.
inline constexpr const char* kSosBeforeSof3 = "SOS before SOF3";
inline constexpr const char* kSos = "SOS";
inline constexpr const char* kSosComponents = "SOS components";
inline constexpr const char* kSosOrder = "SOS component order";
inline constexpr const char* kMissingTable = "missing Huffman table";
inline constexpr const char* kPredictor = "predictor";
inline constexpr const char* kTooLarge = "frame larger than expected";
inline constexpr const char* kBadCode = "bad Huffman code";
// In lossless JPEG the Huffman code gives a category, the number of bits in the difference that
// follows.
inline constexpr const char* kBadCategory = "bad difference category";
inline constexpr const char* kMissingRestart = "missing restart marker";
// Unsupported texts, shown as they are.
inline constexpr const char* kNotLossless = "not a lossless JPEG";
// No helper adds a prefix to the unsupported texts, so each must make sense by itself.
inline constexpr const char* kRestartNotRow = "lossless JPEG restart interval not a whole row";

// For the corrupt reasons only; the two unsupported texts above would get the wrong kind and a
// needless prefix.
inline DecodeError corrupt(const char* reason) {
    return DecodeError::corrupt(std::string("lossless JPEG: ") + reason);
}
} // namespace ljpeg::text

namespace dng::text {
// Refusals, shown as "DNG fast path: {reason}".
inline constexpr const char* kFileSize = "file size";
inline constexpr const char* kNotTiff = "not a TIFF";
inline constexpr const char* kNoCfa = "no CFA image";
inline constexpr const char* kCompression = "compression / bit depth";
inline constexpr const char* kSamplesPerPixel = "samples per pixel";
inline constexpr const char* kLinearization = "linearization table";
inline constexpr const char* kPatternSize = "CFA pattern size";
inline constexpr const char* kNoPattern = "no CFA pattern";
inline constexpr const char* kColours = "CFA colours";
inline constexpr const char* kNotRggb = "CFA not RGGB-like";
inline constexpr const char* kBlackLayout = "black level layout";
// Contradictions, shown as "DNG: {reason}".
inline constexpr const char* kNoIfd0 = "no IFD0";
inline constexpr const char* kNoWidth = "no width";
inline constexpr const char* kNoHeight = "no height";
inline constexpr const char* kBadSize = "bad size";
inline constexpr const char* kPattern = "CFA pattern";
inline constexpr const char* kTileSize = "tile size";
inline constexpr const char* kNoOffsets = "no tile offsets";
inline constexpr const char* kNoSizes = "no tile sizes";
inline constexpr const char* kTileCount = "tile count";
inline constexpr const char* kTileOffset = "tile offset";
inline constexpr const char* kPastEnd = "tile past end of file";
inline constexpr const char* kWhiteBelowBlack = "white level below black level";
// Development::of gives this both for an active area that is empty or outside the mosaic and for a
// region too small to hold one 2x2 block.
inline constexpr const char* kEmptyCrop = "empty crop";
// A worker that ended abnormally.
inline constexpr const char* kThreadPanicked = "DNG tile thread panicked";

// Unsupported marks a file that may be sound but is not handled here, which a caller can tell
// apart from the Corrupt kind that broken() gives.
inline DecodeError refuse(const char* reason) {
    return DecodeError::unsupported(std::string("DNG fast path: ") + reason);
}
inline DecodeError broken(const char* reason) {
    return DecodeError::corrupt(std::string("DNG: ") + reason);
}
} // namespace dng::text

} // namespace kesta::decode
