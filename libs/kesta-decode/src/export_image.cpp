// One file exported: a copy for Original, otherwise the rendering pipeline.
#include "export_folders.hpp"

#include "kesta/base/handles.hpp"
#include "kesta/decode/export.hpp"

#include <cerrno>
#include <fcntl.h>
#include <system_error>

namespace kesta::decode {

namespace fs = std::filesystem;

namespace detail {

Result<fs::path, DecodeError> canonical_folder(const fs::path& destination, const std::string& not_folder) {
    std::error_code ec;
    const fs::file_status st = fs::status(destination, ec);
    if (ec)
        return fail(DecodeError::io(ec));
    if (!fs::is_directory(st))
        return fail(DecodeError::unsupported(not_folder));
    fs::path canon = fs::canonical(destination, ec);
    if (ec)
        return fail(DecodeError::io(ec));
    return canon;
}

bool parent_is(const fs::path& file, const fs::path& folder) {
    fs::path parent = file.parent_path();
    if (parent.empty())
        parent = ".";
    std::error_code ec;
    // Canonical paths have links and dot parts resolved, so two spellings of one folder compare
    // equal. The folder passed in must already be canonical, as canonical_folder returns it.
    const fs::path canon = fs::canonical(parent, ec);
    return !ec && canon == folder;
}

} // namespace detail

// Runs the cheap checks on source and destination before any decoding. Original then goes straight
// to a byte copy; other formats pass through decode, crop, resize, watermark and encode. The
// encoded file is written as the last step, so a failure in an earlier one leaves the destination
// without it.
Result<fs::path, DecodeError> export_image(const fs::path& source, const ExportOptions& options,
                                           const fs::path& destination) {
    std::error_code ec;
    const fs::file_status st = fs::status(source, ec);
    if (ec)
        return fail(DecodeError::io(ec));
    if (!fs::is_regular_file(st))
        return fail(DecodeError::unsupported("export: source is not a file"));
    auto dest = detail::canonical_folder(destination, "export: destination is not a folder");
    if (!dest)
        return fail(dest.error());
    if (detail::parent_is(source, *dest))
        return fail(DecodeError::unsupported("export: destination is the photo's own folder"));
    const TargetName name = target_name_parts(source, options);

    if (options.format == ExportFormat::Original) {
        UniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd)
            return fail(DecodeError::io(last_os_error()));
        return copy_unique(destination, name.stem, name.ext, source, fd.get());
    }

    const std::string path = source.string();
    const FileKind kind = file_kind(path);
    const std::optional<Size> rule = options.effective_size();
    // Without a rule px is 0 and the mode is empty, which target_size takes as keep the size.
    const std::uint32_t px = rule ? rule->px : 0;
    const std::optional<SizeMode> mode = rule ? std::optional(rule->mode) : std::nullopt;
    // A crop needs the whole picture: the size rule applies to the cropped part.
    auto decoded = decode_source(path, kind, px, options.crop ? std::nullopt : mode);
    if (!decoded)
        return fail(decoded.error());
    // Only a view of the bytes held in decoded, which must outlive the completeness check and the
    // EXIF step. That is why just the picture is moved out of decoded below.
    std::optional<std::span<const std::uint8_t>> stream;
    if (decoded->jpeg)
        stream = std::span<const std::uint8_t>(*decoded->jpeg);
    if (auto whole = check_complete(path, kind, stream); !whole)
        return fail(whole.error());

    // Held as a Result so that a failed crop skips the resize and both failures meet in one check.
    Result<RgbaImage, DecodeError> picture = std::move(decoded->picture);
    if (options.crop)
        picture = crop_picture(std::move(*picture), *options.crop);
    // Needed even if the decode was given the rule, since it may return more pixels than asked; a
    // picture already within a maximum comes back unchanged.
    if (picture)
        picture = resize_to_rule(std::move(*picture), px, mode);
    if (!picture)
        return fail(picture.error());
    // Drawn after the resize, so the mark itself is not scaled with the picture.
    if (options.watermark)
        if (auto drawn = apply_watermark(*picture, *options.watermark); !drawn)
            return fail(drawn.error());

    std::optional<std::vector<std::uint8_t>> exif;
    // Takes the picture's final width and height, so it has to follow the crop and the resize.
    if (options.keep_metadata)
        exif = rewrite_exif(path, kind, stream, options.strip_gps, picture->width, picture->height);
    std::optional<std::span<const std::uint8_t>> icc, exif_span;
    if (decoded->icc)
        icc = std::span<const std::uint8_t>(*decoded->icc);
    if (exif)
        exif_span = std::span<const std::uint8_t>(*exif);
    auto bytes = encode_picture(*picture, options.format, options.quality, icc, exif_span);
    if (!bytes)
        return fail(bytes.error());
    return write_unique(destination, name.stem, name.ext, source, *bytes);
}

} // namespace kesta::decode
