#pragma once
// Argument records of the hand-written command wrappers: the keys each reads after state and
// `lib`, in reading order (take_record stops at the first failure, so the order is what decides
// the failure text). Records are named by their shape and shared by every command of that shape;
// the shapes other families read too are in arg_records.hpp.
#include "road/arg_records.hpp"
#include "road/binder.hpp"

#include "kesta/base/static_list.hpp"
#include "kesta/core/item_query.hpp"
#include "kesta/core/records.hpp"
#include "kesta/wire/command_records.hpp" // the comment region's JSON form

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesta::app::cmd::args {

using IdVec = std::vector<std::int64_t>;
using Names = std::vector<std::string>;

struct IdIds {
    std::int64_t id = 0;
    IdVec ids;
    static constexpr auto keys() { return StaticList{key("id", &IdIds::id), key("ids", &IdIds::ids)}; }
};

struct IdUrl {
    std::int64_t id = 0;
    std::string url;
    static constexpr auto keys() { return StaticList{key("id", &IdUrl::id), key("url", &IdUrl::url)}; }
};

struct IdRating {
    std::int64_t id = 0;
    std::uint8_t rating = 0;
    static constexpr auto keys() {
        return StaticList{key("id", &IdRating::id), key("rating", &IdRating::rating)};
    }
};

struct IdsRating {
    IdVec ids;
    std::uint8_t rating = 0;
    static constexpr auto keys() {
        return StaticList{key("ids", &IdsRating::ids), key("rating", &IdsRating::rating)};
    }
};

struct IdLabel {
    std::int64_t id = 0;
    std::optional<std::string> label;
    static constexpr auto keys() {
        return StaticList{key("id", &IdLabel::id), key("label", &IdLabel::label)};
    }
};

struct IdsLabel {
    IdVec ids;
    std::optional<std::string> label;
    static constexpr auto keys() {
        return StaticList{key("ids", &IdsLabel::ids), key("label", &IdsLabel::label)};
    }
};

struct IdTitle {
    std::int64_t id = 0;
    std::optional<std::string> title;
    static constexpr auto keys() {
        return StaticList{key("id", &IdTitle::id), key("title", &IdTitle::title)};
    }
};

struct IdNote {
    std::int64_t id = 0;
    std::string note;
    static constexpr auto keys() { return StaticList{key("id", &IdNote::id), key("note", &IdNote::note)}; }
};

// A page of a query; offset and limit are held within bounds by the command, not refused.
struct QueryPage {
    core::ItemQuery query;
    std::int64_t offset = 0;
    std::int64_t limit = 0;
    static constexpr auto keys() {
        return StaticList{key("query", &QueryPage::query), key("offset", &QueryPage::offset),
                          key("limit", &QueryPage::limit)};
    }
};

// A page of one folder's items (none: every folder) in a listing order.
struct FolderPage {
    std::optional<std::int64_t> folder_id;
    std::string sort;
    bool asc = false;
    std::int64_t offset = 0;
    std::int64_t limit = 0;
    static constexpr auto keys() {
        return StaticList{key("folderId", &FolderPage::folder_id), key("sort", &FolderPage::sort),
                          key("asc", &FolderPage::asc), key("offset", &FolderPage::offset),
                          key("limit", &FolderPage::limit)};
    }
};

struct SearchText {
    std::string query;
    std::int64_t limit = 0;
    static constexpr auto keys() {
        return StaticList{key("query", &SearchText::query), key("limit", &SearchText::limit)};
    }
};

struct Limit {
    std::int64_t limit = 0;
    static constexpr auto keys() { return StaticList{key("limit", &Limit::limit)}; }
};

struct IdsTags {
    IdVec ids;
    Names tags;
    static constexpr auto keys() {
        return StaticList{key("ids", &IdsTags::ids), key("tags", &IdsTags::tags)};
    }
};

struct FromTo {
    std::string from;
    std::string to;
    static constexpr auto keys() { return StaticList{key("from", &FromTo::from), key("to", &FromTo::to)}; }
};

struct SourcesTarget {
    Names sources;
    std::string target;
    static constexpr auto keys() {
        return StaticList{key("sources", &SourcesTarget::sources), key("target", &SourcesTarget::target)};
    }
};

// Each pair exactly two strings, old name first.
struct Renames {
    std::vector<std::array<std::string, 2>> renames;
    static constexpr auto keys() { return StaticList{key("renames", &Renames::renames)}; }
};

struct ItemId {
    std::int64_t item_id = 0;
    static constexpr auto keys() { return StaticList{key("itemId", &ItemId::item_id)}; }
};

struct NewComment {
    std::int64_t item_id = 0;
    std::string text;
    std::optional<core::CommentRect> rect;
    static constexpr auto keys() {
        return StaticList{key("itemId", &NewComment::item_id), key("text", &NewComment::text),
                          key("rect", &NewComment::rect)};
    }
};

struct CommentEdit {
    std::int64_t id = 0;
    std::string text;
    std::optional<core::CommentRect> rect;
    static constexpr auto keys() {
        return StaticList{key("id", &CommentEdit::id), key("text", &CommentEdit::text),
                          key("rect", &CommentEdit::rect)};
    }
};

// No colour clears it.
struct IdRgb {
    std::int64_t id = 0;
    std::optional<std::array<std::uint8_t, 3>> rgb;
    static constexpr auto keys() { return StaticList{key("id", &IdRgb::id), key("rgb", &IdRgb::rgb)}; }
};

struct Url {
    std::string url;
    static constexpr auto keys() { return StaticList{key("url", &Url::url)}; }
};

// The items and the application that opens them.
struct IdsApp {
    IdVec ids;
    std::string app;
    static constexpr auto keys() { return StaticList{key("ids", &IdsApp::ids), key("app", &IdsApp::app)}; }
};

// The items and the point of the window the sharing was asked from.
struct SharePoint {
    IdVec ids;
    double x = 0;
    double y = 0;
    static constexpr auto keys() {
        return StaticList{key("ids", &SharePoint::ids), key("x", &SharePoint::x), key("y", &SharePoint::y)};
    }
};

struct IdBase64 {
    std::int64_t id = 0;
    std::optional<bool> base64;
    static constexpr auto keys() {
        return StaticList{key("id", &IdBase64::id), key("base64", &IdBase64::base64)};
    }
};

struct Password {
    std::string password;
    static constexpr auto keys() { return StaticList{key("password", &Password::password)}; }
};

struct PasswordHint {
    std::string password;
    std::string hint;
    static constexpr auto keys() {
        return StaticList{key("password", &PasswordHint::password), key("hint", &PasswordHint::hint)};
    }
};

struct PasswordChange {
    std::string old_password;
    std::string password;
    std::string hint;
    static constexpr auto keys() {
        return StaticList{key("old", &PasswordChange::old_password),
                          key("password", &PasswordChange::password), key("hint", &PasswordChange::hint)};
    }
};

struct On {
    bool on = false;
    static constexpr auto keys() { return StaticList{key("on", &On::on)}; }
};

} // namespace kesta::app::cmd::args
