#pragma once
// The registry of libraries, `libraries.json` in the data folder, as every reader sees it: which
// library files the application knows, under which names, and which one is current. Only the
// application writes the file; the assistant's server reads it too.
#include "kesta/base/json.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::core::registry {

inline constexpr std::string_view kFileName = "libraries.json";
inline constexpr std::string_view kDefaultName = "Zelvik";

struct Entry {
    std::string name;
    std::filesystem::path path;
    friend bool operator==(const Entry&, const Entry&) = default;
};

struct Registry {
    std::optional<std::filesystem::path> current; // always set after load
    std::vector<Entry> libraries;
    friend bool operator==(const Registry&, const Registry&) = default;
};

// The default library: "library.sqlite" in the data folder.
std::filesystem::path default_library(const std::filesystem::path& data_dir);
// The folder of every further library: "libraries" in the data folder.
std::filesystem::path libraries_dir(const std::filesystem::path& data_dir);

// Never fails: a missing or invalid file (duplicate keys and trailing text included) reads as the
// default library alone. Puts the default entry first when no entry names it, drops entries outside
// the libraries folder or through "..", and settles `current` on a listed path (the default one
// otherwise). Reads afresh at each call and writes nothing.
Registry load(const std::filesystem::path& data_dir);

} // namespace kesta::core::registry

template <>
struct kesta::json::Record<kesta::core::registry::Entry> {
    using T = kesta::core::registry::Entry;
    static constexpr std::string_view name = "Entry";
    static constexpr auto fields = StaticList{req("name", &T::name), req("path", &T::path).strict()};
};

template <>
struct kesta::json::Record<kesta::core::registry::Registry> {
    using T = kesta::core::registry::Registry;
    static constexpr std::string_view name = "Registry";
    static constexpr auto fields =
        StaticList{opt("current", &T::current).strict(), req("libraries", &T::libraries)};
};
