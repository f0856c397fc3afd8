#pragma once
// The models manifest compiled into the program: which files make up the culling pack, with the
// sizes and digests they are checked against. It is never read from disk, so the expected values
// cannot be swapped together with the files they check.
#include "kesta/base/json.hpp"
#include "kesta/base/result.hpp"
#include "kesta/cull/errors.hpp"
#include "kesta/cull/manifest_records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::cull::ml::manifest {

struct ModelEntry {
    std::string id;
    std::string tag;
    std::string file;
    std::string sha256; // compared as text, ignoring case
    std::uint64_t size = 0;
    bool required = false;
    std::optional<GzEntry> gz; // absent until the packing step fills it
    friend bool operator==(const ModelEntry&, const ModelEntry&) = default;
};

struct RuntimeEntry {
    std::string platform; // "linux-x64"
    std::string file;
    std::string sha256;
    std::uint64_t size = 0;
    std::optional<GzEntry> gz;
    friend bool operator==(const RuntimeEntry&, const RuntimeEntry&) = default;
};

struct Manifest {
    std::string pack;
    std::vector<ModelEntry> models;
    std::vector<RuntimeEntry> runtimes;
    friend bool operator==(const Manifest&, const Manifest&) = default;
};

// The manifest's text. Defined by exactly one of two targets: kesta_cull_manifest (the release
// text, linked by the programs) or kesta_cull_manifest_test (a generated test pack, linked by tests).
std::string_view manifest_text();

// Reads a manifest text; the failure is the reader's message, position included.
Result<Manifest, std::string> parse(std::string_view text);

// The manifest as the program keeps it: a failure reads "invalid embedded models-manifest.json:
// <reason>".
using Kept = Result<Manifest, std::string>;
Kept read_embedded(std::string_view text);

// The process-wide manifest, read_embedded(manifest_text()) once; a failure is kept too.
const Kept& manifest();

// The model entry with this id, or a Runtime error (unknown id, unreadable manifest).
Result<ModelEntry, MlError> model_entry_in(const Kept& manifest, std::string_view id);
Result<ModelEntry, MlError> model_entry(std::string_view id);

} // namespace kesta::cull::ml::manifest

namespace kesta::json {

template <>
struct Record<cull::ml::manifest::ModelEntry> {
    using T = cull::ml::manifest::ModelEntry;
    static constexpr std::string_view name = "ModelEntry";
    static constexpr auto fields = StaticList{
        req("id", &T::id),
        req("tag", &T::tag),
        req("file", &T::file),
        req("sha256", &T::sha256),
        req("size", &T::size),
        dflt("required", &T::required),
        opt("gz", &T::gz).omit_none(),
    };
};

template <>
struct Record<cull::ml::manifest::RuntimeEntry> {
    using T = cull::ml::manifest::RuntimeEntry;
    static constexpr std::string_view name = "RuntimeEntry";
    static constexpr auto fields = StaticList{
        req("platform", &T::platform), req("file", &T::file),         req("sha256", &T::sha256),
        req("size", &T::size),         opt("gz", &T::gz).omit_none(),
    };
};

template <>
struct Record<cull::ml::manifest::Manifest> {
    using T = cull::ml::manifest::Manifest;
    static constexpr std::string_view name = "Manifest";
    static constexpr auto fields = StaticList{
        req("pack", &T::pack),
        req("models", &T::models),
        req("runtimes", &T::runtimes),
    };
};

} // namespace kesta::json
