/*
 * Repacks tool arguments as edit requests and passes them to the running application over the
 * bridge; nothing here writes to a library itself. The builder functions check nothing, so odd
 * ratings, labels or id lists reach the application as given. Kesta::edit tests the edit switch,
 * settles which library is meant, makes one bridge call and turns the reply into a JSON value or a
 * ToolError.
 */
#include "kesta/ai/bridge.hpp"
#include "kesta/base/json.hpp"
#include "kesta/mcp/state.hpp"
#include "kesta/mcp/tools.hpp"

#include <fmt/format.h>

#include <utility>

namespace kesta::mcp {

namespace {

constexpr std::string_view kEditsOff = "editing is off in the Zelvik Ateln connector settings";
constexpr std::string_view kNotOpen = "Zelvik is not open. Ask the user to open the app, then try again.";

// Built for a Done reply alone, which is why the approval flag is a constant.
json::Value done_value(std::uint64_t changed, const std::string& library) {
    json::Object v;
    v["approvedByUser"] = true;
    v["changed"] = changed;
    v["library"] = library;
    return v;
}

} // namespace

ai::EditRequest add_tags_request(TagEditArgs a) {
    return ai::edit_op::AddTags{std::move(a.ids), std::move(a.tags)};
}
ai::EditRequest remove_tags_request(TagEditArgs a) {
    return ai::edit_op::RemoveTags{std::move(a.ids), std::move(a.tags)};
}
ai::EditRequest set_rating_request(RatingArgs a) {
    return ai::edit_op::SetRating{std::move(a.ids), a.rating};
}
ai::EditRequest set_color_label_request(LabelArgs a) {
    return ai::edit_op::SetColorLabel{std::move(a.ids), std::move(a.label)};
}
ai::EditRequest add_to_folder_request(FolderEditArgs a) {
    return ai::edit_op::AddToFolder{a.folder_id, std::move(a.ids)};
}
ai::EditRequest remove_from_folder_request(FolderEditArgs a) {
    return ai::edit_op::RemoveFromFolder{a.folder_id, std::move(a.ids)};
}

Result<json::Value, ToolError> Kesta::edit(const ai::EditRequest& request) const {
    // Tested before pick_library, so with edits off the data folder is not looked at and this
    // refusal wins over the app password's.
    if (!allow_edits)
        return fail(ToolError(ToolError::Refused, std::string(kEditsOff)));
    // Only the name is needed, so the database is not opened here; the app password and the check
    // that the file exists still apply.
    auto entry = pick_library();
    if (!entry)
        return fail(std::move(entry).error());
    // Once the line is written the application may have applied the change even when no answer
    // comes back; the failure's text is all the assistant learns, so nothing is retried.
    auto reply = ai::bridge::send_with_timeout(data_dir, entry->name, request, ai::bridge::kEditReadTimeout);
    if (!reply) {
        // A closed application gets a text the user can act on; the other failures keep the
        // bridge's own message behind a prefix.
        if (reply.error().kind == ai::bridge::BridgeErrorKind::NotRunning)
            return fail(ToolError(ToolError::Failed, std::string(kNotOpen)));
        return fail(ToolError(ToolError::Failed, "cannot talk to Zelvik: " + reply.error().message));
    }
    using Reply = ai::bridge::Reply;
    return std::visit(
        [&](const auto& r) -> Result<json::Value, ToolError> {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, Reply::Done>)
                return done_value(r.changed, entry->name);
            else if constexpr (std::is_same_v<T, Reply::Declined>)
                return fail(ToolError(
                    ToolError::Refused,
                    fmt::format("the user did not allow this change ({}). Do not retry unless asked.",
                                r.reason)));
            else
                return fail(ToolError(ToolError::Invalid, r.message));
        },
        static_cast<const Reply::variant&>(*reply));
}

} // namespace kesta::mcp
