// scripts/cull-pack.py, the packing step the release and the test pack are built with.
#include "kesta/base/testing/paths.hpp"
#include "kesta/cull/manifest.hpp"

#include "kesta/base/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using namespace kesta::cull::ml::manifest;

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The stream is a temporary, closed at the end of the statement, so the bytes are on disk before
// the script starts.
void write_bytes(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// The single quotes keep a path with spaces in one piece for the shell; a path that itself holds a
// single quote would break the command. The result is the raw status of std::system, so the tests
// only tell zero from non-zero.
int run_pack(const fs::path& manifest, const fs::path& files, const fs::path& out) {
    const std::string cmd = "python3 '" + (fs::path(KESTA_SOURCE_DIR) / "scripts/cull-pack.py").string() +
                            "' '" + manifest.string() + "' '" + files.string() + "' '" + out.string() + "'";
    return std::system(cmd.c_str());
}

TEST(ManifestPackingStep, FillsPresentEntriesReproducibly) {
    kesta::TempDir dir;
    fs::create_directory(dir / "files");
    write_bytes(dir / "files/a.onnx", "hello");
    // 4000 equal bytes shrink well under gzip, which the size comparison at the end relies on.
    write_bytes(dir / "files/r.so", std::string(4000, 'r'));
    // b.onnx is listed here but never written to the folder, so its entry has nothing to be filled
    // from.
    write_bytes(dir / "in.json", R"({"schema": 2, "pack": "cull-9", "comment": "kept",
  "models": [{"id": "a", "tag": "t", "file": "a.onnx", "sha256": "", "size": 0, "required": true},
             {"id": "b", "tag": "t", "file": "b.onnx", "sha256": "", "size": 0, "license": "MIT"}],
  "runtimes": [{"platform": "linux-x64", "file": "r.so", "sha256": "", "size": 0, "version": "1"}]})");
    ASSERT_EQ(run_pack(dir / "in.json", dir / "files", dir / "one"), 0);
    // Same input, different output folder: a clock time or an output path leaking into the files
    // would make the two runs differ.
    ASSERT_EQ(run_pack(dir / "in.json", dir / "files", dir / "two"), 0);

    for (const char* name : {"models-manifest.json", "cull-9/a.onnx.gz", "cull-9/r.so.gz"})
        EXPECT_EQ(read_bytes(dir / "one" / name), read_bytes(dir / "two" / name)) << name;
    EXPECT_FALSE(fs::exists(dir / "one/cull-9/b.onnx.gz"));

    const std::string gz = read_bytes(dir / "one/cull-9/a.onnx.gz");
    // The fixed part of a gzip header is 10 bytes long; the reads below index into it.
    ASSERT_GE(gz.size(), 10u);
    EXPECT_EQ(gz.substr(0, 3), "\x1f\x8b\x08");
    // Byte 3 holds the flags of the optional header fields, and the stored file name is one of
    // them.
    EXPECT_EQ(gz[3], 0) << "no file name in the header";
    EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0')) << "time 0";

    auto m = parse(read_bytes(dir / "one/models-manifest.json"));
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->pack, "cull-9");
    const auto& a = m->models[0];
    EXPECT_EQ(a.size, 5u);
    // The SHA-256 of the five bytes "hello", so the hash is of the unpacked file, not of its .gz.
    EXPECT_EQ(a.sha256, "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
    ASSERT_TRUE(a.gz);
    EXPECT_EQ(a.gz->size, gz.size());
    EXPECT_TRUE(a.required);
    const auto& b = m->models[1];
    EXPECT_EQ(b.size, 0u) << "an absent file's entry stays as it was";
    EXPECT_EQ(b.sha256, "");
    EXPECT_FALSE(b.gz);
    EXPECT_EQ(m->runtimes[0].size, 4000u);
    ASSERT_TRUE(m->runtimes[0].gz);
    EXPECT_LT(m->runtimes[0].gz->size, 4000u);
    // The keys for people survive the rewrite.
    EXPECT_NE(read_bytes(dir / "one/models-manifest.json").find(R"("comment": "kept")"), std::string::npos);
}

TEST(ManifestPackingStep, RefusesNamesOutsideThePackFolder) {
    kesta::TempDir dir;
    fs::create_directory(dir / "files");
    // The name climbs one folder up from where it is resolved.
    write_bytes(dir / "in.json",
                R"({"pack": "cull-9", "models": [{"id": "a", "tag": "t", "file": "../a", "sha256": "",
  "size": 0}], "runtimes": []})");
    EXPECT_NE(run_pack(dir / "in.json", dir / "files", dir / "out"), 0);
    EXPECT_FALSE(fs::exists(dir / "a.gz"));
}

} // namespace
