// The two routes that carry the file itself: Base64 text inside JSON, and raw bytes after a small
// JSON head. Both end in the same add pipeline as URL saves and answer one batch result.
#include "kesta/base/base64.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/collect/add.hpp"
#include "kesta/collect/download.hpp"
#include "kesta/collect/files.hpp"
#include "kesta/collect/http.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <limits>

namespace kesta::collect {

namespace {

constexpr std::string_view kBase64Marker = ";base64,";

// Quotes max_bytes, the limit on the file alone, even where the larger limit on a whole raw body
// refused the request.
Reply too_large(const Ctx& ctx) {
    return error_reply(413, fmt::format("file too large (limit {} bytes)", ctx.config.max_bytes));
}

// The base name: `name` when present (even empty), else the title, else the route's default. The
// source: `sourceUrl`, else the page, else nothing.
struct Naming {
    std::string base;
    std::string source;
};

Naming choose_naming(const std::optional<std::string>& name, const std::optional<std::string>& source_url,
                     const ItemMeta& meta, std::string_view fallback) {
    Naming n;
    n.base = name ? *name : meta.title ? *meta.title : std::string(fallback);
    n.source = source_url ? *source_url : meta.pageUrl ? *meta.pageUrl : std::string();
    return n;
}

// The file part of a raw-bytes body as the save reads it.
class StreamSource final : public ByteSource {
public:
    // Keeps a reference, so the stream has to outlive this source.
    explicit StreamSource(BodyStream& stream) : stream_(stream) {}
    Result<std::size_t, std::string> read(std::span<char> buffer) override {
        // May return fewer bytes than asked for, and 0 at the end of the body. Of a failure just
        // the message is passed on, since a ByteSource reports errors as plain text.
        auto n = stream_.read(buffer);
        if (!n)
            return fail(std::move(n).error().message);
        return *n;
    }

private:
    BodyStream& stream_;
};

// Exactly buffer.size() bytes, or false for any failure or an early end.
bool read_exact(BodyStream& stream, std::span<char> buffer) {
    // One read may come up short, so the span shrinks by what arrived: for 10 bytes, reads of 6
    // and 4 leave it empty and end the loop.
    while (!buffer.empty()) {
        auto n = stream.read(buffer);
        if (!n || *n == 0)
            return false;
        buffer = buffer.subspan(*n);
    }
    return true;
}

// Stops at the largest 64-bit value instead of wrapping. With max_bytes at that maximum, a plain
// sum in add_from_bytes would wrap to a tiny body limit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

} // namespace

// Looks at the prefix alone and is case-sensitive: "video/x" passes whatever the subtype,
// "application/octet-stream" does not.
bool is_media_type(std::string_view essence) {
    return essence.size() >= 6 && (essence.starts_with("image/") || essence.starts_with("video/"));
}

Reply add_from_data(Ctx& ctx, Request& request) {
    auto raw = read_body(request);
    if (!raw)
        return error_reply(raw.error().status.value_or(400), std::move(raw.error().message));
    auto body = json::from_json<DataBody>(*raw);
    if (!body)
        return error_reply(400, "bad JSON: " + body.error().message);
    // The parsed body holds the data by now, so the request text is released before decoding;
    // clear() alone would keep its capacity.
    raw->clear();
    raw->shrink_to_fit();

    const auto essence = media_essence(body->mime);
    if (!is_media_type(essence))
        return error_reply(415, "not an image or video");

    // This is a view into body->dataBase64, not a copy. Text up to and including the marker is
    // cut, so "data:image/png;base64,iVBO" becomes "iVBO"; text without the marker is decoded
    // whole.
    std::string_view text = utf8::trim(body->dataBase64);
    if (const auto at = text.find(kBase64Marker); at != std::string_view::npos)
        text.remove_prefix(at + kBase64Marker.size());

    // Four Base64 characters carry three bytes, so 1000 characters reserve 750. Reserving comes
    // before decoding, so that a request over the budget is refused before its decoded copy is
    // made.
    auto permit = DownloadLimiter::reserve(ctx.downloads.limiter, ctx.downloads.budget, text.size() / 4 * 3);
    if (!permit)
        return error_reply(503, std::move(permit).error());

    auto bytes = base64_decode(text);
    if (!bytes)
        return error_reply(400, "bad base64: " + bytes.error());
    // The view in text dangles from here on. The encoded form is dropped so that it is not held
    // during the save.
    body->dataBase64.clear();
    body->dataBase64.shrink_to_fit();
    // The reserve worked on an estimate; the exact size is known only after decoding.
    if (bytes->size() > ctx.config.max_bytes)
        return too_large(ctx);

    auto dir = ready_download_dir(ctx);
    if (!dir)
        return std::move(dir).error();
    const auto naming = choose_naming(body->name, body->sourceUrl, body->meta, default_data_name());
    const auto file_name = file_name_for(naming.base, essence);
    auto meta = prepare_meta(body->meta, naming.source);
    if (!meta)
        return error_reply(400, std::move(meta).error());

    // The source gets a view of the decoded bytes, so they have to stay alive and unchanged until
    // the save is over.
    MemorySource source(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    const auto saved = save_to_folder(dir->path, file_name, source, ctx.config.max_bytes);
    std::vector<json::Value> results;
    // The outcome of the save is handed on either way, so a failed save becomes the single item's
    // result and not an error reply.
    results.push_back(import_downloaded(ctx, saved, meta));
    // The permit goes only after the reply is built.
    return finish_batch(ctx, std::move(results), dir->path, dir->created);
}

// The body is a length prefix of kBytesPrefix bytes, a JSON head of that length, then the file up
// to Content-Length. Prefix and head are read into memory, while the file is pulled from the
// stream by the save.
Reply add_from_bytes(Ctx& ctx, Request& request) {
    const auto declared = request.header("content-length");
    // A missing header and one that does not parse both end as 411, because the limits, the permit
    // and the deadline below are computed from this number.
    const auto length = declared ? content_length(*declared) : std::nullopt;
    if (!length)
        return error_reply(411, "Content-Length required");
    // Leaves room for the largest file plus the largest head. The file's own size can be checked
    // only once the head's length is known.
    const std::uint64_t body_limit = saturating_add(ctx.config.max_bytes, kMaxBytesHead + kBytesPrefix);
    if (*length > body_limit)
        return too_large(ctx);

    auto dir = ready_download_dir(ctx);
    if (!dir)
        return std::move(dir).error();
    auto permit = DownloadLimiter::reserve(ctx.downloads.limiter, ctx.downloads.budget, *length);
    if (!permit)
        return error_reply(503, std::move(permit).error());

    // Larger uploads get more time: one second for each full kBytesPerExtraSecond, so 2.5 times
    // that amount adds 2 seconds and a smaller body adds none.
    const auto extra = std::chrono::seconds(static_cast<std::int64_t>(*length / kBytesPerExtraSecond));
    const auto deadline = request.timing.now() + request.body_timeout + extra;
    auto stream = BodyStream::open(request, body_limit, deadline);
    if (!stream)
        return error_reply(stream.error().status.value_or(400), std::move(stream.error().message));

    std::array<char, kBytesPrefix> prefix{};
    if (!read_exact(*stream, prefix))
        return error_reply(400, "missing head");
    // The prefix is big-endian: if its last two bytes are 0x01 and 0x2C and the others are zero, n
    // is 1 * 256 + 44 = 300. The cast keeps bytes above 0x7F from being sign-extended.
    std::uint64_t n = 0;
    for (const char c : prefix)
        n = n << 8 | static_cast<unsigned char>(c);
    // The last test demands at least one file byte after the head, and also keeps the subtraction
    // from *length further down from going below zero. The cap on n is tested before the
    // allocation it sizes.
    if (n == 0 || n > kMaxBytesHead || n + kBytesPrefix >= *length)
        return error_reply(400, "bad head length");
    std::string head_text(static_cast<std::size_t>(n), '\0');
    if (!read_exact(*stream, head_text))
        return error_reply(400, "body ended early");
    auto head = json::from_json<BytesHead>(head_text);
    if (!head)
        return error_reply(400, "bad JSON: " + head.error().message);

    const auto essence = media_essence(head->mime);
    if (!is_media_type(essence))
        return error_reply(415, "not an image or video");
    if (*length - n - kBytesPrefix > ctx.config.max_bytes)
        return too_large(ctx);

    const auto naming = choose_naming(head->name, head->sourceUrl, head->meta, default_bytes_name());
    const auto file_name = file_name_for(naming.base, essence);
    auto meta = prepare_meta(head->meta, naming.source);
    if (!meta)
        return error_reply(400, std::move(meta).error());

    // From here every outcome is the item's result: a body that breaks off fails the save.
    StreamSource source(*stream);
    const auto saved = save_to_folder(dir->path, file_name, source, ctx.config.max_bytes);
    std::vector<json::Value> results;
    results.push_back(import_downloaded(ctx, saved, meta));
    return finish_batch(ctx, std::move(results), dir->path, dir->created);
}

} // namespace kesta::collect

// The callback consumes the value of a key it knows and returns true; false leaves the key to
// read_members_with_meta, whose result becomes the meta.
void kesta::json::Codec<kesta::collect::DataBody>::read(Source& s, kesta::collect::DataBody& out) {
    out = kesta::collect::DataBody{};
    bool seen_data = false, seen_mime = false;
    out.meta = kesta::collect::read_members_with_meta(s, "struct DataBody", [&](std::string_view key) {
        if (key == "dataBase64")
            json::read(s, out.dataBase64), seen_data = true;
        else if (key == "mime")
            json::read(s, out.mime), seen_mime = true;
        else if (key == "name")
            json::read(s, out.name);
        else if (key == "sourceUrl")
            json::read(s, out.sourceUrl);
        else
            return false;
        return true;
    });
    // The flags tell an absent key from an empty value: "mime": "" counts as present here. name
    // and sourceUrl may be absent.
    if (!seen_data)
        s.missing_field("dataBase64");
    if (!seen_mime)
        s.missing_field("mime");
}

// Works like the DataBody reader but without dataBase64, as the file follows the head as raw
// bytes.
void kesta::json::Codec<kesta::collect::BytesHead>::read(Source& s, kesta::collect::BytesHead& out) {
    out = kesta::collect::BytesHead{};
    bool seen_mime = false;
    out.meta = kesta::collect::read_members_with_meta(s, "struct BytesHead", [&](std::string_view key) {
        if (key == "mime")
            json::read(s, out.mime), seen_mime = true;
        else if (key == "name")
            json::read(s, out.name);
        else if (key == "sourceUrl")
            json::read(s, out.sourceUrl);
        else
            return false;
        return true;
    });
    if (!seen_mime)
        s.missing_field("mime");
}
