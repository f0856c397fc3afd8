#pragma once
// Fixtures of the plug-in call tests: a library generated through kesta-core with files on disk
// behind some of its items, and a registry of plug-ins in every state a call can meet.
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/new_library.hpp"
#include "kesta/plugins/registry.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "test_files.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace kesta::plugin::testing {

// `unit` written `n` times.
inline std::string repeat(std::string_view unit, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += unit;
    return s;
}

// A fresh library in a private folder; items are rows of one source folder whose files are made
// on request.
struct CallLibrary {
    kesta::TempDir dir{"kesta-plugin-call"};
    std::filesystem::path photos = dir / "photos";
    std::shared_ptr<core::Library> lib;
    std::int64_t folder = 0;

    CallLibrary() {
        std::filesystem::create_directories(photos);
        auto opened = kesta::core::testing::open_new_library(dir / "library.sqlite");
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().text());
        lib = *opened;
        folder =
            insert("INSERT INTO folders(path, name, added_at_ms) VALUES(?, 'photos', 0)", photos.string());
    }

    core::Library& operator*() const { return *lib; }
    core::Library* operator->() const { return lib.get(); }

    template <class... A>
    std::int64_t insert(std::string_view sql, const A&... args) {
        auto w = core::LibraryTesting::writer(*lib);
        auto r = w->execute(sql, args...);
        EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().text());
        return w->last_insert_rowid();
    }
    void exec(const std::string& sql) {
        auto w = core::LibraryTesting::writer(*lib);
        auto r = w->execute_batch(sql);
        EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().text());
    }

    // A bare item: no title, label, size facts, duration or hash; its file is not made.
    std::int64_t item(std::string_view name = "img.jpg", bool missing = false) {
        return insert(
            "INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, missing) "
            "VALUES(?, ?, ?, 'jpg', 0, 0, 0, ?)",
            folder, std::string(name), std::string(name), static_cast<std::int64_t>(missing));
    }
    // An item whose file holds `bytes`.
    std::int64_t file_item(std::string_view name, std::string_view bytes) {
        put_file(photos / std::string(name), bytes);
        return item(name);
    }
    // An item whose file is a sparse run of `size` zero bytes.
    std::int64_t sparse_item(std::string_view name, std::uint64_t size) {
        const auto path = photos / std::string(name);
        put_file(path, "");
        EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
        return item(name);
    }

    // A virtual folder holding `item`, closed by a lock.
    std::int64_t locked_folder_with(std::int64_t item) {
        auto vf = lib->vfolders().create_vfolder(std::nullopt, "Private");
        EXPECT_TRUE(vf);
        const std::int64_t ids[] = {item};
        EXPECT_TRUE(lib->vfolders().change_vfolder_items(vf->id, ids, true));
        EXPECT_TRUE(
            lib->locks().set_vfolder_lock(vf->id, "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA", ""));
        return vf->id;
    }

    // "kind|actor" of the item's events, oldest first.
    std::vector<std::string> events(std::int64_t item) {
        auto r = lib->edits().item_events(item, 100);
        EXPECT_TRUE(r);
        std::vector<std::string> out;
        for (auto it = r->rbegin(); it != r->rend(); ++it)
            out.push_back(it->kind + "|" + it->actor);
        return out;
    }
};

// A plug-in folder and its state, as the registry sees them.
struct PluginSpec {
    std::string id;
    std::vector<std::string> permissions;
    std::vector<std::string> network;
    bool granted = true;
    bool enabled = true;
    bool broken = false; // a manifest that does not read
};

inline PluginSpec make_plugin(std::string id, std::vector<std::string> permissions = {},
                              std::vector<std::string> network = {}) {
    PluginSpec s;
    s.id = std::move(id);
    s.permissions = std::move(permissions);
    s.network = std::move(network);
    return s;
}
inline PluginSpec switched_off(PluginSpec s) {
    s.enabled = false;
    return s;
}
inline PluginSpec ungranted(PluginSpec s) {
    s.granted = false;
    return s;
}
inline PluginSpec broken(std::string id) {
    PluginSpec s = make_plugin(std::move(id));
    s.broken = true;
    return s;
}

struct CallRegistry {
    kesta::TempDir dir{"kesta-plugin-reg"};
    std::shared_ptr<plugin::PluginRegistry> reg;

    explicit CallRegistry(const std::vector<PluginSpec>& specs) {
        for (const auto& s : specs) {
            const auto folder = dir / "plugins" / s.id;
            put_file(folder / "index.html", "<p>hi</p>");
            put_file(
                folder / "zelvik-plugin.json",
                s.broken
                    ? std::string("{\"manifestVersion\":1,")
                    : fmt::format(R"({{"manifestVersion":1,"id":"{}","name":"Demo","version":"1.0.0",)"
                                  R"("permissions":[{}],"network":[{}],"window":{{"entry":"index.html"}}}})",
                                  s.id, quoted(s.permissions), quoted(s.network)));
        }
        auto opened = plugin::PluginRegistry::open(dir.path());
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().text());
        reg = *opened;
        for (const auto& s : specs) {
            if (s.broken)
                continue;
            if (s.granted) {
                EXPECT_TRUE(reg->set_granted(s.id, true)) << s.id;
            }
            // A grant switches the plug-in on.
            if (s.granted && !s.enabled) {
                EXPECT_TRUE(reg->set_enabled(s.id, false)) << s.id;
            }
        }
    }

    plugin::PluginRegistry& operator*() const { return *reg; }
    plugin::PluginRegistry* operator->() const { return reg.get(); }

    // The plug-in's count of calls in flight; none before its first counted call.
    std::optional<std::uint32_t> pending(std::string_view id) const {
        auto lk = reg->lock();
        auto it = reg->pending().find(id);
        return it == reg->pending().end() ? std::nullopt : std::optional(it->second);
    }

private:
    static std::string quoted(const std::vector<std::string>& list) {
        std::string out;
        for (const auto& s : list)
            out += (out.empty() ? "\"" : ",\"") + s + "\"";
        return out;
    }
};

} // namespace kesta::plugin::testing
