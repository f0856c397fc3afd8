#pragma once
// A new library file for tests, as the first opening makes one. The migration chain is most of what
// a new library costs a test under the sanitisers (each step rewrites the schema and waits for the
// disk), so it runs once per program and later files are copies of that first one.
#include "kesta/base/result.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/library.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include <unistd.h>

namespace kesta::core::testing {

inline Result<void, CoreError> new_library_file(const std::filesystem::path& file) {
    struct Made {
        std::unique_ptr<kesta::TempDir> dir = std::make_unique<kesta::TempDir>("kesta-new-library");
        std::filesystem::path file = *dir / "library.sqlite";
        pid_t owner = ::getpid();
        std::optional<CoreError> error;
        Made() {
            // Closed at once: its log is folded into the file, so a copy is the whole library.
            if (auto opened = Library::open_deferred(file); !opened)
                error = opened.error();
        }
        // A forked child that exits normally leaves the folder to the program that made it.
        ~Made() {
            if (::getpid() != owner)
                (void)dir.release();
        }
        Made(const Made&) = delete;
        Made& operator=(const Made&) = delete;
    };
    static const Made made;
    if (made.error)
        return fail(*made.error);
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (!ec)
        std::filesystem::copy_file(made.file, file, ec);
    if (ec)
        return fail(CoreError(IoError{ec, file.string()}));
    return {};
}

// A new library at `file`, opened as a test opens any library.
inline Result<std::shared_ptr<Library>, CoreError> open_new_library(const std::filesystem::path& file) {
    if (auto made = new_library_file(file); !made)
        return fail(made.error());
    return Library::open_deferred(file);
}

} // namespace kesta::core::testing
