#pragma once
// Argument records several families share (the binder's keys() form, road/contract.hpp): a
// wrapper reads them with cmd::take_record and its contract names the same record, so the page's
// types and the reading cannot part. A record only one file uses stays in that file, inside a
// namespace named after the file (unity batches join the files of a level).
#include "road/binder.hpp"

#include "kesta/base/static_list.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace kesta::app::cmd::args {

struct Path {
    std::string path;
    static constexpr auto keys() { return StaticList{key("path", &Path::path)}; }
};

struct Name {
    std::string name;
    static constexpr auto keys() { return StaticList{key("name", &Name::name)}; }
};

struct Id {
    std::int64_t id = 0;
    static constexpr auto keys() { return StaticList{key("id", &Id::id)}; }
};

struct FolderId {
    std::int64_t folder_id = 0;
    static constexpr auto keys() { return StaticList{key("folderId", &FolderId::folder_id)}; }
};

struct Ids {
    std::vector<std::int64_t> ids;
    static constexpr auto keys() { return StaticList{key("ids", &Ids::ids)}; }
};

} // namespace kesta::app::cmd::args
