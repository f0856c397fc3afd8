#pragma once
// The ingest commands' tests: a road with the ingest feature's family and its state opened over
// fake card volumes (media root "<data>/media"), folder cards written with the ingest tests' card
// builder, and scans built in code for the analysis and the naming preview.
#include "background/library_start.hpp"
#include "card_builder.hpp"
#include "ingest/feature.hpp"
#include "ingest/state.hpp"
#include "library_commands_support.hpp"

#include "kesta/ingest/card.hpp"
#include "kesta/platform/card_volumes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kesta::app::testing {

namespace ingest_build = ::kesta::ingest::testing;

// A source folder the feature adds is watched and scanned, as the composition has it.
inline app::ingest::IngestHost ingest_watching_host(App& app) {
    app::ingest::IngestHost host;
    host.source_added = [&app](const std::shared_ptr<LibCtx>& ctx, const core::Folder& folder) {
        start_watcher(app, ctx, folder);
        spawn_scan(app, ctx, folder.id);
    };
    return host;
}

class IngestCardRoad : public Road {
public:
    explicit IngestCardRoad(bool with_ingest_state = true) {
        std::filesystem::create_directories(media());
        volumes = std::make_shared<platform::FakeCardVolumes>(std::vector<std::filesystem::path>{media()});
        feature = std::make_shared<app::ingest::IngestFeature>(FeatureContext(app), ingest_watching_host(app),
                                                               app::ingest::IngestSeams{volumes});
        stop_at_exit(app, feature);
        EXPECT_TRUE(feature->declare(router));
        if (with_ingest_state) {
            feature->open_state(state->data_dir / "ingest");
            ingest = feature->state();
        }
    }

    std::filesystem::path media() const { return state->data_dir / "media"; }

    // A card folder (with DCIM) under the media root, mounted, its volume named after it.
    std::filesystem::path mount_card(const std::string& name) {
        const auto root = media() / name;
        std::filesystem::create_directories(root / "DCIM");
        platform::FakeCardVolumes::Volume volume;
        volume.facts.name = name;
        volumes->set(root, std::move(volume));
        return root;
    }
    void unmount(const std::filesystem::path& root) {
        platform::FakeCardVolumes::Volume volume;
        volume.mounted = false;
        volumes->set(root, std::move(volume));
    }

    // The reply's text when it is one, else its JSON.
    static std::string said(const Reply& r) {
        const std::string* s = r.body.as_string();
        return s ? *s : json::to_json(r.body).value();
    }
    // The reply's JSON, with "error: " in front of a failure.
    std::string reply_json(std::string_view name, std::string_view args) {
        Reply r = call(name, args);
        return r.ok ? json::to_json(r.body).value() : "error: " + said(r);
    }
    // Keeps `info` as the scan of its root, as ingest_scan_card would.
    void keep_scan(const ::kesta::ingest::card::CardInfo& info) {
        ingest->scans.lock()->insert_or_assign(app::ingest::path_key(info.root), info);
    }

    std::shared_ptr<platform::FakeCardVolumes> volumes;
    std::shared_ptr<app::ingest::IngestFeature> feature;
    std::shared_ptr<app::ingest::IngestState> ingest;
};

// A file of a scan built in code.
inline ::kesta::ingest::card::CardFile card_file(std::string rel, ::kesta::ingest::card::CardFileKind kind,
                                                 std::int64_t shot_ms, std::uint8_t rating = 0,
                                                 bool locked = false) {
    ::kesta::ingest::card::CardFile f;
    f.rel = std::move(rel);
    f.size = 10;
    f.mtime_ms = shot_ms;
    f.shot_ms = shot_ms;
    f.kind = kind;
    f.rating = rating;
    f.locked = locked;
    return f;
}

// A scan built in code: files sorted as the scan sorts them, counts and times filled in.
inline ::kesta::ingest::card::CardInfo card_info(std::string root,
                                                 std::vector<::kesta::ingest::card::CardFile> files,
                                                 std::vector<std::string> cameras = {}) {
    using ::kesta::ingest::card::CardFileKind;
    ::kesta::ingest::card::CardInfo info;
    info.root = root;
    info.label = std::filesystem::path(root).filename().string();
    info.fingerprint = "p0000000000000000";
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        return a.shot_ms != b.shot_ms ? a.shot_ms < b.shot_ms : a.rel < b.rel;
    });
    for (const auto& f : files) {
        info.bytes += f.size;
        if (f.kind == CardFileKind::Photo)
            ++info.photos;
        if (f.kind == CardFileKind::Video)
            ++info.videos;
        if (f.kind == CardFileKind::Photo || f.kind == CardFileKind::Video) {
            info.first_ms = std::min(info.first_ms.value_or(f.shot_ms), f.shot_ms);
            info.last_ms = std::max(info.last_ms.value_or(f.shot_ms), f.shot_ms);
        }
    }
    info.files = std::move(files);
    info.cameras = std::move(cameras);
    return info;
}

// A camera JPEG shot at `taken` ("YYYY:MM:DD HH:MM:SS", UTC), rated when asked.
inline void put_camera_photo(const std::filesystem::path& file, const std::string& taken,
                             std::optional<int> rating = std::nullopt) {
    const ingest_build::Exif exif{"Sony", "ILCE-7M4", taken, "+00:00"};
    ingest_build::write_file(
        file, ingest_build::camera_jpeg(exif, rating ? std::optional(ingest_build::xmp_packet(*rating, false))
                                                     : std::nullopt));
}

// A clip whose capture time is its modification time, `mtime_s` seconds after the epoch.
inline void put_clip(const std::filesystem::path& file, std::int64_t mtime_s) {
    ingest_build::write_file(file, ingest_build::random_bytes(256, 7));
    ingest_build::set_mtime(file, mtime_s);
}

} // namespace kesta::app::testing
