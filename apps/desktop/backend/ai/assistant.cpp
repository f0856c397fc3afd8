/*
 * Reads, rewrites and describes the desktop AI client's configuration file, with the file itself
 * as the only state. write_config passes through write_steps, which judges the file, backs up what
 * it read, changes the one server entry, replaces the file atomically and then thins out old
 * backups. A file judged broken stops that path before anything is created. status and snippets
 * write nothing: the first compares the file with the expected server path, the second renders the
 * same entry as JSON and TOML text. Paths become text through as_text wherever they enter a
 * document.
 */
#include "ai/assistant.hpp"

#include "kesta/base/atomic_file.hpp"
#include "kesta/base/file_text.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/base/json_sink.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/os_error.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/platform/paths.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kesta::app::ai_assistant {
namespace fs = std::filesystem;

namespace {

// Far beyond any real client configuration; a larger file is not one we rewrite.
constexpr std::size_t kConfigLimit = 16u << 20;

// Linux paths may hold arbitrary bytes while JSON and TOML need valid UTF-8. The lossy form can
// name a different file, so it serves for text and comparison, and file access keeps the path
// itself.
std::string as_text(const fs::path& p) {
    const std::string& s = p.native();
    return utf8::is_valid(s) ? s : utf8::lossy(s);
}

// write_backup and remove_old_backups both build on this prefix; if they differed, the cleanup
// would no longer find the backups.
std::string backup_prefix() {
    return std::string(kConfigFile) + std::string(kBackupInfix);
}

// The file's content beside what it reads as, so that a backup holds exactly what was judged.
struct Read {
    ConfigRead config;
    std::string text;
};

Read read_with_text(const fs::path& config_dir) {
    bool truncated = false;
    auto text = read_file_text(config_dir / kConfigFile, kConfigLimit, &truncated);
    if (!text) {
        // A missing file is kept apart from Broken so that a first registration can create it. Any
        // other read error counts as Broken, because rewriting a file that could not be read would
        // lose its content.
        if (text.error() == std::errc::no_such_file_or_directory)
            return {};
        return {{ConfigRead::Outcome::Broken, {}}, {}};
    }
    // Past the limit of 16 MiB only the beginning is in hand, and writing that back would cut off
    // the rest.
    if (truncated)
        return {{ConfigRead::Outcome::Broken, {}}, {}};
    // Braced initialisers are evaluated left to right, so the text is judged before it is moved
    // into the result.
    return {config_of_text(*text), std::move(*text)};
}

// A private copy of what the file held: created 0600 whatever the original's mode, as a new file
// only (never through a planted link, never over an earlier backup of the same millisecond, which
// moves to the next free stamp).
Result<void, std::string> write_backup(const fs::path& dir, Stamp stamp, std::string_view content) {
    UniqueFd fd;
    // A taken name moves the stamp on by one: with 1700 and 1701 present, the copy gets 1702. Any
    // error other than EEXIST ends the search at once, since another name would not help.
    for (int tries = 0; tries < 1000; ++tries, ++stamp) {
        const fs::path file = dir / (backup_prefix() + stamp_text(stamp));
        fd = UniqueFd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd || errno != EEXIST)
            break;
    }
    if (!fd)
        return fail(os_error_text(errno));
    // The umask can take bits away from the mode given to open; this sets exactly 0600.
    if (::fchmod(fd.get(), 0600) != 0)
        return fail(os_error_text(errno));
    if (auto ec = write_all(fd.get(), content))
        return fail(os_error_text(ec));
    // The copy is flushed to disk before write_steps goes on to replace the original.
    if (::fsync(fd.get()) != 0)
        return fail(os_error_text(errno));
    return {};
}

json::Value entry_value(const Entry& e) {
    json::Array args;
    for (const auto& a : e.args)
        args.emplace_back(utf8::is_valid(a) ? a : utf8::lossy(a));
    json::Object entry;
    entry.emplace("args", json::Value(std::move(args)));
    entry.emplace("command", json::Value(as_text(e.command)));
    return json::Value(std::move(entry));
}

// The order matters: the backup must succeed before the replacement starts, and old backups go
// only after the new file is in place, so a failed write deletes none of them.
Result<void, SetupError> write_steps(const fs::path& config_dir, const std::optional<Entry>& entry,
                                     Stamp stamp) {
    Read read = read_with_text(config_dir);
    if (read.config.outcome == ConfigRead::Outcome::Broken)
        return fail(SetupError::of(SetupError::Kind::ConfigBroken));
    const bool present = read.config.outcome == ConfigRead::Outcome::Present;
    // Removing from no file: nothing to do, and nothing is created.
    if (!present && !entry)
        return {};
    std::error_code ec;
    fs::create_directories(config_dir, ec);
    if (ec)
        return fail(SetupError::system(os_error_text(ec)));
    fs::path target = config_dir / kConfigFile;
    if (present) {
        if (auto r = write_backup(config_dir, stamp, read.text); !r)
            return fail(SetupError::system(std::move(r.error())));
    }
    // A linked configuration stays linked: its target is what gets replaced.
    struct stat lst{};
    if (::lstat(target.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        // An atomic replacement at the link's own path would turn the link into a plain file. A
        // dangling link reads as no file but fails here, so the call ends with the system's text.
        target = fs::canonical(target, ec);
        if (ec)
            return fail(SetupError::system(os_error_text(ec)));
    }

    json::Value doc = present ? std::move(read.config.object) : json::Value(json::Object{});
    if (!doc.find("mcpServers"))
        doc["mcpServers"] = json::Value(json::Object{});
    json::Object& servers = *doc["mcpServers"].as_object();
    if (entry)
        servers.insert_or_assign(std::string(kServerEntry), entry_value(*entry));
    else
        servers.erase(std::string(kServerEntry));
    std::string text = json::write_value_pretty(doc);
    text += '\n';

    // The replaced file keeps its own permission bits; a new one gets the usual ones.
    mode_t mode = 0666 & ~process_umask();
    // The mask drops the file type and special bits, so 0100600 gives 0600. For a new file, a
    // umask of 022 gives 0644.
    struct stat st{};
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        mode = st.st_mode & 0777;
    if (auto w = write_file_atomic(target, text, mode); !w)
        return fail(SetupError::system(os_error_text(w.error())));
    remove_old_backups(config_dir);
    return {};
}

// "+" once, then digits only; none past 2^128 - 1.
std::optional<Stamp> read_stamp(std::string_view s) {
    if (s.starts_with('+'))
        s.remove_prefix(1);
    // A bare prefix or a lone "+" is no stamp, so such a file is not taken for a backup.
    if (s.empty())
        return std::nullopt;
    Stamp v = 0;
    constexpr Stamp max = ~Stamp{0};
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto d = static_cast<unsigned>(c - '0');
        // Tests for overflow before multiplying. With a maximum of 255, v = 25 and d = 5 pass, as
        // 250 / 10 is 25, while d = 6 is refused, as 249 / 10 is 24.
        if (v > (max - d) / 10)
            return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

} // namespace

fs::path server_path() {
    auto exe = platform::executable_path();
    return server_path(exe ? *exe : fs::path());
}

// "/opt/app/kesta" gives the program's name inside "/opt/app". An empty path, as passed when the
// executable cannot be determined, gives the bare name.
fs::path server_path(const fs::path& executable) {
    if (!executable.has_filename() || !executable.has_parent_path())
        return fs::path(kServerProgram);
    return executable.parent_path() / kServerProgram;
}

std::vector<std::string> server_args(const fs::path& data_dir, Rights rights) {
    std::vector<std::string> out{"--data-dir", as_text(data_dir)};
    if (rights.edits)
        out.emplace_back(kAllowEdits);
    if (rights.client_comments)
        out.emplace_back(kAllowClientComments);
    return out;
}

Result<Places, std::string> places() {
    auto home = platform::config_home();
    if (!home)
        return fail(std::string(kUnknownPath));
    Places p;
    p.config_dir = *home / "Claude";
    std::error_code ec;
    // With the error code overload, a folder that cannot be examined counts as not found instead
    // of throwing.
    p.claude_found = fs::is_directory(p.config_dir, ec);
    return p;
}

ConfigRead read_config(const fs::path& config_dir) {
    return read_with_text(config_dir).config;
}

SetupError SetupError::of(Kind kind) {
    switch (kind) {
    case Kind::ConfigBroken:
        return {kind, std::string(kConfigBroken)};
    case Kind::ServerMissing:
        return {kind, std::string(kServerMissing)};
    case Kind::AppTemporary:
        return {kind, std::string(kAppTemporary)};
    case Kind::System:
        break;
    }
    // System has no fixed text, so its message stays empty here; SetupError::system carries one.
    return {Kind::System, {}};
}

// Wraps write_steps so that each of its failures is logged in one place and still reaches the
// caller.
Result<void, SetupError> write_config(const fs::path& config_dir, const std::optional<Entry>& entry,
                                      Stamp stamp) {
    auto r = write_steps(config_dir, entry, stamp);
    if (!r)
        log::warn(kLogTarget, "ai assistant config: {}", r.error().message);
    return r;
}

void remove_old_backups(const fs::path& config_dir) {
    std::error_code ec;
    fs::directory_iterator it(config_dir, ec);
    if (ec)
        return;
    const std::string prefix = backup_prefix();
    std::vector<std::pair<Stamp, fs::path>> found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const std::string name = it->path().filename().native();
        if (!utf8::is_valid(name) || !name.starts_with(prefix))
            continue;
        if (auto n = read_stamp(std::string_view(name).substr(prefix.size())))
            found.emplace_back(*n, it->path());
    }
    // Stamps are compared as numbers, since as text "999" would sort above "1000". From 40, 30, 20
    // and 10, the loop deletes 10; a failed deletion is logged and the rest go on.
    std::ranges::sort(found, [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = 3; i < found.size(); ++i)
        if (::unlink(found[i].second.c_str()) != 0)
            log::warn(kLogTarget, "ai assistant: old backup not removed: {}", os_error_text(errno));
}

bool runs_from_temporary_place(const fs::path& path) {
    const std::string text = as_text(path);
    if (text.find("/AppTranslocation/") != std::string::npos)
        return true;
    constexpr std::string_view volumes = "/Volumes/";
    if (!text.starts_with(volumes))
        return false;
    std::string_view rest = std::string_view(text).substr(volumes.size());
    const auto cut = rest.find('/');
    if (cut == std::string_view::npos)
        return false;
    // Looks at the first component inside the volume: "/Volumes/Kesta/Kesta.app/Contents" yields
    // "Kesta.app" and counts as temporary, "/Volumes/Disk/Applications/Kesta.app" yields
    // "Applications" and does not.
    rest = rest.substr(cut + 1);
    return rest.substr(0, rest.find('/')).ends_with(".app");
}

Status status(const fs::path& config_dir, bool claude_found, const fs::path& server) {
    Status s;
    s.config_path = config_dir / kConfigFile;
    std::error_code ec;
    s.server_ready = fs::is_regular_file(server, ec);
    s.temporary = runs_from_temporary_place(server);
    const bool present = claude_found || fs::is_directory(config_dir, ec);
    // The server path is spelled by as_text, as entry_value spells it when writing, so a path that
    // is not valid UTF-8 can still match its entry.
    const LinkState link = link_state(read_config(config_dir), as_text(server), present);
    s.link = link.link;
    s.rights = link.rights;
    return s;
}

Snippets snippets(const fs::path& server, const fs::path& data_dir, Rights rights) {
    Snippets s;
    s.command = as_text(server);
    s.args = server_args(data_dir, rights);
    json::Object servers;
    servers.emplace(std::string(kServerEntry), entry_value(Entry{server, s.args}));
    json::Object root;
    root.emplace("mcpServers", json::Value(std::move(servers)));
    s.json = json::write_value_pretty(json::Value(std::move(root)));

    s.toml = "[mcp_servers." + std::string(kServerEntry) + "]\n";
    s.toml += "command = ";
    // TOML basic strings escape quotes and backslashes as JSON does, so the JSON quoting serves
    // here too.
    json::append_quoted(s.toml, s.command);
    s.toml += "\nargs = [";
    for (std::size_t i = 0; i < s.args.size(); ++i) {
        if (i)
            s.toml += ", ";
        json::append_quoted(s.toml, s.args[i]);
    }
    s.toml += "]\n";
    return s;
}

std::string stamp_text(Stamp stamp) {
    std::string out;
    // The digits come out lowest first, 120 as "021", and are reversed below. The loop body runs
    // at least once, so 0 gives "0".
    do {
        out += static_cast<char>('0' + static_cast<int>(stamp % 10));
        stamp /= 10;
    } while (stamp != 0);
    std::ranges::reverse(out);
    return out;
}

Stamp stamp_now() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // Cast to the unsigned stamp, -1 would become 2^128 - 1 and sort as the newest backup.
    return ms < 0 ? Stamp{0} : static_cast<Stamp>(ms);
}

} // namespace kesta::app::ai_assistant
