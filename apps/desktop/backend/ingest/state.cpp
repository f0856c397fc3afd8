/*
 * Supplies the path form that the shared state's collections use as a key, and the two card volume
 * objects a state can be given. Both objects ask the same system instance for mounts and facts,
 * and differ only in what an eject does.
 */
#include "ingest/state.hpp"

#include "kesta/base/diag.hpp"

namespace kesta::app::ingest {

std::filesystem::path path_key(const std::filesystem::path& path) {
    std::filesystem::path out;
    bool first = true;
    for (const auto& part : path) {
        // A trailing separator shows up as an empty last component. "/m//C/./" becomes "/m/C",
        // while "./a" keeps its leading dot and stays different from "a".
        if (part.empty() || (part == "." && !first))
            continue;
        out /= part;
        first = false;
    }
    return out;
}

std::shared_ptr<platform::CardVolumes> system_card_volumes() {
    // The deleter does nothing because the system instance is not owned by the pointer.
    return std::shared_ptr<platform::CardVolumes>(&platform::CardVolumes::system(),
                                                  [](platform::CardVolumes*) {});
}

namespace {

class RecordingEjects final : public platform::CardVolumes {
public:
    std::vector<platform::MountEntry> mounts() const override { return sys_.mounts(); }
    std::vector<std::filesystem::path> media_roots() const override { return sys_.media_roots(); }
    std::optional<std::string> mount_point(const std::filesystem::path& path) const override {
        return sys_.mount_point(path);
    }
    platform::DiskFacts facts(const std::filesystem::path& path) const override { return sys_.facts(path); }
    Result<void, platform::EjectError> eject(const std::filesystem::path& mount_point) override {
        // The log line is the only trace of the request, as the caller is told it succeeded.
        diag("ingest", "eject recorded: {}", mount_point.string());
        return {};
    }

private:
    platform::CardVolumes& sys_ = platform::CardVolumes::system();
};

} // namespace

std::shared_ptr<platform::CardVolumes> recording_card_volumes() {
    return std::make_shared<RecordingEjects>();
}

} // namespace kesta::app::ingest
