#pragma once
// Library merge and adding to another library.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/library_core.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace kesta::core {
struct MergeReport;     // merge.hpp
struct MergePreview;    // merge.hpp
namespace other_scope { // other_library.hpp
struct VFolder;
struct TagGroups;
struct Items;
} // namespace other_scope
using OtherLibraryScope = std::variant<other_scope::VFolder, other_scope::TagGroups, other_scope::Items>;

class MergeOps final : public LibraryArea {
public:
    // Brings another library file's catalogue into this one after a
    // backup beside this file; progress gets (done, total) item rows, on the calling thread. The
    // clock names the backup (kesta::now_ms when none).
    Result<MergeReport, CoreError>
    merge_library(std::string_view path, const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                  const std::function<std::int64_t()>& clock = {});
    // The other file's folders, virtual folders and items counted; writes nothing.
    Result<MergePreview, CoreError> merge_preview(std::string_view path);
    // Adds the scope's part of this library to the library file at `target` through a pruned
    // temporary copy merged into it. This library is only read.
    Result<MergeReport, CoreError> add_to_other_library(const std::filesystem::path& target,
                                                        const OtherLibraryScope& scope);

private:
    friend class Library; // builds one per library
    explicit MergeOps(LibraryCore& core) : LibraryArea(core) {}
};

} // namespace kesta::core
