/*
 * Loads the ONNX Runtime library from a private copy of the pack's file. load_runtime_copy reads
 * the file once, compares its size and SHA-256 with the pack's list, writes the same bytes into a
 * new folder and gives that path to init_runtime. The folder is removed on return, after success
 * as after failure, because a mapped library no longer needs its name on disk.
 */
#include "kesta/base/atomic_file.hpp"
#include "kesta/base/file_text.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/cull/pack.hpp"
#include "kesta/cull/runtime.hpp"
#include "kesta/platform/paths.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace kesta::cull::pack {

namespace fs = std::filesystem;

namespace {

// Everything inside goes with it; nothing can be done about a failure, and the loaded code does
// not need the file any more.
class PrivateFolder {
public:
    explicit PrivateFolder(fs::path path) : path_(std::move(path)) {}
    // A second owner would remove the folder while the first still uses it.
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// "zelvik-cull-<pid>-<ns hex>-" and an unpredictable tail: made new, 0700, by mkdtemp.
Result<fs::path, PackError> make_private_folder() {
    auto parent = platform::ensure_runtime_dir();
    if (!parent) {
        // The cache folder is looked up only to name a place in the error; if that fails too, the
        // path is empty.
        auto where = platform::cache_dir();
        return fail(file_error(FileAction::Create, where ? *where : fs::path(), parent.error()));
    }
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns =
        std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count(), 0);
    // mkdtemp replaces the six X characters in place, so afterwards this string holds the real
    // path.
    std::string name = (*parent / fmt::format("zelvik-cull-{}-{:x}-XXXXXX", ::getpid(), ns)).native();
    if (!::mkdtemp(name.data()))
        return fail(file_error(FileAction::Create, name, last_os_error()));
    return fs::path(std::move(name));
}

Result<void, PackError> write_copy(const fs::path& path, std::string_view bytes) {
    // O_EXCL refuses a name that already exists, so nothing is overwritten or followed through a
    // link.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd)
        return fail(write_error(path, last_os_error()));
    if (auto e = write_all(fd.get(), bytes))
        return fail(write_error(path, e));
    if (::fsync(fd.get()) != 0)
        return fail(write_error(path, last_os_error()));
    return {};
}

} // namespace

Result<void, PackError> load_runtime_copy(const fs::path& folder) {
    auto list = files();
    if (!list)
        return fail(std::move(list.error()));
    const PackFile* runtime = nullptr;
    for (const auto& f : *list)
        if (f.runtime) {
            runtime = &f;
            break;
        }
    if (!runtime)
        return fail(PackError::unsupported(platform_key()));

    // The bytes checked here are the bytes loaded: the pack file is never opened again, so it
    // cannot be swapped between the check and the load.
    bool longer = false;
    // The limit is one byte above the listed size, 101 for a size of 100, so that a longer file
    // shows.
    auto bytes = read_file_text(folder / runtime->file, static_cast<std::size_t>(runtime->size) + 1, &longer);
    if (!bytes || longer || bytes->size() != runtime->size ||
        ml::manifest::sha256_of(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                          bytes->size())) != runtime->sha256)
        return fail(PackError::damaged(runtime->file));

    auto made = make_private_folder();
    if (!made)
        return fail(std::move(made.error()));
    // Owned before anything is written, so a failed write or load also removes it.
    const PrivateFolder private_folder(std::move(*made));
    const fs::path copy = private_folder.path() / runtime->file;
    if (auto written = write_copy(copy, *bytes); !written)
        return written;
    // If an earlier call already decided the runtime, that outcome comes back and this copy is not
    // loaded.
    if (auto loaded = ml::runtime::init_runtime(copy); !loaded)
        return fail(PackError::from(loaded.error()));
    return {};
}

} // namespace kesta::cull::pack
