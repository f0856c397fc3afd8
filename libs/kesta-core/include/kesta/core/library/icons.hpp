#pragma once
// Smart-folder icons.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/json_documents.hpp"
#include "kesta/core/library_core.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace kesta::core {

class IconOps final : public LibraryArea {
public:
    // Smart-folder icons: the stored map (may name deleted folders); an unreadable setting is empty.
    Result<json::IconMap, CoreError> smart_folder_icons();
    // Sets (1 to 64 characters) or clears one icon and drops the ids of deleted smart folders.
    Result<void, CoreError> set_smart_folder_icon(std::int64_t id, const std::optional<std::string>& icon);

private:
    friend class Library; // builds one per library
    explicit IconOps(LibraryCore& core) : LibraryArea(core) {}
};

} // namespace kesta::core
