#pragma once
// Putting local files into Drive: the request of a folder-tree upload and its result, the shared
// progress record of one upload, the streamed body of one chunk, and the pure pieces of the
// upload (subfolder texts, e-mail lists, MIME types, resume points). The operations themselves
// are members of DriveClient.
#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"
#include "kesta/cloud/body_reader.hpp"
#include "kesta/cloud/error.hpp"
#include "kesta/cloud/http.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kesta::cloud {

// The people who may view the new folder, or anyone who has its link.
struct Share {
    struct Emails {
        std::vector<std::string> addresses;
    };
    struct AnyoneWithLink {};
    std::variant<Emails, AnyoneWithLink> mode = AnyoneWithLink{};
};

// An earlier upload's folder, which an upload goes on filling in place of making a new one.
struct ExistingFolder {
    std::string id;
    std::string link;
    // The earlier upload shared it; otherwise the share is made now.
    bool shared = false;
};

struct TreeUpload {
    std::string folder_name; // used trimmed
    std::vector<std::string> files;
    Share share;
    // Called with the new folder's id and link as soon as the folder exists, before it is shared
    // or filled: the caller's chance to keep a trace of it should the upload never end.
    std::function<void(std::string_view id, std::string_view link)> folder_made = {};
    // Called once the folder is shared, before any file is sent.
    std::function<void()> folder_shared = {};

    // The rest of an earlier upload: its folder and its subfolders are used (a missing subfolder is
    // made), and a file that is already there, with its name and its size, is not sent again.
    std::optional<ExistingFolder> into = {};
    // Per file (empty, or one per file): the address of an upload session an earlier run started,
    // so the file goes on from what Drive holds of it.
    std::vector<std::optional<std::string>> sessions = {};
    // Drive ids of files in the folder that the caller counts as in already (an earlier run's,
    // not among `files`): never taken for a file of this upload, though name and size be alike.
    std::set<std::string> accounted = {};
    // Called from the worker when a file's session starts, before its first byte is sent, and when
    // Drive has the whole file; never twice at once.
    std::function<void(std::size_t index, std::string_view address)> session_started = {};
    std::function<void(std::size_t index, std::string_view file_id)> file_done = {};
};

struct UploadedFile {
    std::string path;
    std::string file_id;
    std::uint64_t bytes = 0;
    // It was in the folder already (a file of an earlier run), and nothing was sent.
    bool present = false;
};
struct FailedFile {
    std::string path;
    std::string error;
    // The error itself, for callers that tell its kinds apart; none for a cancel.
    std::optional<CloudError> cause = {};
};
struct ShareFailure {
    std::string email;
    std::string error;
    std::optional<CloudError> cause = {};
};

struct TreeUploadResult {
    std::string folder_id;
    std::string folder_link;
    std::vector<UploadedFile> uploaded;
    std::vector<FailedFile> failed;
    std::vector<ShareFailure> share_failures;
    bool cancelled = false;
};

enum class FileState { Uploading, Done, Failed };

struct UploadProgress {
    std::string_view path; // valid while the callback runs
    std::uint64_t file_sent = 0;
    std::uint64_t file_size = 0;
    std::uint64_t sent = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t done = 0;
    std::uint64_t failed = 0;
    std::uint64_t total_files = 0;
    FileState state = FileState::Uploading;
};

// Called from any worker, never twice at once; it must not report again or wait for a worker.
using ProgressCallback = std::function<void(const UploadProgress&)>;

// One upload's counters, shared by its workers. The sum of all files' bytes is kept as a running
// total, so a report costs the same however many files the upload has.
class Progress {
public:
    Progress(ProgressCallback callback, std::uint64_t total_bytes, std::size_t total_files);
    // With a byte count, this file's bytes become min(bytes, size). The callback runs under the lock.
    void report(std::size_t index, std::string_view path, std::uint64_t size, FileState state,
                std::optional<std::uint64_t> bytes);

private:
    ProgressCallback callback_;
    const std::uint64_t total_bytes_;
    std::mutex mutex_;
    std::vector<std::uint64_t> sent_;
    std::uint64_t sum_ = 0;
    std::uint64_t done_ = 0;
    std::uint64_t failed_ = 0;
};

// The folder names of one subfolder text, or InvalidData "thư mục con không hợp lệ: {}".
Result<std::vector<std::string>, CloudError> subfolder_parts(std::string_view text);
// One trimmed address: exactly one "@", not first; at most 254 bytes; a domain with a "." that does
// not start with one; no final "."; no white space or control character.
bool email_ok(std::string_view address);
// The addresses trimmed, checked and without case-insensitive repeats; InvalidData otherwise.
Result<std::vector<std::string>, CloudError> clean_emails(const std::vector<std::string>& addresses);
// The size of each path that names a regular file (links followed), else 0.
std::vector<std::uint64_t> file_sizes(const std::vector<std::string>& paths);

struct FoundFolder {
    std::string id;
    std::string name;
};

// One entry of a folder's listing.
struct DriveChild {
    std::string id;
    std::string name;
    bool folder = false;
    std::uint64_t size = 0;
};
// The first object of a Drive list's "files" whose string "id" and string "name" equal `name`.
std::optional<FoundFolder> find_by_name(const json::Array& files, std::string_view name);

// The file's name in Drive and its MIME type, from the path's last component.
std::string drive_file_name(std::string_view path);
std::string_view upload_mime_type(std::string_view path);
// Where a 308 reply's Range header says to go on; 0 when it says nothing usable.
std::uint64_t resume_point(std::optional<std::string_view> range);

} // namespace kesta::cloud
