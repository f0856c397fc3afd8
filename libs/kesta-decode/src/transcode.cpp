// One file converted: checks, the staging folder, the picture or movie work, the final name.
#include "kesta/decode/export.hpp"
#include "kesta/decode/transcode.hpp"
#include "kesta/platform/media.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace kesta::decode::transcode {

namespace fs = std::filesystem;

namespace {

// This is the wait between two looks at a running export, so a cancel request is noticed about a
// tenth of a second after it is made, plus the time the status call takes.
constexpr auto kPoll = std::chrono::milliseconds(100);

struct Preset {
    const char* name;
    const char* method;
};
// The order matters: export_movie returns at the first preset that completes, so h264 is tried
// only when passthrough cannot be opened, cannot write MP4 or fails while running.
constexpr Preset kPresets[] = {{"passthrough", "passthrough"}, {"h264", "h264"}};

// Relaxed order is enough because the flag is only a request to stop; no other data is read on the
// strength of it.
bool cancelled(const CancelFlag& cancel) {
    return cancel.load(std::memory_order_relaxed) != 0;
}

// The error code is dropped on purpose: the file may never have been created, and a failed
// clean-up must not replace the result being reported.
void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// Cheap checks come first, so a refused request leaves nothing in the destination. The result is
// then built inside a staging folder and gets its final name only in the last step, after one more
// look at the cancel flag. Each early return destroys the staging object, which takes its
// half-written files with it.
Result<ConvertResult, DecodeError> convert_checked(const fs::path& source, const ConvertOptions& options,
                                                   const fs::path& destination, const CancelFlag& cancel,
                                                   const Progress& progress, const Converter& converter) {
    const std::string path = source.string();
    if (!accepts(options.kind, path))
        return fail(DecodeError::unsupported(
            fmt::format("convert: {} is not a {} input", path, message_name(options.kind))));
    std::error_code ec;
    // Status follows symbolic links, so a link to a regular file is accepted. A missing source
    // sets the error code and is answered as an I/O error, not as "not a file".
    const fs::file_status st = fs::status(source, ec);
    if (ec)
        return fail(DecodeError::io(ec));
    if (!fs::is_regular_file(st))
        return fail(DecodeError::unsupported("convert: source is not a file"));
    const fs::file_status dest = fs::status(destination, ec);
    if (ec)
        return fail(DecodeError::io(ec));
    if (!fs::is_directory(dest))
        return fail(DecodeError::unsupported("convert: destination is not a folder"));
    if (cancelled(cancel))
        return fail(DecodeError::cancelled());

    // The staging folder is made inside the destination, so the finished file need not cross to
    // another filesystem when it is placed.
    auto staging = Staging::create(destination);
    if (!staging)
        return fail(staging.error());
    const std::string stem = safe_stem(path);
    const std::string_view ext = extension(options.kind);
    fs::path staged = staging->path() / convert_target_name(path, options.kind);
    ConvertResult result;
    if (options.kind == ConvertKind::MovToMp4) {
        if (!converter.movies)
            return fail(DecodeError::unsupported("AVFoundation: no MPEG-4 file type"));
        auto method = export_movie(source, staged, cancel, progress, *converter.movies, converter.sleep);
        if (!method)
            return fail(method.error());
        result.method = std::move(*method);
    } else {
        auto bytes = converter.image(path, options);
        if (!bytes)
            return fail(bytes.error());
        // The staging folder is empty, so this is the exclusive create of the kind's name.
        auto written = write_unique(staging->path(), stem, ext, source, *bytes);
        if (!written)
            return fail(written.error());
        staged = std::move(*written);
    }
    // An export can complete after the flag was raised, since export_movie then still returns its
    // method. This check keeps such a file from reaching the destination.
    if (cancelled(cancel))
        return fail(DecodeError::cancelled());
    if (progress)
        progress(1.0f);
    // The bare stem and extension are passed again because the final name may need a number,
    // whatever the file is called in staging.
    auto placed = place_unique(staged, destination, stem, ext, source);
    if (!placed)
        return fail(placed.error());
    result.path = std::move(*placed);
    return result;
}

} // namespace

// Each preset gets its own session, polled until it completes, fails or is cancelled. A failure
// moves on to the next preset, and the reason from the last one tried is what the caller sees.
Result<std::string, DecodeError> export_movie(const fs::path& source, const fs::path& output,
                                              const CancelFlag& cancel, const Progress& progress,
                                              const platform::MovieExporter& exporter, const Sleeper& sleep) {
    if (!exporter.has_mp4())
        return fail(DecodeError::unsupported("AVFoundation: no MPEG-4 file type"));
    DecodeError report = DecodeError::unsupported("AVFoundation: no export preset fits");
    for (const Preset& preset : kPresets) {
        if (cancelled(cancel))
            return fail(DecodeError::cancelled());
        // A failed earlier preset may have left a partial file here. Its session ended with the
        // previous pass of the loop, so it no longer holds the output.
        remove_quietly(output);
        auto session = exporter.session(source, preset.name);
        if (!session) {
            report = DecodeError::unsupported("AVFoundation: preset not available");
            continue;
        }
        const auto types = session->supported_file_types();
        if (std::find(types.begin(), types.end(), platform::kMp4FileType) == types.end()) {
            report = DecodeError::unsupported("AVFoundation: MP4 not supported for this preset");
            continue;
        }
        session->start(output);
        bool cancel_sent = false;
        for (;;) {
            const platform::MovieExportStatus status = session->status();
            if (status == platform::MovieExportStatus::Completed)
                return std::string(preset.method);
            if (status == platform::MovieExportStatus::Failed) {
                report = DecodeError::decode(fmt::format("AVFoundation: {}", session->error().value_or("export failed")));
                break;
            }
            if (status == platform::MovieExportStatus::Cancelled) {
                session.reset(); // its thread has stopped writing before the file goes
                remove_quietly(output);
                return fail(DecodeError::cancelled());
            }
            // The request is sent once and polling goes on, because the session needs time to
            // stop. Its own status decides the outcome, and the output is removed only after that.
            if (cancelled(cancel) && !cancel_sent) {
                session->cancel();
                cancel_sent = true;
            }
            // Clamped so the callback sees values from 0 to 1 whatever the session reports.
            if (progress)
                progress(std::clamp(session->progress(), 0.0f, 1.0f));
            if (sleep)
                sleep(kPoll);
            else
                std::this_thread::sleep_for(kPoll);
        }
    }
    remove_quietly(output);
    return fail(report);
}

// The static is built once, on first use, and shared by later callers. The empty last member makes
// export_movie fall back to the real thread sleep.
const Converter& default_converter() {
    static const Converter converter{convert_image, &platform::ffmpeg_movie_export(), {}};
    return converter;
}

// Expected errors keep their DecodeError, while exceptions, including one thrown by the progress
// callback, become an InternalFault. Nothing is thrown on to the caller from the conversion
// itself.
Result<ConvertResult, ConvertFailure> convert_file(const fs::path& source, const ConvertOptions& options,
                                                   const fs::path& destination, const CancelFlag& cancel,
                                                   const Progress& progress, const Converter& converter) {
    // The staging folder lives inside convert_checked, so it is gone before a fault is answered.
    try {
        auto done = convert_checked(source, options, destination, cancel, progress, converter);
        if (!done)
            return fail(ConvertFailure(std::move(done.error())));
        return std::move(*done);
    } catch (const std::exception& e) {
        return fail(ConvertFailure(InternalFault{e.what()}));
    } catch (...) {
        return fail(ConvertFailure(InternalFault{"unknown exception"}));
    }
}

} // namespace kesta::decode::transcode
