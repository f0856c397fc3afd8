// Conversion kinds, file names, the staging folder and the placing of the finished file.
#include "kesta/base/ascii.hpp"
#include "kesta/base/claim_name.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/decode/export.hpp"
#include "kesta/decode/file_kind.hpp"
#include "kesta/decode/transcode.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace kesta::decode::transcode {

namespace fs = std::filesystem;

namespace {

constexpr int kStagingAttempts = 100;
// Inclusive: the names tried run from "photo.jpg" and "photo (2).jpg" up to "photo (9999).jpg".
constexpr int kLastNumber = 9999;

// Shared by all threads of the process, so two conversions that start in the same nanosecond still
// ask for different folder names.
std::atomic<std::uint64_t> staging_counter{0};

// The last component of a path, trailing separators ignored ("a/b/" gives "b").
std::string_view last_component(std::string_view path) {
    // The size test keeps a lone "/" from being stripped to nothing here; the cut after the last
    // slash then gives an empty name for it.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string_view message_name(ConvertKind kind) {
    switch (kind) {
    case ConvertKind::ToJpg:
        return "ToJpg";
    case ConvertKind::ToWebp:
        return "ToWebp";
    case ConvertKind::ToPng:
        return "ToPng";
    case ConvertKind::MovToMp4:
        return "MovToMp4";
    case ConvertKind::CompressJpg:
        return "CompressJpg";
    }
    // Reached only by a value outside the enumeration, since each named kind returns above.
    return "ToJpg";
}

std::string_view extension(ConvertKind kind) {
    switch (kind) {
    case ConvertKind::ToWebp:
        return "webp";
    case ConvertKind::ToPng:
        return "png";
    case ConvertKind::MovToMp4:
        return "mp4";
    default:
        return "jpg";
    }
}

// Movies are judged by the name alone, without regard to case: "clip.MOV" passes, while ".mov"
// does not, because its only dot is the first character. Pictures go by their file kind, and each
// target takes its own set of sources.
bool accepts(ConvertKind kind, std::string_view path) {
    if (kind == ConvertKind::MovToMp4) {
        const std::string_view name = last_component(path);
        if (name.empty() || name == "." || name == ".." || name == "/")
            return false;
        const std::size_t dot = name.rfind('.');
        return dot != std::string_view::npos && dot > 0 && ascii_iequals(name.substr(dot + 1), "mov");
    }
    const FileKind k = file_kind(path);
    switch (kind) {
    case ConvertKind::ToJpg:
        return k == FileKind::Raw || k == FileKind::Heif || k == FileKind::Png || k == FileKind::Tiff ||
               k == FileKind::Webp;
    case ConvertKind::ToWebp:
        return k == FileKind::Jpeg || k == FileKind::Heif || k == FileKind::Png;
    case ConvertKind::ToPng:
        return k == FileKind::Jpeg || k == FileKind::Heif || k == FileKind::Tiff || k == FileKind::Webp;
    case ConvertKind::CompressJpg:
        return k == FileKind::Jpeg;
    default:
        return false;
    }
}

std::string safe_stem(std::string_view path) {
    std::string_view name = last_component(path);
    // The name ".." has a dot at position 1 and would be cut to ".", so it goes to clean_stem
    // whole.
    if (name != "..") {
        const std::size_t dot = name.rfind('.');
        // Only the last extension is dropped, so "a.tar.gz" gives "a.tar". A leading dot does not
        // count as the start of an extension, so ".hidden" keeps its full name.
        if (dot != std::string_view::npos && dot > 0)
            name = name.substr(0, dot);
    }
    std::string stem = clean_stem(name);
    // Cleaning may leave nothing, and an empty stem would give a name made only of the extension.
    return stem.empty() ? std::string("converted") : stem;
}

std::string convert_target_name(std::string_view path, ConvertKind kind) {
    return fmt::format("{}.{}", safe_stem(path), extension(kind));
}

// The name joins process id, time, a counter and the random part, so runs side by side do not
// meet. The returned object owns the folder and its destructor deletes it.
Result<Staging, DecodeError> Staging::create(const fs::path& destination) {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A clock set before 1970 gives a negative count, which is taken as 0.
    const unsigned __int128 wide = ns > 0 ? static_cast<unsigned __int128>(ns) : 0;
    const auto high = static_cast<std::uint64_t>(wide >> 64), low = static_cast<std::uint64_t>(wide);
    const std::string hex = high ? fmt::format("{:x}{:016x}", high, low) : fmt::format("{:x}", low);
    for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
        const std::uint64_t n = staging_counter.fetch_add(1);
        // mkdtemp makes the folder private (0700) and its name unpredictable.
        std::string templ =
            (destination / fmt::format(".zelvik-convert-{}-{}-{}-XXXXXX", ::getpid(), hex, n)).string();
        // mkdtemp replaces the X characters in place, so afterwards the string holds the real
        // folder name. Only a name that is already taken is worth another try; other errors end
        // the loop at once.
        if (::mkdtemp(templ.data()))
            return Staging(fs::path(templ));
        if (errno != EEXIST)
            return fail(DecodeError::io(last_os_error()));
    }
    return fail(DecodeError::unsupported("convert: no free staging folder"));
}

Staging::~Staging() {
    // An empty path means this object owns no folder, so there is nothing to delete.
    if (path_.empty())
        return;
    if (DIR* dir = ::opendir(path_.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            // With flags of 0 this removes files and links but not subfolders, and a link goes
            // without its target being touched. Should anything remain, the rmdir below fails
            // silently and the folder stays.
            if (name != "." && name != "..")
                ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
        ::closedir(dir);
    }
    ::rmdir(path_.c_str());
}

// Offers numbered names to claim_free_name until one can be taken. If the source path cannot be
// resolved, the comparison with the source is skipped and the placing goes on.
Result<fs::path, DecodeError> place_unique(const fs::path& staged, const fs::path& destination,
                                           std::string_view stem, std::string_view ext,
                                           const fs::path& source) {
    std::error_code ec;
    const fs::path own = fs::canonical(source, ec);
    const bool know_source = !ec;
    // Numbers that name the source itself are passed over, so k and n part ways.
    int n = 0;
    auto candidate = [&](int) -> std::optional<fs::path> {
        // The counter lives outside the lambda and moves on with each call, so a name is not
        // offered twice. Converting "photo.jpg" to JPEG in its own folder skips number 1 and
        // offers "photo (2).jpg" first.
        while (++n <= kLastNumber) {
            fs::path path = destination / (n == 1 ? fmt::format("{}.{}", stem, ext)
                                                  : fmt::format("{} ({}).{}", stem, n, ext));
            std::error_code resolve_ec;
            // A name that does not exist yet cannot be resolved and gives an empty path, which
            // differs from the source, so it is offered as a free candidate.
            if (know_source && fs::canonical(path, resolve_ec) == own && !resolve_ec)
                continue;
            return path;
        }
        return std::nullopt;
    };
    auto placed = claim_free_name(staged, candidate);
    if (placed)
        return std::move(*placed);
    // This error is taken to mean that the candidates ran out; other errors keep their system
    // code.
    if (placed.error().value() == EEXIST)
        return fail(DecodeError::unsupported("convert: no free file name"));
    return fail(DecodeError::io(placed.error()));
}

} // namespace kesta::decode::transcode
