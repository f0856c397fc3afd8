#include "road/feature.hpp"

#include "kesta/app/app.hpp"

#include <chrono>
#include <utility>

namespace kesta::app {
namespace {

struct ExitStep {
    std::shared_ptr<Feature> feature;
    explicit ExitStep(std::shared_ptr<Feature> f) : feature(std::move(f)) {}
    ExitStep(const ExitStep&) = delete;
    ExitStep& operator=(const ExitStep&) = delete;
    ~ExitStep() { (void)feature->stop(Deadline::clock::now() + std::chrono::hours(24)); }
};

} // namespace

FeatureThreads::FeatureThreads(App& host)
    : on_app_stop_(host.threads().threads().token(), std::function<void()>([this] { group_.request_stop(); })) {}

void stop_at_exit(App& app, std::shared_ptr<Feature> feature) {
    auto step = std::make_shared<ExitStep>(std::move(feature));
    app.threads().on_exit([step](Deadline deadline) {
        auto left = step->feature->stop(deadline);
        // As the App does with its own: what did not stop by the deadline is not waited for.
        if (!left.empty())
            step->feature->abandon();
        return left;
    });
}

} // namespace kesta::app
