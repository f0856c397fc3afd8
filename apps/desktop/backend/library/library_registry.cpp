#include "library/library_registry.hpp"

#include "kesta/base/file_text.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/atomic_file.hpp"
#include "kesta/base/base64.hpp"
#include "kesta/base/damaged_file.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/siphash.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/text.hpp"
#include "library/path_parts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>

namespace kesta::app::libraries {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLibrariesLog = "zelvik_kesta_lib::libraries";

bool is_dropped_char(char32_t c) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F))
        return true;
    switch (c) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
        return true;
    default:
        return false;
    }
}

std::optional<std::string> icon_of(const fs::path& library) {
    fs::path icon = library;
    icon.replace_extension("icon.png");
    bool truncated = false;
    auto bytes = read_file_text(icon, kMaxIconBytes, &truncated);
    if (!bytes)
        return std::nullopt;
    static constexpr std::string_view kPng = "\x89PNG";
    if (truncated || bytes->size() < 4 || std::string_view(*bytes).substr(0, 4) != kPng) {
        log::warn(kLibrariesLog, "library icon of {} is not a usable PNG", library.string());
        return std::nullopt;
    }
    auto data = std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    return "data:image/png;base64," + base64_encode(data);
}

} // namespace

Result<void, core::IoError> save(const fs::path& data_dir, const Registry& registry) {
    auto text = json::to_json_pretty(registry);
    if (!text)
        return fail(core::IoError::invalid_input(text.error().message));

    const fs::path file = data_dir / kFileName;
    // What the user once registered is kept aside before an unreadable registry is replaced.
    if (auto old = read_file_text(file); old && !json::from_json<Registry>(*old)) {
        if (auto r = set_aside_damaged(file); !r)
            return fail(core::IoError{r.error(), {}});
    }
    if (auto r = write_file_atomic(file, *text, 0600); !r)
        return fail(core::IoError{r.error(), {}});
    return {};
}

Result<std::string, std::string> clean_name(std::string_view requested) {
    std::string_view trimmed = utf8::trim(requested);
    std::string kept;
    std::size_t count = 0;
    std::size_t pos = 0;
    while (count < 64) {
        auto c = utf8::next(trimmed, pos);
        if (!c)
            break;
        if (is_dropped_char(*c))
            continue;
        utf8::append(kept, *c);
        ++count;
    }
    std::string_view rest = utf8::trim(kept);
    while (!rest.empty() && rest.front() == '.')
        rest.remove_prefix(1);
    rest = utf8::trim(rest);
    if (rest.empty())
        return fail(std::string("Tên kho ảnh không hợp lệ"));
    return std::string(rest);
}

Result<Entry, std::string> create(const fs::path& data_dir, std::vector<Entry>& entries,
                                  std::string_view requested) {
    auto name = clean_name(requested);
    if (!name)
        return fail(std::move(name.error()));
    for (const auto& e : entries)
        if (ascii_iequals(e.name, *name))
            return fail(fmt::format("Đã có kho ảnh tên \"{}\"", *name));

    const fs::path dir = libraries_dir(data_dir);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return fail(core::IoError{ec, {}}.text());

    fs::path path = dir / (*name + ".sqlite");
    // A link counts by what it points to; a dangling one leaves the name free.
    if (fs::exists(fs::status(path, ec)))
        return fail(fmt::format("Đã có file kho ảnh \"{}\"", *name));

    entries.push_back(Entry{*name, std::move(path)});
    return entries.back();
}

std::vector<LibraryInfo> infos(const Registry& registry) {
    std::vector<LibraryInfo> out;
    out.reserve(registry.libraries.size());
    for (const auto& e : registry.libraries) {
        LibraryInfo info;
        info.key = lib_key(e.path);
        info.name = e.name;
        info.path = core::lossy_utf8(e.path.native());
        info.current = registry.current && same_path(registry.current->native(), e.path.native());
        info.icon = icon_of(e.path);
        out.push_back(std::move(info));
    }
    return out;
}

std::string lib_key(const fs::path& path) {
    std::string_view text = path.native();
    std::string message;
    message.reserve(text.size() + 8);
    std::uint64_t counter = 0;
    std::size_t pos = 0;
    for (bool first = true; pos <= text.size(); first = false) {
        std::size_t end = text.find('/', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view part = text.substr(pos, end - pos);
        pos = end + 1;
        // Empty components and a "." right after a separator do not count.
        if (part.empty() || (part == "." && !first))
            continue;
        message += part;
        counter = std::rotr(counter + part.size(), 2);
    }
    for (int i = 0; i < 8; ++i)
        message += static_cast<char>((counter >> (8 * i)) & 0xff);
    return fmt::format("{:016x}", kesta::siphash13(message));
}

} // namespace kesta::app::libraries
