#pragma once
// The interface language as set_menu_lang last set it: English exactly when the page said "en",
// Vietnamese until then. Features that name things on disk read it; there is no second flag.
#include "kesta/app/app.hpp"

#include <atomic>
#include <memory>

namespace kesta::app {

struct MenuLanguage {
    std::atomic<bool> english{false};
};

// The App's flag, registered on first use (two first uses at once share the winner's).
inline std::shared_ptr<MenuLanguage> menu_language(App& app) {
    app.manage(std::make_shared<MenuLanguage>());
    return app.state<MenuLanguage>();
}

} // namespace kesta::app
