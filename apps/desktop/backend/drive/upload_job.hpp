#pragma once
// One upload to Google Drive, from an accepted request to the "drive-done" that ends it: the
// checks the command also runs before it starts anything (check_request, upload_job, final_files),
// run_upload (the file list, JPEG copies in the cache, DriveClient::upload_tree, one DoneDto) and
// the body of the thread "drive-upload" (history, the Dorsk delivery, the slot freed). JPEG copies
// only ever go into the application's cache, never beside the originals.
#include "background/export_run.hpp"
#include "background/item_jobs.hpp"
#include "drive/state.hpp"
#include "drive/upload_args.hpp"
#include "drive/upload_journal.hpp"
#include "library/state.hpp"
#include "road/event_bus.hpp"
#include "road/events.hpp"
#include "road/file_errors.hpp"
#include "road/refusal.hpp"
#include "road/throttle.hpp"

#include "kesta/base/json_record.hpp"
#include "kesta/base/result.hpp"
#include "kesta/cloud/drive_client.hpp"
#include "kesta/cloud/drive_upload.hpp"
#include "kesta/core/library_core.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app::drive {

inline constexpr std::size_t kNameChars = 200;
inline constexpr std::size_t kFailedShown = 200;
inline constexpr std::int64_t kProgressMs = 200;
inline constexpr int kJpegWorkers = 4;
inline constexpr std::string_view kDeliveryFolder = "Hoàn thiện";
inline constexpr std::string_view kOriginalsFolder = "Ảnh gốc";
inline constexpr std::string_view kUploadCache = "drive-upload";
inline constexpr std::string_view kJobPrefix = "job-";

inline constexpr std::string_view kEmptyName = "drive-empty-name";
inline constexpr std::string_view kBadName = "drive-bad-name";
inline constexpr std::string_view kNoPhotos = "drive-no-photos";
inline constexpr std::string_view kNoEmails = "drive-no-emails";
inline constexpr std::string_view kBadEmail = "drive-bad-email:";
inline constexpr std::string_view kBadSubfolder = "drive-bad-subfolder";
inline constexpr std::string_view kBadInput = "drive-bad-input:";
inline constexpr std::string_view kFileGone = "file gốc không còn";
inline constexpr std::string_view kNothingSent = "không có ảnh nào đẩy được";
inline constexpr std::string_view kNoTempDir = "không tạo được thư mục tạm: ";
inline constexpr std::string_view kCacheInSource =
    "thư mục cache của app nằm trong thư mục ảnh gốc, không tạo JPG";
inline constexpr std::string_view kInternal = "lỗi nội bộ: ";

struct FailedDto {
    std::string name;
    std::string error;
    std::optional<FileErrorKind> kind{}; // a file's failure the page words itself
    std::optional<std::string> code{};   // the refusal code of a service error
    friend bool operator==(const FailedDto&, const FailedDto&) = default;
};

// An address Drive would not share the folder with.
struct ShareFailedDto {
    std::string email;
    std::string error;
    std::optional<std::string> code{}; // the refusal code of a service error
    friend bool operator==(const ShareFailedDto&, const ShareFailedDto&) = default;
};

// The result of run_upload and the payload of "drive-done".
struct DoneDto {
    std::string name;
    std::optional<std::string> link;
    std::uint64_t uploaded = 0;
    std::uint64_t total = 0;
    std::vector<FailedDto> failed;
    std::uint64_t failed_more = 0;
    std::vector<ShareFailedDto> share_failed;
    bool cancelled = false;
    std::optional<std::string> error;
    // The refusal code of `error`, where the page tells it apart.
    std::optional<std::string> code;
    // The link of the folder whose rest is still to go (drive_resume_upload), when there is one.
    std::optional<std::string> resume_link;
};

// The files of a plain upload in the order of the ids; an id whose file cannot be read (no row, in a
// closed folder lock, marked missing, or gone from the disk) is named in `failed` instead, with
// drive_file_gone.
std::vector<DriveFile> item_files(core::Library& lib, const std::vector<std::int64_t>& ids,
                                  std::vector<FailedDto>& failed);

// The folder name trimmed, or the first failing refusal: the name, the count, then the addresses.
Result<std::string, Failure> check_request(std::string_view name, std::size_t count, const Share& share);

// What DriveClient::upload_tree is given: the request and one subfolder text per file (none when no
// file has a subfolder).
struct PlannedUpload {
    cloud::TreeUpload tree;
    std::vector<std::string> subfolders;
};
// "drive-bad-subfolder:" and the first refused rel_dir as stored.
Result<PlannedUpload, Failure> upload_job(std::string_view name, std::span<const DriveFile> files,
                                          const Share& share);

// The album's settled finals in scan order, then with `with_originals` each source photo's own
// item and twins once under "Ảnh gốc"; the library's display text on failure.
Result<std::vector<DriveFile>, std::string> final_files(core::Library& lib, std::int64_t album_id,
                                                        bool with_originals, std::int64_t now_ms);

// The reporter of one upload: at most one unforced "drive-progress" per 200 ms, and no reporter
// ever waits for another's event.
class ProgressEmitter final : public DriveReporter {
public:
    using Send = std::function<void(const DriveProgress&)>;
    explicit ProgressEmitter(Send send, MonoClock clock = steady_ms);
    void report(const DriveProgress& progress, bool force) override;

private:
    Send send_;
    Throttle throttle_;
};

// The upload's events, as the feature declares them: its progress and its end.
struct UploadEvents {
    Event<DriveProgress> progress;
    Event<DoneDto> done;
};

// Sends "drive-progress" to every window.
ProgressEmitter::Send progress_events(const UploadEvents& events);

struct UploadRequest {
    std::shared_ptr<LibCtx> ctx;
    std::shared_ptr<cloud::DriveClient> client;
    std::vector<std::int64_t> ids;
    std::string name; // as check_request answered it
    std::optional<JpegSettings> jpeg;
    Share share;
    std::optional<Finals> finals;
    std::vector<DriveFile> final_files; // with `finals`
    std::filesystem::path cache_dir;
    std::shared_ptr<std::atomic<bool>> cancel;
    // The rest of an earlier upload: its folder and what it was asked to send (ids, finals, mode
    // and name above are the plan's).
    std::optional<UploadPlan> rest;
};

// Records a finished album's delivery with the Dorsk service: the library, the album, the link,
// with originals, the files uploaded and the bytes of all its finals.
using DeliveryFn = std::function<void(core::Library& lib, std::int64_t album_id, std::string_view link,
                                      bool with_originals, std::int64_t files, std::int64_t bytes)>;

struct UploadHooks {
    ExportImageFn export_image = decode::export_image;
    DeliveryFn delivered;
    MonoClock clock = steady_ms;
    // Empty: the client's upload_tree. Tests answer here what Drive cannot be made to answer.
    std::function<Result<cloud::TreeUploadResult, cloud::CloudError>(
        const cloud::TreeUpload&, const std::vector<std::string>& subfolders, cloud::ProgressCallback,
        const std::atomic<bool>& cancel)>
        upload_tree;
    // Empty: run_upload. Tests put a job here that fails in ways the real one cannot be made to.
    std::function<DoneDto(const UploadRequest&, const UploadHooks&)> run;
};

// Never fails as a whole: every failure ends up in the DoneDto.
// `events` sends the progress; `drive` is the feature's state, whose history lock the job takes.
DoneDto run_upload(const UploadEvents& events, Drive& drive, const UploadRequest& request,
                   const UploadHooks& hooks);

// The body of "drive-upload". A stop request raises the upload's cancel flag. Whatever happens,
// "drive-done" goes out (an exception becomes "lỗi nội bộ: …") and the slot is emptied after it.
void upload_thread(const UploadEvents& events, Drive& drive, const UploadRequest& request,
                   const UploadHooks& hooks, std::stop_token stop);

// Empties the upload slot when it goes, however the thread ends.
class BusyGuard {
public:
    explicit BusyGuard(Drive& drive) : drive_(drive) {}
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;
    ~BusyGuard();

private:
    Drive& drive_;
};

} // namespace kesta::app::drive

namespace kesta::json {

template <>
struct Record<app::DriveProgress> {
    using R = app::DriveProgress;
    static constexpr std::string_view name = "DriveProgress";
    static constexpr auto fields =
        StaticList{req("phase", &R::phase),          req("done", &R::done),
                   req("failed", &R::failed),        req("total", &R::total),
                   req("bytesSent", &R::bytes_sent), req("bytesTotal", &R::bytes_total),
                   req("speed", &R::speed)};
};

template <>
struct Record<app::drive::FailedDto> {
    using R = app::drive::FailedDto;
    static constexpr std::string_view name = "DriveFailed";
    static constexpr auto fields =
        StaticList{req("name", &R::name), req("error", &R::error), opt("errorKind", &R::kind).omit_none(),
                   opt("errorCode", &R::code).omit_none()};
};

template <>
struct Record<app::drive::ShareFailedDto> {
    using R = app::drive::ShareFailedDto;
    static constexpr std::string_view name = "DriveShareFailed";
    static constexpr auto fields =
        StaticList{req("email", &R::email), req("error", &R::error), opt("errorCode", &R::code).omit_none()};
};

template <>
struct Record<app::drive::DoneDto> {
    using R = app::drive::DoneDto;
    static constexpr std::string_view name = "DriveDone";
    static constexpr auto fields = StaticList{req("name", &R::name),
                                              opt("link", &R::link),
                                              req("uploaded", &R::uploaded),
                                              req("total", &R::total),
                                              req("failed", &R::failed),
                                              req("failedMore", &R::failed_more),
                                              req("shareFailed", &R::share_failed),
                                              req("cancelled", &R::cancelled),
                                              opt("error", &R::error),
                                              opt("code", &R::code).omit_none(),
                                              opt("resumeLink", &R::resume_link).omit_none()};
};

} // namespace kesta::json
