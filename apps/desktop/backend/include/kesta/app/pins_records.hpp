#pragma once
// What a pin window shows, answered by `pin_info`, the texts the page hands the Pinterest
// window for its save button and messages (the "labels" of `pinterest_open`), and one picture of
// the Pinterest side panel's list (`pinterest_items`).
#include "kesta/base/json.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace kesta::app {

struct PinInfo {
    std::string name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t orientation = 1; // as the file states it
    bool embedded = false;         // the picture is a preview taken from inside the file
    friend bool operator==(const PinInfo&, const PinInfo&) = default;
};

struct WebLabels {
    std::string title;
    std::string save;
    std::string saving;
    std::string saved_short;
    std::string saved;
    std::string duplicate;
    std::string failed;
    std::string busy;
    std::string open;
    // No view uses it and the page does not send it: read when given, never required, and last,
    // so that the nine texts are written in the order the Pinterest page reads them.
    std::optional<std::string> activate;
    friend bool operator==(const WebLabels&, const WebLabels&) = default;
};

struct PinterestItem {
    std::uint32_t key = 0;
    std::string name;
    std::uint32_t width = 0; // 0: not recorded
    std::uint32_t height = 0;
    // "data:image/jpeg;base64,…" of the thumbnail; empty without one.
    std::string thumb;
    friend bool operator==(const PinterestItem&, const PinterestItem&) = default;
};

} // namespace kesta::app

template <>
struct kesta::json::Record<kesta::app::PinInfo> {
    using T = kesta::app::PinInfo;
    static constexpr std::string_view name = "PinInfo";
    static constexpr auto fields =
        StaticList{req("name", &T::name), req("width", &T::width), req("height", &T::height),
                   req("orientation", &T::orientation), req("embedded", &T::embedded)};
};

template <>
struct kesta::json::Record<kesta::app::WebLabels> {
    using T = kesta::app::WebLabels;
    static constexpr std::string_view name = "WebLabels";
    static constexpr auto fields = StaticList{
        req("title", &T::title),   req("save", &T::save),
        req("saving", &T::saving), req("savedShort", &T::saved_short),
        req("saved", &T::saved),   req("duplicate", &T::duplicate),
        req("failed", &T::failed), req("busy", &T::busy),
        req("open", &T::open),     opt("activate", &T::activate).omit_none(),
    };
};

template <>
struct kesta::json::Record<kesta::app::PinterestItem> {
    using T = kesta::app::PinterestItem;
    static constexpr std::string_view name = "PinterestItem";
    static constexpr auto fields =
        StaticList{req("key", &T::key), req("name", &T::name), req("width", &T::width),
                   req("height", &T::height), req("thumb", &T::thumb)};
};
