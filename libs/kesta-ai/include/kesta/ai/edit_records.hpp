#pragma once
// The AI edit that waits for the user's confirmation, as the main window receives it: the request
// with its number and deadline, and the preview of what the edit would do. Written to the page
// with the event "ai-confirm" and answered by `ai_confirm_pending`; never read back from the page.
#include "kesta/base/json.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::ai {

inline constexpr std::string_view kConfirmEvent = "ai-confirm";
// Carries the request's id as a bare number.
inline constexpr std::string_view kConfirmClosedEvent = "ai-confirm-closed";

enum class EditOp { AddTags, RemoveTags, SetRating, SetColorLabel, AddToFolder, RemoveFromFolder };

// "addTags", "removeTags", "setRating", "setColorLabel", "addToFolder", "removeFromFolder".
std::string_view op_name(EditOp op);

struct EditPreview {
    EditOp op = EditOp::AddTags;
    std::string library;
    std::uint64_t count = 0;
    // For display only: may hold fewer names than `count`.
    std::vector<std::string> names;
    // Empty for the kinds that take no tags.
    std::vector<std::string> tags;
    std::optional<std::uint8_t> rating;
    // None also when the edit clears the label.
    std::optional<std::string> label;
    std::optional<std::string> folder;

    friend bool operator==(const EditPreview&, const EditPreview&) = default;
};

struct Pending {
    std::uint64_t id = 0;
    EditPreview preview;
    std::int64_t expires_at_ms = 0; // milliseconds since the Unix epoch

    friend bool operator==(const Pending&, const Pending&) = default;
};

// The request numbered `id` that stops waiting at `expires`.
Pending make_pending(std::uint64_t id, EditPreview preview, std::chrono::system_clock::time_point expires);

} // namespace kesta::ai

template <>
struct kesta::json::Enum<kesta::ai::EditOp> {
    using E = kesta::ai::EditOp;
    static constexpr std::string_view name = "EditOp";
    static constexpr auto variants = names<E>({{E::AddTags, "addTags"},
                                               {E::RemoveTags, "removeTags"},
                                               {E::SetRating, "setRating"},
                                               {E::SetColorLabel, "setColorLabel"},
                                               {E::AddToFolder, "addToFolder"},
                                               {E::RemoveFromFolder, "removeFromFolder"}});
};

template <>
struct kesta::json::Record<kesta::ai::EditPreview> {
    using T = kesta::ai::EditPreview;
    static constexpr std::string_view name = "EditPreview";
    static constexpr auto fields =
        StaticList{req("op", &T::op),       req("library", &T::library), req("count", &T::count),
                   req("names", &T::names), req("tags", &T::tags),       opt("rating", &T::rating),
                   opt("label", &T::label), opt("folder", &T::folder)};
};

template <>
struct kesta::json::Record<kesta::ai::Pending> {
    using T = kesta::ai::Pending;
    static constexpr std::string_view name = "Pending";
    static constexpr auto fields =
        StaticList{req("id", &T::id), req("preview", &T::preview), req("expiresAtMs", &T::expires_at_ms)};
};
