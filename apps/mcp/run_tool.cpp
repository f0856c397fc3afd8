/*
 * Connects tool names to the functions that do the work. A handler reads the arguments on the
 * calling thread and returns a self-contained job; run_tool sends that job to the blocking pool
 * and reports its outcome once, through a small guard object that also covers jobs which never
 * run. The outcome, a JSON value, a picture or an error, is turned into the protocol's result in a
 * separate step, so the caller chooses the thread for that. Expected failures travel as values,
 * and only exceptions from a body are caught here.
 */
#include "run_tool.hpp"

#include "records.hpp"

#include "kesta/base/base64.hpp"
#include "kesta/base/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

namespace kesta::mcp {

namespace {

constexpr std::string_view kInternalError = "internal error";

// The uniform shape of a tool body that takes a record. The record comes by value, so the body may
// move its strings and lists onward.
template <class R>
using Body = BodyOutcome (*)(const Kesta&, ToolBodies&, R);

// Fits a body's Result into BodyOutcome: the error becomes the ToolError alternative, the value
// the JSON one.
BodyOutcome from_value(Result<json::Value, ToolError> r) {
    if (!r)
        return std::move(r.error());
    return std::move(*r);
}

// Reads R and moves it with the state into a job that calls `body` on a blocking thread.
template <class R, Body<R> body>
Result<ToolJob, RpcError> with_record(std::shared_ptr<const Kesta> kesta, std::shared_ptr<ToolBodies> bodies,
                                      const json::Value* arguments) {
    // Reading comes before the job exists, so a call with unfit arguments never takes a pool
    // thread, and the job keeps no pointer into the request's JSON.
    auto args = from_arguments<R>(arguments);
    if (!args)
        return fail(std::move(args.error()));
    // The captures share ownership of the state and bodies, so both outlive the caller's
    // references. The lambda is mutable because running it moves the record out; a job is
    // therefore good for one run.
    return ToolJob([kesta = std::move(kesta), bodies = std::move(bodies), args = std::move(*args)]() mutable {
        return body(*kesta, *bodies, std::move(args));
    });
}

// The tools without a record never look at their arguments.
template <BodyOutcome (*body)(const Kesta&, ToolBodies&)>
Result<ToolJob, RpcError> without_record(std::shared_ptr<const Kesta> kesta,
                                         std::shared_ptr<ToolBodies> bodies, const json::Value*) {
    return ToolJob([kesta = std::move(kesta), bodies = std::move(bodies)] { return body(*kesta, *bodies); });
}

BodyOutcome library_info(const Kesta& k, ToolBodies& b) {
    return from_value(b.library_info(k));
}
BodyOutcome list_folders(const Kesta& k, ToolBodies& b) {
    return from_value(b.list_folders(k));
}
BodyOutcome list_tags(const Kesta& k, ToolBodies& b, TagArgs a) {
    return from_value(b.list_tags(k, a.limit));
}
BodyOutcome search_items(const Kesta& k, ToolBodies& b, SearchArgs a) {
    return from_value(b.search(k, a));
}
BodyOutcome recent_items(const Kesta& k, ToolBodies& b, RecentArgs a) {
    // Has no query of its own: it is a search limited to the last hours, so its results have the
    // same form as those of search_items.
    return from_value(b.search(k, recent_search(a)));
}
BodyOutcome get_item(const Kesta& k, ToolBodies& b, IdArgs a) {
    return from_value(b.get_item(k, a.id));
}
// Unwraps its result by hand because success is a Picture, which from_value does not take.
BodyOutcome view_image(const Kesta& k, ToolBodies& b, ViewArgs a) {
    auto r = b.view_image(k, a.id, a.max_side);
    if (!r)
        return std::move(r.error());
    return std::move(*r);
}
// The add, remove and set tools below all end here; they differ just in the request they build
// from their record.
BodyOutcome edit(const Kesta& k, ToolBodies& b, ai::EditRequest request) {
    return from_value(b.edit(k, std::move(request)));
}
BodyOutcome add_tags(const Kesta& k, ToolBodies& b, TagEditArgs a) {
    return edit(k, b, add_tags_request(std::move(a)));
}
BodyOutcome remove_tags(const Kesta& k, ToolBodies& b, TagEditArgs a) {
    return edit(k, b, remove_tags_request(std::move(a)));
}
BodyOutcome set_rating(const Kesta& k, ToolBodies& b, RatingArgs a) {
    return edit(k, b, set_rating_request(std::move(a)));
}
BodyOutcome set_color_label(const Kesta& k, ToolBodies& b, LabelArgs a) {
    return edit(k, b, set_color_label_request(std::move(a)));
}
BodyOutcome add_to_folder(const Kesta& k, ToolBodies& b, FolderEditArgs a) {
    return edit(k, b, add_to_folder_request(std::move(a)));
}
BodyOutcome remove_from_folder(const Kesta& k, ToolBodies& b, FolderEditArgs a) {
    return edit(k, b, remove_from_folder_request(std::move(a)));
}

struct NamedHandler {
    std::string_view name;
    ToolHandler handler;
};

// Both template arguments are fixed at compile time, so each row is a plain function pointer
// without captured state. The record named in a row must be the one its body takes, or the row
// does not compile. Lookup is by name, so the order of rows has no effect.
constexpr std::array<NamedHandler, 13> kHandlers = {{
    {"library_info", &without_record<&library_info>},
    {"search_items", &with_record<SearchArgs, &search_items>},
    {"recent_items", &with_record<RecentArgs, &recent_items>},
    {"get_item", &with_record<IdArgs, &get_item>},
    {"list_folders", &without_record<&list_folders>},
    {"list_tags", &with_record<TagArgs, &list_tags>},
    {"view_image", &with_record<ViewArgs, &view_image>},
    {"add_tags", &with_record<TagEditArgs, &add_tags>},
    {"remove_tags", &with_record<TagEditArgs, &remove_tags>},
    {"set_rating", &with_record<RatingArgs, &set_rating>},
    {"set_color_label", &with_record<LabelArgs, &set_color_label>},
    {"add_to_folder", &with_record<FolderEditArgs, &add_to_folder>},
    {"remove_from_folder", &with_record<FolderEditArgs, &remove_from_folder>},
}};

json::Value text_item(std::string text) {
    json::Object item;
    item["text"] = std::move(text);
    item["type"] = "text";
    return item;
}

json::Value result_of(json::Array content, bool is_error) {
    json::Object r;
    r["content"] = std::move(content);
    r["isError"] = is_error;
    return r;
}

// Hands the outcome on exactly once: a job dropped unrun (its captures destroyed) still answers.
class Completion {
public:
    explicit Completion(std::move_only_function<void(BodyOutcome)> done) : done_(std::move(done)) {}
    // The source is emptied, so when the guard moves into the pool's job just the last holder
    // still answers on destruction.
    Completion(Completion&& o) noexcept : done_(std::exchange(o.done_, nullptr)) {}
    Completion& operator=(Completion&&) = delete;
    ~Completion() {
        if (done_)
            finish(ToolError(ToolError::Failed, std::string(kInternalError)));
    }
    void finish(BodyOutcome outcome) {
        // Cleared before the call, so neither a second finish nor the destructor can report the
        // same call again.
        auto done = std::exchange(done_, nullptr);
        if (done)
            done(std::move(outcome));
    }

private:
    std::move_only_function<void(BodyOutcome)> done_;
};

} // namespace

ToolHandler tool_handler(std::string_view name) {
    for (const auto& h : kHandlers)
        if (h.name == name)
            return h.handler;
    return nullptr;
}

SearchArgs recent_search(const RecentArgs& args) {
    SearchArgs s;
    std::uint32_t hours = args.hours.value_or(24);
    // An hours value of 0 becomes 1 and 10000 becomes 8760, so extremes are adjusted without an
    // error.
    s.added_within_hours = std::clamp<std::uint32_t>(hours, 1, 8760);
    s.limit = args.limit;
    return s;
}

void run_tool(BlockingPool& pool, ToolJob job, std::move_only_function<void(BodyOutcome)> done) {
    pool.spawn([job = std::move(job), completion = Completion(std::move(done))]() mutable {
        // Preset to the failure, so the catch block has nothing to assign: if job() throws, the
        // assignment never happens and this value goes out.
        BodyOutcome outcome = ToolError(ToolError::Failed, std::string(kInternalError));
        try {
            outcome = job();
        } catch (...) {
            // The body's failure stays inside its job; the call answers "internal error".
        }
        job = nullptr; // the state reference and the arguments go before the answer
        completion.finish(std::move(outcome));
    });
}

json::Value error_result(std::string message) {
    json::Array content;
    content.push_back(text_item(std::move(message)));
    return result_of(std::move(content), true);
}

json::Value tool_result(BodyOutcome outcome) {
    if (auto* e = std::get_if<ToolError>(&outcome))
        return error_result(e->message());
    json::Array content;
    if (auto* picture = std::get_if<Picture>(&outcome)) {
        json::Object image;
        // JSON carries text only, so the JPEG bytes travel as Base64, about a third larger than
        // the picture.
        image["data"] = base64_encode(picture->jpeg);
        image["mimeType"] = "image/jpeg";
        image["type"] = "image";
        content.emplace_back(std::move(image));
        content.push_back(
            text_item(fmt::format("{}x{} JPEG preview (metadata removed)", picture->width, picture->height)));
    } else {
        // Error and picture are ruled out by now, so the variant holds the JSON value and std::get
        // finds it.
        content.push_back(text_item(json::write_value(std::get<json::Value>(outcome))));
    }
    return result_of(std::move(content), false);
}

} // namespace kesta::mcp
