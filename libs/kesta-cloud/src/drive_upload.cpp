// One file into Drive by Google's resumable protocol: a session started with the file's metadata,
// chunks sent from one buffer, the server asked how much it holds after any failure, and a new
// session when the old one is gone.
#include "kesta/cloud/drive_upload.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/file_text.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/os_error.hpp"
#include "kesta/base/url.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/cloud/drive_client.hpp"
#include "kesta/cloud/error_reply.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <utility>

namespace kesta::cloud {
namespace {

// Counts restarts after the first session, so one call goes through at most four: the fourth
// session to be lost ends the upload.
constexpr std::uint32_t kMaxRestarts = 3;

// Keys are in lower case because the extension is lowered before the lookup. The 19 must match the
// number of entries: a spare slot would be an empty pair, and a name ending in a dot would match
// it and get an empty type.
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kMimeTypes{{
    {"jpg", "image/jpeg"},        {"png", "image/png"},         {"gif", "image/gif"},
    {"tif", "image/tiff"},        {"dng", "image/x-adobe-dng"}, {"arw", "image/x-sony-arw"},
    {"cr2", "image/x-canon-cr2"}, {"cr3", "image/x-canon-cr3"}, {"nef", "image/x-nikon-nef"},
    {"raf", "image/x-fuji-raf"},  {"mp4", "video/mp4"},         {"mov", "video/quicktime"},
    {"pdf", "application/pdf"},   {"zip", "application/zip"},   {"jpeg", "image/jpeg"},
    {"webp", "image/webp"},       {"tiff", "image/tiff"},       {"heic", "image/heic"},
    {"heif", "image/heif"},
}};

// The last component when it is a normal name (not empty, "." or ".."), as the path spells it.
std::optional<std::string_view> normal_last_component(std::string_view path) {
    // Trailing slashes are dropped first, so "/a/b//" gives "b". The size test leaves a path of
    // slashes alone as "/", which the next check turns down.
    while (path.size() > 1 && path.ends_with('/'))
        path.remove_suffix(1);
    if (path.ends_with('/'))
        return std::nullopt;
    const auto slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.empty() || last == "." || last == "..")
        return std::nullopt;
    return last;
}

CloudError io_error(std::string_view path, std::string_view text) {
    return CloudError::FileRead{fmt::format("{}: {}", path, text)};
}

// Path and query are left out on purpose: a session address shares only its origin with the API
// base.
bool same_origin(const url::Url& a, const url::Url& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port();
}

// Reads exactly out.size() bytes at `offset`; the error text otherwise.
std::optional<std::string> read_at(int fd, std::uint64_t offset, std::span<char> out) {
    // Reading at an explicit offset needs no seek, so a chunk can start wherever the server says
    // it stopped.
    const auto got = pread_full(fd, out.data(), out.size(), offset);
    if (!got)
        return os_error_text(got.error());
    // A short read is an error, since the chunk's Content-Range header would promise bytes that
    // the buffer lacks.
    if (*got < out.size())
        return std::string("file is shorter than its size");
    return std::nullopt;
}

} // namespace

Progress::Progress(ProgressCallback callback, std::uint64_t total_bytes, std::size_t total_files)
    : callback_(std::move(callback)), total_bytes_(total_bytes), sent_(total_files, 0) {}

// Called with `bytes` to set how much of one file is in, not to add to it. A lower figure is
// allowed and takes the total down: a file going from 100 to 40 lowers the sum by 60. Without
// `bytes` the last figure stands. Each Done or Failed report is counted, so a file must end with
// just one of them.
void Progress::report(std::size_t index, std::string_view path, std::uint64_t size, FileState state,
                      std::optional<std::uint64_t> bytes) {
    std::lock_guard lock(mutex_);
    if (bytes && index < sent_.size()) {
        // The cap at `size` keeps a file from adding more than its own length to the total.
        const std::uint64_t now = std::min(*bytes, size);
        sum_ = sum_ - sent_[index] + now;
        sent_[index] = now;
    }
    if (state == FileState::Done)
        ++done_;
    else if (state == FileState::Failed)
        ++failed_;
    if (!callback_)
        return;
    UploadProgress p;
    p.path = path;
    p.file_sent = index < sent_.size() ? sent_[index] : 0;
    p.file_size = size;
    p.sent = sum_;
    p.total_bytes = total_bytes_;
    p.done = done_;
    p.failed = failed_;
    p.total_files = sent_.size();
    p.state = state;
    // Runs with the lock held, so calls come one at a time with matching counts, and a slow
    // callback holds up the reports of other files.
    callback_(p);
}

// A path such as "/" or "a/.." has no usable last name and is uploaded as "file".
std::string drive_file_name(std::string_view path) {
    const auto last = normal_last_component(path);
    return last ? utf8::lossy(*last) : std::string("file");
}

std::string_view upload_mime_type(std::string_view path) {
    constexpr std::string_view other = "application/octet-stream";
    const auto last = normal_last_component(path);
    if (!last)
        return other;
    const auto dot = last->rfind('.');
    // A leading dot marks a hidden file, not an extension: ".jpg" gets the general type, while
    // "IMG.CR2" is looked up as "cr2".
    if (dot == std::string_view::npos || dot == 0)
        return other;
    const std::string ext = ascii_lower(utf8::lossy(last->substr(dot + 1)));
    for (const auto& [known, type] : kMimeTypes)
        if (ext == known)
            return type;
    return other;
}

// Turns the Range header of a 308 reply into the next offset to send. The end is inclusive, so
// "bytes=0-524287" gives 524288. A missing or malformed header gives 0, meaning that the server
// holds nothing.
std::uint64_t resume_point(std::optional<std::string_view> range) {
    if (!range)
        return 0;
    const std::string_view value = utf8::trim(*range);
    if (value.size() < 6 || !value.starts_with("bytes="))
        return 0;
    const std::string_view rest = value.substr(6);
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos)
        return 0;
    std::string_view end = utf8::trim(rest.substr(dash + 1));
    // Only the piece up to a further "-" counts, as a split at every "-" would give it.
    end = end.substr(0, end.find('-'));
    end = utf8::trim(end);
    if (end.starts_with('+'))
        end.remove_prefix(1);
    if (end.empty())
        return 0;
    std::uint64_t n = 0;
    for (char c : end) {
        // The bound is tested before multiplying, so that n * 10 + 9 still fits in 64 bits; a
        // longer number counts as malformed.
        if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10)
            return 0;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n == UINT64_MAX ? 0 : n + 1;
}

Result<std::string, CloudError> DriveClient::upload_file(std::string_view parent, const std::string& path,
                                                         std::size_t index, Progress& progress,
                                                         const std::atomic<bool>& cancel) {
    return upload_file(parent, path, index, progress, cancel, Session{});
}

// Returns the id of the new Drive file. Three loops are nested here: the outer one turns once per
// session, with_retries once per failure, and the innermost once per request. The size is taken
// once at the start and used in every header, so a file that shrinks meanwhile fails in read_at.
// Progress is reported only as Uploading; Done and Failed are left to the caller.
Result<std::string, CloudError> DriveClient::upload_file(std::string_view parent, const std::string& path,
                                                         std::size_t index, Progress& progress,
                                                         const std::atomic<bool>& cancel,
                                                         const Session& earlier) {
    struct stat st{};
    // c_str() would end at an embedded NUL, and stat and open would then act on a different,
    // shorter path.
    if (path.find('\0') != std::string::npos)
        return fail(io_error(path, os_error_text(EINVAL)));
    if (::stat(path.c_str(), &st) != 0)
        return fail(io_error(path, os_error_text(errno)));
    // Tested before open, because opening a FIFO for reading can block until a writer appears.
    if (!S_ISREG(st.st_mode))
        return fail(io_error(path, "không phải file"));
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file)
        return fail(io_error(path, os_error_text(errno)));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::string name = drive_file_name(path);
    const std::string_view mime = upload_mime_type(path);
    // At least one byte, for a length of zero would make the end of the chunk's range fall before
    // its start.
    const std::uint64_t chunk_size = std::max<std::uint64_t>(settings_.chunk_size, 1);
    // Never larger than the file, and reused for every chunk and session.
    std::vector<char> buffer(static_cast<std::size_t>(std::min(size, chunk_size)));

    json::Value start_body = json::Object{};
    start_body["name"] = name;
    start_body["parents"] = json::Array{json::Value(parent)};
    DriveCall start;
    start.method = "POST";
    start.address = endpoints_.upload_api + "/files";
    start.query = {{"uploadType", "resumable"}, {"fields", "id"}};
    start.headers = {fmt::format("X-Upload-Content-Type: {}", mime),
                     fmt::format("X-Upload-Content-Length: {}", size)};
    start.json_body = json::write_value(start_body);
    start.cancel = &cancel;
    const std::string range_header = fmt::format("Content-Range: bytes */{}", size);
    auto upload_base = url::parse(endpoints_.upload_api);

    // Kept outside the loop so that it adds up over all sessions; otherwise sessions that keep
    // vanishing would be replaced without end.
    std::uint32_t restarts = 0;
    // An earlier run's session is asked where it stands before anything is sent to it.
    std::optional<std::string> resumed = earlier.address;
    for (;;) {
        std::string session;
        bool ask_status = false;
        if (resumed) {
            // Used up on the first turn: if this session proves to be gone, the next turn starts a
            // new one.
            session = std::move(*resumed);
            resumed.reset();
            ask_status = true;
        } else {
            auto started = request(start);
            if (!started)
                return fail(std::move(started.error()));
            const auto location = started->header("Location");
            if (!location)
                return fail(CloudError::InvalidData{"Drive không trả địa chỉ phiên tải",
                                                    CloudError::InvalidData::About::Reply});
            session = std::string(*location);
        }
        // Its address must lie on the upload host, for it gets the bearer token.
        auto session_url = url::parse(session);
        // Covers an address from an earlier run too, and comes before `started`, so a refused
        // address is never handed to that callback.
        if (!upload_base || !session_url || !same_origin(*upload_base, *session_url))
            return fail(CloudError::InvalidData{"địa chỉ phiên tải lên không thuộc Google",
                                                CloudError::InvalidData::About::Reply});
        // Skipped for a resumed session, whose address came from the caller. After a restart it is
        // called again with the new address.
        if (!ask_status && earlier.started)
            earlier.started(session);

        // Starts at 0 for each session, as a new one holds nothing, but outlives the single tries,
        // which capture it by reference.
        std::uint64_t offset = 0;
        auto policy = retries(cancel);
        policy.on_retry = [index](std::uint32_t failures, const CloudError& error) {
            log::Fields f;
            f.text("message", "kesta-cloud: chunk retry");
            f.text("file", fmt::to_string(index));
            f.text("failures", fmt::to_string(failures + 1));
            f.text("error", error.display_text());
            log::write(log::Level::Debug, kDriveTarget, f);
        };
        // The file's id, or none when the session is gone and a new one starts.
        using Sent = std::optional<std::string>;
        // One try sends chunks until the file is in or a chunk fails; a try that moved the offset
        // starts the count of failures over.
        auto sent =
            with_retries<Sent, CloudError>(policy, [&](std::uint32_t attempt) -> Attempt<Sent, CloudError> {
                // After a failure it is unknown how much of the last chunk arrived, so the server
                // is asked before more is sent.
                if (attempt > 0)
                    ask_status = true;
                bool progressed = false;
                for (;;) {
                    if (cancel.load())
                        return fail(CloudError::Cancelled{});
                    http::Outcome outcome = http::Transport{};
                    {
                        // Fetched for every request, so a long upload can go on with a newer
                        // token, and a try after a 401 does not reuse the forgotten one. The block
                        // ends the life of the bearer line before the reply is handled.
                        auto token = access_token(cancel);
                        if (!token)
                            return fail(std::move(token.error()));
                        const SecretString bearer = bearer_line(token->view());
                        token->clear();
                        http::Request put;
                        put.method = "PUT";
                        put.url = session;
                        put.headers.push_back(bearer.view());
                        std::string content_range;
                        // Outlives the reader, which borrows it.
                        const ProgressFn on_chunk = [&](std::uint64_t bytes) {
                            progress.report(index, path, size, FileState::Uploading, bytes);
                        };
                        std::optional<ChunkReader> reader;
                        // The second condition covers an empty file, which has no chunk to send,
                        // and a file whose bytes are all confirmed by a 308 but whose id has not
                        // come yet.
                        if (ask_status || offset >= size) {
                            put.headers.push_back("Content-Length: 0");
                            put.headers.push_back(range_header);
                            put.body = std::string_view();
                        } else {
                            const std::uint64_t length = std::min(size - offset, chunk_size);
                            const std::span<char> chunk(buffer.data(), static_cast<std::size_t>(length));
                            // Read again from disk for each send, since a resumed offset may fall
                            // inside the previous chunk. A read error ends the upload without a
                            // retry.
                            if (auto bad = read_at(file.get(), offset, chunk))
                                return fail(io_error(path, *bad));
                            // Both ends are inclusive. With size 1000 and chunks of 400, the last
                            // chunk has length 200 and is sent as "bytes 800-999/1000".
                            content_range = fmt::format("Content-Range: bytes {}-{}/{}", offset,
                                                        offset + length - 1, size);
                            put.headers.push_back(content_range);
                            reader.emplace(
                                std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()),
                                offset, &cancel, &on_chunk);
                            put.body = static_cast<http::BodyReader*>(&*reader);
                        }
                        outcome = http::into_outcome(agent_.send(put));
                    }

                    std::optional<CloudError> failure;
                    std::optional<std::uint64_t> server_wait;
                    if (auto* reply = std::get_if<http::Reply>(&outcome)) {
                        const std::uint16_t status = reply->response.status;
                        // In this protocol 308 means that the session is open and wants more, not
                        // a redirect.
                        if (status == 308) {
                            // The server's figure wins even when it is lower than expected: if
                            // 400-799 was sent and the reply says "bytes=0-599", the next chunk
                            // starts at 600. The cap stops a wrong range from moving past the end
                            // of the file.
                            const std::uint64_t point =
                                std::min(resume_point(reply->response.header("Range")), size);
                            if (point > offset)
                                progressed = true;
                            offset = point;
                            // Replaces the figure reported while sending with the one the server
                            // confirms.
                            progress.report(index, path, size, FileState::Uploading, offset);
                            ask_status = false;
                            continue;
                        }
                        // Can also answer a status query, when the file was complete but the
                        // earlier reply was lost.
                        if (status >= 200 && status < 300) {
                            auto value = read_json(std::move(reply->response));
                            if (!value)
                                return fail(std::move(value.error()));
                            const json::Value* id = value->find("id");
                            if (!id || !id->as_string())
                                return fail(err_no_file_id());
                            return Sent(std::string(*id->as_string()));
                        }
                        failure = CloudError::DriveHttp{status, "phản hồi không mong đợi"};
                    } else if (auto* refused = std::get_if<http::Status>(&outcome)) {
                        const std::uint16_t status = refused->status;
                        if (status == 401) {
                            // Dropped so that the next try asks for a token afresh, and with a
                            // server wait of zero.
                            forget_token();
                            failure = CloudError::DriveHttp{401, error_message(401, refused->body)};
                            server_wait = 0;
                        } else if (status == 404 || status == 410) {
                            if (restarts >= kMaxRestarts)
                                return fail(CloudError::DriveHttp{404, error_message(404, refused->body)});
                            // The lost session's bytes no longer count, so the file falls back to
                            // 0 in the total.
                            progress.report(index, path, size, FileState::Uploading, 0);
                            ++restarts;
                            // An empty value is a success to with_retries, which therefore stops,
                            // and the outer loop opens the next session.
                            return Sent();
                        } else if (google_rate_limited(status, refused->body)) {
                            failure = CloudError::DriveHttp{status, error_message(status, refused->body)};
                            server_wait = refused->retry_after;
                        } else {
                            return fail(CloudError::DriveHttp{status, error_message(status, refused->body)});
                        }
                    } else {
                        // A send cut short by cancelling can end up here, so the flag is checked
                        // before the failure is taken for a network error and retried.
                        if (cancel.load())
                            return fail(CloudError::Cancelled{});
                        failure = CloudError::Network{std::move(std::get<http::Transport>(outcome).text)};
                    }

                    // `offset` keeps its value for the next try, and `progressed` tells
                    // with_retries whether this one got further.
                    return TryAgain<CloudError>{std::move(*failure), server_wait, progressed};
                }
            });
        if (!sent)
            return fail(std::move(sent.error()));
        if (*sent)
            return std::move(**sent);
    }
}

} // namespace kesta::cloud
