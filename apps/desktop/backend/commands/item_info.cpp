// The item information commands. None takes `lib`, none sends an event or starts an after-effect;
// only item_detail writes, and only the palette. Items in a closed virtual-folder lock are treated
// as unknown by every command addressed by an item id, font_info included: a locked font's names
// and file facts are as hidden as its picture.
#include "commands/item_info.hpp"

#include "commands/family.hpp"
#include "commands/hand_args.hpp"
#include "road/binder.hpp"
#include "road/contract.hpp"
#include "road/frame.hpp"

#include "kesta/core/json_documents.hpp"
#include "kesta/core/library/edits.hpp"
#include "kesta/core/library/listing.hpp"
#include "kesta/decode/file_kind.hpp"
#include "kesta/decode/font.hpp"
#include "kesta/decode/palette.hpp"
#include "kesta/wire/command_records.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesta::app {

namespace {

using cmd::item_hidden;
using cmd::LibArgs;
using cmd::no_after;
using cmd::run_library_job;
using cmd::take_lib_args;

constexpr std::string_view kNoSuchItem = "không tìm thấy ảnh";
constexpr std::uint32_t kPaletteSide = 256;
constexpr std::uint8_t kThumbnailKind = 1;
constexpr unsigned kPaletteColours = 9;

std::optional<float> finite(std::optional<float> v) {
    return v && std::isfinite(*v) ? v : std::nullopt;
}

wire::ItemMeta to_item_meta(decode::Meta m) {
    wire::ItemMeta out;
    // read_meta already gives the displayed size; it is not turned again here.
    out.width = m.width;
    out.height = m.height;
    out.orientation = m.orientation >= 1 && m.orientation <= 8 ? m.orientation : 1;
    out.make = std::move(m.make);
    out.model = std::move(m.model);
    out.lens = std::move(m.lens);
    out.iso = m.iso;
    out.shutter = std::move(m.exposure);
    out.aperture = finite(m.f_number);
    out.focal_length = finite(m.focal_mm);
    out.date_taken = std::move(m.taken_at);
    return out;
}

// The dominant colours of the item's 256-pixel thumbnail; none when there is no thumbnail or the
// colours cannot be computed, so the next call tries again.
std::vector<json::PaletteColor> thumbnail_palette(decode::ThumbCache* thumbs, const core::Item& item) {
    if (!thumbs)
        return {};
    const auto kind = decode::file_kind(item.path);
    if (kind == decode::FileKind::Audio || kind == decode::FileKind::Font)
        return {};
    auto jpeg = thumbs->get(Known::from_item(item).path.string(), kPaletteSide, kThumbnailKind);
    if (!jpeg)
        return {};
    auto colours = decode::palette::palette(*jpeg, kPaletteColours);
    if (!colours)
        return {};
    std::vector<json::PaletteColor> out;
    out.reserve(colours->size());
    for (const auto& c : *colours)
        out.push_back({c.rgb, c.ratio});
    return out;
}

// The state, then the item's `id`.
bool take_id_args(CommandCall& call, const CurrentLibrary& library, LibArgs& a, std::int64_t& id) {
    cmd::args::Id rec;
    if (!take_lib_args(call, library, a) || !cmd::take_record(call, rec))
        return false;
    id = rec.id;
    return true;
}

void cmd_item_detail(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    std::int64_t id = 0;
    if (!take_id_args(call, c.library, a, id))
        return;
    run_library_job(
        call, a,
        [&](LibCtx& ctx) -> Result<std::optional<core::ItemDetail>, core::CoreError> {
            // A failed check answers like a closed lock, so no error text sets the two apart.
            if (item_hidden(*ctx.lib, id))
                return std::optional<core::ItemDetail>();
            auto detail = ctx.lib->listing().item_detail(id);
            if (!detail || !*detail)
                return detail;
            auto& d = **detail;
            if (d.palette.empty() && !d.item.missing) {
                d.palette = thumbnail_palette(a.state->thumbs.get(), d.item);
                // A failed store only means the colours are computed again next time.
                if (!d.palette.empty())
                    (void)ctx.lib->edits().set_palette(id, d.palette);
            }
            return detail;
        },
        no_after);
}

void cmd_get_meta(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    std::int64_t id = 0;
    if (!take_id_args(call, c.library, a, id))
        return;
    run_library_job(
        call, a,
        [&](LibCtx& ctx) -> Result<wire::ItemMeta, Failure> {
            auto meta = item_file_meta(ctx, id);
            if (!meta)
                return fail(std::move(meta).error());
            return to_item_meta(std::move(*meta));
        },
        no_after);
}

void cmd_font_info(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    std::int64_t id = 0;
    if (!take_id_args(call, c.library, a, id))
        return;
    run_library_job(
        call, a,
        [&](LibCtx& ctx) -> Result<std::optional<decode::font::FontInfo>, std::string> {
            if (item_hidden(*ctx.lib, id))
                return std::optional<decode::font::FontInfo>();
            auto detail = ctx.lib->listing().item_detail(id);
            if (!detail)
                return fail(detail.error().text());
            if (!*detail)
                return std::optional<decode::font::FontInfo>();
            auto info = decode::font::font_info((*detail)->item.path);
            if (!info)
                return fail(info.error().text());
            return std::optional(std::move(*info));
        },
        no_after);
}

} // namespace

Result<decode::Meta, Failure> item_file_meta(const LibCtx& ctx, std::int64_t id) {
    if (item_hidden(*ctx.lib, id))
        return fail(Failure(RefusalCode::not_found, std::string(kNoSuchItem)));
    auto known = ctx.known(id);
    if (!known)
        return fail(Failure(RefusalCode::not_found, std::string(kNoSuchItem)));
    auto meta = decode::read_meta(known->path.string());
    if (!meta)
        return fail(meta.error().text());
    return std::move(*meta);
}

Result<void, std::string> register_item_info_commands(CommandRouter& router, LibraryContextPtr c) {
    // sidebar_counts is a row of the binder.
    return cmd::declare_with_rows(
        router, Owner::Items, cmd::RowGroup::ItemInfo, c->library,
        {
            command<cmd::args::Id, std::optional<core::ItemDetail>>("item_detail",
                                                                    with_context(c, cmd_item_detail)),
            command<cmd::args::Id, wire::ItemMeta, refusals<RefusalCode::not_found>>(
                "get_meta", with_context(c, cmd_get_meta)),
            command<cmd::args::Id, std::optional<decode::font::FontInfo>>("font_info",
                                                                          with_context(c, cmd_font_info)),
        });
}

} // namespace kesta::app
