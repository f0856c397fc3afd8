/*
 * Sends HTTP requests through libcurl and sorts the results into replies, error statuses and
 * transport failures. HttpAgent::send builds a fresh easy handle per request, while the agent's
 * share object carries connections, DNS entries and TLS sessions from one request to the next.
 * During the transfer libcurl calls back into a Transfer, which gathers the status, headers and
 * capped body and notes why it stopped; send reads those notes afterwards to choose between a
 * Response and an error text. A failure after the final headers still yields a Response, with
 * read_error set, so the status is not lost. into_outcome then divides results at status 400.
 */
#include "kesta/cloud/http.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/curl.hpp"
#include "kesta/base/random.hpp"
#include "kesta/base/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>

namespace kesta::cloud::http {
namespace {

// The Clock backed by the real monotonic clock. Both now and sleep_for use it, so setting the
// system time neither shortens nor lengthens a wait.
class SystemClock final : public Clock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(Duration d) override {
        if (d <= Duration::zero())
            return;
        // An absolute deadline on the monotonic clock: a signal that cuts the sleep short leaves the
        // rest to sleep without any arithmetic of our own.
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        // The sum can pass one second, and clock_nanosleep rejects a tv_nsec of 1,000,000,000 or
        // more, so whole seconds are carried over. With tv_nsec at 900,000,000 and a wait of 250
        // ms the total is 1,150,000,000: one second goes to tv_sec and 150,000,000 stays.
        const auto total = std::chrono::nanoseconds(deadline.tv_nsec) + d;
        deadline.tv_sec +=
            static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(total).count());
        deadline.tv_nsec = static_cast<long>((total % std::chrono::seconds(1)).count());
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }
    }
};

// A libcurl string list whose strings are wiped before it is freed: header lines carry the token.
class HeaderList {
public:
    HeaderList() = default;
    // The list has one owner; a copy would free the same nodes twice.
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    ~HeaderList() {
        // Wiping has to come first: curl_slist_free_all releases the strings as they are.
        for (curl_slist* p = list_; p; p = p->next)
            explicit_bzero(p->data, std::strlen(p->data));
        curl_slist_free_all(list_);
    }
    bool append(std::string_view line) {
        // curl_slist_append copies a C string; the line is made one in a buffer wiped afterwards.
        std::string text;
        // Reserving up front keeps the string from reallocating while it is filled, which would
        // leave a copy of the line in freed memory that the wipe below does not reach.
        text.reserve(line.size() + 1);
        text.append(line);
        curl_slist* next = curl_slist_append(list_, text.c_str());
        explicit_bzero(text.data(), text.capacity());
        // On failure libcurl returns null and leaves the old list intact, so list_ still owns what
        // was appended before and the destructor frees it.
        if (!next)
            return false;
        list_ = next;
        return true;
    }
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

// Looks for a header by name in raw "Name: value" lines, ignoring case and blanks around the name.
// A line without a colon never matches.
bool has_header(const std::vector<std::string_view>& lines, std::string_view name) {
    for (auto line : lines) {
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && ascii_iequals(ascii_trim(line.substr(0, colon)), name))
            return true;
    }
    return false;
}

// State of one transfer, handed to the libcurl callbacks as their user pointer. It must stay at
// the same address until curl_easy_perform returns, and the flags tell send afterwards which
// callback ended the transfer.
struct Transfer {
    CURL* easy = nullptr;
    const Request* request = nullptr;
    Response response;
    bool headers_done = false;
    bool stopped_at_cap = false;
    bool cancelled = false;
    std::string reader_failure;

    // Called by libcurl with one header line at a time, not null-terminated. Returning anything
    // but the full byte count would abort the transfer, so lines that are skipped still return n.
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
        auto& t = *static_cast<Transfer*>(self);
        const std::size_t n = size * count;
        std::string_view line(data, n);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        if (line.starts_with("HTTP/")) {
            // A new response begins (after a 100 Continue, say): its headers replace the last's.
            t.response.headers.clear();
            t.headers_done = false;
            return n;
        }
        // The blank line ends a header block. Codes under 200 are interim answers, so they leave
        // headers_done false and the final response is still awaited. The cap is chosen here,
        // before any body arrives, because on_body depends on it: status 399 gets success_cap, 400
        // gets error_cap.
        if (line.empty()) {
            long code = 0;
            curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
            if (code >= 200) {
                t.response.status = static_cast<std::uint16_t>(code);
                t.response.cap = code < 400 ? t.request->success_cap : t.request->error_cap;
                t.headers_done = true;
            }
            return n;
        }
        const auto colon = line.find(':');
        if (colon != std::string_view::npos)
            t.response.headers.emplace_back(std::string(ascii_trim(line.substr(0, colon))),
                                            std::string(ascii_trim(line.substr(colon + 1))));
        return n;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
        auto& t = *static_cast<Transfer*>(self);
        const std::size_t n = size * count;
        auto& body = t.response.body;
        // Taking the smaller value first keeps the unsigned subtraction from wrapping. With a cap
        // of 10, 8 bytes held and 5 arriving, room is 2: two bytes are kept and the transfer
        // stops. A body of exactly 10 bytes is not over the cap.
        const std::size_t room = t.response.cap - std::min(t.response.cap, body.size());
        const std::size_t kept = std::min(room, n);
        body.append(data, kept);
        if (kept < n) {
            // Past the cap nothing more is wanted: stop the transfer here.
            t.response.over_cap = true;
            // Returning 0 for a non-empty chunk makes libcurl fail with CURLE_WRITE_ERROR. This
            // flag lets send tell that deliberate stop from a real write error.
            t.stopped_at_cap = true;
            return 0;
        }
        return n;
    }

    // Feeds the upload from the BodyReader. It is installed only when the request body holds one,
    // so std::get does not throw. A count of 0 tells libcurl that the body has ended; a failed
    // read aborts, and its text is kept for send to report.
    static std::size_t on_read(char* out, std::size_t size, std::size_t count, void* self) {
        auto& t = *static_cast<Transfer*>(self);
        auto* reader = std::get<BodyReader*>(t.request->body);
        auto got = reader->read(std::span<char>(out, size * count));
        if (!got) {
            t.reader_failure = reader->failure();
            return CURL_READFUNC_ABORT;
        }
        return *got;
    }

    // libcurl asks at least once a second, also while it waits for an answer.
    static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto& t = *static_cast<Transfer*>(self);
        if (t.request->cancel && t.request->cancel->load()) {
            // A non-zero return makes libcurl abort; the flag lets send report the cancellation
            // instead of libcurl's general callback error.
            t.cancelled = true;
            return 1;
        }
        return 0;
    }
};

// Picks the libcurl options for the method and the kind of body. Each body option implies a method
// (POST for POSTFIELDS, PUT for UPLOAD), and CUSTOMREQUEST replaces only the name sent, so a PATCH
// with text is set up as a POST and renamed.
void set_method_and_body(curl::Easy& easy, const Request& request, Transfer& transfer) {
    const std::string method(request.method);
    if (auto* text = std::get_if<std::string_view>(&request.body)) {
        // libcurl does not copy POSTFIELDS, so the caller's text must live until the transfer
        // ends. An empty view may hold a null pointer, which libcurl would take as a request to
        // use the read callback; "" avoids that. The size is set explicitly because the view need
        // not be null-terminated.
        easy.set(CURLOPT_POSTFIELDS, text->empty() ? "" : text->data());
        easy.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text->size()));
        if (method != "POST")
            easy.set(CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (auto* reader = std::get_if<BodyReader*>(&request.body)) {
        easy.set(CURLOPT_UPLOAD, 1L);
        easy.set(CURLOPT_READFUNCTION, &Transfer::on_read);
        easy.set(CURLOPT_READDATA, static_cast<void*>(&transfer));
        // A reader that cannot tell its length leaves the size unset, and libcurl then sends the
        // body without announcing one.
        if (auto length = (*reader)->length())
            easy.set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(*length));
        if (method != "PUT")
            easy.set(CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "GET") {
        easy.set(CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        // NOBODY sends HEAD and also tells libcurl not to wait for a body; renaming a GET would
        // leave it waiting for the announced bytes.
        easy.set(CURLOPT_NOBODY, 1L);
    } else if (method == "POST" || method == "PUT" || method == "PATCH") {
        // A method that carries a body sends an empty one, with its length.
        easy.set(CURLOPT_POSTFIELDS, "");
        easy.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        if (method != "POST")
            easy.set(CURLOPT_CUSTOMREQUEST, method.c_str());
    } else {
        easy.set(CURLOPT_CUSTOMREQUEST, method.c_str());
    }
}

} // namespace

// Milliseconds since the Unix epoch. This clock can jump when the system time is set, so intervals
// belong to now().
std::int64_t Clock::wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

// Sizes the idle connection pool: the uploads, capped at 64, plus 8 per host, and at least 16 in
// total. An upload_concurrency of 0 gives 9 and 16, 4 gives 12 and 16, and 100 gives 72 and 72.
IdlePool idle_pool(std::size_t upload_concurrency) {
    const std::size_t per_host =
        upload_concurrency == 0 ? 9 : std::min<std::size_t>(upload_concurrency, 64) + 8;
    return IdlePool{per_host, std::max<std::size_t>(per_host, 16)};
}

// Returns the first header with that name, ignoring case. The view points into this Response and
// is valid only while its headers stay unchanged.
std::optional<std::string_view> Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (ascii_iequals(key, name))
            return std::string_view(value);
    return std::nullopt;
}

// Consumes the response and gives its body only if it arrived whole. A broken read or a body past
// the cap becomes an error here, so callers that need the full content should go through this and
// not the body field.
Result<std::string, std::string> Response::bytes() && {
    if (read_error)
        return fail(std::move(*read_error));
    if (over_cap)
        return fail(fmt::format("body larger than {} bytes", cap));
    return std::move(body);
}

Result<std::string, std::string> Response::text() && {
    auto whole = std::move(*this).bytes();
    if (whole && !utf8::is_valid(*whole))
        return fail(std::string("stream did not contain valid UTF-8"));
    return whole;
}

// If libcurl or the share cannot be set up, share_ stays null and send runs without it, so
// connections are not carried over between requests.
HttpAgent::HttpAgent(AgentOptions options) : options_(std::move(options)) {
    if (!curl::global_init())
        return;
    share_ = curl_share_init();
    if (!share_)
        return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &HttpAgent::lock_share);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &HttpAgent::unlock_share);
    // The share keeps this address for its lock callbacks, so the agent must not move while the
    // share exists.
    curl_share_setopt(share_, CURLSHOPT_USERDATA, static_cast<void*>(this));
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

HttpAgent::~HttpAgent() {
    // libcurl refuses to free a share that an easy handle still uses, so every send must have
    // returned before the agent is destroyed.
    if (share_)
        curl_share_cleanup(share_);
}

// Each kind of shared data has its own lock, so a DNS lookup does not wait for the connection
// cache. The requested access mode is ignored: readers exclude each other too.
void HttpAgent::lock_share(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<HttpAgent*>(self)->share_locks_[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].lock();
}

void HttpAgent::unlock_share(CURL*, curl_lock_data data, void* self) {
    static_cast<HttpAgent*>(self)
        ->share_locks_[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST]
        .unlock();
}

// Runs one request and blocks until it ends. It fails only when no final response headers came; an
// HTTP error status is still a Response.
Result<Response, std::string> HttpAgent::send(const Request& request) {
    curl::Easy easy;
    if (!easy)
        return fail(std::string("cannot set up the HTTP client"));
    Transfer transfer;
    transfer.easy = easy.get();
    transfer.request = &request;

    HeaderList headers;
    bool listed = true;
    for (auto line : request.headers)
        listed = listed && headers.append(line);
    // No 100-continue round trip, and no form content type that the caller did not ask for.
    listed = listed && headers.append("Expect:");
    if (!std::holds_alternative<std::monostate>(request.body) && !has_header(request.headers, "Content-Type"))
        listed = listed && headers.append("Content-Type:");
    HeaderList connect_to;
    for (const auto& mapping : options_.test_routing.connect_to)
        listed = listed && connect_to.append(mapping);
    if (!listed)
        return fail(std::string("cannot set up the HTTP client"));

    const std::string url(request.url);
    std::array<char, CURL_ERROR_SIZE> error_text{};
    easy.set(CURLOPT_URL, url.c_str());
    easy.set(CURLOPT_ERRORBUFFER, error_text.data());
    easy.set(CURLOPT_NOSIGNAL, 1L);
    easy.set(CURLOPT_PROTOCOLS_STR, "http,https");
    easy.set(CURLOPT_USERAGENT, kUserAgent.data());
    // A redirect comes back to the caller as its 3xx response instead of being followed.
    easy.set(CURLOPT_FOLLOWLOCATION, 0L);
    // Verification is libcurl's default; it is set here so that nothing can leave it off.
    easy.set(CURLOPT_SSL_VERIFYPEER, 1L);
    easy.set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.test_routing.ca_file.empty())
        easy.set(CURLOPT_CAINFO, options_.test_routing.ca_file.c_str());
    if (connect_to.get())
        easy.set(CURLOPT_CONNECT_TO, connect_to.get());
    easy.set(CURLOPT_CONNECTTIMEOUT_MS,
             static_cast<long>(
                 std::chrono::duration_cast<std::chrono::milliseconds>(options_.connect_timeout).count()));
    // libcurl has no time-out per read or write: a transfer that stalls below one byte a second for
    // the I/O time-out fails instead. There is no limit on the whole transfer.
    easy.set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    // libcurl reads a time of 0 as no stall check at all, so the value is raised to at least 1.
    easy.set(CURLOPT_LOW_SPEED_TIME,
             static_cast<long>(std::max<std::int64_t>(options_.io_timeout.count(), 1)));
    easy.set(CURLOPT_MAXCONNECTS, static_cast<long>(options_.pool.total));
    if (request.fresh_connection)
        easy.set(CURLOPT_FRESH_CONNECT, 1L);
    if (share_)
        easy.set(CURLOPT_SHARE, share_);
    easy.set(CURLOPT_HTTPHEADER, headers.get());
    easy.set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    easy.set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    easy.set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    easy.set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    set_method_and_body(easy, request, transfer);
    if (request.cancel) {
        easy.set(CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
        easy.set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
        // libcurl leaves progress callbacks off by default; without this on_progress would not run
        // and cancel would go unnoticed.
        easy.set(CURLOPT_NOPROGRESS, 0L);
    }

    const CURLcode rc = curl_easy_perform(easy.get());
    // The handle goes before the header list does; libcurl must not hold a pointer into it.
    easy.set(CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    easy.set(CURLOPT_CONNECT_TO, static_cast<curl_slist*>(nullptr));
    // The handle also outlives error_text, which was declared after it, so this pointer is cleared
    // as well.
    easy.set(CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));

    if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && transfer.stopped_at_cap))
        return std::move(transfer.response);
    // The most specific cause wins: cancellation, then the reader's own failure, then libcurl's
    // detailed text, then the general text for the code.
    std::string text = transfer.cancelled                 ? std::string(kCancelledText)
                       : !transfer.reader_failure.empty() ? transfer.reader_failure
                       : error_text[0] != '\0'            ? std::string(error_text.data())
                                                          : std::string(curl_easy_strerror(rc));
    // With the final headers in, a connection lost halfway through a 200 body gives a Response
    // holding the partial body and read_error; a refused connection falls through to the plain
    // failure.
    if (transfer.headers_done) {
        transfer.response.read_error = std::move(text);
        return std::move(transfer.response);
    }
    return fail(std::move(text));
}

// Parses a Retry-After given in seconds, with an optional leading plus: "+120" gives 120. An HTTP
// date, a negative number or an empty value gives none.
std::optional<std::uint64_t> retry_after_seconds(std::string_view value) {
    value = utf8::trim(value);
    if (value.starts_with('+'))
        value.remove_prefix(1);
    if (value.empty())
        return std::nullopt;
    std::uint64_t seconds = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With seconds at 1844674407370955161 a next digit
        // of 5 just reaches the 64-bit maximum, while a 6 is refused.
        if (seconds > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        seconds = seconds * 10 + digit;
    }
    return seconds;
}

// No response becomes Transport, a status under 400 becomes Reply, and the rest becomes Status
// with a shortened body. A Reply still carries read_error and over_cap, which bytes() and text()
// turn into errors.
Outcome into_outcome(Result<Response, std::string> result) {
    if (!result)
        return Transport{std::move(result.error())};
    if (result->status < 400)
        return Reply{std::move(*result)};
    Status status;
    status.status = result->status;
    if (auto value = result->header("Retry-After"))
        status.retry_after = retry_after_seconds(*value);
    std::string& body = result->body;
    if (body.size() > kErrorBodyMax)
        body.resize(kErrorBodyMax);
    // Only valid UTF-8 is passed on as the error body; otherwise the field keeps its default.
    if (utf8::is_valid(body))
        status.body = std::move(body);
    return status;
}


} // namespace kesta::cloud::http
