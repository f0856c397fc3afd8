// One file of a conversion job: the decisions before the converter (target folder, library
// membership, name clash), the converter itself, the import and the carrying of the source's
// metadata to the new item.
#include "convert/convert_one.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/library/edits.hpp"
#include "kesta/core/library/listing.hpp"
#include "kesta/core/library/scan.hpp"
#include "kesta/core/library/tags.hpp"
#include "kesta/core/library/vfolders.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

namespace kesta::app::convert {

namespace fs = std::filesystem;
namespace tc = decode::transcode;

namespace {

// The first failing step ends the carrying; what came before stays on the new item.
Result<void, core::CoreError> carry_steps(core::Library& lib, std::int64_t source_id, std::int64_t new_id) {
    // Read once before anything is written, so every step below copies from the same picture of
    // the source.
    auto detail = lib.listing().item_detail(source_id);
    if (!detail)
        return fail(std::move(detail.error()));
    // A source without a detail has nothing to carry, which counts as success and logs no warning.
    if (!*detail)
        return {};
    const auto& d = **detail;
    const std::int64_t one[] = {new_id};
    if (!d.tags.empty())
        if (auto r = lib.tags().add_tags(one, d.tags); !r)
            return fail(std::move(r.error()));
    // Ratings below 1 are not written. Higher ones are capped at 5 while still 64 bits wide,
    // because narrowing first would wrap: 260 would become 4 instead of 5.
    if (d.item.rating >= 1)
        if (auto r = lib.edits().set_rating(
                new_id, static_cast<std::uint8_t>(std::min<std::int64_t>(d.item.rating, 5)));
            !r)
            return fail(std::move(r.error()));
    if (d.item.label)
        if (auto r = lib.edits().set_label(new_id, d.item.label); !r)
            return r;
    if (!d.note.empty())
        if (auto r = lib.edits().set_item_field(new_id, core::ItemField::Note, d.note); !r)
            return r;
    if (auto url = ascii_trim(d.url); !url.empty())
        if (auto r = lib.edits().set_item_field(new_id, core::ItemField::Url, url); !r)
            return r;
    for (const auto& vf : d.vfolders)
        if (auto r = lib.vfolders().change_vfolder_items(vf.id, one, true); !r)
            return fail(std::move(r.error()));
    return {};
}

// The name the converter will give the new file when nothing is in the way; the converter passes
// over the source's own name, so a source that would keep its name gets " (2)".
fs::path expected_path(const fs::path& target, const std::string& source, ConvertKind kind) {
    const std::string stem = tc::safe_stem(source);
    const std::string_view ext = tc::extension(kind);
    fs::path expected = target / fmt::format("{}.{}", stem, ext);
    // The whole paths are compared without regard to case. With the source /p/Photo.JPG, stem
    // "Photo" and extension "jpg", the first guess /p/Photo.jpg equals the source, so the answer
    // is /p/Photo (2).jpg. In another target folder the paths differ and the plain name stands.
    if (utf8::to_lower_full(lossy(expected)) == utf8::to_lower_full(source))
        expected = target / fmt::format("{} (2).{}", stem, ext);
    return expected;
}

bool taken(const fs::path& p) {
    std::error_code ec;
    // The link itself is looked at, not what it points to, so a dangling link still takes the
    // name. A status that cannot be read counts as not taken.
    return fs::exists(fs::symlink_status(p, ec));
}

} // namespace

void carry(core::Library& lib, std::int64_t source_id, std::int64_t new_id) {
    if (auto r = carry_steps(lib, source_id, new_id); !r)
        log::warn(kLogTarget, "convert: carry {} → {}: {}", source_id, new_id, r.error().text());
}

Outcome convert_one(const JobContext& job, const Source& entry) {
    const fs::path source(entry.path);
    const std::string name = lossy(source.filename());
    auto failed = [&](std::string error) { return Outcome{Failed{name, std::move(error), std::nullopt}}; };
    // Failures before the progress count below go through this one, so that the entry still moves
    // the job forward; later failures use the plain one, or the entry would count twice.
    auto counted = [&](std::string error) {
        job.progress.done.fetch_add(1);
        return failed(std::move(error));
    };

    if (job.cancel->load())
        return Outcome{Cancelled{}};
    job.progress.report(name, false, 0);

    const fs::path target = job.out_dir ? *job.out_dir : source.parent_path();
    // A bare file name has no parent, which leaves the target empty.
    if (target.empty())
        return counted("no folder");
    core::Library& lib = *job.ctx->lib;
    // Only files placed beside their source must land in an imported folder; a chosen output
    // folder may lie outside the library.
    if (!job.out_dir && !in_dir_source(lib, target))
        return counted("import_only");
    // Decided before the converter runs, so a file already there costs no conversion, yet it
    // counts as done.
    if (job.skip_existing && taken(expected_path(target, entry.path, job.options.kind))) {
        job.progress.done.fetch_add(1);
        return Outcome{Existed{}};
    }

    auto on_fraction = [&](float f) { job.progress.report(name, false, f); };
    // Starts as a failure and is replaced by either the converter's answer or the exception caught
    // below.
    Result<tc::ConvertResult, tc::ConvertFailure> converted = fail(tc::ConvertFailure(tc::InternalFault{}));
    try {
        converted = job.convert(source, job.options, target, *job.cancel, on_fraction);
    } catch (const std::exception& e) {
        converted = fail(tc::ConvertFailure(tc::InternalFault{e.what()}));
    } catch (...) {
        converted = fail(tc::ConvertFailure(tc::InternalFault{"unknown"}));
    }
    if (!converted) {
        if (const auto* err = std::get_if<decode::DecodeError>(&converted.error())) {
            // A cancelled conversion is neither a failure nor counted as done.
            if (err->kind() == decode::DecodeErrorKind::Cancelled)
                return Outcome{Cancelled{}};
            auto out = counted(err->text());
            std::get<Failed>(out.value).kind = file_error_kind(*err);
            return out;
        }
        // Internal faults, caught exceptions among them, all get this one text and no error kind.
        return counted("decode panic");
    }
    // Counted before the import, and the fraction returns to 0 because the finished file is now
    // part of the count.
    job.progress.done.fetch_add(1);
    job.progress.report(name, false, 0);
    const fs::path made = converted->path;
    std::error_code ec;
    const auto size = fs::file_size(made, ec);
    Made result{std::nullopt, entry.size, ec ? 0 : static_cast<std::uint64_t>(size)};

    // Outside the library the file is still made, but has no item id and nothing to carry metadata
    // to.
    if (!in_dir_source(lib, target))
        return Outcome{result};
    auto item = lib.scan().import_file(made);
    // The converted file stays on disk although the entry is reported as failed.
    if (!item)
        return failed("import: " + item.error().text());
    carry(lib, entry.id, item->id);
    result.id = item->id;
    return Outcome{result};
}

} // namespace kesta::app::convert
