#pragma once
// The composition of the features: each is built here, above them all, with what it needs handed
// to its constructor, once per App.
#include "road/feature.hpp"
#include "road/run_events.hpp"
#include "schemes/schemes.hpp"

#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace kesta::collect {}

namespace kesta::app {

class App;

namespace dorsk {
class DorskFeature;
}
namespace ingest {
class IngestFeature;
struct IngestHost;
} // namespace ingest
namespace convert {
class ConvertFeature;
}
namespace drive {
class DriveFeature;
}
class CullFeature;
namespace plugins {
class PluginsFeature;
}
namespace collect {
// As in collect/dirs.hpp: the server library's names stay reachable as collect::… from kesta::app.
using namespace ::kesta::collect;
class CollectFeature;
} // namespace collect
namespace ai_bridge {
class AiFeature;
}
namespace pin {
class PinFeature;
}
namespace pinterest {
class PinterestFeature;
}
namespace capture {
class CaptureFeature;
struct CaptureHost;
} // namespace capture
namespace iptc_tags {
class IptcFeature;
}

struct FeatureSet {
    std::shared_ptr<dorsk::DorskFeature> dorsk;
    std::shared_ptr<ingest::IngestFeature> ingest;
    std::shared_ptr<convert::ConvertFeature> convert;
    std::shared_ptr<drive::DriveFeature> drive;
    std::shared_ptr<CullFeature> cull;
    std::shared_ptr<plugins::PluginsFeature> plugins;
    std::shared_ptr<collect::CollectFeature> collect;
    std::shared_ptr<ai_bridge::AiFeature> ai;
    std::shared_ptr<pin::PinFeature> pin;
    std::shared_ptr<pinterest::PinterestFeature> pinterest;
    std::shared_ptr<capture::CaptureFeature> capture;
    std::shared_ptr<iptc_tags::IptcFeature> iptc;

    // Every feature, in the order their families are declared.
    std::vector<Feature*> all() const;
    // The one order the features start in, once the transports are up; the exit stops them in the
    // reverse order. Those up to the collection (whose server binds before the library opens)
    // start before the background services; from after_library() on, they start after the
    // library's own start and the plug-ins' registry, before the capture shortcut.
    std::vector<std::shared_ptr<Feature>> start_order() const;
    // The first feature of start_order() that starts after the library's own start.
    const Feature* after_library() const;
};

// Starts `features` in their order.
void start_in_order(std::span<const std::shared_ptr<Feature>> features);
// Hands each of `features` to stop_at_exit in their order, so that the exit, which runs its steps
// last first, stops them in the reverse one.
void stop_in_reverse_at_exit(App& app, std::span<const std::shared_ptr<Feature>> features);

// What a capture asks of `app`: the watcher of a folder it adds, the shortcut's setting. A test
// that hands in a capture of its own builds it with this.
capture::CaptureHost capture_host(App& app);

// What the ingest feature asks of `app`: the watcher and scan of a source folder it adds, and its
// automatic import as the background hooks' one.
ingest::IngestHost ingest_host(App& app);

// The plug-ins' page events, for an exit request to tell the plug-ins (road/run_events).
PluginEvents plugin_events(const FeatureSet& features);

// The pin scheme's pictures, as the pin feature serves them, and the plug-in registry once the
// plug-ins opened it; a transport's scheme router is built with both.
std::function<Response(std::string_view label)> pin_pictures(const FeatureSet& features);
std::function<std::shared_ptr<PluginRegistry>()> plugin_registry(const FeatureSet& features);
SchemeRouter::Options scheme_options(const FeatureSet& features);

// Features a test builds with seams of its own, composed in place of the product's.
struct FeatureOverrides {
    std::shared_ptr<capture::CaptureFeature> capture;
};

// The App's features, built on the first call; later calls answer the same set (and ignore
// `given`). Started by the transport once a library is open (Feature::start), stopped by the
// App's exit. The states and the window host a feature is given must be the App's by then.
FeatureSet& compose_features(App& app, FeatureOverrides given = {});

} // namespace kesta::app
