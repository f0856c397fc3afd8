#pragma once
// The one way the application starts another program: a desktop entry launched over GIO, with
// files or a URI as arguments, never through a shell and never a program found by name. GLib
// starts the program through an intermediate child that it waits for itself, so the program runs
// detached and never stays behind as our zombie, whatever main loop runs; nothing needs reaping.
#include "kesta/base/result.hpp"

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kesta::platform {

// An application the desktop knows through its desktop entry. Cheap to copy.
class DesktopApp {
public:
    // The desktop entry's id ("org.example.Viewer.desktop"), empty for an entry outside the
    // applications folders.
    std::string id() const;
    // The program the entry starts, as failure texts name it.
    std::string executable() const;

private:
    friend struct DesktopAppAccess;
    std::shared_ptr<void> info_; // the GAppInfo
};

// The application of a desktop entry, by id or by the absolute path of its file.
Result<DesktopApp, std::string> app_by_id(std::string_view id_or_path);
// The file's default application; GIO's message when there is none.
Result<DesktopApp, std::string> default_for_file(const std::filesystem::path& path);
// The default handler of a URI scheme such as "https" (any case).
Result<DesktopApp, std::string> default_for_scheme(std::string_view scheme);

// Starts the application once with all the files, in order. Returns once the program has started,
// never waiting for it; "{executable}: {GLib's message}" when it cannot start.
Result<void, std::string> launch(const DesktopApp& app, std::span<const std::filesystem::path> files);
// The same with one URI, handed over unchanged.
Result<void, std::string> launch_uri(const DesktopApp& app, std::string_view uri);

} // namespace kesta::platform
