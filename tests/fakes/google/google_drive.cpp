// The Drive side: the three queries the client makes, file look-up, folder creation, permissions
// and resumable upload sessions whose bytes go to the fake's private folder as they arrive.
#include "fakes/google/fake_google.hpp"
#include "fakes/google/google_wire.hpp"
#include "kesta/cloud/build_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

namespace kesta::fakes::google {
namespace {

// The root search is recognised by comparing the whole text of q with this string, so one changed
// space or a swapped name in the client's query ends in "unsupported query".
const std::string kRootQuery = "(name = 'Zelvik Kesta' or name = 'Zelvik') and mimeType = '" +
                               std::string(kFolderMime) + "' and 'root' in parents and trashed = false";
// The marker search is split around its value: q must begin with this head and end with the tail,
// and what lies between is the marker. For q = "appProperties has { key='zelvikCreate' and
// value='ab12' } and trashed = false" that is ab12.
constexpr std::string_view kMarkerHead = "appProperties has { key='zelvikCreate' and value='";
constexpr std::string_view kMarkerTail = "' } and trashed = false";
constexpr std::string_view kJsonType = "application/json; charset=UTF-8";

// Also the allow-list for field selections: a name missing here makes field_list refuse the whole
// request. A name added here needs a branch in node_json as well, or it is accepted and then left
// out of the answer.
const std::set<std::string, std::less<>> kFields{
    "id",   "name",        "mimeType",       "parents",     "trashed",
    "size", "createdTime", "sha256Checksum", "webViewLink", "appProperties"};

// "a,b,c" into its names when every one is a field the fake knows.
std::optional<std::vector<std::string>> field_list(std::string_view text) {
    // The names keep the order in which they were asked for. One unknown name, or an empty one as
    // in "id,,name", rejects the whole list rather than being skipped.
    std::vector<std::string> out;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string name(text.substr(0, comma));
        if (!kFields.contains(name))
            return std::nullopt;
        out.push_back(name);
        // Without a further comma the rest becomes empty, which ends the loop. Calling
        // substr(comma + 1) with npos would wrap to 0 and read the same name for ever.
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    // An empty selection is refused, so callers that get a list can count on at least one field.
    if (out.empty())
        return std::nullopt;
    return out;
}

// "files(a,b)".
std::optional<std::vector<std::string>> files_fields(std::string_view text) {
    if (!text.starts_with("files(") || !text.ends_with(")"))
        return std::nullopt;
    // The 7 is the six characters of "files(" plus the closing bracket: "files(id,name)" has 14
    // characters, so 7 are taken from position 6, giving "id,name".
    return field_list(text.substr(6, text.size() - 7));
}

std::string web_link(const Node& n) {
    const std::string host(cloud::build_config::kDriveWebHost);
    return n.mime_type == kFolderMime ? "https://" + host + "/drive/folders/" + n.id
                                      : "https://" + host + "/file/d/" + n.id + "/view";
}

// Accepts 1 to 64 ASCII letters and digits. As quotes and backslashes are excluded, a marker can
// be cut out of a query as it stands, without the unescaping that children_of does.
bool marker_text(std::string_view m) {
    return !m.empty() && m.size() <= 64 && std::ranges::all_of(m, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

// "'<id>' in parents and trashed = false": the id of the folder whose listing is asked for.
std::optional<std::string> children_of(std::string_view q) {
    constexpr std::string_view tail = "' in parents and trashed = false";
    if (!q.starts_with('\'') || !q.ends_with(tail))
        return std::nullopt;
    const std::string_view quoted = q.substr(1, q.size() - 1 - tail.size());
    std::string id;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        // A backslash is dropped and the character after it is taken literally, so a\'b gives the
        // id a'b. A bare quote would end the string early, which means q holds more than this one
        // condition, and it is refused.
        if (quoted[i] == '\\' && i + 1 < quoted.size())
            ++i;
        else if (quoted[i] == '\'')
            return std::nullopt;
        id += quoted[i];
    }
    if (id.empty())
        return std::nullopt;
    return id;
}

Reply not_found(std::string_view id) {
    return drive_error(404, "File not found: " + std::string(id) + ".", "notFound");
}

// Content-Range of a chunk or of a status query.
struct ContentRange {
    // Both ends are inclusive, as in the header: "bytes 0-9/100" gives the pair 0 and 9 with a
    // total of 100. When the pair is absent, put_chunk treats the request as a status query.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> bytes; // none: "*"
    std::uint64_t total = 0;
};

// Only the form is checked here. Whether first and last are in order, fit the total and continue
// the session is decided in put_chunk, which knows the session's state.
std::optional<ContentRange> content_range(std::string_view text) {
    if (!text.starts_with("bytes "))
        return std::nullopt;
    text.remove_prefix(6);
    const auto slash = text.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const auto total = decimal(text.substr(slash + 1));
    if (!total)
        return std::nullopt;
    ContentRange out{std::nullopt, *total};
    const std::string_view span = text.substr(0, slash);
    if (span == "*")
        return out;
    const auto dash = span.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const auto first = decimal(span.substr(0, dash));
    const auto last = decimal(span.substr(dash + 1));
    if (!first || !last)
        return std::nullopt;
    out.bytes = std::pair{*first, *last};
    return out;
}

// Tells the client where to go on. The Range end is inclusive, so 1000 held bytes are reported as
// "bytes=0-999".
Reply resume_incomplete(std::uint64_t held) {
    Reply r;
    r.status = 308;
    // With nothing held there is no last byte to name, and held - 1 would wrap round to the
    // largest 64-bit value, so the header is left out.
    if (held > 0)
        r.headers.emplace_back("Range", "bytes=0-" + std::to_string(held - 1));
    return r;
}

} // namespace

// Writes just the requested fields. For a folder, size and sha256Checksum match no branch and are
// silently absent, so a reader must not expect every field it asked for.
std::string FakeGoogle::node_json(const Node& n, const std::vector<std::string>& fields) const {
    Json out = Json::object();
    for (const auto& f : fields) {
        if (f == "id")
            out[f] = n.id;
        else if (f == "name")
            out[f] = n.name;
        else if (f == "mimeType")
            out[f] = n.mime_type;
        else if (f == "parents")
            out[f] = n.parents;
        else if (f == "trashed")
            out[f] = n.trashed;
        else if (f == "size" && n.mime_type != kFolderMime)
            out[f] = std::to_string(n.size);
        else if (f == "createdTime")
            out[f] = n.created;
        else if (f == "sha256Checksum" && n.mime_type != kFolderMime)
            out[f] = n.sha256;
        else if (f == "webViewLink")
            out[f] = web_link(n);
        else if (f == "appProperties")
            out[f] = n.app_properties;
    }
    return out.dump();
}

// Checks the bearer token first, then picks a handler by exact path and method. Neither this
// method nor the handlers it calls take mutex_, although they use nodes_, sessions_ and seq_,
// which finish_session and session_of touch under that lock; the caller has to hold it.
FakeGoogle::Reply FakeGoogle::drive(const httplib::Request& req, const std::string& body) {
    if (auto refusal = bearer_refusal(req, true))
        return *refusal;
    const std::string path = raw_path(req);
    if (path == "/upload/drive/v3/files" && req.method == "POST")
        return start_upload(req, body);
    constexpr std::string_view files = "/drive/v3/files";
    if (path == files && req.method == "GET")
        return list_files(req);
    if (path == files && req.method == "POST")
        return create_folder(req, body);
    if (path.starts_with(std::string(files) + "/")) {
        const std::string rest = path.substr(files.size() + 1);
        const auto slash = rest.find('/');
        // The id segment is passed through the query parser as the value of a throwaway key, so it
        // is read by the same rules as a query value. With no further slash, substr(0, npos) takes
        // the whole rest.
        const std::string id = form_pairs("i=" + rest.substr(0, slash)).front().second;
        const std::string tail = slash == std::string::npos ? std::string() : rest.substr(slash);
        if (tail.empty() && req.method == "GET") {
            const Pairs query = form_pairs(raw_query(req));
            if (!query.empty() && keys_of(query) != std::vector<std::string>{"fields"})
                return contract_failure("a file look-up takes only fields");
            // A look-up without a query gets three default fields. That list is always present, so
            // the failure below arises only when a query exists, and query.front() has something
            // to return.
            const auto fields = query.empty()
                                    ? std::optional(std::vector<std::string>{"id", "name", "mimeType"})
                                    : field_list(query.front().second);
            if (!fields)
                return contract_failure("invalid field selection: " + query.front().second);
            auto it = nodes_.find(id);
            if (it == nodes_.end())
                return not_found(id);
            Reply r;
            r.body = node_json(it->second, *fields);
            return r;
        }
        if (tail == "/permissions" && req.method == "POST")
            return add_permission(req, id, body);
    }
    // The body comes from contract_failure; only its status is replaced, so that an unknown
    // address answers 404.
    Reply r = contract_failure("no such Drive address: " + req.method + " " + path);
    r.status = 404;
    return r;
}

// The text of q selects one of three searches, each with its own rules for the other parameters.
// The matches are gathered as pointers, sorted, and cut to one page at the end.
FakeGoogle::Reply FakeGoogle::list_files(const httplib::Request& req) {
    const Pairs query = form_pairs(raw_query(req));
    const auto q = single(query, "q");
    if (!q || repeats_a_key(query))
        return contract_failure("unsupported query");
    // These point into nodes_ and stay valid because nothing in this method adds or removes a
    // node.
    std::vector<const Node*> found;
    std::vector<std::string> fields;
    std::size_t limit = 100;
    std::size_t skip = 0;
    bool paged = false;
    if (*q == kRootQuery) {
        // The key list must match in content and order. The check comes first because the values
        // after it are dereferenced without a test, which relies on each of these keys being
        // there.
        if (keys_of(query) != std::vector<std::string>{"q", "spaces", "fields", "orderBy", "pageSize"} ||
            *single(query, "spaces") != "drive" || *single(query, "fields") != "files(id,name)" ||
            *single(query, "orderBy") != "createdTime")
            return contract_failure("unsupported query: the root-folder search takes spaces=drive, "
                                    "fields=files(id,name), orderBy=createdTime and pageSize, in this order");
        const auto size = decimal(*single(query, "pageSize"));
        if (!size || *size < 1 || *size > 1000)
            return contract_failure("unsupported query: pageSize is 1 to 1000");
        limit = *size;
        fields = {"id", "name"};
        for (const auto& [id, n] : nodes_)
            if (n.mime_type == kFolderMime && !n.trashed && std::ranges::count(n.parents, "root") &&
                (n.name == "Zelvik Kesta" || n.name == "Zelvik"))
                found.push_back(&n);
    } else if (q->starts_with(kMarkerHead) && q->ends_with(kMarkerTail) &&
               marker_text(std::string_view(*q).substr(kMarkerHead.size(), q->size() - kMarkerHead.size() -
                                                                               kMarkerTail.size()))) {
        const std::string marker =
            q->substr(kMarkerHead.size(), q->size() - kMarkerHead.size() - kMarkerTail.size());
        // Here the order of the parameters is free and only unknown names are refused; repeated
        // ones were already turned away at the top.
        for (const auto& [k, v] : query)
            if (k != "q" && k != "fields" && k != "spaces" && k != "pageSize")
                return contract_failure(
                    "unsupported query: the marker look-up takes q, fields, spaces and pageSize");
        const auto wanted = single(query, "fields");
        // Without fields the default list is used, so a missing list always means that the client
        // did send a selection and it was invalid.
        const auto list =
            wanted ? files_fields(*wanted) : std::optional(std::vector<std::string>{"id", "name"});
        if (!list)
            return contract_failure("invalid field selection: " + wanted.value_or(""));
        fields = *list;
        // Folders carry this property from create_folder, so a client can look for a folder by the
        // marker it sent, for instance when the answer to the creation was lost. Nodes in the
        // trash are passed over.
        for (const auto& [id, n] : nodes_) {
            auto m = n.app_properties.find("zelvikCreate");
            if (!n.trashed && m != n.app_properties.end() && m->second == marker)
                found.push_back(&n);
        }
    } else if (const auto parent = children_of(*q)) {
        for (const auto& [k, v] : query)
            if (k != "q" && k != "fields" && k != "spaces" && k != "pageSize" && k != "pageToken")
                return contract_failure(
                    "unsupported query: a folder's listing takes q, fields, spaces, pageSize and pageToken");
        const auto wanted = single(query, "fields");
        std::optional<std::vector<std::string>> list;
        if (!wanted)
            list = std::vector<std::string>{"id", "name"};
        else if (wanted->starts_with("nextPageToken,")) {
            // A page token is returned only to a client that asked for it by putting nextPageToken
            // first. The 14 below is the length of "nextPageToken," with its comma, which leaves
            // "files(...)" to be parsed.
            paged = true;
            list = files_fields(std::string_view(*wanted).substr(14));
        } else
            list = files_fields(*wanted);
        if (!list)
            return contract_failure("invalid field selection: " + wanted.value_or(""));
        fields = *list;
        if (const auto size = single(query, "pageSize")) {
            const auto n = decimal(*size);
            if (!n || *n < 1 || *n > 1000)
                return contract_failure("unsupported query: pageSize is 1 to 1000");
            limit = *n;
        }
        // The token is simply the number of entries already delivered. A value past the end gives
        // an empty list, not an error.
        if (const auto token = single(query, "pageToken")) {
            const auto n = decimal(*token);
            if (!n)
                return drive_error(400, "Invalid Value", "invalid");
            skip = *n;
        }
        for (const auto& [id, n] : nodes_)
            if (!n.trashed && std::ranges::count(n.parents, *parent))
                found.push_back(&n);
    } else {
        return contract_failure("unsupported query");
    }
    // Creation times are whole seconds, so several nodes can share one. The running number seq
    // breaks the tie and keeps the order fixed from one request to the next, which offset tokens
    // depend on.
    std::ranges::sort(found, [](const Node* a, const Node* b) {
        return a->created != b->created ? a->created < b->created : a->seq < b->seq;
    });
    Json list = Json::array();
    for (std::size_t i = skip; i < found.size() && i < skip + limit; ++i)
        list.push_back(Json::parse(node_json(*found[i], fields)));
    Json out{{"files", list}};
    // With 250 children and a pageSize of 100, the first page carries the token 100, the second
    // 200, and the third none, since 200 + 100 is not below 250.
    if (paged && skip + limit < found.size())
        out["nextPageToken"] = std::to_string(skip + limit);
    return json_reply(200, out);
}

FakeGoogle::Reply FakeGoogle::create_folder(const httplib::Request& req, const std::string& body) {
    const Pairs query = form_pairs(raw_query(req));
    if (keys_of(query) != std::vector<std::string>{"fields"})
        return contract_failure("a folder creation takes only fields");
    const auto fields = field_list(query.front().second);
    if (!fields)
        return contract_failure("invalid field selection: " + query.front().second);
    if (req.get_header_value("Content-Type") != kJsonType)
        return contract_failure("Content-Type must be application/json; charset=UTF-8");
    Json in;
    if (auto problem = json_form_problem(body, in); !problem.empty())
        return contract_failure(problem);
    // Unknown members are refused by name, so a misspelt one shows up at once instead of being
    // ignored.
    for (const auto& [k, v] : in.items())
        if (k != "appProperties" && k != "mimeType" && k != "name" && k != "parents")
            return contract_failure("unknown member " + k + " in a folder body");
    // The conditional yields a new Json value in both cases, so props is a copy kept alive by the
    // reference, not a view into the body. A missing member becomes null and fails the object
    // test.
    const Json& props = in.contains("appProperties") ? in["appProperties"] : Json();
    if (!props.is_object() || props.size() != 1 || !props.contains("zelvikCreate") ||
        !props["zelvikCreate"].is_string() || !marker_text(props["zelvikCreate"].get<std::string>()))
        return contract_failure("appProperties must hold exactly the creation marker zelvikCreate");
    // in.value throws on anything but an object. The marker check above has already proved that
    // the body is one, so the two must stay in this order.
    if (in.value("mimeType", Json()) != kFolderMime)
        return contract_failure("mimeType must be " + std::string(kFolderMime));
    if (!in.contains("name") || !in["name"].is_string() || in["name"].get<std::string>().empty())
        return contract_failure("name must be a non-empty string");
    // A folder created without parents gets the literal parent "root", the same word the root
    // search looks for.
    std::vector<std::string> parents{"root"};
    if (in.contains("parents")) {
        const Json& p = in["parents"];
        if (!p.is_array() || p.size() != 1 || !p[0].is_string())
            return contract_failure("parents must be an array of one folder id");
        // The parent has to exist and be a folder; a file's id is answered with the same 404 as an
        // unknown one.
        auto it = nodes_.find(p[0].get<std::string>());
        if (it == nodes_.end() || it->second.mime_type != kFolderMime)
            return not_found(p[0].get<std::string>());
        parents = {it->first};
    }
    Node n;
    n.id = new_id("fld");
    n.name = in["name"];
    n.mime_type = std::string(kFolderMime);
    n.parents = parents;
    n.created =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    n.seq = ++seq_;
    n.app_properties["zelvikCreate"] = props["zelvikCreate"];
    Reply r;
    // The answer is built before the node is moved into the map, because n is empty of its
    // contents afterwards.
    r.body = node_json(n, *fields);
    // std::move is only a cast here, so n.id is still intact when it is read as the key; the
    // contents move during the assignment that follows.
    nodes_[n.id] = std::move(n);
    return r;
}

FakeGoogle::Reply FakeGoogle::add_permission(const httplib::Request& req, const std::string& id,
                                             const std::string& body) {
    const Pairs query = form_pairs(raw_query(req));
    const auto keys = keys_of(query);
    // The two accepted key lists differ only in the notification switch, and this flag remembers
    // which one came. The body must fit it: absent for "anyone", present and false for a person.
    const bool notify_off = keys == std::vector<std::string>{"fields", "sendNotificationEmail"};
    if (!(keys == std::vector<std::string>{"fields"} || notify_off) || query.front().second != "id")
        return contract_failure(
            "a permission takes fields=id, then sendNotificationEmail=false for a person");
    if (notify_off && query[1].second != "false")
        return contract_failure("sendNotificationEmail must be false");
    if (req.get_header_value("Content-Type") != kJsonType)
        return contract_failure("Content-Type must be application/json; charset=UTF-8");
    Json in;
    if (auto problem = json_form_problem(body, in); !problem.empty())
        return contract_failure(problem);
    Permission p;
    // This body is compared byte for byte, so the same members in another order or with spaces do
    // not match.
    if (body == R"({"role":"reader","type":"anyone"})") {
        if (notify_off)
            return contract_failure("sendNotificationEmail is sent only for a person");
        p = Permission{"anyoneWithLink", "reader", "anyone", ""};
    } else if (in.is_object() && in.size() == 3 && in.contains("emailAddress") &&
               in["emailAddress"].is_string() && in.value("role", "") == "reader" &&
               in.value("type", "") == "user") {
        if (!notify_off)
            return contract_failure("a permission for a person needs sendNotificationEmail=false");
        p = Permission{"", "reader", "user", in["emailAddress"]};
        if (p.email.find('@') == std::string::npos)
            return drive_error(400, "Bad Request. User message: \"Invalid email address.\"",
                               "invalidSharingRequest");
    } else {
        return contract_failure(R"(a permission body is {"role":"reader","type":"anyone"} or )"
                                R"({"emailAddress":…,"role":"reader","type":"user"})");
    }
    // The node is looked up after the request has been checked, so a malformed request for an
    // unknown id reports its form and not a 404.
    auto it = nodes_.find(id);
    if (it == nodes_.end())
        return not_found(id);
    // Numbered by the count of permissions on the node, including the link one: a person added
    // after "anyoneWithLink" becomes perm-2. The link permission keeps its fixed id, even when it
    // is added twice.
    if (p.id.empty())
        p.id = "perm-" + std::to_string(it->second.permissions.size() + 1);
    it->second.permissions.push_back(p);
    return json_reply(200, Json{{"id", p.id}});
}

// Opens a session but creates no node. The file appears in nodes_, and so in listings, only when
// finish_session runs after the last byte.
FakeGoogle::Reply FakeGoogle::start_upload(const httplib::Request& req, const std::string& body) {
    const Pairs query = form_pairs(raw_query(req));
    // The pairs are compared as a whole, so names, values and order must all match.
    if (query != Pairs{{"uploadType", "resumable"}, {"fields", "id"}})
        return contract_failure("an upload starts with uploadType=resumable&fields=id");
    const std::string type = req.get_header_value("X-Upload-Content-Type");
    const auto length = decimal(req.get_header_value("X-Upload-Content-Length"));
    if (type.empty())
        return contract_failure("X-Upload-Content-Type is required");
    if (!length)
        return contract_failure("X-Upload-Content-Length must be a decimal byte count");
    if (req.get_header_value("Content-Type") != kJsonType)
        return contract_failure("Content-Type must be application/json; charset=UTF-8");
    Json in;
    if (auto problem = json_form_problem(body, in); !problem.empty())
        return contract_failure(problem);
    if (!in.is_object() || in.size() != 2 || !in.contains("name") || !in["name"].is_string() ||
        in["name"].get<std::string>().empty() || !in.contains("parents") || !in["parents"].is_array() ||
        in["parents"].size() != 1 || !in["parents"][0].is_string())
        return contract_failure("an upload body is {\"name\":…,\"parents\":[…]} with one parent");
    const std::string parent = in["parents"][0];
    auto it = nodes_.find(parent);
    if (it == nodes_.end() || it->second.mime_type != kFolderMime)
        return not_found(parent);

    auto s = std::make_shared<Session>();
    s->id = new_id("up");
    s->name = in["name"];
    s->mime = type;
    s->parents = {parent};
    s->total = *length;
    s->path = folder_ + "/" + s->id;
    // Opened for reading as well as writing because cut_session reads the kept bytes back. O_EXCL
    // makes the call fail if the name already exists, so a session never starts on old content.
    s->fd = ::open(s->path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    s->digest = EVP_MD_CTX_new();
    if (s->fd < 0 || !s->digest || EVP_DigestInit_ex(s->digest, EVP_sha256(), nullptr) != 1)
        return drive_error(500, "the fake could not open a session file", "backendError");
    // The session is registered only once its file and digest are ready, so put_chunk cannot find
    // one that failed to open.
    sessions_[s->id] = s;
    Reply r;
    r.headers.emplace_back("Location",
                           base() + "/upload/drive/v3/files?uploadType=resumable&upload_id=" + s->id);
    return r;
}

// Gives null both for a wrong query and for an unknown id, and put_chunk answers 404 to either.
// The shared pointer keeps the session alive after mutex_ is released, even if the map drops its
// entry meanwhile.
std::shared_ptr<FakeGoogle::Session> FakeGoogle::session_of(const httplib::Request& req) {
    const Pairs query = form_pairs(raw_query(req));
    if (keys_of(query) != std::vector<std::string>{"uploadType", "upload_id"} ||
        query[0].second != "resumable")
        return nullptr;
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(query[1].second);
    return it == sessions_.end() ? nullptr : it->second;
}

// Rolls an unfinished session back so that it holds fewer bytes, after which the client has to
// resume from there. It takes no lock itself. A count that is not below the present one, or a
// session whose file exists, is left alone.
void FakeGoogle::cut_session(Session& s, std::uint64_t held) {
    if (held >= s.held || s.file_id)
        return;
    // The digest is made again over what stays, read back in pieces.
    EVP_DigestInit_ex(s.digest, EVP_sha256(), nullptr);
    std::vector<char> piece(1 << 20);
    for (std::uint64_t at = 0; at < held;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), held - at));
        const ssize_t got = ::pread(s.fd, piece.data(), want, static_cast<off_t>(at));
        if (got <= 0)
            break;
        EVP_DigestUpdate(s.digest, piece.data(), static_cast<std::size_t>(got));
        at += static_cast<std::uint64_t>(got);
    }
    if (::ftruncate(s.fd, static_cast<off_t>(held)) != 0) {
        // The bytes past `held` are never read again; the held count is what matters.
    }
    s.held = held;
}

// Turns a complete session into a file node. A repeated call finds file_id set and returns the
// same id, so a client that missed the final answer can ask again without creating a second file.
FakeGoogle::Reply FakeGoogle::finish_session(Session& s) {
    if (!s.file_id) {
        // Finalising ends a digest context, so it is done on a copy and the session's own context
        // stays as it was.
        EVP_MD_CTX* copy = EVP_MD_CTX_new();
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
        unsigned size = 0;
        EVP_MD_CTX_copy_ex(copy, s.digest);
        EVP_DigestFinal_ex(copy, digest.data(), &size);
        EVP_MD_CTX_free(copy);
        // Taken while put_chunk holds the session's mutex. The order is therefore session first,
        // mutex_ second; code that took them the other way round could deadlock.
        std::lock_guard lock(mutex_);
        Node n;
        n.id = new_id("file");
        n.name = s.name;
        n.mime_type = s.mime;
        n.parents = s.parents;
        n.created = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
        n.seq = ++seq_;
        n.size = s.total;
        n.sha256 = hex_of(digest.data(), size);
        s.file_id = n.id;
        // The bytes stay in the session's file, and the new id is only mapped to its path. This
        // and file_id are set before the move below, while n.id can still be read.
        paths_[n.id] = s.path;
        nodes_[n.id] = std::move(n);
    }
    return json_reply(200, Json{{"id", *s.file_id}});
}

FakeGoogle::Reply FakeGoogle::put_chunk(const httplib::Request& req, const httplib::ContentReader& reader) {
    // Reads and discards the body before a refusal goes out. Unread bytes would stay on the
    // connection and could be taken for the start of the next request. With neither header there
    // is no body to read.
    auto drain_and = [&](Reply r) {
        if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))
            reader([](const char*, std::size_t) { return true; });
        return r;
    };
    {
        // The braces release mutex_ before session_of takes it again, and before a chunk's bytes
        // are received, so a slow upload does not hold up other requests.
        std::lock_guard lock(mutex_);
        if (auto refusal = bearer_refusal(req, true))
            return drain_and(*refusal);
    }
    auto session = session_of(req);
    if (!session)
        return drain_and(drive_error(404, "Not Found", "notFound"));
    // Held to the end of the request, so two requests for one session run one after the other and
    // held, digest and file stay in step.
    std::lock_guard lock(session->mutex);
    Session& s = *session;
    // The field holds the HTTP status to answer with, and 0 means that the session is alive.
    if (s.gone)
        return drain_and(drive_error(s.gone, s.gone == 410 ? "Gone" : "Not Found", "notFound"));
    const auto range = content_range(req.get_header_value("Content-Range"));
    const auto length = decimal(req.get_header_value("Content-Length"));
    if (!range)
        return drain_and(contract_failure("Content-Range must be bytes a-b/N or bytes */N"));
    if (range->total != s.total)
        return drain_and(contract_failure("Content-Range total " + std::to_string(range->total) +
                                          " differs from X-Upload-Content-Length " +
                                          std::to_string(s.total)));
    // A status query reports the held bytes or, when all have arrived, gives the final answer with
    // the file id. A missing Content-Length counts as an empty body here.
    if (!range->bytes) {
        if (length.value_or(0) != 0)
            return drain_and(contract_failure("a status query has an empty body"));
        drain_and({});
        return s.held == s.total ? finish_session(s) : resume_incomplete(s.held);
    }
    const auto [first, last] = *range->bytes;
    // Chunks must join without gap or overlap, because the digest can only be extended at its end.
    // After a lost answer the client has to ask for the status first.
    if (first != s.held)
        return drain_and(contract_failure("chunk starts at " + std::to_string(first) +
                                          " but the session holds " + std::to_string(s.held)));
    // Also protects the subtraction below: with last at least first and below the total, the count
    // is 1 or more and cannot wrap.
    if (last < first || last >= s.total)
        return drain_and(contract_failure("Content-Range bytes " + std::to_string(first) + "-" +
                                          std::to_string(last) + " lie outside the file"));
    const std::uint64_t want = last - first + 1;
    // An absent Content-Length compares unequal to any count, so a chunk sent without one is
    // refused too.
    if (length != want)
        return drain_and(contract_failure("the chunk must carry exactly " + std::to_string(want) + " bytes"));

    // Written where it belongs and hashed on a copy of the digest, kept only when the chunk is whole.
    EVP_MD_CTX* digest = EVP_MD_CTX_new();
    EVP_MD_CTX_copy_ex(digest, s.digest);
    std::uint64_t got = 0;
    bool written = true;
    const bool read =
        want == 0 || reader([&](const char* data, std::size_t size) {
            // Stops the transfer as soon as it would exceed the announced range, before anything
            // of that piece is written.
            if (got + size > want)
                return false;
            if (::pwrite(s.fd, data, size, static_cast<off_t>(first + got)) != static_cast<ssize_t>(size))
                written = false;
            EVP_DigestUpdate(digest, data, size);
            got += size;
            return true;
        });
    // On failure s.digest and s.held are untouched, so the client can send the same range again.
    // Bytes already in the file lie past held and are overwritten by that attempt.
    if (!read || got != want || !written) {
        EVP_MD_CTX_free(digest);
        if (!written)
            return drive_error(500, "the fake could not store the chunk", "backendError");
        return contract_failure("the chunk carried " + std::to_string(got) + " of " + std::to_string(want) +
                                " bytes");
    }
    // The chunk is whole, so the extended digest replaces the old one and held moves with it. With
    // 1000 bytes held of 5000, the chunk 1000-1999 leaves 2000, and the answer is 308 with
    // "bytes=0-1999".
    EVP_MD_CTX_free(s.digest);
    s.digest = digest;
    s.held = last + 1;
    return s.held == s.total ? finish_session(s) : resume_incomplete(s.held);
}

} // namespace kesta::fakes::google
