#pragma once
// The shape every feature follows. A feature is one object built by the composition above the
// features, with what it uses handed to its constructor: a FeatureContext (below) instead of the
// App, other features' public handles, the seams its tests replace. It then
//   declare(router)  declares its commands (contract and handler in one entry), its events (the
//                    handles it sends them through) and so its refusal codes, once, before the
//                    first call; the handlers hold the feature itself, never look it up;
//   start()          begins its own work (jobs it installs, services it runs);
//   stop(deadline)   asks its threads to stop and joins them by `deadline`.
// Its threads belong to FeatureThreads of its own; the composition hands the feature to
// stop_at_exit, so nothing it started outlives the App's exit. The composition declares one order
// (FeatureSet::start_order in web-host/features.hpp): the starts follow it, the stops reverse it.
#include "road/events.hpp"

#include "kesta/app/threads.hpp"
#include "kesta/app/windows.hpp"
#include "kesta/base/result.hpp"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app {

class App;
class AppLock;
class AppState;
class CommandRouter;
class LibCtx;
class ShellServices;
struct MenuLanguage;

// The library the application has open, as a feature sees it: the application state, whether a
// job's context is still the current one, and the road's events about the library's contents.
class CurrentLibrary {
public:
    // Where the application state is found when a call asks for it: setup registers it before
    // a transport starts, a test's App may do so later; null in a run without a library.
    using StateOf = std::function<std::shared_ptr<AppState>()>;

    CurrentLibrary() = default;
    // `state` may be null (a run without a library).
    CurrentLibrary(std::shared_ptr<AppState> state, EventSink events);
    CurrentLibrary(StateOf state, EventSink events);

    std::shared_ptr<AppState> state() const;
    // The current context; none before a library opens.
    std::shared_ptr<LibCtx> ctx() const;
    // Asked right before sending, so an event racing a library switch may still go out once.
    bool is_current(const std::shared_ptr<LibCtx>& ctx) const;

    // "library-changed" to every window; the _if_current one only while `ctx` is current.
    void changed() const;
    void changed_if_current(const std::shared_ptr<LibCtx>& ctx) const;
    // "detail-changed" {ids}.
    void detail_changed(std::span<const std::int64_t> ids) const;

    // Any event of the road or of a level below the features, typed; the _if_current one only
    // while `ctx` is current.
    const EventSink& events() const { return events_; }
    template <class P>
    void send(const EventType<P>& type, const std::type_identity_t<P>& payload) const {
        events_.send(type, payload);
    }
    void send(const EventType<void>& type) const { events_.send(type); }
    template <class P>
    void send_if_current(const std::shared_ptr<LibCtx>& ctx, const EventType<P>& type,
                         const std::type_identity_t<P>& payload) const {
        if (is_current(ctx))
            events_.send(type, payload);
    }

private:
    StateOf state_;
    EventSink events_;
};

// The road's news of the open library as a feature hears it, on the sender's thread. What a
// listen answers holds the listener until it is reset or goes.
class LibrarySwitches {
public:
    class Listening {
    public:
        Listening() = default;
        Listening(std::weak_ptr<EventBus> bus, std::vector<EventBus::Id> ids)
            : bus_(std::move(bus)), ids_(std::move(ids)) {}
        Listening(Listening&& other) noexcept { *this = std::move(other); }
        Listening& operator=(Listening&& other) noexcept;
        Listening(const Listening&) = delete;
        Listening& operator=(const Listening&) = delete;
        ~Listening() { reset(); }

        void reset();

    private:
        std::weak_ptr<EventBus> bus_;
        std::vector<EventBus::Id> ids_;
    };

    LibrarySwitches() = default;
    explicit LibrarySwitches(std::function<std::shared_ptr<EventBus>()> bus) : bus_(std::move(bus)) {}

    // `heard` after every switch ("library-switched") from now on; nothing without a bus
    // registered by now.
    Listening listen(std::function<void()> heard) const;
    // `heard` after every change of the open library's contents ("library-changed") and every
    // switch.
    Listening listen_changes(std::function<void()> heard) const;

private:
    Listening listen_to(std::initializer_list<std::string_view> names, std::function<void()> heard) const;

    std::function<std::shared_ptr<EventBus>()> bus_;
};

// What a feature is handed instead of the App; each takes the parts it uses.
struct FeatureContext {
    FeatureContext() = default;
    // The App's parts, for the composition and the tests that build a feature alone: its state,
    // lock and bus as registered by now (none where none is), its services and window host, its
    // menu language, its stop.
    FeatureContext(App& app);

    CurrentLibrary library;
    // The desktop: dialogs, clipboard, windows' operations, notifications. Never null.
    std::shared_ptr<ShellServices> desktop;
    // The shell's window host, which a shell may register after the features are built.
    WindowHostHandle windows;
    // The interface's language as set_menu_lang last set it.
    std::shared_ptr<MenuLanguage> menu_language;
    // The library switches, for work that follows the library open now.
    LibrarySwitches switches;
    // The application lock; null without a lock file.
    std::shared_ptr<AppLock> lock;
    // The App's stop, which the feature's threads hear at the same moment as the App's own.
    std::stop_token app_stop;
};

class Feature {
public:
    virtual ~Feature() = default;

    virtual Result<void, std::string> declare(CommandRouter& router) = 0;
    virtual void start() = 0;
    // The names of the threads still running at `deadline`.
    virtual std::vector<std::string> stop(Deadline deadline) = 0;
    // Gives up on the threads a stop left running, so that the process's exit does not wait.
    virtual void abandon() {}
};

// A feature's thread group. The App's exit asks the App's threads to stop before it runs any step;
// the group hears that at the same moment.
class FeatureThreads {
public:
    explicit FeatureThreads(std::stop_token app_stop);
    explicit FeatureThreads(App& host);
    FeatureThreads(const FeatureThreads&) = delete;
    FeatureThreads& operator=(const FeatureThreads&) = delete;

    ThreadGroup& group() { return group_; }
    Result<void, std::string> start(std::string name, StopBody body) {
        return group_.start(std::move(name), std::move(body));
    }
    std::vector<std::string> stop_and_join(Deadline deadline) { return group_.stop_and_join(deadline); }
    void abandon() { group_.abandon(); }

private:
    // Declared first: the callback goes before the group it stops.
    ThreadGroup group_;
    std::stop_callback<std::function<void()>> on_app_stop_;
};

// Registers feature->stop() as an exit step of `app`: what did not stop by the exit's deadline is
// abandoned. A feature's threads use the App's state, so they also end when the App drops its
// steps, before that state goes, for an App dropped without its exit (tests do this).
void stop_at_exit(App& app, std::shared_ptr<Feature> feature);

} // namespace kesta::app
