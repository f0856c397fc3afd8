#pragma once
// Automatic import settings.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/library_core.hpp"

namespace kesta::core {
struct AutoImportSettings; // auto_import.hpp

class AutoImportOps final : public LibraryArea {
public:
    // The three settings; absent keys read as their defaults. The write changes all three in one
    // transaction or none.
    Result<AutoImportSettings, CoreError> auto_import_settings();
    Result<void, CoreError> set_auto_import_settings(const AutoImportSettings& settings);

private:
    friend class Library; // builds one per library
    explicit AutoImportOps(LibraryCore& core) : LibraryArea(core) {}
};

} // namespace kesta::core
