// Bookmarks, folders, tags, reveal and status: the small routes of the companion.
#include "kesta/base/url.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/collect/add.hpp"
#include "kesta/collect/http.hpp"
#include "kesta/collect/routes.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace kesta::collect {

namespace {

// Refuses DEL and the C1 controls (0x7f to 0x9f) besides all code points below first_allowed.
// Bookmark URLs pass 0x21, so a plain space is refused too; folder names pass 0x20, so a space is
// kept.
bool is_c1_or_below(char32_t c, char32_t first_allowed) {
    return c < first_allowed || (c >= 0x7f && c <= 0x9f);
}

bool is_bookmark_url(std::string_view url) {
    // The limit is in bytes and is tested first, so an overlong string is never decoded or parsed.
    if (url.size() > kMaxBookmarkUrl)
        return false;
    // The loop has no step of its own: utf8::next moves pos forward. The raw text is checked
    // before parsing, so the verdict on spaces and controls does not depend on how the parser
    // treats them.
    for (std::size_t pos = 0; pos < url.size();) {
        const auto c = utf8::next(url, pos);
        if (!c || is_c1_or_below(*c, 0x21) || utf8::is_white_space(*c))
            return false;
    }
    const auto parsed = url::parse(url);
    if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https"))
        return false;
    // A missing host and an empty one are both refused.
    const auto host = parsed->host();
    return host && !host->empty();
}

void cover_line(std::string_view text) {
    std::fputs(fmt::format("[collect] bookmark cover{}\n", text).c_str(), stderr);
}

// Picks at most one picture: inline data first, then the address. A failure is only logged and
// gives nullopt, so a bad cover never stops the bookmark from being added.
std::optional<CoverPicture> choose_cover(const Ctx& ctx, const BookmarkBody& body, const ImportMeta& meta) {
    if (body.coverData) {
        // Data that is blank after trimming counts as not sent and falls through to the address
        // without a log line.
        if (const auto text = utf8::trim(*body.coverData); !text.empty()) {
            auto inline_cover = cover_from_data(text);
            if (inline_cover.cover)
                return std::move(inline_cover.cover);
            cover_line(": " + inline_cover.fault.value_or(""));
            // The decoder decides whether its fault also rules out the address; otherwise the
            // fetch below still gets its chance.
            if (inline_cover.skip_address)
                return std::nullopt;
        }
    }
    if (!body.cover)
        return std::nullopt;
    const auto address = utf8::trim(*body.cover);
    if (address.empty())
        return std::nullopt;
    // This is a view into meta.pageUrl, so meta has to stay unchanged until the fetch returns.
    const auto referer = meta.pageUrl ? std::optional<std::string_view>(*meta.pageUrl) : std::nullopt;
    auto fetched = fetch_cover(ctx.downloads, address, referer);
    if (!fetched) {
        cover_line(fmt::format(" {}: {}", address, fetched.error()));
        return std::nullopt;
    }
    return std::move(*fetched);
}

} // namespace

json::Value folder_json(const VFolder& folder) {
    json::Object o;
    o.emplace("id", folder.id);
    o.emplace("name", folder.name);
    // parentId is written even for a folder without a parent, as null, so clients find the key in
    // every folder.
    o.emplace("parentId", folder.parentId ? json::Value(*folder.parentId) : json::Value());
    return o;
}

Reply add_bookmark(Ctx& ctx, Request& request) {
    auto body = read_record<BookmarkBody>(request);
    if (!body)
        return std::move(body).error();
    // A copy of the trimmed text; the same string is checked, used for the meta and echoed in the
    // reply.
    const std::string url(utf8::trim(body->url));
    if (!is_bookmark_url(url))
        return error_reply(400, "bookmark URL must be http(s)");
    auto meta = prepare_meta(body->meta, url);
    if (!meta)
        return error_reply(400, std::move(meta).error());
    // Must come before choose_cover, which sends pageUrl as the referer. A page URL given by the
    // client is kept.
    if (!meta->pageUrl)
        meta->pageUrl = url;

    const auto cover = choose_cover(ctx, *body, *meta);
    auto added = ctx.sink->add_bookmark(*meta, cover);
    if (!added) {
        auto& refusal = added.error();
        // The sink marks only the locked case by kind. The unsupported case is known by its exact
        // text, so a sink has to return kNoBookmarksText itself to get 501 rather than 500.
        const int status = refusal.kind == SinkRefusal::Kind::Locked ? 409
                           : refusal.text == kNoBookmarksText        ? 501
                                                                     : 500;
        return error_reply(status, std::move(refusal.text));
    }
    // A named local, because the spans below point at it during the call. New ids go in the first
    // argument of saved, already existing ones in the second.
    const std::int64_t id = added->id;
    if (added->existed)
        ctx.sink->saved({}, std::span(&id, 1));
    else
        ctx.sink->saved(std::span(&id, 1), {});
    json::Object o;
    // Tells whether a picture was obtained and handed to the sink, also when the bookmark turns
    // out to be a duplicate.
    o.emplace("cover", cover.has_value());
    o.emplace("duplicate", added->existed);
    o.emplace("id", id);
    o.emplace("ok", true);
    o.emplace("url", url);
    return Reply{200, json::Value(std::move(o))};
}

Reply list_folders(Ctx& ctx, Request&) {
    json::Array folders;
    for (const auto& f : ctx.sink->vfolders())
        folders.push_back(folder_json(f));
    json::Object o;
    o.emplace("folders", std::move(folders));
    return Reply{200, json::Value(std::move(o))};
}

Reply create_folder(Ctx& ctx, Request& request) {
    auto body = read_record<FolderBody>(request);
    if (!body)
        return std::move(body).error();
    const std::string_view name = utf8::trim(body->name);
    if (name.empty())
        return error_reply(400, "folder name is empty");
    // Counts code points, not bytes. The count is tested before it is raised, so a name of exactly
    // the limit passes: with a limit of 3, the fourth character arrives when chars is 3 and is
    // refused.
    std::size_t chars = 0;
    for (std::size_t pos = 0; pos < name.size(); ++chars) {
        const auto c = utf8::next(name, pos);
        if (!c || chars >= kMaxFolderNameChars || is_c1_or_below(*c, 0x20))
            return error_reply(400, "folder name is too long or has control characters");
    }
    auto made = ctx.sink->create_vfolder(body->parentId, name);
    if (!made) {
        auto& refusal = made.error();
        // Same mapping as in add_bookmark, except that other refusals count as the client's error,
        // 400, not 500.
        const int status = refusal.kind == SinkRefusal::Kind::Locked ? 409
                           : refusal.text == kNoFoldersText          ? 501
                                                                     : 400;
        return error_reply(status, std::move(refusal.text));
    }
    json::Object o;
    o.emplace("folder", folder_json(*made));
    o.emplace("ok", true);
    return Reply{200, json::Value(std::move(o))};
}

Reply list_tags(Ctx& ctx, Request&) {
    json::Array tags;
    for (auto& t : ctx.sink->tags())
        tags.emplace_back(std::move(t));
    json::Object o;
    o.emplace("tags", std::move(tags));
    return Reply{200, json::Value(std::move(o))};
}

Reply reveal_items(Ctx& ctx, Request& request) {
    auto body = read_record<RevealBody>(request);
    if (!body)
        return std::move(body).error();
    if (body->ids.empty())
        return error_reply(400, "no items");
    // The number in the message is plain text, so it has to be changed together with
    // kMaxRevealIds.
    if (body->ids.size() > kMaxRevealIds)
        return error_reply(413, "at most 5000 items");
    // Only a locked refusal passes on the sink's own text; other kinds get the fixed 501 answer.
    if (auto taken = ctx.sink->reveal(body->ids); !taken) {
        if (taken.error().kind == SinkRefusal::Kind::Locked)
            return error_reply(409, std::move(taken.error().text));
        return error_reply(501, "this version of the app cannot show items yet");
    }
    json::Object o;
    o.emplace("ok", true);
    return Reply{200, json::Value(std::move(o))};
}

Reply collect_status(Ctx& ctx, Request&) {
    auto value = json::to_value(ctx.sink->status());
    if (!value)
        return error_reply(500, std::move(value).error().message);
    return Reply{200, std::move(*value)};
}

} // namespace kesta::collect

void kesta::json::Codec<kesta::collect::BookmarkBody>::read(Source& s, kesta::collect::BookmarkBody& out) {
    // Clears what an earlier read left, so optional members absent from this input stay unset.
    out = kesta::collect::BookmarkBody{};
    bool seen_url = false;
    // The callback claims the bookmark's own keys and returns false for the rest, which leaves
    // them to read_members_with_meta; its result becomes out.meta.
    out.meta = kesta::collect::read_members_with_meta(s, "struct BookmarkBody", [&](std::string_view key) {
        if (key == "url")
            json::read(s, out.url), seen_url = true;
        else if (key == "cover")
            json::read(s, out.cover);
        else if (key == "coverData")
            json::read(s, out.coverData);
        else
            return false;
        return true;
    });
    // Presence is tracked by a flag, not by the value: an empty url string counts as given and is
    // left for is_bookmark_url to judge.
    if (!seen_url)
        s.missing_field("url");
}
