#pragma once
// The payload types of the events still sent by name (road/pending_events.def), so that the page's
// contract module lists them too. Where the sender writes a record of its own, this names that
// record; where it builds the JSON by hand (or keeps its record in a source file), a record here
// describes what it writes. Each leaves this file when its sender declares the event as a handle.
#include "commands/merge.hpp"
#include "road/file_errors.hpp"

#include "kesta/base/json_record.hpp"
#include "kesta/core/scan.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesta::app {

class CommandRouter;

namespace pending_payloads {

// Written by their senders' own records.
using MergeDone = ::kesta::app::MergeDone;

// Written by hand, or by records kept in their senders' sources.
struct ScanDone {
    std::int64_t folder_id = 0;
    core::ScanStats stats;
};
struct LibrarySwitched {
    std::string key;
    std::string name;
    std::string path;
};
struct AppLockChanged {
    bool locked = false;
};
struct ExportFileError {
    std::string name;
    FileErrorKind error_kind = FileErrorKind::Corrupt;
};
struct ExportDone {
    std::uint64_t written = 0;
    std::uint64_t skipped = 0;
    std::vector<std::string> errors;
    std::optional<std::vector<std::optional<ExportFileError>>> file_errors;
};
struct DropPosition {
    std::int64_t x = 0;
    std::int64_t y = 0;
};
// "enter", "over", "drop" or "leave".
struct FileDrop {
    std::string type;
    std::vector<std::string> paths;
    DropPosition position;
};
// A browser tab's window drawn in the page: `visible` comes with "open" only, `title` with
// "title" only.
struct PageWindow {
    std::string label;
    std::string op;
    std::optional<bool> visible;
    std::optional<std::string> title;
};

} // namespace pending_payloads

// Declares every event of road/pending_events.def on `router`, with its type.
void declare_pending_events(CommandRouter& router);

} // namespace kesta::app

namespace kesta::json {

template <>
struct Record<app::pending_payloads::ScanDone> {
    using T = app::pending_payloads::ScanDone;
    static constexpr std::string_view name = "ScanDone";
    static constexpr auto fields = StaticList{req("folderId", &T::folder_id), req("stats", &T::stats)};
};

template <>
struct Record<app::pending_payloads::LibrarySwitched> {
    using T = app::pending_payloads::LibrarySwitched;
    static constexpr std::string_view name = "LibrarySwitched";
    static constexpr auto fields =
        StaticList{req("key", &T::key), req("name", &T::name), req("path", &T::path)};
};

template <>
struct Record<app::pending_payloads::AppLockChanged> {
    using T = app::pending_payloads::AppLockChanged;
    static constexpr std::string_view name = "AppLockChanged";
    static constexpr auto fields = StaticList{req("locked", &T::locked)};
};

template <>
struct Record<app::pending_payloads::ExportFileError> {
    using T = app::pending_payloads::ExportFileError;
    static constexpr std::string_view name = "ExportFileError";
    static constexpr auto fields = StaticList{req("name", &T::name), req("errorKind", &T::error_kind)};
};

template <>
struct Record<app::pending_payloads::ExportDone> {
    using T = app::pending_payloads::ExportDone;
    static constexpr std::string_view name = "ExportDone";
    static constexpr auto fields =
        StaticList{req("written", &T::written), req("skipped", &T::skipped), req("errors", &T::errors),
                   opt("fileErrors", &T::file_errors).omit_none()};
};

template <>
struct Record<app::pending_payloads::DropPosition> {
    using T = app::pending_payloads::DropPosition;
    static constexpr std::string_view name = "DropPosition";
    static constexpr auto fields = StaticList{req("x", &T::x), req("y", &T::y)};
};

template <>
struct Record<app::pending_payloads::FileDrop> {
    using T = app::pending_payloads::FileDrop;
    static constexpr std::string_view name = "FileDrop";
    static constexpr auto fields =
        StaticList{req("type", &T::type), req("paths", &T::paths), req("position", &T::position)};
};

template <>
struct Record<app::pending_payloads::PageWindow> {
    using T = app::pending_payloads::PageWindow;
    static constexpr std::string_view name = "PageWindowEvent";
    static constexpr auto fields =
        StaticList{req("label", &T::label), req("op", &T::op), opt("visible", &T::visible).omit_none(),
                   opt("title", &T::title).omit_none()};
};

} // namespace kesta::json
