/*
 * Brings a plugin package, either a folder or a zip file, into a fresh staging folder and records
 * it there for a later step. stage_install makes the folder, fills it through copy_tree or
 * unpack_zip, and lets find_manifest_root locate and load the manifest. Limits on files and bytes
 * are kept in one CopyCounters that is passed along the whole copy. The registry lock is held for
 * the tidying at the start and the recording at the end, but not during the copying between them.
 */
#include "kesta/base/handles.hpp"
#include "kesta/base/random.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/plugins/install.hpp"
#include "kesta/plugins/manifest.hpp"
#include "kesta/plugins/paths.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kesta::plugin {

namespace fs = std::filesystem;

namespace {

// Reads errno, so it has to be called straight after the failed system call, before anything else
// can change it.
PluginError os_error() {
    return PluginError::from(std::error_code(errno, std::generic_category()));
}

void remove_any(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

// Copies one regular file and charges it to the shared counters. A failure can leave a partly
// written target, which the caller of the whole copy clears away.
Result<void, PluginError> copy_file_into(const fs::path& source, const fs::path& target,
                                         CopyCounters& counters) {
    // Counted before the file is opened, so with a limit of N the file N + 1 fails without being
    // created.
    if (++counters.files > kMaxPackageFiles)
        return fail(PluginError::limit(fmt::format("package has more than {} files", kMaxPackageFiles)));
    if (counters.bytes > kMaxPackageBytes)
        return fail(PluginError::limit("package is larger than 50 MB"));
    // O_NOFOLLOW covers the time since the caller's lstat: if the name has become a symlink
    // meanwhile, the open fails instead of following it.
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in)
        return fail(os_error());
    // O_EXCL makes an existing target an error, so nothing is overwritten. The mode is a fixed
    // 0666 less the umask; the permission bits of the source, such as execute, are not carried
    // over.
    UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!out)
        return fail(os_error());
    int fd = in.get();
    auto read = [fd](char* buf, std::size_t n) -> Result<std::size_t, std::string> {
        // A read broken off by a signal is tried again here, because copy_limited ends the copy on
        // any error it is given. A result of 0 is passed on and means end of file.
        for (;;) {
            ssize_t got = ::read(fd, buf, n);
            if (got >= 0)
                return static_cast<std::size_t>(got);
            if (errno != EINTR)
                return fail(std::error_code(errno, std::generic_category()).message());
        }
    };
    if (auto copied = copy_limited(read, out.get(), counters); !copied)
        return fail(copied.error());
    return {};
}

} // namespace

// Copies the contents of source into target, which must exist already. The first call passes depth
// 0 and each level of folders adds 1. On failure it returns at once and leaves what was copied so
// far for the caller to remove.
Result<void, PluginError> copy_tree(const fs::path& source, const fs::path& target, std::size_t depth,
                                    CopyCounters& counters) {
    if (depth > kMaxPackageDepth)
        return fail(PluginError::invalid("folders nested too deep"));
    std::error_code ec;
    fs::directory_iterator it(source, ec);
    if (ec)
        return fail(PluginError::from(ec));
    // A failed increment turns the iterator into the end iterator, so the loop just stops; the
    // check of ec after it tells that apart from a finished folder.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!utf8::is_valid(name))
            return fail(PluginError::invalid("file name is not UTF-8"));
        // These two names are skipped at each level, before they are counted or looked at.
        if (name == ".DS_Store" || name == ".git")
            continue;
        if (auto parts = check_rel_path(name); !parts)
            return fail(parts.error());
        // lstat describes a link itself and not what it points to; with stat the symlink branch
        // below could not be reached.
        struct stat st{};
        if (::lstat(it->path().c_str(), &st) != 0)
            return fail(os_error());
        const fs::path into = target / name;
        if (S_ISDIR(st.st_mode)) {
            if (::mkdir(into.c_str(), 0777) != 0)
                return fail(os_error());
            if (auto r = copy_tree(it->path(), into, depth + 1, counters); !r)
                return r;
        } else if (S_ISREG(st.st_mode)) {
            if (auto r = copy_file_into(it->path(), into, counters); !r)
                return r;
        } else if (S_ISLNK(st.st_mode)) {
            return fail(PluginError::invalid(fmt::format("symlink not allowed: {}", name)));
        } else {
            return fail(PluginError::invalid(fmt::format("special file not allowed: {}", name)));
        }
    }
    if (ec)
        return fail(PluginError::from(ec));
    return {};
}

// Accepts the manifest at the top of the staging folder or inside one sole folder there. A package
// holding just demo with the manifest in it gives demo as the root; with a second entry beside
// demo it is refused.
Result<ManifestRoot, PluginError> find_manifest_root(const fs::path& staging) {
    std::error_code ec;
    // A lookup error counts as no manifest, since is_regular_file then returns false.
    auto has_manifest = [](const fs::path& dir) {
        std::error_code e;
        return fs::is_regular_file(dir / std::string(kManifestFile), e);
    };
    fs::path root;
    if (has_manifest(staging)) {
        root = staging;
    } else {
        fs::directory_iterator it(staging, ec);
        if (ec)
            return fail(PluginError::from(ec));
        std::vector<fs::path> entries;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec)
                break;
            entries.push_back(it->path());
        }
        std::error_code e;
        if (entries.size() == 1 && fs::is_directory(fs::symlink_status(entries[0], e)) &&
            has_manifest(entries[0]))
            root = entries[0];
        else
            return fail(PluginError::invalid(fmt::format("{} not found in the package", kManifestFile)));
    }
    auto manifest = load_manifest(root);
    if (!manifest)
        return fail(manifest.error());
    return ManifestRoot{std::move(root), std::move(*manifest)};
}

// The result carries the random id under which the package is recorded, plus the manifest. Until
// the last step nothing is recorded, so a failed attempt leaves no entry behind.
Result<StageResult, PluginError> stage_install(PluginRegistry& registry, const fs::path& package) {
    struct stat st{};
    if (::lstat(package.c_str(), &st) != 0)
        return fail(PluginError::not_found());
    if (S_ISLNK(st.st_mode))
        return fail(PluginError::invalid("the package is a symlink"));
    const fs::path staging_root = registry.plugins_dir() / ".staging";
    {
        // Under the lock, so a sweep never meets a commit that has moved a version aside.
        auto lk = registry.lock();
        sweep_staging(staging_root);
        auto& staged = registry.staged();
        // Drops records whose folder is gone, for instance after the sweep just above. erase
        // returns the next iterator, so the loop steps forward only when it keeps an entry.
        for (auto it = staged.begin(); it != staged.end();) {
            std::error_code ec;
            if (!fs::exists(it->second.staging_dir, ec))
                it = staged.erase(it);
            else
                ++it;
        }
    }
    auto id = random_hex(16);
    if (!id)
        return fail(PluginError::core(id.error().message()));
    const fs::path staging = staging_root / *id;
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec)
        return fail(PluginError::from(ec));

    // Wrapped in a lambda so that every failure while filling the folder comes out at one place,
    // where the staging folder is removed.
    auto found = [&]() -> Result<ManifestRoot, PluginError> {
        if (S_ISREG(st.st_mode)) {
            if (auto r = unpack_zip(package, static_cast<std::uint64_t>(st.st_size), staging); !r)
                return fail(r.error());
        } else if (S_ISDIR(st.st_mode)) {
            CopyCounters counters;
            if (auto r = copy_tree(package, staging, 0, counters); !r)
                return fail(r.error());
        } else {
            return fail(PluginError::invalid("not a file or folder"));
        }
        return find_manifest_root(staging);
    }();
    if (!found) {
        remove_any(staging);
        return fail(found.error());
    }

    // Takes its copy of the manifest now, because the manifest is moved into the registry's record
    // below.
    StageResult out{*id, found->manifest, std::nullopt};
    auto lk = registry.lock();
    // Three outcomes: no value when the plugin is not installed, an empty string when it is listed
    // with an error, and otherwise the installed version.
    if (auto installed = registry.listing(found->manifest.id))
        out.replaces_version = installed->error ? std::string() : installed->manifest.version;
    registry.staged().insert_or_assign(*id, Staged{found->root, staging, std::move(found->manifest)});
    return out;
}

} // namespace kesta::plugin
