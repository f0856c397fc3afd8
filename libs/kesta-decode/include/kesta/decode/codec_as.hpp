#pragma once
// Opening a file with one named decoder of the codec front end, for callers that promise a format
// (a file picked as a PNG must be a PNG): the header checks and limits are those of codec::open.
#include "kesta/decode/codec.hpp"

namespace kesta::decode::codec {

// The decoder of `format` alone, whatever the file's bytes say: a file of another format fails
// with that decoder's own error text.
Result<std::unique_ptr<ImageDecoder>, DecodeError> open_as(const std::string& path, Format format,
                                                           const Limits& limits = {});

} // namespace kesta::decode::codec
