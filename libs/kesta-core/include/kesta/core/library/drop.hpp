#pragma once
// Dropped files, copies into the library, transfers of items, and bookmarks (internet-shortcut
// files in the folder of kind "bookmarks").
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/records.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kesta::core {
struct DropPlan;       // drop_in.hpp
struct CopyReport;     // drop_in.hpp
struct TransferReport; // transfer.hpp
struct TransferError;  // transfer.hpp
struct NewBookmark;    // bookmark.hpp
struct AddedBookmark;  // bookmark.hpp

class DropOps final : public LibraryArea {
public:
    // Fails only when the folder list
    // cannot be read; the budget bounds the count of the first new file's folder.
    Result<DropPlan, CoreError> classify_drop(std::span<const std::filesystem::path> paths,
                                              std::chrono::milliseconds budget);
    // Copies into `dest` (inside an online ordinary source folder) what the library does not hold
    // yet, under free names, and imports the copies; per-file failures land in the report.
    Result<CopyReport, CoreError>
    copy_into(const std::filesystem::path& dest, std::span<const std::filesystem::path> paths,
              const std::function<void(std::uint64_t, std::uint64_t)>& progress);
    // Moves (with `trash`, which sends one file to the system trash) or copies the items with the
    // other files of their shots into `dest`, inside an online ordinary source folder; per-item
    // failures land in the report.
    Result<TransferReport, TransferError>
    transfer_items(const std::filesystem::path& dest, std::span<const std::int64_t> ids,
                   const std::function<Result<void, IoError>(const std::filesystem::path&)>& trash,
                   const std::function<void(std::uint64_t, std::uint64_t)>& progress);
    // A live item other than the file's own with this web address, else with the same quick hash.
    Result<std::optional<std::int64_t>, CoreError> find_existing_copy(const std::filesystem::path& path,
                                                                      std::string_view url);
    Result<AddedBookmark, CoreError> add_bookmark(const std::filesystem::path& default_folder,
                                                  const NewBookmark& bookmark);
    Result<std::optional<std::int64_t>, CoreError> find_bookmark(std::string_view url);
    Result<std::optional<Folder>, CoreError> bookmark_folder();
    Result<Folder, CoreError> ensure_bookmark_folder(const std::filesystem::path& default_folder);

private:
    friend class Library; // builds one per library
    explicit DropOps(LibraryCore& core) : LibraryArea(core) {}
};

} // namespace kesta::core
