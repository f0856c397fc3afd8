#pragma once
// The application's side of the collection server: KestaSink turns the server's calls into work on
// the library that is current at each call, events to the pages, window requests and the pairing
// message box. It keeps no state of its own; the server calls it from any connection thread.
//
// Locked virtual folders stay unknown to the companion: they are left out of the folder list, never
// taken as targets, and a copy that lies in one is not answered as a duplicate.
#include "collect/dirs.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/result.hpp"
#include "kesta/collect/server.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app::collect {

inline constexpr std::string_view kNoDownloadDirSelected = "no download folder selected in Zelvik Ateln";
inline constexpr std::string_view kOutsideDownloadDir = "file is outside the download folder";
inline constexpr std::string_view kPairingTitle = "Tiện ích trình duyệt";

// Kept characters of a client name and digits of a pairing code.
inline constexpr std::size_t kClientNameChars = 60;
inline constexpr std::size_t kPairingCodeDigits = 6;

// Code points from 32 up, without 127 to 159, the first 60 of them.
std::string clean_client_name(std::string_view name);
// The first six ASCII digits.
std::string clean_pairing_code(std::string_view code);
// The message box's seven lines, from the cleaned name and code.
std::string pairing_message(std::string_view client, std::string_view code);

class CollectFeature;

// The sink's way to the feature. Connection threads may outlive the server's handle, so the
// feature is reached only while the gate is open; the exit closes it, after the calls inside have
// returned.
class SinkGate {
public:
    explicit SinkGate(CollectFeature& feature) : feature_(&feature) {}
    SinkGate(const SinkGate&) = delete;
    SinkGate& operator=(const SinkGate&) = delete;

    // `body(CollectFeature&)` while open, with the gate held open meanwhile; `closed` once shut.
    template <class R, class F>
    R through(R closed, F&& body) {
        std::shared_lock lk(mu_);
        if (!feature_)
            return closed;
        return std::forward<F>(body)(*feature_);
    }
    void close() {
        std::unique_lock lk(mu_);
        feature_ = nullptr;
    }

private:
    std::shared_mutex mu_;
    CollectFeature* feature_;
};

class KestaSink final : public CollectSink {
public:
    explicit KestaSink(std::shared_ptr<SinkGate> gate) : gate_(std::move(gate)) {}

    CollectStatus status() override;
    std::vector<VFolder> vfolders() override;
    std::vector<std::string> tags() override;
    void show_pairing_code(std::string_view client_name, std::string_view code) override;
    void pairing_finished() override;
    Result<DownloadDir, std::string> prepare_download_dir() override;
    std::optional<std::int64_t> find_duplicate(const std::filesystem::path& file,
                                               const ImportMeta& meta) override;
    void saved(std::span<const std::int64_t> added, std::span<const std::int64_t> duplicates) override;
    Result<void, SinkRefusal> reveal(std::span<const std::int64_t> ids) override;
    Result<VFolder, SinkRefusal> create_vfolder(std::optional<std::int64_t> parent,
                                                std::string_view name) override;
    Result<std::int64_t, std::string> import(const std::filesystem::path& file,
                                             const ImportMeta& meta) override;
    Result<BookmarkAdded, SinkRefusal> add_bookmark(const ImportMeta& meta,
                                                    const std::optional<CoverPicture>& cover) override;

private:
    const std::shared_ptr<SinkGate> gate_;
};

// A sink over a gate on `feature` that an exit step of its host closes.
std::shared_ptr<KestaSink> kesta_sink(CollectFeature& feature);

// The collection server's start, the feature's: its server with the application's configuration
// and a KestaSink; the port it bound, or the error text.
Result<std::uint16_t, std::string> start_collect(CollectFeature& feature, const std::filesystem::path& data);

} // namespace kesta::app::collect
