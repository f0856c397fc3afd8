/*
 * Builds a whole album job inside one test process and keeps what it did for reading afterwards. A
 * test first makes items, each a real JPEG on disk with its database row and perceptual hash, then
 * an album over their ids, then calls run, which hands the rig's settings, sink, client and cancel
 * flag to the job runner. What came out is read from three places: the sink's lists, the photo
 * states in the database and the fake service's request log. The settings are public fields copied
 * when run is called, so they are changed before it.
 */
#pragma once
// What the album job's tests share: the fake service with a paired client, a library whose items
// are generated JPEGs at chosen paths, albums made through the store, a recording JobSink and
// readers of what reached the fake.
#include "dorsk_support.hpp"

#include "dorsk/album_job.hpp"

#include "kesta/base/json.hpp"
#include "kesta/cloud/dorsk_command_records.hpp"
#include "kesta/core/library/hashes.hpp"
#include "kesta/core/library/items.hpp"
#include "kesta/decode/phash.hpp"
#include "kesta/dorsk/store.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace kesta::app::testing {

// A w×h grey JPEG of 8×8-pixel blocks whose shades come from `seed`; `nudge` brightens every pixel
// a little, which leaves the picture a near duplicate of the un-nudged one.
inline std::vector<std::uint8_t> block_jpeg(int w, int h, std::uint32_t seed, int nudge = 0) {
    std::vector<JSAMPLE> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    // Rounded up, so a width or height that is no multiple of 8 still gets a shade for its last,
    // partial block: 48×32 gives 6×4 = 24 shades, 50×32 gives 7×4 = 28.
    const int bw = (w + 7) / 8;
    std::vector<int> shades(static_cast<std::size_t>(bw) * static_cast<std::size_t>((h + 7) / 8));
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& s : shades) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after few steps.
        // The shade lies in 40 to 209, so a nudge of up to 46 stays within a sample's 255; beyond
        // that the cast would wrap.
        s = 40 + static_cast<int>((state >> 24) % 170);
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] =
                static_cast<JSAMPLE>(shades[static_cast<std::size_t>((y / 8) * bw + x / 8)] + nudge);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    // The error handler has to be in place before jpeg_create_compress, which may already report
    // through it. The standard one ends the process on a fatal error, so no failure path follows
    // here.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    // With a null buffer libjpeg allocates one and enlarges it as needed; out and size hold their
    // final values only after jpeg_finish_compress.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    // The defaults depend on in_color_space, so that is set before them, and the quality after
    // them, since they would set it back.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[1] = {
            &pixels[static_cast<std::size_t>(cinfo.next_scanline) * static_cast<std::size_t>(w)]};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The bytes are copied before the free: the buffer belongs to the caller, and
    // jpeg_destroy_compress leaves it alone.
    std::vector<std::uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

// Every report a job sends, in order.
class RecordingJobSink final : public dorsk::JobSink {
public:
    void progress(const dorsk::JobProgress& p) override {
        std::lock_guard lock(mu);
        reports.push_back(p);
        // The phase becomes part of the entry, so this one list shows how phases, done and album
        // changes follow each other.
        order.push_back("progress " + p.phase);
    }
    void done(const cloud::JobDone& d) override {
        std::lock_guard lock(mu);
        dones.push_back(d);
        order.push_back("done");
    }
    void albums_changed() override {
        std::lock_guard lock(mu);
        order.push_back("changed");
    }
    // Counts whole entries: after one report of the phase encoding, "progress encoding" counts 1
    // and "progress" counts 0. It takes mu itself, so the caller must not hold it.
    std::size_t count(std::string_view what) {
        std::lock_guard lock(mu);
        return static_cast<std::size_t>(std::ranges::count(order, what));
    }

    std::mutex mu;
    std::vector<dorsk::JobProgress> reports;
    std::vector<cloud::JobDone> dones;
    std::vector<std::string> order;
};

inline constexpr std::string_view kLibKey = "00000000000000aa";

class JobRig {
public:
    JobRig() : net(true) {}

    core::Library& lib() { return *net.road.library.core_lib.lib; }
    core::testing::TestLibrary& store() { return net.road.library.core_lib; }
    std::shared_ptr<cloud::DorskClient> client() { return net.state->client(); }

    // An item at `rel` below the library's source folder, with its generated picture on disk.
    std::int64_t item(const std::string& rel, std::uint32_t seed = 1, int w = 48, int h = 32,
                      std::optional<std::string> taken_at = std::nullopt, int nudge = 0) {
        const auto file = net.road.library.source / rel;
        std::filesystem::create_directories(file.parent_path());
        const auto bytes = block_jpeg(w, h, seed, nudge);
        // The temporary stream is destroyed at the end of this statement, which closes the file
        // before the row that names it is inserted.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        core::testing::ItemRow row;
        row.folder_id = net.road.library.folder_id;
        row.rel_path = rel;
        row.size = static_cast<std::int64_t>(bytes.size());
        const std::int64_t id = core::testing::insert_item(*core::LibraryTesting::writer(lib()), row);
        if (taken_at) {
            core::ExifFacts facts;
            facts.taken_at = taken_at;
            auto set = lib().items().set_exif(id, facts);
            // The function returns a value, and GoogleTest's ASSERT macros work only in void
            // functions; after a failed EXPECT the remaining steps still run and the id is still
            // returned.
            EXPECT_TRUE(set.has_value()) << (set ? "" : set.error().text());
        }
        // Hashed from the very bytes written to disk, so the stored hash fits the file. If hashing
        // fails, 0 is stored and the test is already marked as failed.
        auto hash = decode::phash::phash_jpeg(bytes);
        EXPECT_TRUE(hash.has_value());
        const core::PhashUpdate update{id, hash.value_or(0), 0};
        auto stored = lib().hashes().set_phashes(std::span(&update, 1));
        EXPECT_TRUE(stored.has_value()) << (stored ? "" : stored.error().text());
        return id;
    }
    // Each picture gets its own seed and name: n = 2 makes shoot/IMG_1000.jpg from seed 100 and
    // shoot/IMG_1001.jpg from seed 101. The numbering starts anew on each call, so a second call
    // needs another folder or it writes over the same files.
    std::vector<std::int64_t> items(std::size_t n, std::string_view folder = "shoot", int w = 48,
                                    int h = 32) {
        std::vector<std::int64_t> ids;
        for (std::size_t i = 0; i < n; ++i)
            ids.push_back(item(std::string(folder) + "/IMG_" + std::to_string(1000 + ids.size()) + ".jpg",
                               static_cast<std::uint32_t>(100 + i), w, h));
        return ids;
    }

    static cloud::CreateRequest request() {
        cloud::CreateRequest r;
        r.album.title = "Cưới Lan & Minh";
        r.album.selection_rule = cloud::SelectionRule{"any", std::nullopt, std::nullopt};
        r.album.package = cloud::Package{std::nullopt, 0, "VND", {}, std::nullopt};
        r.album.permissions = cloud::Permissions{true, {}, false, false, false, "off"};
        r.album.theme = "gray";
        return r;
    }
    // Gives -1 when the store refuses the album; the failure is recorded, but the test goes on
    // with that id.
    std::int64_t album(std::span<const std::int64_t> ids, const json::Value& settings) {
        auto made = core::dorsk::dorsk_create_album(lib(), net.fake.base(), "Cưới Lan & Minh", settings, ids);
        EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().text());
        return made.value_or(-1);
    }
    std::int64_t album(std::span<const std::int64_t> ids, const cloud::CreateRequest& r = request()) {
        return album(ids, cloud::album_settings(r));
    }

    dorsk::AlbumJobDeps deps() {
        dorsk::AlbumJobDeps deps;
        // The lambda keeps a pointer to the rig and looks into codes only when it is called, so
        // the rig must outlive the returned deps. The fields below are copied at once.
        deps.read_code = [this](std::string_view key) -> std::optional<SecretString> {
            auto it = codes.find(std::string(key));
            if (it == codes.end())
                return std::nullopt;
            return SecretString(it->second);
        };
        deps.start = start;
        deps.processors = processors;
        deps.encode = encode;
        deps.pass2_bound = pass2_bound;
        return deps;
    }
    void run(std::int64_t album_id, bool zoom_only = false) {
        // Called straight on the test's thread. Runs share the one cancel flag, so a flag set for
        // one run is still set for the next unless the test clears it.
        dorsk::run_job_with(deps(), sink, client(), lib(), kLibKey, album_id, zoom_only, cancel);
    }

    // "state" of each photo of the album, in album order.
    std::vector<std::string> states(std::int64_t album_id) {
        return store().query_texts("SELECT state FROM dorsk_photos WHERE album_id=" +
                                   std::to_string(album_id) + " ORDER BY sort_order");
    }
    std::vector<fakes::LoggedRequest> requests(std::string_view method, std::string_view path_end) {
        std::vector<fakes::LoggedRequest> out;
        for (auto& r : net.fake.log())
            if (r.method == method && r.path.ends_with(path_end))
                out.push_back(std::move(r));
        return out;
    }
    std::size_t uploads() {
        std::size_t n = 0;
        for (const auto& r : net.fake.log())
            n += r.path.find("/studio/uploads/") != std::string::npos;
        return n;
    }
    // kestaItemId → member `key` of every photo the album's upserts announced.
    std::map<std::int64_t, std::string> announced(std::string_view key) {
        // Where the log announces an item more than once, the later entry wins. A photo without
        // the key, or with a value that is no string, is left out.
        std::map<std::int64_t, std::string> out;
        for (const auto& r : requests("PUT", "/photos"))
            if (auto body = json::parse_value(r.body))
                for (const auto& p : *body->find("photos")->as_array()) {
                    const auto* v = p.find(key);
                    const auto* id = p.find("kestaItemId")->as_u64();
                    if (v && v->as_string() && id)
                        out[static_cast<std::int64_t>(*id)] = *v->as_string();
                }
        return out;
    }

    DorskRoad net;
    RecordingJobSink sink;
    dorsk::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
    dorsk::StartThreadFn start = nullptr;
    std::optional<long> processors = 4;
    dorsk::EncodeFn encode; // the web encoder
    std::uint64_t pass2_bound = dorsk::Pass2Queue::kMaxQueuedBytes;
    std::map<std::string, std::string> codes;
};

} // namespace kesta::app::testing
