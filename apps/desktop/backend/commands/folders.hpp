#pragma once
// The source folder commands: list, add, remove, rescan one, rescan all.
#include "background/library_context.hpp"

#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/records.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace kesta::app {

class CommandRouter;
class LibCtx;

// The canonical form of a folder the page named: "{given}: {error}" when it cannot be resolved,
// "không phải thư mục: {path}" when it is no directory (or its status cannot be read).
Result<std::filesystem::path, std::string> canonical_folder(const std::string& given);

// The library's folders, whose network volumes become the context's network roots.
Result<std::vector<core::Folder>, core::CoreError> list_and_refresh(LibCtx& ctx);

// Registers list_folders, add_folder, remove_folder, rescan_folder and rescan_all.
Result<void, std::string> register_folder_commands(CommandRouter& router, LibraryContextPtr c);

} // namespace kesta::app
