#pragma once
// Records of the model-pack manifest compiled into the program: the digest form shared by its
// entries, and the compressed download of one pack file.
#include "kesta/base/json.hpp"
#include "kesta/base/result.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kesta::cull::ml::manifest {

// A SHA-256 digest, its bytes in the order its 64 hex digits give them.
struct Sha256 {
    std::array<std::uint8_t, 32> bytes{};
    friend bool operator==(const Sha256&, const Sha256&) = default;
};

// Exactly 64 ASCII hex digits of either case, two per byte. Anything else fails
// "bad sha256 <text>", the text as given.
Result<Sha256, std::string> parse_sha256(std::string_view text);

// The digest of bytes held whole in memory. Only an allocation failure inside the library can make
// it fail, and then the digest is all 0xff bytes, which matches nothing real.
Sha256 sha256_of(std::span<const std::uint8_t> bytes);

// The gzip form of a pack file as downloaded: its byte length and its digest.
struct GzEntry {
    std::uint64_t size = 0;
    Sha256 sha256;
    friend bool operator==(const GzEntry&, const GzEntry&) = default;
};

} // namespace kesta::cull::ml::manifest

namespace kesta::json {

// A digest is read from a JSON string through parse_sha256 (the failure then carries the
// reader's position), and written as 64 lower-case hex digits.
template <>
struct Codec<cull::ml::manifest::Sha256> {
    static void read(Source& s, cull::ml::manifest::Sha256& out);
    static void write(Sink& s, const cull::ml::manifest::Sha256& v);
};

template <>
struct Record<cull::ml::manifest::GzEntry> {
    using T = cull::ml::manifest::GzEntry;
    static constexpr std::string_view name = "GzEntry";
    static constexpr auto fields = StaticList{req("size", &T::size), req("sha256", &T::sha256)};
};

} // namespace kesta::json
