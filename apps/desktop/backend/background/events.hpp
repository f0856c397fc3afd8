#pragma once
// The events of a library's background work, with their payloads: a folder scan's end and its
// failure, and an export's end. Each is one row of background/events.def, and is sent only
// through its handle (road/emitters.hpp's send); the composition declares `all` on the router
// (web-host/families.cpp), so the page's contract module lists them.
#include "background/export_run.hpp"
#include "road/events.hpp"

#include "kesta/base/json_record.hpp"
#include "kesta/core/scan.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace kesta::app {

// "scan-done": what one folder's scan found.
struct ScanDone {
    std::int64_t folder_id = 0;
    core::ScanStats stats;
};

namespace background_events {
#define KESTA_LEVEL_EVENTS "background/events.def"
#include "road/level_events.inc"
} // namespace background_events

} // namespace kesta::app

template <>
struct kesta::json::Record<kesta::app::ScanDone> {
    using T = kesta::app::ScanDone;
    static constexpr std::string_view name = "ScanDone";
    static constexpr auto fields = StaticList{req("folderId", &T::folder_id), req("stats", &T::stats)};
};

template <>
struct kesta::json::Record<kesta::app::ExportFileError> {
    using T = kesta::app::ExportFileError;
    static constexpr std::string_view name = "ExportFileError";
    static constexpr auto fields = StaticList{req("name", &T::name), req("errorKind", &T::kind)};
};

template <>
struct kesta::json::Record<kesta::app::ExportDone> {
    using T = kesta::app::ExportDone;
    static constexpr std::string_view name = "ExportDone";
    static constexpr auto fields =
        StaticList{req("written", &T::written), req("skipped", &T::skipped), req("errors", &T::errors),
                   opt("fileErrors", &T::file_errors).omit_none()};
};
