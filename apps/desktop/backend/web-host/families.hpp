#pragma once
// Plugs every command family into a router. The transport that builds the router calls it once,
// before the first call, and is handed the App's features (compose_features), which it gives to
// its own parts. The library's families are bound to one context over the App and the features.
#include "background/library_context.hpp"

#include "kesta/base/result.hpp"

#include <memory>
#include <string>

namespace kesta::app {

class App;
class CommandRouter;
struct FeatureSet;

namespace dorsk {
struct StarsSinks;
}
namespace item_actions {
struct Desktop;
struct Readers;
} // namespace item_actions

// What tests put in place of the families' own parts; each empty member keeps the product's.
struct FamilySeams {
    LibrarySeams library;
    // The item actions' desktop calls and the re-analysis' readers.
    std::shared_ptr<item_actions::Desktop> desktop;
    std::shared_ptr<item_actions::Readers> readers;
    // Where rating edits send their Dorsk stars, instead of the Dorsk feature's finder.
    std::shared_ptr<dorsk::StarsSinks> stars;
};

// The library families' context over `app`, with the features' parts in it: the Dorsk feature's
// star sinks (or the seams').
LibraryContext library_context(App& app, const FeatureSet& features, const FamilySeams& seams = {});

// Composes the App's features, declares every family on `router` and answers the features.
Result<FeatureSet*, std::string> register_command_families(CommandRouter& router, App& app,
                                                           const FamilySeams& seams = {});

// The menu items that run a family's work (MenuHooks); the shell with the menu calls it at start.
void register_menu_hooks(App& app);

} // namespace kesta::app
