#pragma once
// The one edit an AI assistant may ask for, how it is examined against the library and how an
// approved edit is carried out. Texts of EditError are English sentences for the assistant.
#include "kesta/ai/edit_records.hpp"
#include "kesta/base/json.hpp"
#include "kesta/base/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kesta::core {
class Library;
class CoreError;
} // namespace kesta::core

namespace kesta::ai {

// Limits of one request; the bridge bounds the one transaction an approved edit runs by them.
inline constexpr std::size_t kMaxEditIds = 500;
inline constexpr std::size_t kMaxEditTags = 100;
inline constexpr std::size_t kMaxTagChars = 200;

namespace edit_op {
struct AddTags {
    std::vector<std::int64_t> ids;
    std::vector<std::string> tags;
    friend bool operator==(const AddTags&, const AddTags&) = default;
};
struct RemoveTags {
    std::vector<std::int64_t> ids;
    std::vector<std::string> tags;
    friend bool operator==(const RemoveTags&, const RemoveTags&) = default;
};
struct SetRating {
    std::vector<std::int64_t> ids;
    std::uint8_t rating = 0; // 0 = no stars; above 5 is refused by prepare, not by the reader
    friend bool operator==(const SetRating&, const SetRating&) = default;
};
struct SetColorLabel {
    std::vector<std::int64_t> ids;
    std::optional<std::string> label; // none clears the label
    friend bool operator==(const SetColorLabel&, const SetColorLabel&) = default;
};
struct AddToFolder {
    std::int64_t folder_id = 0;
    std::vector<std::int64_t> ids;
    friend bool operator==(const AddToFolder&, const AddToFolder&) = default;
};
struct RemoveFromFolder {
    std::int64_t folder_id = 0;
    std::vector<std::int64_t> ids;
    friend bool operator==(const RemoveFromFolder&, const RemoveFromFolder&) = default;
};
} // namespace edit_op

// In JSON one object, {"op": ..., fields}: every field required but `label`, no other key, no key
// twice; or the array [op, fields in order], every field present. Nothing that breaks those rules
// reads, so every reading failure is the JSON layer's and none is the examination's.
struct EditRequest : std::variant<edit_op::AddTags, edit_op::RemoveTags, edit_op::SetRating,
                                  edit_op::SetColorLabel, edit_op::AddToFolder, edit_op::RemoveFromFolder> {
    using variant::variant;
    EditRequest() = default;

    EditOp op() const { return static_cast<EditOp>(index()); }
    const std::vector<std::int64_t>& ids() const;

    // Ids without repeats (first kept); tags trimmed of Unicode white space, blank ones and later
    // case-insensitive repeats dropped, the rest as written; the label trimmed and lower-cased,
    // none when nothing is left. Touches no library.
    EditRequest normalized() const;

    friend bool operator==(const EditRequest&, const EditRequest&) = default;
};

enum class EditErrorKind { Refused, Trashed, Core };

struct EditError {
    EditErrorKind kind = EditErrorKind::Refused;
    std::string message;

    static EditError refused(std::string message) { return {EditErrorKind::Refused, std::move(message)}; }
    static EditError from(const core::CoreError& e);
    // What the assistant is told: the message alone.
    const std::string& text() const { return message; }

    friend bool operator==(const EditError&, const EditError&) = default;
};

namespace edit {

// Examines a normalised request against the library as it is now and describes it for the user;
// reads only. The first rule broken ends it. `name` is the library's name as the user knows it.
Result<EditPreview, EditError> prepare(core::Library& library, std::string_view name,
                                       const EditRequest& request);

// Examines the request again, then runs its one operation in its own transaction with the actor
// "ai:mcp" on this thread; answers how many items changed. Nothing is written when the
// examination fails.
Result<std::uint64_t, EditError> apply(core::Library& library, std::string_view name,
                                       const EditRequest& request);

} // namespace edit
} // namespace kesta::ai

template <>
struct kesta::json::Record<kesta::ai::edit_op::AddTags> {
    using T = kesta::ai::edit_op::AddTags;
    static constexpr std::string_view name = "EditRequest::AddTags";
    static constexpr auto fields = StaticList{req("ids", &T::ids), req("tags", &T::tags)};
    static constexpr bool seq_complete = true;
    static constexpr bool deny_unknown = true;
};
template <>
struct kesta::json::Record<kesta::ai::edit_op::RemoveTags> {
    using T = kesta::ai::edit_op::RemoveTags;
    static constexpr std::string_view name = "EditRequest::RemoveTags";
    static constexpr auto fields = StaticList{req("ids", &T::ids), req("tags", &T::tags)};
    static constexpr bool seq_complete = true;
    static constexpr bool deny_unknown = true;
};
template <>
struct kesta::json::Record<kesta::ai::edit_op::SetRating> {
    using T = kesta::ai::edit_op::SetRating;
    static constexpr std::string_view name = "EditRequest::SetRating";
    static constexpr auto fields = StaticList{req("ids", &T::ids), req("rating", &T::rating)};
    static constexpr bool seq_complete = true;
    static constexpr bool deny_unknown = true;
};
template <>
struct kesta::json::Record<kesta::ai::edit_op::SetColorLabel> {
    using T = kesta::ai::edit_op::SetColorLabel;
    static constexpr std::string_view name = "EditRequest::SetColorLabel";
    // Absent in an object means null; the array form must still hold it.
    static constexpr auto fields = StaticList{req("ids", &T::ids), opt("label", &T::label)};
    static constexpr bool seq_complete = true;
    static constexpr bool deny_unknown = true;
};
template <>
struct kesta::json::Record<kesta::ai::edit_op::AddToFolder> {
    using T = kesta::ai::edit_op::AddToFolder;
    static constexpr std::string_view name = "EditRequest::AddToFolder";
    static constexpr auto fields = StaticList{req("folderId", &T::folder_id), req("ids", &T::ids)};
    static constexpr bool seq_complete = true;
    static constexpr bool deny_unknown = true;
};
template <>
struct kesta::json::Record<kesta::ai::edit_op::RemoveFromFolder> {
    using T = kesta::ai::edit_op::RemoveFromFolder;
    static constexpr std::string_view name = "EditRequest::RemoveFromFolder";
    static constexpr auto fields = StaticList{req("folderId", &T::folder_id), req("ids", &T::ids)};
    static constexpr bool seq_complete = true;
    static constexpr bool deny_unknown = true;
};

template <>
struct kesta::json::Enum<kesta::ai::EditRequest> {
    static constexpr std::string_view name = "EditRequest";
    static constexpr auto tagging = Tagging::Internal;
    static constexpr std::string_view tag = "op";
    static constexpr bool seq_form = true;
    static constexpr auto variants =
        StaticList{alt<kesta::ai::edit_op::AddTags>("addTags"),
                   alt<kesta::ai::edit_op::RemoveTags>("removeTags"),
                   alt<kesta::ai::edit_op::SetRating>("setRating"),
                   alt<kesta::ai::edit_op::SetColorLabel>("setColorLabel"),
                   alt<kesta::ai::edit_op::AddToFolder>("addToFolder"),
                   alt<kesta::ai::edit_op::RemoveFromFolder>("removeFromFolder")};
};
