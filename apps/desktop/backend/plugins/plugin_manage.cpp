// Every command runs as a job of the road's blocking pool, so the registry's disk work (unpacking,
// copying, renaming, deleting) never holds up the main loop; the window work follows on the same
// job once the registry has answered, and the one "plugins-changed" comes last.
#include "plugins/plugin_manage.hpp"

#include "plugins/feature.hpp"
#include "plugins/host.hpp"
#include "plugins/windows.hpp"
#include "road/binder.hpp"
#include "road/contract.hpp"

#include "kesta/app/shell_services.hpp"
#include "kesta/base/static_list.hpp"
#include "kesta/platform/paths.hpp"
#include "kesta/plugins/install.hpp"
#include "kesta/plugins/records.hpp"
#include "kesta/plugins/registry.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace kesta::app {

// What stage_plugin_install answers: the staged package, waiting for its commit or cancel.
struct PluginStageAnswer {
    std::string staging_id;
    kesta::plugin::PluginManifest manifest;
    // None for a new id, the installed version, or "" when the installed copy failed to load.
    std::optional<std::string> replaces_version;
};

} // namespace kesta::app

template <>
struct kesta::json::Record<kesta::app::PluginStageAnswer> {
    using T = kesta::app::PluginStageAnswer;
    static constexpr std::string_view name = "PluginStageAnswer";
    static constexpr auto fields = StaticList{req("stagingId", &T::staging_id), req("manifest", &T::manifest),
                                              opt("replacesVersion", &T::replaces_version)};
};

namespace kesta::app {

namespace plugin_manage_args {
struct Staging {
    std::string staging_id;
    static constexpr auto keys() { return StaticList{cmd::key("stagingId", &Staging::staging_id)}; }
};
struct Commit {
    std::string staging_id;
    bool grant = false;
    static constexpr auto keys() {
        return StaticList{cmd::key("stagingId", &Commit::staging_id), cmd::key("grant", &Commit::grant)};
    }
};
struct Path {
    std::string path;
    static constexpr auto keys() { return StaticList{cmd::key("path", &Path::path)}; }
};
struct Id {
    std::string id;
    static constexpr auto keys() { return StaticList{cmd::key("id", &Id::id)}; }
};
struct Enabled {
    std::string id;
    bool enabled = false;
    static constexpr auto keys() {
        return StaticList{cmd::key("id", &Enabled::id), cmd::key("enabled", &Enabled::enabled)};
    }
};
struct Granted {
    std::string id;
    bool granted = false;
    static constexpr auto keys() {
        return StaticList{cmd::key("id", &Granted::id), cmd::key("granted", &Granted::granted)};
    }
};
struct Pinned {
    std::string id;
    bool pinned = false;
    static constexpr auto keys() {
        return StaticList{cmd::key("id", &Pinned::id), cmd::key("pinned", &Pinned::pinned)};
    }
};
} // namespace plugin_manage_args

namespace {

namespace plugin = kesta::plugin;
namespace fs = std::filesystem;
using plugins::PluginHost;

// The host of a call whose arguments were read; without one the call is answered here.
std::shared_ptr<PluginHost> host_of(const plugins::PluginsFeature& feature, CommandCall& call) {
    auto host = feature.plugin_host();
    if (!host)
        call.responder.error_text(kNoPluginHostText);
    return host;
}

// A registry refusal answers its display text, and the command ends there.
template <class T>
bool refused(CommandCall& call, const Result<T, plugin::PluginError>& r) {
    if (r)
        return false;
    call.responder.error_text(r.error().text());
    return true;
}

// Written strictly: a plug-in folder whose path is not UTF-8 answers the writer's own text
// rather than reaching the page as another path.
template <class T>
void answer_record(Responder& responder, const T& record) {
    auto value = json::to_value(record);
    if (!value)
        return responder.error_text(value.error().text());
    responder.ok(std::move(*value));
}

void cmd_list_plugins(plugins::PluginsFeature& f, CommandCall& call) {
    NoArgs none;
    if (!cmd::take_record(call, none))
        return;
    auto host = host_of(f, call);
    if (!host)
        return;
    // Read from disk again, so folders added, changed or removed by hand show.
    host->registry().reload();
    answer_record(call.responder, host->registry().list());
}

void cmd_stage_plugin_install(plugins::PluginsFeature& f, CommandCall& call) {
    plugin_manage_args::Path a;
    if (!cmd::take_record(call, a))
        return;
    auto host = host_of(f, call);
    if (!host)
        return;
    auto staged = plugin::stage_install(host->registry(), fs::path(a.path));
    if (refused(call, staged))
        return;
    answer_record(call.responder,
                  PluginStageAnswer{std::move(staged->staging_id), std::move(staged->manifest),
                                    std::move(staged->replaces_version)});
}

void cmd_commit_plugin_install(plugins::PluginsFeature& f, CommandCall& call) {
    plugin_manage_args::Commit a;
    if (!cmd::take_record(call, a))
        return;
    auto host = host_of(f, call);
    if (!host)
        return;
    auto listing = plugin::commit_install(host->registry(), a.staging_id, a.grant);
    if (refused(call, listing))
        return;
    // An updated plug-in's open pages run the old files: they close, and a granted service
    // starts again on the new ones.
    const std::string& id = listing->manifest.id;
    plugins::close_plugin_windows(f, id);
    plugins::sync_service(f, host->registry(), id);
    f.plugins_changed();
    answer_record(call.responder, *listing);
}

void cmd_cancel_plugin_install(plugins::PluginsFeature& f, CommandCall& call) {
    plugin_manage_args::Staging a;
    if (!cmd::take_record(call, a))
        return;
    auto host = host_of(f, call);
    if (!host)
        return;
    plugin::cancel_install(host->registry(), a.staging_id);
    call.responder.ok(json::Value());
}

void cmd_set_plugin_enabled(plugins::PluginsFeature& f, CommandCall& call) {
    plugin_manage_args::Enabled a;
    if (!cmd::take_record(call, a))
        return;
    auto host = host_of(f, call);
    if (!host)
        return;
    if (refused(call, host->registry().set_enabled(a.id, a.enabled)))
        return;
    // Off closes its pages; on starts a declared service.
    plugins::sync_service(f, host->registry(), a.id);
    f.plugins_changed();
    call.responder.ok(json::Value());
}

void cmd_set_plugin_granted(plugins::PluginsFeature& f, CommandCall& call) {
    plugin_manage_args::Granted a;
    if (!cmd::take_record(call, a))
        return;
    auto host = host_of(f, call);
    if (!host)
        return;
    if (refused(call, host->registry().set_granted(a.id, a.granted)))
        return;
    // Open pages were made under the old grants (their page policy among them): they go either way.
    plugins::close_plugin_windows(f, a.id);
    auto now = host->registry().get(a.id);
    if (now && !now->error && now->granted && now->enabled)
        plugins::sync_service(f, host->registry(), a.id);
    f.plugins_changed();
    call.responder.ok(json::Value());
}

void cmd_set_plugin_pinned(plugins::PluginsFeature& f, CommandCall& call) {
    plugin_manage_args::Pinned a;
    if (!cmd::take_record(call, a))
        return;
    auto host = host_of(f, call);
    if (!host)
        return;
    if (refused(call, host->registry().set_pinned(a.id, a.pinned)))
        return;
    f.plugins_changed();
    call.responder.ok(json::Value());
}

void cmd_uninstall_plugin(plugins::PluginsFeature& f, CommandCall& call) {
    plugin_manage_args::Id a;
    if (!cmd::take_record(call, a))
        return;
    auto host = host_of(f, call);
    if (!host)
        return;
    // Before the id is judged: no page of the plug-in may keep running on files about to go.
    plugins::close_plugin_windows(f, a.id);
    if (refused(call, plugin::uninstall(host->registry(), a.id)))
        return;
    f.plugins_changed();
    call.responder.ok(json::Value());
}

Result<void, std::string> reveal_plugins_dir(ShellServices& desktop) {
    auto data = platform::data_dir();
    if (!data)
        return fail(std::string("unknown path"));
    // The data folder holds tokens and the app lock: should it be missing, it is made private
    // first, and only the plug-ins folder inside takes the usual mode.
    if (auto made = platform::ensure_private_dir(*data); !made)
        return fail(made.error().message());
    const fs::path dir = *data / "plugins";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return fail(ec.message());
    if (auto opened = desktop.open_path(dir); !opened)
        return fail("open: " + opened.error());
    return {};
}

void cmd_reveal_plugins_dir(plugins::PluginsFeature& f, CommandCall& call) {
    NoArgs none;
    if (!cmd::take_record(call, none))
        return;
    answer(call.responder, reveal_plugins_dir(f.desktop()));
}

} // namespace

Result<void, std::string> register_plugin_manage_commands(CommandRouter& router,
                                                          plugins::PluginsFeature& feature) {
    namespace a = plugin_manage_args;
    plugins::PluginsFeature* f = &feature;
    return router.declare(
        Owner::Plugins,
        {
            command<NoArgs, std::vector<kesta::plugin::PluginListing>>(
                "list_plugins", [f](CommandCall& c) { cmd_list_plugins(*f, c); }),
            command<a::Path, PluginStageAnswer>("stage_plugin_install",
                                                [f](CommandCall& c) { cmd_stage_plugin_install(*f, c); }),
            command<a::Commit, kesta::plugin::PluginListing>(
                "commit_plugin_install", [f](CommandCall& c) { cmd_commit_plugin_install(*f, c); }),
            command<a::Staging, void>("cancel_plugin_install",
                                      [f](CommandCall& c) { cmd_cancel_plugin_install(*f, c); }),
            command<a::Enabled, void>("set_plugin_enabled",
                                      [f](CommandCall& c) { cmd_set_plugin_enabled(*f, c); }),
            command<a::Granted, void>("set_plugin_granted",
                                      [f](CommandCall& c) { cmd_set_plugin_granted(*f, c); }),
            command<a::Pinned, void>("set_plugin_pinned",
                                     [f](CommandCall& c) { cmd_set_plugin_pinned(*f, c); }),
            command<a::Id, void>("uninstall_plugin", [f](CommandCall& c) { cmd_uninstall_plugin(*f, c); }),
            command<NoArgs, void>("reveal_plugins_dir",
                                  [f](CommandCall& c) { cmd_reveal_plugins_dir(*f, c); }),
        });
}

} // namespace kesta::app
