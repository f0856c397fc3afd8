#pragma once
// The application handle that every handler, command and background thread holds: its loop, its
// desktop services and the managed state, one value per type, added once and kept for the life of
// the App. A lookup may find nothing (AppState is missing when the library did not open). The App
// owns its threads (AppThreads); they stop and are joined before the managed state goes.
#include "kesta/app/main_loop.hpp"
#include "kesta/app/shell_services.hpp"
#include "kesta/app/threads.hpp"

#include <memory>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

namespace kesta::app {

class App {
public:
    App(std::shared_ptr<MainLoop> loop, std::shared_ptr<ShellServices> services)
        : loop_(std::move(loop)), services_(std::move(services)) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Adds a value of type T; false, and the held value stays, when T is already managed.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        std::unique_lock lk(mu_);
        return states_.try_emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)))
            .second;
    }

    // The managed value of type T, or null.
    template <class T>
    std::shared_ptr<T> state() const {
        std::shared_lock lk(mu_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end())
            return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

    MainLoop& loop() const { return *loop_; }
    ShellServices& services() const { return *services_; }
    const std::shared_ptr<MainLoop>& loop_ptr() const { return loop_; }
    const std::shared_ptr<ShellServices>& services_ptr() const { return services_; }
    // The App's own threads and exit steps.
    AppThreads& threads() const { return *threads_; }

private:
    std::shared_ptr<MainLoop> loop_;
    std::shared_ptr<ShellServices> services_;
    mutable std::shared_mutex mu_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
    // Last, so it goes first: its threads end while the state they use still exists.
    const std::unique_ptr<AppThreads> threads_ = std::make_unique<AppThreads>();
};

} // namespace kesta::app
