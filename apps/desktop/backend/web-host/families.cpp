/*
 * Joins the command families, the features and the event declarations on one router. The features
 * are composed first because the context shared by the library's families takes its star sinks
 * from them, and some families are handed single features. Then the families, the features' own
 * declarations and the remaining events follow. The first family or feature that fails ends the
 * run, and the caller gets its error instead of the features.
 */
#include "web-host/families.hpp"
#include "background/events.hpp"
#include "dorsk/stars.hpp"
#include "item_actions/item_actions.hpp"

#include "capture/capture_commands.hpp"
#include "commands/applock_commands.hpp"
#include "commands/comments.hpp"
#include "commands/develop.hpp"
#include "commands/drop.hpp"
#include "commands/events.hpp"
#include "commands/export.hpp"
#include "commands/folder_lock.hpp"
#include "commands/folders.hpp"
#include "commands/item_actions.hpp"
#include "commands/item_edit.hpp"
#include "commands/item_fields.hpp"
#include "commands/item_info.hpp"
#include "commands/libraries.hpp"
#include "commands/library_facts.hpp"
#include "commands/library_files.hpp"
#include "commands/merge.hpp"
#include "commands/open.hpp"
#include "commands/query.hpp"
#include "commands/quick_access.hpp"
#include "commands/shell_commands.hpp"
#include "commands/similar.hpp"
#include "commands/smart_folders.hpp"
#include "commands/tags.hpp"
#include "commands/transfer.hpp"
#include "commands/trash.hpp"
#include "commands/vfolders.hpp"
#include "commands/xmp.hpp"
#include "iptc/feature.hpp"
#include "pin/pins.hpp"
#include "pinterest/pinterest.hpp"
#include "road/menu_commands.hpp"
#include "road/router.hpp"
#include "web-host/features.hpp"
#include "web-host/file_drop.hpp"

#include "kesta/app/app.hpp"

#include <memory>

namespace kesta::app {

LibraryContext library_context(App& app, const FeatureSet& features, const FamilySeams& seams) {
    LibraryContext c(app);
    // Sinks given in the seams win; otherwise new ones are made over the Dorsk feature, which must
    // then be set in `features`.
    c.after.stars =
        seams.stars ? seams.stars : std::make_shared<dorsk::StarsSinks>(dorsk::star_sinks(*features.dorsk));
    c.seams = seams.library;
    return c;
}

Result<FeatureSet*, std::string> register_command_families(CommandRouter& router, App& app,
                                                           const FamilySeams& seams) {
    // The set belongs to the App, and an App that already has one gets the same set back. The
    // pointer returned at the end is therefore borrowed: the caller must not delete it or use it
    // after the App is gone.
    FeatureSet& features = compose_features(app);
    // One read-only context is shared by all the families, so a rating edit in any of them reaches
    // the same star sinks and seams.
    const auto c = std::make_shared<const LibraryContext>(library_context(app, features, seams));
    // The list compiles only while its functions share one signature, router and context. A family
    // that needs more, like the folder lock and the item actions, gets a call of its own below.
    for (auto family :
         {register_shell_commands,        register_item_edit_commands,    register_applock_commands,
          register_folder_commands,       register_library_file_commands, register_library_commands,
          register_query_commands,        register_item_info_commands,    register_tag_commands,
          register_vfolder_commands,      register_quick_access_commands, register_smart_folder_commands,
          register_trash_commands,        register_item_field_commands,   register_comment_commands,
          register_library_fact_commands, register_open_commands,         register_xmp_commands,
          register_develop_commands,      register_export_commands,       register_drop_commands,
          register_transfer_commands,     register_merge_commands,        register_similar_commands})
        if (auto r = family(router, c); !r)
            return fail(std::move(r.error()));
    // The folder lock also receives the pin and Pinterest features, which is why they must exist
    // before this call.
    if (auto r = register_folder_lock_commands(router, c, LockedWindows{features.pin, features.pinterest});
        !r)
        return fail(std::move(r.error()));
    // Re-read items wait for the keyword loop again while its option is on.
    if (auto r = register_item_action_commands(
            router, c, ItemActionParts{features.iptc->option_on(), seams.desktop, seams.readers});
        !r)
        return fail(std::move(r.error()));
    // Each feature adds its own declarations here, and a failure is handed on just as a family's
    // is.
    for (Feature* feature : features.all())
        if (auto r = feature->declare(router); !r)
            return fail(std::move(r.error()));
    // The events the levels below the features send through their handles.
    for (const EventDecl& decl : background_events::all)
        router.declare_event(decl);
    for (const EventDecl& decl : command_events::all)
        router.declare_event(decl);
    router.declare_event(file_drop_event.decl());
    // The GTK shell's own script tells the page that its buttons moved (gtk/shell.cpp); declared
    // here so that the page's contract lists it beside the events that pass through the road.
    router.declare_event(EventType<void>{"window-buttons", Target::Main}.decl());
    return &features;
}

// The hook captures nothing and builds a context from the App it is handed each time the item is
// chosen, so it can be registered before the features are composed. That context is a plain one,
// without the star sinks and seams that library_context adds.
void register_menu_hooks(App& app) {
    // The lock is read when the item is chosen: a shell builds its menu before setup loads it.
    app.manage(std::make_shared<MenuHooks>(MenuHooks{[](App& a) { applock::lock_now(LibraryContext(a)); }}));
}

} // namespace kesta::app
