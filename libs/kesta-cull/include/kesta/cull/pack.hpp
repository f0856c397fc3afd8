#pragma once
// The culling pack on this computer: its files as the built-in manifest lists them, the state of
// a pack folder, and its removal. Presence and length only; digests are checked on install and load.
#include "kesta/base/result.hpp"
#include "kesta/cull/errors.hpp"
#include "kesta/cull/manifest.hpp"
#include "kesta/cull/pack_status.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::cull::pack {

struct PackFile {
    std::string file;
    std::uint64_t size = 0;
    ml::manifest::Sha256 sha256;
    std::uint64_t gz_size = 0;
    ml::manifest::Sha256 gz_sha256;
    bool runtime = false; // the ONNX Runtime library, not a model
    friend bool operator==(const PackFile&, const PackFile&) = default;

    // Fails as incomplete ("manifest entry <file> incomplete (run scripts/cull-pack.py)") when the
    // digest is not 64 hex digits or the download is not described yet.
    static Result<PackFile, PackError> from_entry(std::string file, std::string_view sha256,
                                                  std::uint64_t size,
                                                  const std::optional<ml::manifest::GzEntry>& gz,
                                                  bool runtime);
};

// This build's platform: operating system and processor, "linux-x64" or "linux-arm64".
std::string platform_key();

// The operations below on a given manifest and platform; those without the suffix use the
// built-in manifest and this build's key. An unreadable manifest fails them all with the
// "onnx runtime error: " form of its kept text.

// The pack's files: the models in manifest order, then the platform's runtime.
Result<std::vector<PackFile>, PackError> files_for(const ml::manifest::Kept& manifest,
                                                   std::string_view platform_key);
Result<std::vector<PackFile>, PackError> files();
Result<std::string, PackError> pack_name_in(const ml::manifest::Kept& manifest);
Result<std::string, PackError> pack_name();

Result<PackStatus, PackError> status_for(const ml::manifest::Kept& manifest, std::string_view platform_key,
                                         const std::filesystem::path& folder);
Result<PackStatus, PackError> status(const std::filesystem::path& folder);

// Deletes the pack's files and leftover downloads from the folder; answers the bytes freed.
// The verification cache and the folder itself stay.
Result<std::uint64_t, PackError> remove_for(const ml::manifest::Kept& manifest, std::string_view platform_key,
                                            const std::filesystem::path& folder);
Result<std::uint64_t, PackError> remove(const std::filesystem::path& folder);

// Loads this platform's ONNX Runtime from the pack: the library file is read whole and checked
// against the manifest's size and digest, the bytes read are written to a new private folder
// (platform::ensure_runtime_dir, never a noexec /tmp) and init_runtime opens that copy; the folder
// goes whatever happened. The file is read and checked on every call; once the process's runtime is
// decided, a call answers that first outcome.
Result<void, PackError> load_runtime_copy(const std::filesystem::path& folder);

} // namespace kesta::cull::pack
