/*
 * Answers which files make up the culling pack, which of them are on disk, and removes them.
 * files_for builds the list for one platform from the manifest, and both status_for and remove_for
 * work from it, so they agree on what belongs to the pack. Functions ending in _for or _in take
 * the manifest as an argument; their shorter namesakes pass in the program's own manifest and,
 * where needed, the platform key of this build.
 */
#include "kesta/cull/pack.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace kesta::cull::pack {

namespace {

// An unreadable manifest, as a pack operation reports it: a model-side runtime failure.
PackError unreadable(const ml::manifest::Kept& m) {
    return PackError::from(ml::MlError::runtime(m.error()));
}

// The length of a regular file at the path, links followed; none for anything else.
std::optional<std::uint64_t> regular_length(const std::filesystem::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

} // namespace

// An entry can be used only with a readable digest and a compressed form. If either is lacking,
// the error carries the file's name.
Result<PackFile, PackError> PackFile::from_entry(std::string file, std::string_view sha256,
                                                 std::uint64_t size,
                                                 const std::optional<ml::manifest::GzEntry>& gz,
                                                 bool runtime) {
    auto digest = ml::manifest::parse_sha256(sha256);
    if (!digest || !gz)
        return fail(PackError::incomplete(std::move(file)));
    return PackFile{std::move(file), size, *digest, gz->size, gz->sha256, runtime};
}

// Fixed at compile time, for example linux-x64. It has to match a platform string in the manifest
// exactly.
std::string platform_key() {
#if defined(__x86_64__)
    constexpr std::string_view cpu = "x64";
#elif defined(__aarch64__)
    constexpr std::string_view cpu = "arm64";
#else
#error "no culling platform key for this processor"
#endif
    return fmt::format("{}-{}", "linux", cpu);
}

// Lists the models in manifest order and then the one runtime for the platform. A single
// incomplete entry fails the whole list, so a caller does not get a partial pack.
Result<std::vector<PackFile>, PackError> files_for(const ml::manifest::Kept& manifest,
                                                   std::string_view platform_key) {
    if (!manifest)
        return fail(unreadable(manifest));
    const ml::manifest::RuntimeEntry* runtime = nullptr;
    for (const auto& r : manifest->runtimes)
        if (r.platform == platform_key) {
            runtime = &r;
            break;
        }
    if (!runtime)
        return fail(PackError::unsupported(std::string(platform_key)));
    std::vector<PackFile> out;
    out.reserve(manifest->models.size() + 1);
    for (const auto& m : manifest->models) {
        auto f = PackFile::from_entry(m.file, m.sha256, m.size, m.gz, false);
        if (!f)
            return fail(std::move(f.error()));
        out.push_back(std::move(*f));
    }
    auto f = PackFile::from_entry(runtime->file, runtime->sha256, runtime->size, runtime->gz, true);
    if (!f)
        return fail(std::move(f.error()));
    out.push_back(std::move(*f));
    return out;
}

Result<std::vector<PackFile>, PackError> files() {
    return files_for(ml::manifest::manifest(), platform_key());
}

Result<std::string, PackError> pack_name_in(const ml::manifest::Kept& manifest) {
    if (!manifest)
        return fail(unreadable(manifest));
    return manifest->pack;
}

Result<std::string, PackError> pack_name() {
    return pack_name_in(ml::manifest::manifest());
}

Result<PackStatus, PackError> status_for(const ml::manifest::Kept& manifest, std::string_view platform_key,
                                         const std::filesystem::path& folder) {
    // The name is read before the file list, because a status for an unsupported platform still
    // carries it.
    auto name = pack_name_in(manifest);
    if (!name)
        return fail(std::move(name.error()));
    auto list = files_for(manifest, platform_key);
    if (!list) {
        // A platform without a runtime and an incomplete manifest are reported as a status, not as
        // errors. Other failures, such as an unreadable manifest, are passed on.
        const auto kind = list.error().kind;
        if (kind != PackError::Kind::Unsupported && kind != PackError::Kind::Incomplete)
            return fail(std::move(list.error()));
        PackStatus none = PackStatus::unsupported(std::move(*name));
        none.incomplete = kind == PackError::Kind::Incomplete;
        return none;
    }
    PackStatus s;
    s.pack = std::move(*name);
    s.supported = true;
    // Assumed ready until a file turns out to be missing.
    s.ready = true;
    for (const auto& f : *list) {
        s.disk_bytes += f.size;
        // Only the length is compared; the digest is not checked here. A file of the wrong length
        // counts as missing in full. With files of 100 and 50 bytes, compressed to 40 and 20, and
        // just the first present, disk_bytes is 150, installed_bytes 100 and download_bytes 20.
        if (auto length = regular_length(folder / f.file); length && *length == f.size) {
            s.installed_bytes += *length;
        } else {
            s.ready = false;
            s.missing.push_back(f.file);
            s.download_bytes += f.gz_size;
        }
    }
    return s;
}

Result<PackStatus, PackError> status(const std::filesystem::path& folder) {
    return status_for(ml::manifest::manifest(), platform_key(), folder);
}

// Deletes the pack's files and their .part companions and returns the sum of the lengths found.
// Absent files are skipped, so a second call finds nothing and returns 0. The first failed unlink
// ends the call, and files removed before it stay removed.
Result<std::uint64_t, PackError> remove_for(const ml::manifest::Kept& manifest, std::string_view platform_key,
                                            const std::filesystem::path& folder) {
    auto list = files_for(manifest, platform_key);
    if (!list) {
        // Without a pack there is nothing of it to remove.
        const auto kind = list.error().kind;
        if (kind == PackError::Kind::Unsupported || kind == PackError::Kind::Incomplete)
            return std::uint64_t{0};
        return fail(std::move(list.error()));
    }
    std::uint64_t freed = 0;
    for (const auto& f : *list) {
        for (const auto& path : {folder / f.file, folder / (f.file + ".part")}) {
            // The length is taken before the unlink, as it cannot be read from the path
            // afterwards. Anything other than a regular file is left alone.
            const auto length = regular_length(path);
            if (!length)
                continue;
            // unlink takes a link itself away, never the file it points to.
            if (::unlink(path.c_str()) != 0)
                return fail(
                    file_error(FileAction::Remove, path, std::error_code(errno, std::generic_category())));
            freed += *length;
        }
    }
    return freed;
}

Result<std::uint64_t, PackError> remove(const std::filesystem::path& folder) {
    return remove_for(ml::manifest::manifest(), platform_key(), folder);
}

} // namespace kesta::cull::pack
