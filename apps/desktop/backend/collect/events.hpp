#pragma once
// The collection's events, as the feature declares them (CollectFeature::declare) and sends them:
// a default download folder it set up, the pairing code to show and its end, a batch the
// extension saved, the items it asks to reveal, and each item it added.
#include "road/events.hpp"

#include "kesta/base/json_record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesta::app {
class CommandRouter;
}

namespace kesta::app::collect {

struct DirAuto {
    std::int64_t folder_id = 0;
    std::string path;
};

struct PairingEvent {
    std::string client;
    std::string code;
};

struct BatchEvent {
    std::vector<std::int64_t> added;
    std::vector<std::int64_t> duplicates;
    std::optional<std::int64_t> folder_id;
};

struct RevealEvent {
    std::vector<std::int64_t> ids;
    std::optional<std::int64_t> folder_id;
};

struct CollectEvents {
    Event<DirAuto> dir_auto;
    Event<PairingEvent> pairing;
    Event<void> pairing_done;
    Event<BatchEvent> batch;
    Event<RevealEvent> reveal;
    // The id of an item the extension added.
    Event<std::int64_t> added;

    void declare(CommandRouter& router);
};

} // namespace kesta::app::collect

template <>
struct kesta::json::Record<kesta::app::collect::DirAuto> {
    using T = kesta::app::collect::DirAuto;
    static constexpr std::string_view name = "DirAuto";
    static constexpr auto fields = StaticList{req("folderId", &T::folder_id), req("path", &T::path)};
};

template <>
struct kesta::json::Record<kesta::app::collect::PairingEvent> {
    using T = kesta::app::collect::PairingEvent;
    static constexpr std::string_view name = "PairingEvent";
    static constexpr auto fields = StaticList{req("client", &T::client), req("code", &T::code)};
};

template <>
struct kesta::json::Record<kesta::app::collect::BatchEvent> {
    using T = kesta::app::collect::BatchEvent;
    static constexpr std::string_view name = "BatchEvent";
    static constexpr auto fields = StaticList{req("added", &T::added), req("duplicates", &T::duplicates),
                                              opt("folderId", &T::folder_id)};
};

template <>
struct kesta::json::Record<kesta::app::collect::RevealEvent> {
    using T = kesta::app::collect::RevealEvent;
    static constexpr std::string_view name = "RevealEvent";
    static constexpr auto fields = StaticList{req("ids", &T::ids), opt("folderId", &T::folder_id)};
};
