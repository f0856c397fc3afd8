/*
 * Reads the upload history from its JSON file, changes it and writes it back. Each change loads
 * the list, edits it in memory and passes it to write_history, which trims it before the file is
 * replaced. Reading takes an entry as an object or as an array of four values, while history_text
 * writes objects only. Loading and writing are separate steps, so a lock that guards a change has
 * to span both.
 */
#include "drive/history.hpp"

#include "kesta/base/atomic_file.hpp"
#include "kesta/base/file_text.hpp"
#include "kesta/base/json_source.hpp"
#include "kesta/base/json_value.hpp"
#include "kesta/platform/paths.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

namespace kesta::app::drive {
namespace {

// Far above 50 entries; a larger file is not read into memory.
constexpr std::size_t kMaxFile = 4u << 20;

// Thrown by the take_ functions for readable JSON of the wrong shape. It does not leave parse,
// which turns it into nullopt just as it does the reader's own json::Failure.
struct Bad {};

std::string take_text(json::Source& in) {
    if (in.peek() != json::Kind::String)
        throw Bad{};
    std::string out;
    in.take_string(out);
    return out;
}

// Integers only: a fraction or an exponent reads as a float and is refused.
std::int64_t take_i64(json::Source& in) {
    if (in.peek() != json::Kind::Number)
        throw Bad{};
    const json::Number n = in.take_number();
    if (n.type == json::Number::Type::I64)
        return n.i;
    // A positive number may arrive typed as unsigned. It is taken up to 9223372036854775807; one
    // more would turn negative in the cast, so it is refused.
    if (n.type == json::Number::Type::U64 &&
        n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(n.u);
    throw Bad{};
}

// Takes unsigned numbers only, so a count of -1 is refused instead of wrapping to a huge value.
std::uint64_t take_u64(json::Source& in) {
    if (in.peek() != json::Kind::Number)
        throw Bad{};
    const json::Number n = in.take_number();
    if (n.type != json::Number::Type::U64)
        throw Bad{};
    return n.u;
}

// Keys may come in any order. The four required ones map to slots 0 to 3 of `seen`; slot 4 stands
// for the rest, where "unfinished" is optional and an unknown key is skipped with its value.
HistoryEntry take_object(json::Source& in) {
    HistoryEntry e;
    std::array<bool, 4> seen{};
    bool seen_unfinished = false;
    in.begin_object();
    std::string_view key;
    while (in.next_key(key)) {
        const std::size_t slot = key == "name"     ? 0
                                 : key == "link"   ? 1
                                 : key == "dateMs" ? 2
                                 : key == "count"  ? 3
                                                   : 4;
        if (slot == 4 && key == "unfinished") {
            if (seen_unfinished || in.peek() != json::Kind::Bool)
                throw Bad{};
            seen_unfinished = true;
            e.unfinished = in.take_bool();
            continue;
        }
        if (slot == 4) {
            in.skip();
            continue;
        }
        // A repeated key is refused instead of letting the later value win.
        if (seen[slot])
            throw Bad{};
        seen[slot] = true;
        switch (slot) {
        case 0:
            e.name = take_text(in);
            break;
        case 1:
            e.link = take_text(in);
            break;
        case 2:
            e.date_ms = take_i64(in);
            break;
        default:
            e.count = take_u64(in);
            break;
        }
    }
    for (bool s : seen)
        if (!s)
            throw Bad{};
    return e;
}

// The positional form: name, link, date and count, in that order. ["A","L",5,2] gives date_ms 5
// and count 2, while three or five elements are refused. It has no place for `unfinished`, which
// stays false.
HistoryEntry take_array(json::Source& in) {
    HistoryEntry e;
    in.begin_array();
    if (!in.next_element())
        throw Bad{};
    e.name = take_text(in);
    if (!in.next_element())
        throw Bad{};
    e.link = take_text(in);
    if (!in.next_element())
        throw Bad{};
    e.date_ms = take_i64(in);
    if (!in.next_element())
        throw Bad{};
    e.count = take_u64(in);
    if (in.next_element())
        throw Bad{};
    return e;
}

std::optional<std::vector<HistoryEntry>> parse(std::string_view text) {
    std::vector<HistoryEntry> out;
    try {
        json::TextSource in(text);
        if (in.peek() != json::Kind::Array)
            return std::nullopt;
        in.begin_array();
        while (in.next_element()) {
            const json::Kind kind = in.peek();
            if (kind == json::Kind::Object)
                out.push_back(take_object(in));
            else if (kind == json::Kind::Array)
                out.push_back(take_array(in));
            else
                return std::nullopt;
        }
        in.finish();
    } catch (const json::Failure&) {
        return std::nullopt;
    } catch (const Bad&) {
        return std::nullopt;
    }
    return out;
}

void append_string(std::string& out, const std::string& s) {
    json::append_value(out, json::Value(s));
}

} // namespace

Result<std::filesystem::path, std::string> data_dir() {
    auto dir = platform::data_dir();
    if (!dir)
        return fail(std::string("unknown path"));
    return std::move(*dir);
}

std::vector<HistoryEntry> load_history(const std::filesystem::path& dir) {
    bool truncated = false;
    auto text = read_file_text(dir / kHistoryFile, kMaxFile, &truncated);
    // A text cut at kMaxFile counts as unreadable, so no partial list is taken from it.
    if (!text || truncated)
        return {};
    auto entries = parse(*text);
    return entries ? std::move(*entries) : std::vector<HistoryEntry>{};
}

// An empty list gives "[", a line feed and "]". `unfinished` is left out when false, which
// take_object reads back as false.
std::string history_text(const std::vector<HistoryEntry>& entries) {
    std::string out = "[\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const HistoryEntry& e = entries[i];
        out += "  {\n    \"name\": ";
        append_string(out, e.name);
        out += ",\n    \"link\": ";
        append_string(out, e.link);
        out += ",\n    \"dateMs\": " + std::to_string(e.date_ms);
        out += ",\n    \"count\": " + std::to_string(e.count);
        if (e.unfinished)
            out += ",\n    \"unfinished\": true";
        out += i + 1 < entries.size() ? "\n  },\n" : "\n  }\n";
    }
    out += "]";
    return out;
}

namespace {

Result<void, std::string> write_history(const std::filesystem::path& dir, std::vector<HistoryEntry> entries) {
    // New entries go in at the front, so the cut drops the oldest: of 51 the last one goes.
    if (entries.size() > kHistoryLimit)
        entries.resize(kHistoryLimit);
    if (auto written = write_file_atomic(dir / kHistoryFile, history_text(entries), 0600); !written)
        return fail(written.error().message());
    return {};
}

} // namespace

Result<void, std::string> push_history(const std::filesystem::path& dir, HistoryEntry entry) {
    std::vector<HistoryEntry> entries = load_history(dir);
    entries.insert(entries.begin(), std::move(entry));
    return write_history(dir, std::move(entries));
}

Result<void, std::string> settle_history(const std::filesystem::path& dir, std::string_view link,
                                         HistoryEntry entry) {
    std::vector<HistoryEntry> entries = load_history(dir);
    // Only an unfinished line can match. A finished upload to the same folder keeps its own line.
    auto line =
        std::ranges::find_if(entries, [&](const HistoryEntry& e) { return e.unfinished && e.link == link; });
    // With lines X, L (unfinished), Y, an unfinished entry for L leaves that order and updates L's
    // name and count; a finished one gives L, X, Y with the new entry's date.
    if (entry.unfinished && line != entries.end()) {
        line->name = std::move(entry.name);
        line->count = entry.count;
    } else {
        if (line != entries.end())
            entries.erase(line);
        entries.insert(entries.begin(), std::move(entry));
    }
    return write_history(dir, std::move(entries));
}

Result<void, std::string> remove_history(const std::filesystem::path& dir, std::string_view link) {
    std::vector<HistoryEntry> entries = load_history(dir);
    // With no match nothing is written, so a missing file is not created and an unreadable one is
    // not replaced by an empty list.
    if (std::erase_if(entries, [&](const HistoryEntry& e) { return e.link == link; }) == 0)
        return {};
    return write_history(dir, std::move(entries));
}

} // namespace kesta::app::drive
