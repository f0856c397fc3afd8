// Develop settings through the command road. Reading answers null for anything it cannot show (a
// locked or unknown item, no settings, an unreadable file): the inspector then hides its section.
// Exporting checks the destination before the item, so a bad folder is reported even for an
// unknown id, and never overwrites: the preset writer creates a free name. Only paths this
// process wrote can be revealed.
#include "commands/develop.hpp"

#include "background/export_run.hpp"
#include "commands/family.hpp"
#include "desktop/shell_helpers.hpp"
#include "road/arg_records.hpp"
#include "road/frame.hpp"

#include "kesta/app/shell_services.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/text.hpp"
#include "kesta/wire/command_records.hpp"
#include "library/path_parts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

namespace kesta::app {

namespace fs = std::filesystem;
namespace develop = core::develop;

void DevelopExports::remember(fs::path path) {
    std::lock_guard lk(mu_);
    // Room is made before the push, so the list never passes kMax: with 200 paths stored, one is
    // dropped to leave 199, and the new one makes 200 again.
    while (paths_.size() >= kMax)
        paths_.pop_front();
    paths_.push_back(std::move(path));
}

// Compares one path after another under the mutex that remember also takes, so the list is never
// read in the middle of an append. A path pushed out by newer exports is no longer found.
bool DevelopExports::contains(std::string_view path) const {
    std::lock_guard lk(mu_);
    return std::ranges::any_of(paths_, [&](const fs::path& p) { return same_path(p.native(), path); });
}

namespace {

using cmd::LibArgs;
using cmd::run_library_job;
using cmd::take_lib_args;
using cmd::take_record;

constexpr std::string_view kNoPicture = "không tìm thấy ảnh";

// The item's file when it lies outside closed locks and the library knows it.
std::optional<fs::path> item_file(LibCtx& ctx, std::int64_t id) {
    // A hidden item ends in the same empty result as an unknown one, so callers cannot tell the
    // two apart, and its path is never looked up.
    if (cmd::item_hidden(*ctx.lib, id))
        return std::nullopt;
    auto known = ctx.known(id);
    if (!known)
        return std::nullopt;
    return std::move(known->path);
}

void cmd_read_develop_settings(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    cmd::args::Id i;
    if (!take_lib_args(call, c.library, a) || !take_record(call, i))
        return;
    const std::int64_t id = i.id;
    run_library_job(
        call, a,
        [&](LibCtx& ctx) -> Result<std::optional<wire::DevelopSummary>, std::string> {
            auto file = item_file(ctx, id);
            if (!file)
                return std::nullopt;
            // The result has two layers: an error when reading failed, an empty optional when
            // there are no settings. Both become null here, while export_job answers them
            // differently.
            auto settings = develop::read_develop(*file);
            if (!settings || !*settings)
                return std::nullopt;
            return wire::DevelopSummary::of(**settings);
        },
        cmd::no_after);
}

struct DevelopExportArgs {
    std::int64_t id = 0;
    std::string name;
    std::optional<wire::DevelopExportOpts> opts;
    std::string dest;
    static constexpr auto keys() {
        using cmd::key;
        return StaticList{key("id", &DevelopExportArgs::id), key("name", &DevelopExportArgs::name),
                          key("opts", &DevelopExportArgs::opts), key("dest", &DevelopExportArgs::dest)};
    }
};

// Stops at the first step that fails, and the write comes last, so a refused destination, a
// missing item or unreadable settings leave no file behind. An empty `write` selects the library's
// own writer.
Result<std::string, Failure> export_job(LibCtx& ctx, const DevelopExportArgs& args, develop::WriteCall write,
                                        DevelopExports& exports) {
    auto dest = export_dest(*ctx.lib, args.dest);
    if (!dest)
        return fail(std::move(dest.error()));
    auto file = item_file(ctx, args.id);
    if (!file)
        return fail(Failure(RefusalCode::not_found, std::string(kNoPicture)));
    auto settings = develop::read_develop(*file);
    if (!settings)
        return fail(settings.error().text());
    if (!*settings)
        return fail(Failure::of(RefusalCode::no_develop));

    develop::ExportOpts opts = args.opts.value_or(wire::DevelopExportOpts{}).over();
    // A new preset joins the group of the presets already in that folder.
    opts.preset_group = develop::preset_group_for(*dest);
    // A blank name falls back to the picture's stem for the preset text, as develop_file_name does
    // for the file: blank with IMG_7.dng gives the name IMG_7 and the file name IMG_7.xmp, or
    // IMG_7.costyle when capture_one is set.
    std::string name(utf8::trim(args.name));
    if (name.empty() && file->has_filename())
        name = stem_of(*file);

    // One flag picks both the format of the text and the file's extension, which keeps the two in
    // step.
    const bool capture_one = (*settings)->source == develop::DevelopSource::CaptureOne;
    auto doc = capture_one ? develop::to_costyle(**settings, name, opts)
                           : develop::to_lr_preset(**settings, name, opts);
    if (!doc)
        return fail(doc.error().text());
    const std::string file_name = develop_file_name(name, *file, capture_one);
    auto written = write ? develop::write_new_with(*dest, file_name, *doc, write)
                         : develop::write_new(*dest, file_name, *doc);
    if (!written)
        return fail(written.error().text());
    // The writer may have chosen another free name, so the path it returned is stored, not the
    // folder joined with file_name. Storing it before the answer goes out lets the page ask for
    // the reveal at once.
    exports.remember(*written);
    return core::lossy_utf8(written->native());
}

auto export_develop_settings(LibraryContextPtr c, std::shared_ptr<DevelopExports> exports) {
    return [c = std::move(c), exports = std::move(exports)](CommandCall& call) {
        LibArgs a;
        DevelopExportArgs args;
        if (!take_lib_args(call, c->library, a) || !take_record(call, args))
            return;
        const develop::WriteCall write = c->seams.develop_write;
        // The job borrows a, args and write from this call's frame, so they must stay alive until
        // it has run.
        run_library_job(
            call, a, [&](LibCtx& ctx) { return export_job(ctx, args, write, *exports); }, cmd::no_after);
    };
}

auto reveal_develop_export(LibraryContextPtr c, std::shared_ptr<const DevelopExports> exports) {
    return [c = std::move(c), exports = std::move(exports)](CommandCall& call) {
        cmd::args::Path p;
        if (!take_record(call, p))
            return;
        const std::string& path = p.path;
        // The list is checked before the disk, so a path outside it gets the same answer whether
        // or not a file exists there.
        if (!exports->contains(path)) {
            call.responder.error_text("not an exported preset");
            return;
        }
        std::error_code ec;
        // A remembered preset may have been deleted or replaced by a folder since. With the error
        // code, a failed lookup also counts as not found and does not throw.
        if (!fs::is_regular_file(fs::path(path), ec)) {
            call.responder.error_text(fmt::format("{}: not found", path));
            return;
        }
        answer(call.responder, c->desktop->reveal(fs::path(path)));
    };
}

} // namespace

// The extension is appended to the text, not swapped in, so dots in a name survive: " Look 1.5 "
// with capture_one false becomes "Look 1.5.xmp".
std::string develop_file_name(std::string_view preset_name, const fs::path& source, bool capture_one) {
    std::string stem(utf8::trim(preset_name));
    if (stem.empty()) {
        stem = source.has_filename() ? stem_of(source) : std::string();
        if (stem.empty())
            stem = "Preset";
    }
    // Characters are left alone: the preset writer cleans the name before it joins it to a folder.
    stem += capture_one ? ".costyle" : ".xmp";
    return stem;
}

Result<void, std::string> register_develop_commands(CommandRouter& router, LibraryContextPtr c) {
    // Both handlers hold this one list, so what the export remembers is what the reveal accepts. A
    // new registration starts with an empty list, and presets written before it can no longer be
    // revealed.
    auto exports = std::make_shared<DevelopExports>();
    return router.declare(
        Owner::Library,
        {
            command<cmd::args::Id, std::optional<wire::DevelopSummary>>(
                "read_develop_settings", with_context(c, cmd_read_develop_settings)),
            command<DevelopExportArgs, std::string,
                    refusals<RefusalCode::not_found, RefusalCode::no_develop, RefusalCode::dest_in_source>>(
                "export_develop_settings", export_develop_settings(c, exports)),
            command<cmd::args::Path, void>("reveal_develop_export", reveal_develop_export(c, exports)),
        });
}

} // namespace kesta::app
