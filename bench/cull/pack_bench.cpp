// The culling pack installed from a loopback server into an empty folder: the tiny models and
// the real runtime library, each gzip-compressed once at start. The figure is dominated by inflate
// and the two SHA-256 digests.
#include "kesta/base/temp_dir.hpp"
#include "kesta/base/testing/paths.hpp"
#include "kesta/cull/pack_install.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include <openssl/sha.h>
#include <zlib.h>

namespace {

namespace fs = std::filesystem;
using namespace kesta::cull;

// Makes one pack in memory and times installing it over HTTP. make_pack reads and compresses the
// files once and builds the manifest in the same step as the bodies, so the sizes and digests in
// the manifest match what the server sends. BM_PackInstall serves those bodies from a second
// thread and calls install_for on a fresh folder in each run. The server must be running before
// the first run, and must be stopped before its thread is joined.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string gzip(const std::string& data) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // wrapper.
    deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound comes after deflateInit2 so that it knows the chosen settings. With room for
    // the worst case, the single deflate call with Z_FINISH can take the whole input.
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // total_out is part of the stream state, so the string is cut to the compressed length before
    // deflateEnd.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

ml::manifest::Sha256 sha(const std::string& data) {
    ml::manifest::Sha256 out;
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.bytes.data());
    return out;
}

// Two lowercase digits per byte with the leading zero kept, so a byte of 10 gives "0a" and a
// 32-byte digest gives 64 characters.
std::string hex(const ml::manifest::Sha256& d) {
    std::string out;
    for (auto b : d.bytes)
        out += fmt::format("{:02x}", b);
    return out;
}

struct Pack {
    ml::manifest::Kept manifest;
    std::map<std::string, std::string> bodies; // request path to gzip body
    std::uint64_t bytes = 0;                   // unpacked
};

Pack make_pack() {
    const fs::path root = KESTA_SOURCE_DIR;
    const fs::path models = KESTA_CULL_TINY_MODELS;
    fs::path runtime =
        root /
        "third_party/onnxruntime/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1";
    if (!fs::exists(runtime))
        runtime = root / "libs/kesta-cull/tests/pack-files/libonnxruntime.so.1.stand-in";
    ml::manifest::Manifest m;
    m.pack = "bench";
    Pack p;
    auto add = [&](const fs::path& path, const std::string& name, bool is_runtime) {
        const auto data = read_file(path);
        const auto gz = gzip(data);
        p.bodies["/bench/" + name + ".gz"] = gz;
        p.bytes += data.size();
        // The entry describes the compressed bytes. The digest and size pushed below are those of
        // the unpacked file, so each file is hashed twice here.
        const ml::manifest::GzEntry g{gz.size(), sha(gz)};
        if (is_runtime)
            m.runtimes.push_back({"bench", name, hex(sha(data)), data.size(), g});
        else
            m.models.push_back({name, "bench", name, hex(sha(data)), data.size(), true, g});
    };
    for (const auto& e : fs::directory_iterator(models))
        add(e.path(), e.path().filename().string(), false);
    add(runtime, "libonnxruntime.so.1", true);
    p.manifest = std::move(m);
    return p;
}

void BM_PackInstall(benchmark::State& state) {
    // The library may call this function several times while it settles on an iteration count; the
    // static keeps the level 9 compression to one time.
    static const Pack pack = make_pack();
    httplib::Server server;
    server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
        auto it = pack.bodies.find(req.path);
        if (it == pack.bodies.end()) {
            res.status = 404;
            return;
        }
        res.set_content(it->second, "application/gzip");
    });
    // Binding before the thread starts gives the port number that the install address needs.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::atomic<bool> cancel{false};
    for (auto _ : state) {
        state.PauseTiming();
        kesta::TempDir dir;
        state.ResumeTiming();
        auto r = pack::install_for(pack.manifest, "bench", fmt::format("http://127.0.0.1:{}", port),
                                   dir.path() / "cull-pack", cancel, {});
        if (!r)
            state.SkipWithError(r.error().display().c_str());
    }
    server.stop();
    thread.join();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pack.bytes));
    state.counters["MB"] = static_cast<double>(pack.bytes) / 1e6;
}
BENCHMARK(BM_PackInstall)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
