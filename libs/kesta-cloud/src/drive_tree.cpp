// A folder tree into Drive: the checks of the request, the application's root folder, the new
// folder and its shares, the subfolders, and the files on a few worker threads.
#include "kesta/base/ascii.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/cloud/dorsk_client.hpp"
#include "kesta/cloud/drive_client.hpp"
#include "kesta/cloud/drive_upload.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <system_error>
#include <thread>

namespace kesta::cloud {
namespace {

constexpr std::size_t kMaxFolderNames = 16;
constexpr std::size_t kMaxNameChars = 255;
constexpr std::size_t kMaxEmailBytes = 254;

bool is_control(char32_t cp) {
    return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
}

bool is_white_space(char32_t cp) {
    std::string one;
    utf8::append(one, cp);
    return utf8::trim(one).empty();
}

CloudError bad_subfolder(std::string_view text) {
    return CloudError::InvalidData{fmt::format("thư mục con không hợp lệ: {}", text),
                                   CloudError::InvalidData::About::Subfolder};
}

std::string encoded_file_address(std::string_view drive_api, std::string_view id) {
    return fmt::format("{}/files/{}", drive_api, form_encode(id));
}

} // namespace

bool email_ok(std::string_view address) {
    const auto at = address.find('@');
    if (at == std::string_view::npos || address.find('@', at + 1) != std::string_view::npos)
        return false;
    const std::string_view local = address.substr(0, at);
    const std::string_view domain = address.substr(at + 1);
    if (local.empty() || domain.empty() || domain.find('.') == std::string_view::npos ||
        domain.starts_with('.'))
        return false;
    if (address.ends_with('.') || address.size() > kMaxEmailBytes)
        return false;
    std::size_t pos = 0;
    while (auto cp = utf8::next(address, pos))
        if (is_control(*cp) || is_white_space(*cp))
            return false;
    return true;
}

Result<std::vector<std::string>, CloudError> subfolder_parts(std::string_view text) {
    const std::string_view trimmed = utf8::trim(text);
    std::size_t second = 0;
    utf8::next(trimmed, second);
    if (trimmed.starts_with('/') || trimmed.starts_with('\\') ||
        (second < trimmed.size() && trimmed[second] == ':'))
        return fail(bad_subfolder(text));
    std::vector<std::string> names;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = trimmed.find_first_of("/\\", begin);
        const std::string_view piece = utf8::trim(
            trimmed.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
        if (!piece.empty() && piece != ".") {
            if (piece == "..")
                return fail(bad_subfolder(text));
            std::size_t pos = 0, chars = 0;
            while (auto cp = utf8::next(piece, pos)) {
                if (is_control(*cp))
                    return fail(bad_subfolder(text));
                ++chars;
            }
            if (chars > kMaxNameChars)
                return fail(bad_subfolder(text));
            names.emplace_back(piece);
        }
        if (end == std::string_view::npos)
            break;
        begin = end + 1;
    }
    if (names.size() > kMaxFolderNames)
        return fail(bad_subfolder(text));
    return names;
}

Result<std::vector<std::string>, CloudError> clean_emails(const std::vector<std::string>& addresses) {
    std::vector<std::string> kept;
    for (const auto& given : addresses) {
        const std::string_view address = utf8::trim(given);
        if (address.empty())
            continue;
        if (!email_ok(address))
            return fail(CloudError::InvalidData{fmt::format("email không hợp lệ: {}", address)});
        const bool repeat =
            std::ranges::any_of(kept, [&](const std::string& k) { return ascii_iequals(k, address); });
        if (!repeat)
            kept.emplace_back(address);
    }
    if (kept.empty())
        return fail(CloudError::InvalidData{"chưa nhập email người xem"});
    return kept;
}

std::vector<std::uint64_t> file_sizes(const std::vector<std::string>& paths) {
    std::vector<std::uint64_t> sizes;
    sizes.reserve(paths.size());
    for (const auto& path : paths) {
        struct stat st{};
        const bool regular =
            path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        sizes.push_back(regular ? static_cast<std::uint64_t>(st.st_size) : 0);
    }
    return sizes;
}

std::optional<FoundFolder> find_by_name(const json::Array& files, std::string_view name) {
    for (const auto& entry : files) {
        if (!entry.is_object())
            continue;
        const json::Value* id = entry.find("id");
        const json::Value* found = entry.find("name");
        if (id && id->as_string() && found && found->as_string() && *found->as_string() == name)
            return FoundFolder{*id->as_string(), *found->as_string()};
    }
    return std::nullopt;
}

Result<std::optional<FoundFolder>, CloudError>
DriveClient::find_root_folder(const std::atomic<bool>& cancel) {
    std::optional<std::string> stored_id;
    {
        auto view = stored_sign_in();
        if (!view)
            return fail(std::move(view.error()));
        if (**view && (*view)->value().root_folder_id)
            stored_id = (*view)->value().root_folder_id;
    }
    if (stored_id) {
        DriveCall call;
        call.address = encoded_file_address(endpoints_.drive_api, *stored_id);
        call.query = {{"fields", "id,name,trashed"}};
        call.cancel = &cancel;
        auto reply = request(call);
        const auto* http_error = reply ? nullptr : reply.error().get<CloudError::DriveHttp>();
        if (!reply && !(http_error && http_error->status == 404))
            return fail(std::move(reply.error()));
        if (reply) {
            auto value = read_json(std::move(*reply));
            if (!value)
                return fail(std::move(value.error()));
            const json::Value* trashed = value->find("trashed");
            if (!(trashed && trashed->as_bool() && *trashed->as_bool())) {
                auto stored_name = stored_root_folder_name();
                if (!stored_name)
                    return fail(std::move(stored_name.error()));
                const json::Value* name = value->find("name");
                std::string chosen = name && name->as_string() ? *name->as_string()
                                     : *stored_name            ? **stored_name
                                                               : std::string(kDefaultRootFolderName);
                return std::optional<FoundFolder>(FoundFolder{*stored_id, std::move(chosen)});
            }
        }
    }
    DriveCall search;
    search.address = endpoints_.drive_api + "/files";
    search.query = {
        {"q",
         fmt::format(
             "(name = '{}' or name = '{}') and mimeType = '{}' and 'root' in parents and trashed = false",
             kDefaultRootFolderName, kRootFolderName, kDriveFolderMime)},
        {"spaces", "drive"},
        {"fields", "files(id,name)"},
        {"orderBy", "createdTime"},
        {"pageSize", "10"},
    };
    search.cancel = &cancel;
    auto reply = request(search);
    if (!reply)
        return fail(std::move(reply.error()));
    auto value = read_json(std::move(*reply));
    if (!value)
        return fail(std::move(value.error()));
    const json::Value* files = value->find("files");
    const json::Array none;
    const json::Array& list = files && files->as_array() ? *files->as_array() : none;
    if (auto found = find_by_name(list, kDefaultRootFolderName))
        return found;
    return find_by_name(list, kRootFolderName);
}

Result<std::string, CloudError> DriveClient::root_folder_id(const std::atomic<bool>& cancel) {
    auto found = find_root_folder(cancel);
    if (!found)
        return fail(std::move(found.error()));
    if (*found) {
        save_root_folder((*found)->id, (*found)->name);
        return std::move((*found)->id);
    }
    auto made = create_folder(kRootFolderName, std::nullopt, cancel);
    if (!made)
        return fail(std::move(made.error()));
    save_root_folder(made->id, kRootFolderName);
    return std::move(made->id);
}

Result<std::string, CloudError> DriveClient::lookup_root_folder_name(const std::atomic<bool>& cancel) {
    auto found = find_root_folder(cancel);
    if (!found)
        return fail(std::move(found.error()));
    if (*found) {
        save_root_folder((*found)->id, (*found)->name);
        return std::move((*found)->name);
    }
    if (auto view = stored_sign_in(); view && **view) {
        StoredSignIn& s = (*view)->value();
        if (s.root_folder_id || s.root_folder_name) {
            s.root_folder_id.reset();
            s.root_folder_name.reset();
            const SecretString text = stored_sign_in_json(s);
            if (auto saved = store_->save(text.view()); !saved) {
                log::Fields f;
                f.text("message", "kesta-cloud: could not save root folder id");
                f.text("error", saved.error().display_text());
                log::write(log::Level::Warn, "kesta_cloud", f);
            }
        }
    }
    return std::string(kRootFolderName);
}

std::string DriveClient::root_folder_name() {
    auto name = stored_root_folder_name();
    return name && *name ? **name : std::string(kRootFolderName);
}

Result<std::vector<ShareFailure>, CloudError>
DriveClient::share_folder(std::string_view folder_id, const Share& share, const std::atomic<bool>& cancel) {
    const std::string address = encoded_file_address(endpoints_.drive_api, folder_id) + "/permissions";
    std::vector<ShareFailure> failures;
    if (std::holds_alternative<Share::AnyoneWithLink>(share.mode)) {
        auto posted = post_permission(cancel, address, true, permission_body(std::nullopt));
        if (!posted)
            return fail(std::move(posted.error()));
        return failures;
    }
    for (const auto& email : std::get<Share::Emails>(share.mode).addresses) {
        auto posted = post_permission(cancel, address, false, permission_body(email));
        if (posted)
            continue;
        if (posted.error().is<CloudError::Cancelled>())
            return fail(std::move(posted.error()));
        failures.push_back(ShareFailure{email, posted.error().display_text(), std::move(posted.error())});
    }
    return failures;
}

Result<std::vector<DriveChild>, CloudError> DriveClient::list_children(std::string_view folder_id,
                                                                       const std::atomic<bool>& cancel) {
    // Drive's query language quotes with ' and escapes with \.
    std::string quoted;
    for (char c : folder_id) {
        if (c == '\'' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    std::vector<DriveChild> out;
    std::optional<std::string> page;
    for (;;) {
        DriveCall call;
        call.address = endpoints_.drive_api + "/files";
        call.query = {{"q", fmt::format("'{}' in parents and trashed = false", quoted)},
                      {"fields", "nextPageToken,files(id,name,mimeType,size)"},
                      {"pageSize", "1000"}};
        if (page)
            call.query.emplace_back("pageToken", *page);
        call.cancel = &cancel;
        auto reply = request(call);
        if (!reply)
            return fail(std::move(reply.error()));
        auto value = read_json(std::move(*reply));
        if (!value)
            return fail(std::move(value.error()));
        if (const json::Value* files = value->find("files"); files && files->as_array())
            for (const auto& entry : *files->as_array()) {
                const json::Value* id = entry.find("id");
                const json::Value* name = entry.find("name");
                if (!id || !id->as_string() || !name || !name->as_string())
                    continue;
                DriveChild child{*id->as_string(), *name->as_string(), false, 0};
                if (const json::Value* mime = entry.find("mimeType"); mime && mime->as_string())
                    child.folder = *mime->as_string() == kDriveFolderMime;
                // Drive writes a size as a decimal text.
                if (const json::Value* size = entry.find("size"); size && size->as_string()) {
                    std::uint64_t n = 0;
                    const std::string& t = *size->as_string();
                    if (std::from_chars(t.data(), t.data() + t.size(), n).ec == std::errc())
                        child.size = n;
                }
                out.push_back(std::move(child));
            }
        const json::Value* next = value->find("nextPageToken");
        if (!next || !next->as_string() || next->as_string()->empty())
            return out;
        page = *next->as_string();
    }
}

namespace {

// What an earlier run left in the folders of an upload: each folder's listing, read once, whose
// files are taken one at a time, so two local files of one name and size match two on Drive.
class Holdings {
public:
    Holdings(DriveClient& client, const std::atomic<bool>& cancel, const std::set<std::string>& accounted)
        : client_(client), cancel_(cancel), accounted_(accounted) {}

    Result<std::vector<DriveChild>*, CloudError> of(const std::string& folder) {
        auto it = listed_.find(folder);
        if (it == listed_.end()) {
            auto children = client_.list_children(folder, cancel_);
            if (!children)
                return fail(std::move(children.error()));
            std::erase_if(*children, [&](const DriveChild& c) { return accounted_.contains(c.id); });
            it = listed_.emplace(folder, std::move(*children)).first;
        }
        return &it->second;
    }
    // The subfolder `name` of `parent` as the earlier run made it, else none.
    Result<std::optional<std::string>, CloudError> folder(const std::string& parent, std::string_view name) {
        auto list = of(parent);
        if (!list)
            return fail(std::move(list.error()));
        for (const auto& c : **list)
            if (c.folder && c.name == name)
                return std::optional(c.id);
        return std::optional<std::string>();
    }
    // The id of a file of that name and size in `parent`, taken so it matches once.
    Result<std::optional<std::string>, CloudError> take_file(const std::string& parent, std::string_view name,
                                                             std::uint64_t size) {
        auto list = of(parent);
        if (!list)
            return fail(std::move(list.error()));
        for (auto& c : **list)
            if (!c.folder && !c.id.empty() && c.name == name && c.size == size)
                return std::optional(std::exchange(c.id, std::string()));
        return std::optional<std::string>();
    }

private:
    DriveClient& client_;
    const std::atomic<bool>& cancel_;
    const std::set<std::string>& accounted_;
    std::map<std::string, std::vector<DriveChild>> listed_;
};

} // namespace

Result<TreeUploadResult, CloudError> DriveClient::upload_tree(const TreeUpload& request,
                                                              const std::vector<std::string>& subfolders,
                                                              ProgressCallback callback,
                                                              const std::atomic<bool>& cancel) {
    const std::string_view folder_name = utf8::trim(request.folder_name);
    if (folder_name.empty())
        return fail(CloudError::InvalidData{"tên thư mục trống"});
    const auto& files = request.files;
    if (files.empty())
        return fail(CloudError::InvalidData{"chưa chọn ảnh"});
    if (!subfolders.empty() && subfolders.size() != files.size())
        return fail(CloudError::InvalidData{"số thư mục con không khớp số file",
                                            CloudError::InvalidData::About::Subfolder});
    std::vector<std::vector<std::string>> parts;
    parts.reserve(subfolders.size());
    for (const auto& text : subfolders) {
        auto names = subfolder_parts(text);
        if (!names)
            return fail(std::move(names.error()));
        parts.push_back(std::move(*names));
    }
    Share share = request.share;
    if (auto* emails = std::get_if<Share::Emails>(&share.mode)) {
        auto cleaned = clean_emails(emails->addresses);
        if (!cleaned)
            return fail(std::move(cleaned.error()));
        emails->addresses = std::move(*cleaned);
    }
    {
        auto token = refresh_token();
        if (!token)
            return fail(std::move(token.error()));
        token->clear();
    }
    if (cancel.load())
        return fail(CloudError::Cancelled{});

    Folder folder;
    if (request.into) {
        folder = Folder{request.into->id, request.into->link};
    } else {
        auto root = root_folder_id(cancel);
        if (!root)
            return fail(std::move(root.error()));
        auto made_folder = create_folder(folder_name, *root, cancel);
        if (!made_folder)
            return fail(std::move(made_folder.error()));
        folder = std::move(*made_folder);
        if (request.folder_made)
            request.folder_made(folder.id, folder.link);
    }
    TreeUploadResult result;
    result.folder_id = folder.id;
    result.folder_link = folder.link;
    if (!request.into || !request.into->shared) {
        auto shared = share_folder(folder.id, share, cancel);
        if (!shared)
            return fail(std::move(shared.error()));
        result.share_failures = std::move(*shared);
        if (request.folder_shared)
            request.folder_shared();
    }

    // What an earlier run left: its subfolders are used, its files are not sent again.
    std::optional<Holdings> held;
    if (request.into)
        held.emplace(*this, cancel, request.accounted);

    // Each distinct path of names is made once, in the order the files first need it.
    std::vector<std::string> parents(files.size(), folder.id);
    std::map<std::vector<std::string>, std::string> made;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::vector<std::string> path;
        for (const auto& name : parts[i]) {
            path.push_back(name);
            if (auto it = made.find(path); it != made.end()) {
                parents[i] = it->second;
                continue;
            }
            std::optional<std::string> id;
            if (held) {
                auto found = held->folder(parents[i], name);
                if (!found)
                    return fail(std::move(found.error()));
                id = std::move(*found);
            }
            if (!id) {
                auto sub = create_folder(name, parents[i], cancel);
                if (!sub)
                    return fail(std::move(sub.error()));
                id = std::move(sub->id);
            }
            parents[i] = *id;
            made.emplace(path, std::move(*id));
        }
    }

    std::vector<std::uint64_t> sizes = file_sizes(files);
    // Files the folder holds already: counted as done from the start, their bytes not counted.
    std::vector<std::optional<std::string>> present(files.size());
    if (held)
        for (std::size_t i = 0; i < files.size(); ++i) {
            auto found = held->take_file(parents[i], drive_file_name(files[i]), sizes[i]);
            if (!found)
                return fail(std::move(found.error()));
            present[i] = std::move(*found);
        }
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!present[i])
            total += sizes[i];
    Progress progress(std::move(callback), total, files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        if (present[i])
            progress.report(i, files[i], 0, FileState::Done, 0);

    std::vector<std::optional<Result<std::string, CloudError>>> outcomes(files.size());
    std::mutex outcome_mutex;
    // The caller's hooks hear one worker at a time.
    std::mutex hook_mutex;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= files.size())
                return;
            if (present[i]) {
                std::lock_guard lock(outcome_mutex);
                outcomes[i] = *present[i];
                continue;
            }
            Result<std::string, CloudError> outcome = fail(CloudError::Cancelled{});
            if (!cancel.load()) {
                Session session;
                if (i < request.sessions.size())
                    session.address = request.sessions[i];
                if (request.session_started)
                    session.started = [&, i](std::string_view address) {
                        std::lock_guard lock(hook_mutex);
                        request.session_started(i, address);
                    };
                outcome = upload_file(parents[i], files[i], i, progress, cancel, session);
                if (outcome) {
                    if (request.file_done) {
                        std::lock_guard lock(hook_mutex);
                        request.file_done(i, *outcome);
                    }
                    progress.report(i, files[i], sizes[i], FileState::Done, sizes[i]);
                } else if (!outcome.error().is<CloudError::Cancelled>()) {
                    progress.report(i, files[i], sizes[i], FileState::Failed, std::nullopt);
                }
            }
            std::lock_guard lock(outcome_mutex);
            outcomes[i] = std::move(outcome);
        }
    };
    const std::size_t workers =
        static_cast<std::size_t>(std::clamp<std::uint64_t>(settings_.workers, 1, files.size()));
    {
        // Joined here, before the outcomes are read; the cancel flag is what stops them early. One
        // worker that started takes every file, so only a start of none at all fails the call.
        std::vector<std::jthread> threads;
        threads.reserve(workers);
        try {
            for (std::size_t w = 0; w < workers; ++w)
                threads.emplace_back(work);
        } catch (const std::system_error& e) {
            if (threads.empty())
                return fail(CloudError::from_io(e.code()));
        }
    }

    for (std::size_t i = 0; i < files.size(); ++i) {
        auto& outcome = *outcomes[i];
        if (outcome) {
            result.uploaded.push_back(
                UploadedFile{files[i], std::move(*outcome), sizes[i], present[i].has_value()});
        } else if (outcome.error().is<CloudError::Cancelled>()) {
            result.failed.push_back(FailedFile{files[i], outcome.error().display_text()});
        } else {
            const std::string text = outcome.error().display_text();
            log::Fields f;
            f.text("message", "kesta-cloud: upload failed");
            f.text("file", files[i]);
            f.text("error", text);
            log::write(log::Level::Warn, kDriveTarget, f);
            result.failed.push_back(FailedFile{files[i], text, std::move(outcome.error())});
        }
    }
    result.cancelled = cancel.load();
    return result;
}

} // namespace kesta::cloud
