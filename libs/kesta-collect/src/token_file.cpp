#include "kesta/base/atomic_file.hpp"
#include "kesta/base/json.hpp"
#include "kesta/base/os_error.hpp"
#include "kesta/collect/pairing.hpp"

#include <fmt/core.h>

#include <system_error>

namespace kesta::collect {

std::string token_file_text(std::span<const Entry> entries) {
    const FileData data{1, std::vector<Entry>(entries.begin(), entries.end())};
    // Texts that are not UTF-8 are written with replacement characters, so this cannot fail.
    return json::to_json_pretty(data).value_or(std::string());
}

Result<void, std::string> save_tokens(const std::filesystem::path& file, std::span<const Entry> entries) {
    const auto folder = file.parent_path();
    if (folder.empty())
        return fail(std::string("bad state path"));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return fail(fmt::format("{}: {}", folder.string(), os_error_text(ec)));
    // An unpredictable temporary beside the file, synced and renamed over it: a fixed name could
    // be planted or raced by another local program.
    if (auto written = write_file_atomic(file, token_file_text(entries), 0600); !written)
        return fail(fmt::format("{}: {}", file.string(), os_error_text(written.error())));
    std::filesystem::permissions(file,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ec);
    return {};
}

} // namespace kesta::collect
