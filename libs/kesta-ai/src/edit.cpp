/*
 * Checks a requested edit of the library, describes it in an EditPreview and carries it out.
 * edit::prepare goes from the request's own limits to its folder and then to each item, and the
 * first failure ends it. edit::apply runs the same checks again and only then hands the request to
 * the library under the assistant's actor name. Neither one normalizes: EditRequest::normalized()
 * is a separate step, and without it repeated ids count towards the limit and the preview's count.
 * Locked folders and the items in them are reported as if they did not exist.
 */
#include "kesta/ai/edit.hpp"

#include "kesta/ai/privacy.hpp"
#include "kesta/base/debug_text.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/actor.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/labels.hpp"
#include "kesta/core/library/edits.hpp"
#include "kesta/core/library/listing.hpp"
#include "kesta/core/library/tags.hpp"
#include "kesta/core/library/vfolders.hpp"
#include "kesta/core/library_core.hpp"

#include <fmt/format.h>

#include <unordered_set>

namespace kesta::ai {

// Compares only the last enumerator with the number of variants, so a kind added to one list and
// not to the other stops the build. The order of the kinds in between has to be kept by hand.
static_assert(static_cast<std::size_t>(EditOp::RemoveFromFolder) + 1 ==
                  std::variant_size_v<EditRequest::variant>,
              "EditOp names the variants of EditRequest in their order");

namespace {

constexpr std::string_view kActor = "ai:mcp";
// The preview names at most this many items; its count still covers the whole request.
constexpr std::size_t kMaxNames = 5;
// An error text quotes no more of a refused tag than this many code points, so a huge tag cannot
// swell the message.
constexpr std::size_t kQuotedTagChars = 40;

// Keeps the first occurrence of each id in the order given: {12, 12, 40} becomes {12, 40}.
std::vector<std::int64_t> unique_ids(const std::vector<std::int64_t>& ids) {
    std::vector<std::int64_t> out;
    out.reserve(ids.size());
    std::unordered_set<std::int64_t> seen;
    for (auto id : ids)
        if (seen.insert(id).second)
            out.push_back(id);
    return out;
}

// Tags that differ only in case or outer white space are one tag, and the first spelling wins: {"
// a ", "A"} becomes {"a"}. Blank tags are dropped, so the result can be empty, which check_tags
// then refuses.
std::vector<std::string> unique_tags(const std::vector<std::string>& tags) {
    std::vector<std::string> out;
    std::unordered_set<std::string> keys;
    for (const auto& tag : tags) {
        const std::string_view trimmed = utf8::trim(tag);
        if (trimmed.empty())
            continue;
        // The lower-case form serves only as the key for comparison; the tag itself keeps its
        // case.
        if (keys.insert(utf8::to_lower_full(trimmed)).second)
            out.emplace_back(trimmed);
    }
    return out;
}

// Covers the range below the space, DEL, and 0x80 to 0x9f. Tabs and line feeds therefore count as
// control characters, while the no-break space 0xa0 does not.
bool is_control(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f);
}

// The examination of one tag: too long or holding a control character ends it, with the tag's
// first characters in their quoted form.
std::optional<EditError> check_tag(const std::string& tag) {
    std::size_t chars = 0;
    std::size_t cut = tag.size();
    bool control = false;
    std::size_t pos = 0;
    while (auto cp = utf8::next(tag, pos)) {
        ++chars;
        // utf8::next has already moved pos past the 40th character, so cut is a byte offset on a
        // character boundary and the quoted part never ends inside a multi-byte sequence. With 40
        // two-byte letters it is 80; a shorter tag keeps its full size.
        if (chars == kQuotedTagChars)
            cut = pos;
        // The scan goes on after a control character, because chars must still be the full count.
        control = control || is_control(*cp);
    }
    if (chars <= kMaxTagChars && !control)
        return std::nullopt;
    return EditError::refused(fmt::format("tag {} is longer than {} characters or has control characters",
                                          debug_quoted(std::string_view(tag).substr(0, cut)), kMaxTagChars));
}

// The number of tags is tested before their contents, so an oversized list is refused without
// being scanned.
std::optional<EditError> check_tags(const std::vector<std::string>& tags) {
    if (tags.empty())
        return EditError::refused("give at least one tag");
    if (tags.size() > kMaxEditTags)
        return EditError::refused(fmt::format("at most {} tags per request", kMaxEditTags));
    for (const auto& tag : tags)
        if (auto e = check_tag(tag))
            return e;
    return std::nullopt;
}

// Step 2: the limits of each kind, and what the preview says of them.
std::optional<EditError> check_fields(const EditRequest& request, EditPreview& preview) {
    using namespace edit_op;
    // The folder kinds match no branch and pass here; prepare checks their folder once it has the
    // set of locked ones.
    return std::visit(
        [&](const auto& r) -> std::optional<EditError> {
            using R = std::remove_cvref_t<decltype(r)>;
            if constexpr (std::is_same_v<R, AddTags> || std::is_same_v<R, RemoveTags>) {
                if (auto e = check_tags(r.tags))
                    return e;
                preview.tags = r.tags;
            } else if constexpr (std::is_same_v<R, SetRating>) {
                if (r.rating > 5)
                    return EditError::refused("rating must be 0..5 (0 = no stars)");
                preview.rating = r.rating;
            } else if constexpr (std::is_same_v<R, SetColorLabel>) {
                // A request without a label passes. The name is tested as given, since trimming
                // and lower-casing belong to normalized().
                if (r.label && !core::is_label_name(*r.label))
                    return EditError::refused(
                        "label must be one of red, orange, yellow, green, aqua, blue, purple, pink or null");
                preview.label = r.label;
            }
            return std::nullopt;
        },
        static_cast<const EditRequest::variant&>(request));
}

// Empty for the kinds that have no folder, which makes prepare skip the folder check.
std::optional<std::int64_t> target_folder(const EditRequest& request) {
    if (const auto* a = std::get_if<edit_op::AddToFolder>(&request))
        return a->folder_id;
    if (const auto* r = std::get_if<edit_op::RemoveFromFolder>(&request))
        return r->folder_id;
    return std::nullopt;
}

// One text for an absent item, a companion and an item in a locked folder, so the answer does not
// tell which of them it was.
std::string item_missing(std::int64_t id) {
    return fmt::format("item {} does not exist", id);
}

// A title of only white space does not name the item.
std::string display_name(const core::Item& item) {
    if (item.title && !utf8::trim(*item.title).empty())
        return *item.title;
    return item.name;
}

// Makes no checks of its own, so it must follow a successful prepare. The last branch takes every
// kind not named before it: a new kind with folder_id and ids would compile and be run as a
// removal, so give it a branch here.
Result<std::uint64_t, core::CoreError> run_operation(core::Library& library, const EditRequest& request) {
    using namespace edit_op;
    return std::visit(
        [&](const auto& r) -> Result<std::uint64_t, core::CoreError> {
            using R = std::remove_cvref_t<decltype(r)>;
            if constexpr (std::is_same_v<R, AddTags>)
                return library.tags().add_tags(r.ids, r.tags);
            else if constexpr (std::is_same_v<R, RemoveTags>)
                return library.tags().remove_tags(r.ids, r.tags);
            else if constexpr (std::is_same_v<R, SetRating>)
                return library.edits().set_rating_many(r.ids, r.rating);
            else if constexpr (std::is_same_v<R, SetColorLabel>)
                return library.edits().set_label_many(r.ids, r.label);
            else if constexpr (std::is_same_v<R, AddToFolder>)
                return library.vfolders().change_vfolder_items(r.folder_id, r.ids, true);
            else
                return library.vfolders().change_vfolder_items(r.folder_id, r.ids, false);
        },
        static_cast<const EditRequest::variant&>(request));
}

} // namespace

// The reference points into this request and is valid only as long as the request is. The lambda's
// written return type matters: a deduced one would return a copy of the vector and leave the
// reference dangling.
const std::vector<std::int64_t>& EditRequest::ids() const {
    return std::visit([](const auto& r) -> const std::vector<std::int64_t>& { return r.ids; },
                      static_cast<const variant&>(*this));
}

EditRequest EditRequest::normalized() const {
    using namespace edit_op;
    // The lambda takes its alternative by value, so the changes go to a copy and this request
    // stays as it was.
    return std::visit(
        [](auto r) -> EditRequest {
            using R = decltype(r);
            r.ids = unique_ids(r.ids);
            if constexpr (std::is_same_v<R, AddTags> || std::is_same_v<R, RemoveTags>) {
                r.tags = unique_tags(r.tags);
            } else if constexpr (std::is_same_v<R, SetColorLabel>) {
                if (r.label) {
                    std::string lower = utf8::to_lower_full(utf8::trim(*r.label));
                    // A blank label becomes the same as none: "  Red " gives "red" and "   " gives
                    // nullopt.
                    r.label = lower.empty() ? std::nullopt : std::optional<std::string>(std::move(lower));
                }
            }
            return r;
        },
        static_cast<const variant&>(*this));
}

EditError EditError::from(const core::CoreError& e) {
    return {EditErrorKind::Core, e.text()};
}

namespace edit {

Result<EditPreview, EditError> prepare(core::Library& library, std::string_view name,
                                       const EditRequest& request) {
    // The size is tested before any library call, so an oversized request costs no lookups.
    const auto& ids = request.ids();
    if (ids.empty())
        return fail(EditError::refused("give at least one item id"));
    if (ids.size() > kMaxEditIds)
        return fail(EditError::refused(fmt::format("at most {} items per request; split it", kMaxEditIds)));

    EditPreview preview;
    preview.op = request.op();
    preview.library = std::string(name);
    preview.count = ids.size();
    if (auto e = check_fields(request, preview))
        return fail(std::move(*e));

    // Needed before the folder and the items, as both are compared with it. If the locks cannot be
    // read the request fails; it does not go on as though nothing were locked.
    auto locked = privacy::locked_vfolders(library);
    if (!locked)
        return fail(EditError::from(locked.error()));

    if (auto folder_id = target_folder(request)) {
        auto folders = library.vfolders().vfolders_outside({});
        if (!folders)
            return fail(EditError::from(folders.error()));
        for (const auto& f : *folders)
            if (f.id == *folder_id && !locked->contains(f.id))
                preview.folder = f.name;
        // A folder the assistant may not see answers as one that does not exist.
        if (!preview.folder)
            return fail(EditError::refused(
                fmt::format("virtual folder {} does not exist (see list_folders)", *folder_id)));
    }

    for (auto id : ids) {
        // Two levels of result: the outer one fails when the lookup itself does, the inner one is
        // empty when there is no such item.
        auto detail = library.listing().item_detail(id);
        if (!detail)
            return fail(EditError::from(detail.error()));
        if (!*detail || (*detail)->item.companion_of)
            return fail(EditError::refused(item_missing(id)));
        // Hidden comes before trashed, so a hidden item's state shows through no text.
        if (!locked->empty())
            for (const auto& f : (*detail)->vfolders)
                if (locked->contains(f.id))
                    return fail(EditError::refused(item_missing(id)));
        // Has its own error kind, so a caller can tell a trashed item from a refused request.
        if ((*detail)->item.trashed)
            return fail(EditError{EditErrorKind::Trashed, fmt::format("item {} is in the Trash", id)});
        // Only the names stop at the limit; the loop still checks every remaining id.
        if (preview.names.size() < kMaxNames)
            preview.names.push_back(display_name((*detail)->item));
    }
    return preview;
}

// The preview from the second check is dropped and only its success counts. On success the number
// is the one the library operation returned.
Result<std::uint64_t, EditError> apply(core::Library& library, std::string_view name,
                                       const EditRequest& request) {
    // Items, the Trash and locks may have changed while the user decided.
    if (auto checked = prepare(library, name, request); !checked)
        return fail(std::move(checked).error());
    // The scope hands back the operation's own result, so a library failure arrives in changed and
    // is turned into an EditError below.
    auto changed = core::ActorScope::run(kActor, [&] { return run_operation(library, request); });
    if (!changed)
        return fail(EditError::from(changed.error()));
    return *changed;
}

} // namespace edit
} // namespace kesta::ai
