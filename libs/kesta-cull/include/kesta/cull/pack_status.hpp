#pragma once
// The state of the culling model pack on this computer, as the pack commands answer it. Only
// ever written.
#include "kesta/base/json.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace kesta::cull {

struct PackStatus {
    std::string pack;
    bool supported = false;
    bool ready = false;
    std::vector<std::string> missing; // file names, in the pack's order
    std::uint64_t download_bytes = 0;
    std::uint64_t disk_bytes = 0;
    std::uint64_t installed_bytes = 0;
    // With `supported` false: this build's manifest does not describe the pack's files, so the
    // build carries no models (rather than this computer having no runtime).
    bool incomplete = false;
    friend bool operator==(const PackStatus&, const PackStatus&) = default;

    // A platform for which no pack exists: nothing missing, nothing to fetch or keep.
    static PackStatus unsupported(std::string pack);
};

} // namespace kesta::cull

namespace kesta::json {

template <>
struct Record<cull::PackStatus> {
    using T = cull::PackStatus;
    static constexpr std::string_view name = "PackStatus";
    static constexpr auto fields = StaticList{
        req("pack", &T::pack),
        req("supported", &T::supported),
        req("ready", &T::ready),
        req("missing", &T::missing),
        req("downloadBytes", &T::download_bytes),
        req("diskBytes", &T::disk_bytes),
        req("installedBytes", &T::installed_bytes),
        req("incomplete", &T::incomplete),
    };
};

} // namespace kesta::json
