#pragma once
// Embedded keywords to tags.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/library_core.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace kesta::core {
struct IptcTodo; // iptc.hpp

class IptcOps final : public LibraryArea {
public:
    // An item waits when it has no queue row and was added at
    // or after `since_ms`, or when it was put back; items of offline folders, missing and trashed
    // items are not listed. In id order; a negative limit lists nothing.
    Result<std::vector<IptcTodo>, CoreError> iptc_todo(std::int64_t since_ms, std::int64_t limit);
    // Reads the file's keywords, adds them as tags with the thread's actor, marks the item done and
    // answers the kept keywords. A file that cannot be read has none and is marked done all the
    // same; a failure to add the tags leaves the item waiting.
    Result<std::vector<std::string>, CoreError> iptc_apply(std::int64_t id,
                                                           const std::filesystem::path& path);
    Result<void, CoreError> iptc_mark_done(std::int64_t id);
    // All or nothing; an id that names no item writes nothing.
    Result<void, CoreError> iptc_requeue(std::span<const std::int64_t> ids);

private:
    friend class Library; // builds one per library
    explicit IptcOps(LibraryCore& core) : LibraryArea(core) {}
};

} // namespace kesta::core
