/*
 * Fetches an address over HTTP and checks the host of each hop before contacting it. guarded_fetch
 * refuses blocked hosts, pins the allowed addresses and runs a new Transfer per hop, following
 * redirects itself so that each target passes the same checks. A Transfer has to be set up, then
 * read to the end of its head, before its body is pulled. The last one moves into the
 * FetchResponse, and body reads drive it on the caller's thread. GuardedBody adds the deadline and
 * the download budget to those reads.
 */
#include "kesta/base/ascii.hpp"
#include "kesta/base/curl.hpp"
#include "kesta/collect/download.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kesta::collect {

namespace {

// Five redirects are followed and a sixth is refused, so one fetch makes at most six requests.
constexpr int kMaxRedirects = 5;
// The body bytes held before the transfer is paused until the reader catches up.
constexpr std::size_t kBodyBuffer = 64 * 1024;
// The longest single wait for the socket, so the deadline and the read time-out are looked at
// again at least this often.
constexpr std::chrono::milliseconds kPollSlice{50};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// On failure the list stays as it was and still belongs to the caller.
bool slist_append(Slist& list, const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next)
        return false;
    (void)list.release();
    // For a list that is not empty, libcurl returns the same head pointer. Without the release()
    // before it, reset() would free the very list it is about to own.
    list.reset(next);
    return true;
}

std::string lower_trimmed_host(std::string_view host) {
    while (host.ends_with('.'))
        host.remove_suffix(1);
    return ascii_lower(host);
}

// "LOCALHOST." and "app.localhost" match, "notlocalhost" does not: the suffix includes its dot.
bool is_localhost(std::string_view host) {
    const auto h = lower_trimmed_host(host);
    return h == "localhost" || h.ends_with(".localhost");
}

// The fragment is meant for the client and is not part of a request, so it is cut off.
std::string href_for_request(const url::Url& u) {
    auto s = u.href();
    if (const auto hash = s.find('#'); hash != std::string::npos)
        s.resize(hash);
    return s;
}

} // namespace

// One libcurl transfer on a multi handle of its own, driven on the caller's thread: the head is
// read by the fetch, the body pulled by the reader.
class Transfer {
public:
    // The easy handle is made first: it runs libcurl's one-time global set-up, which the multi
    // handle must not race.
    Transfer() {
        // If the easy handle could not be made, multi_ stays null and setup() returns false.
        if (easy_)
            multi_ = curl_multi_init();
    }
    // libcurl holds pointers to this object and to its members, so it must stay at one address.
    // Deleting the copies also rules out moves.
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    // The easy handle has to leave the multi handle before either is freed; easy_ itself is
    // destroyed after this body has run.
    ~Transfer() {
        if (multi_) {
            if (added_)
                curl_multi_remove_handle(multi_, easy_.get());
            curl_multi_cleanup(multi_);
        }
    }

    struct Failure {
        CURLcode code = CURLE_OK;
        std::string text;
        // The socket hook refused an address.
        bool blocked = false;
        // The reader's own time-out: no byte for the agent's read time-out.
        bool read_timeout = false;
        // The system's error behind the failure (ETIMEDOUT for a connect that timed out), or 0.
        long os_errno = 0;
    };

    // To be called once, before read_head(). False means that nothing was started and the object
    // can just be dropped.
    bool setup(const DownloadSettings& settings, const url::Url& u, std::optional<std::string_view> referer,
               std::optional<std::string_view> range, std::chrono::milliseconds remaining, Slist pins) {
        if (!multi_ || !easy_)
            return false;
        clock_ = settings.clock;
        read_timeout_ = settings.agent.read_timeout;
        // libcurl keeps the pointers to both lists without copying them, so they live in members
        // for as long as the transfer does.
        pins_ = std::move(pins);
        Slist headers;
        bool ok = slist_append(headers, "Accept: image/*,video/*;q=0.9,*/*;q=0.5");
        if (range)
            ok = ok && slist_append(headers, "Range: " + std::string(*range));
        // A referer of another scheme is left out without an error.
        if (referer && (referer->starts_with("http://") || referer->starts_with("https://")))
            ok = ok && slist_append(headers, "Referer: " + std::string(*referer));
        if (!ok)
            return false;
        headers_ = std::move(headers);
        // libcurl copies string options, so this local may go out of scope after setup().
        const auto target = href_for_request(u);
        // Redirects are left off so that a 3xx answer reaches guarded_fetch. The total time is
        // raised to at least 1 ms because libcurl reads 0 as no limit. Pinning changes just the
        // address connected to; the certificate is still checked against the host in the URL.
        CURL* e = easy_.get();
        errbuf_[0] = '\0';
        // libcurl's defaults read proxies from the environment and resolve names on their own;
        // both would pass around the guard.
        const bool set =
            curl_easy_setopt(e, CURLOPT_URL, target.c_str()) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_PROXY, "") == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_NOPROXY, "*") == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                             static_cast<long>(settings.agent.connect_timeout.count())) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                             static_cast<long>(std::max<std::int64_t>(remaining.count(), 1))) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_USERAGENT, settings.agent.user_agent.c_str()) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_.get()) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_RESOLVE, pins_.get()) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &GuardedResolver::open_socket) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &guard_) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HEADERDATA, this) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_WRITEDATA, this) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf_) == CURLE_OK;
        if (!set || curl_multi_add_handle(multi_, e) != CURLM_OK)
            return false;
        // Tells the destructor that the handle has to be removed from the multi handle.
        added_ = true;
        // The read time-out counts from here, so waiting for the connection and the first header
        // uses it up as well.
        last_byte_ = now();
        return true;
    }

    // Drives the transfer until the head of a final response is in, or it fails.
    Result<void, Failure> read_head() {
        // A short answer can be complete after a single step, with head_done_ and done_ both set.
        // The loop condition looks at head_done_ first, so that is a success, and a failure in the
        // body is left for read() to report.
        while (!head_done_) {
            // A transfer that ended without an error but also without a final head is reported as
            // an empty reply.
            if (done_)
                return fail(failure(result_ == CURLE_OK ? CURLE_GOT_NOTHING : result_));
            if (auto r = step(); !r)
                return r;
        }
        return {};
    }

    // Buffered bytes go out first, then the end or failure is reported, and only then is the
    // transfer driven further. So bytes that arrived before a break are still delivered. A result
    // of 0 means the end of the body, or that out was empty.
    Result<std::size_t, BodyError> read(std::span<char> out) {
        for (;;) {
            if (pos_ < buffer_.size() || out.empty()) {
                const std::size_t n = std::min(out.size(), buffer_.size() - pos_);
                std::memcpy(out.data(), buffer_.data() + pos_, n);
                pos_ += n;
                // Once drained, the buffer restarts at zero, so pos_ does not keep growing.
                if (pos_ == buffer_.size()) {
                    buffer_.clear();
                    pos_ = 0;
                }
                if (paused_ && buffer_.size() - pos_ < kBodyBuffer) {
                    buffer_.erase(0, pos_);
                    pos_ = 0;
                    // Cleared before the call below, and after the buffer is tidied, because
                    // curl_easy_pause may call on_body at once with the held bytes. That call
                    // appends to buffer_ and may set paused_ again.
                    paused_ = false;
                    (void)curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
                }
                return n;
            }
            if (done_) {
                if (result_ == CURLE_OK)
                    return std::size_t{0};
                const auto f = failure(result_);
                return fail(BodyError{result_ == CURLE_OPERATION_TIMEDOUT ? BodyError::Kind::TimedOut
                                                                          : BodyError::Kind::Other,
                                      f.text});
            }
            if (auto r = step(); !r)
                return fail(BodyError{r.error().read_timeout || r.error().code == CURLE_OPERATION_TIMEDOUT
                                          ? BodyError::Kind::TimedOut
                                          : BodyError::Kind::Other,
                                      std::move(r.error().text)});
        }
    }

    int status() const { return status_; }
    // Empties head_, so headers() has to be consulted before this.
    HeaderList take_headers() { return std::move(head_); }
    const HeaderList& headers() const { return head_; }

private:
    Clock::time_point now() const { return clock_ ? clock_() : Clock::now(); }

    // Prefers libcurl's detailed message and falls back to the generic text for the code. The
    // blocked flag comes from the socket hook, whose refusal libcurl itself would show as an
    // ordinary connection failure.
    Failure failure(CURLcode code) const {
        Failure f{code, errbuf_[0] ? std::string(errbuf_) : std::string(curl_easy_strerror(code)),
                  guard_.blocked};
        (void)curl_easy_getinfo(easy_.get(), CURLINFO_OS_ERRNO, &f.os_errno);
        return f;
    }

    // One round of the multi handle: work, then a short wait for the socket.
    Result<void, Failure> step() {
        int running = 0;
        // on_header and on_body run inside this call, on the caller's thread, so the fields they
        // share with read() need no lock.
        if (curl_multi_perform(multi_, &running) != CURLM_OK)
            return fail(Failure{CURLE_FAILED_INIT, "transfer failed", false});
        int queued = 0;
        // The multi handle drives a single easy handle, so a DONE message can only be about this
        // transfer.
        while (CURLMsg* m = curl_multi_info_read(multi_, &queued)) {
            if (m->msg == CURLMSG_DONE) {
                done_ = true;
                result_ = m->data.result;
            }
        }
        // Returns without waiting when the caller already has an end or body bytes to act on.
        if (done_ || (head_done_ && pos_ < buffer_.size()))
            return {};
        // Tested after curl_multi_perform, so bytes that waited in the socket while the caller was
        // busy renew last_byte_ first. This limits the gap between bytes, not the total time.
        if (now() - last_byte_ > read_timeout_)
            return fail(Failure{CURLE_OPERATION_TIMEDOUT, "read timed out", false, true});
        if (!paused_)
            (void)curl_multi_poll(multi_, nullptr, 0, static_cast<int>(kPollSlice.count()), nullptr);
        return {};
    }

    // libcurl calls this once per header line, the blank closing line included. Returning anything
    // other than n would abort the transfer.
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
        auto& t = *static_cast<Transfer*>(self);
        const std::size_t n = size * count;
        std::string_view line(data, n);
        t.last_byte_ = t.now();
        if (line.starts_with("HTTP/")) {
            // A new response (after an interim 1xx): its head starts over.
            t.head_.clear();
            const auto sp = line.find(' ');
            // For "HTTP/1.1 200 OK" the space is at 8 and the three characters from 9 give 200. A
            // line that does not parse gives status 0, which never completes the head.
            t.status_ =
                sp == std::string_view::npos ? 0 : ascii_decimal<int>(line.substr(sp + 1, 3), 3).value_or(0);
            return n;
        }
        const auto trimmed = ascii_trim(line);
        if (trimmed.empty()) {
            // The blank line after an interim answer does not end the head: after a 103 the
            // callback goes on until the 200 and its own blank line.
            if (t.status_ >= 200)
                t.head_done_ = true;
            return n;
        }
        // Names are stored in lower case, which the plain comparison with "location" in
        // guarded_fetch depends on. A line without a colon is skipped.
        const auto colon = trimmed.find(':');
        if (colon != std::string_view::npos)
            t.head_.emplace_back(ascii_lower(ascii_trim(trimmed.substr(0, colon))),
                                 std::string(ascii_trim(trimmed.substr(colon + 1))));
        return n;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
        auto& t = *static_cast<Transfer*>(self);
        const std::size_t n = size * count;
        // The limit is tested before appending, so the buffer may pass it by one piece: with 60
        // KiB unread, a 16 KiB piece is still taken and the next one pauses. libcurl keeps a piece
        // answered with PAUSE and delivers it again on resuming.
        if (t.buffer_.size() - t.pos_ >= kBodyBuffer) {
            t.paused_ = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        t.buffer_.append(data, n);
        t.last_byte_ = t.now();
        return n;
    }

    CURLM* multi_ = nullptr;
    curl::Easy easy_;
    bool added_ = false;
    Slist headers_;
    Slist pins_;
    // Handed to the socket hook by address; failure() reads its blocked flag afterwards.
    SocketGuard guard_;
    char errbuf_[CURL_ERROR_SIZE] = {};
    SteadyClock clock_;
    std::chrono::milliseconds read_timeout_{60'000};
    Clock::time_point last_byte_{};

    int status_ = 0;
    HeaderList head_;
    bool head_done_ = false;
    bool done_ = false;
    CURLcode result_ = CURLE_OK;

    std::string buffer_;
    // The unread bytes run from pos_ to the end of buffer_, and pos_ never exceeds its size.
    std::size_t pos_ = 0;
    bool paused_ = false;
};

FetchResponse::FetchResponse(int status, HeaderList headers, url::Url url, std::unique_ptr<Transfer> transfer)
    : status_(status), headers_(std::move(headers)), url_(std::move(url)), transfer_(std::move(transfer)) {}
// Defaulted here, where Transfer is a complete type, since deleting through the unique_ptr needs
// its destructor.
FetchResponse::FetchResponse(FetchResponse&&) noexcept = default;
FetchResponse& FetchResponse::operator=(FetchResponse&&) noexcept = default;
FetchResponse::~FetchResponse() = default;

// The first match wins if a header is repeated. The view points into this response and is valid no
// longer than its headers.
std::optional<std::string_view> FetchResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers_)
        if (ascii_iequals(k, name))
            return v;
    return std::nullopt;
}

Result<std::size_t, BodyError> FetchResponse::read(std::span<char> buffer) {
    // Without a transfer, as after a move, the body reads as ended.
    if (!transfer_)
        return std::size_t{0};
    return transfer_->read(buffer);
}

namespace {

FetchError fetch_error(FetchError::Kind kind, std::string text) {
    return FetchError{kind, std::move(text)};
}

FetchError blocked() {
    return fetch_error(FetchError::Kind::blocked, std::string(kBlockedText));
}

// The failure a hop's host gets before anything is looked up, or none.
std::optional<FetchError> host_refusal(const url::Url& u) {
    if (u.scheme() != "http" && u.scheme() != "https")
        return fetch_error(FetchError::Kind::refused, fmt::format("unsupported URL scheme '{}'", u.scheme()));
    const auto host = u.host();
    const auto kind = u.host_kind();
    if (!host || host->empty() || !kind)
        return fetch_error(FetchError::Kind::refused, "URL has no host");
    // An address written as a literal needs no lookup, so it is checked here; names are checked
    // when pin_hop resolves them. "[::1]" loses its brackets before parsing, and a literal that
    // does not parse counts as blocked.
    if (*kind == url::HostKind::Ipv4 || *kind == url::HostKind::Ipv6) {
        auto bare = *host;
        if (bare.starts_with('[') && bare.ends_with(']'))
            bare = bare.substr(1, bare.size() - 2);
        const auto ip = parse_ip(bare);
        if (!ip || is_blocked_ip(*ip))
            return blocked();
    } else if (is_localhost(*host)) {
        return blocked();
    }
    return std::nullopt;
}

// The CURLOPT_RESOLVE entries that pin a domain hop to the addresses the resolver allowed: the
// name as written and without its trailing dots, whichever form libcurl looks up.
Result<Slist, FetchError> pin_hop(const DownloadSettings& settings, const url::Url& u) {
    // An empty list is a valid answer for a literal address, which host_refusal has checked
    // already. For a name, the pins make libcurl connect to the addresses that were checked, so a
    // second lookup cannot bring in others.
    Slist pins;
    if (u.host_kind() != url::HostKind::Domain)
        return pins;
    const std::string host(*u.host());
    // An entry holds for one host and port, so the port has to be the one libcurl will use: the
    // URL's own, or the scheme's default.
    const std::uint16_t port = u.port().value_or(url::default_port(u.scheme()).value_or(80));
    static const GuardedResolver system_resolver;
    const GuardedResolver& resolver = settings.agent.resolver ? *settings.agent.resolver : system_resolver;
    auto entry = resolver.pin(host, port);
    if (!entry) {
        if (entry.error().kind == ResolveError::Kind::Blocked)
            return fail(blocked());
        return fail(fetch_error(FetchError::Kind::network, "network error: " + entry.error().message));
    }
    // The entry starts with this prefix, and the rest is the address list. For "example.com." on
    // port 443, "example.com.:443:A,B" yields "A,B", and a second entry "example.com:443:A,B" is
    // added.
    const auto prefix = fmt::format("{}:{}:", host, port);
    const auto addresses = entry->substr(prefix.size());
    bool ok = slist_append(pins, *entry);
    std::string_view stripped(host);
    while (stripped.ends_with('.'))
        stripped.remove_suffix(1);
    if (ok && stripped.size() != host.size() && !stripped.empty())
        ok = slist_append(pins, fmt::format("{}:{}:{}", stripped, port, addresses));
    if (!ok)
        return fail(fetch_error(FetchError::Kind::network, "network error: out of memory"));
    return pins;
}

// The socket hook's refusal and the time-outs are told apart by their codes, not their texts.
FetchError transport_error(const Transfer::Failure& f, bool past_deadline) {
    // Comes first, because a refused socket also carries an ordinary connection error and would
    // otherwise be reported as a network fault.
    if (f.blocked)
        return blocked();
    // A time-out can show up in several ways: the deadline has passed, libcurl's own code, the
    // reader's limit, or a connect that the system gave up on.
    if (past_deadline || f.code == CURLE_OPERATION_TIMEDOUT || f.read_timeout || f.os_errno == ETIMEDOUT)
        return fetch_error(FetchError::Kind::timed_out, std::string(kTimedOutText));
    return fetch_error(FetchError::Kind::network, "network error: " + f.text);
}

} // namespace

Result<FetchResponse, FetchError> guarded_fetch(const DownloadSettings& settings, std::string_view url,
                                                std::optional<std::string_view> referer,
                                                std::optional<std::string_view> range,
                                                Clock::time_point deadline) {
    auto parsed = url::parse(ascii_trim(url));
    if (!parsed)
        return fail(fetch_error(FetchError::Kind::refused, "bad URL: " + parsed.error().reason));
    url::Url current = std::move(*parsed);
    // One round per hop. The checks at the top run again for each redirect target, so a public
    // address cannot lead on to a blocked one.
    for (int redirects = 0;; ++redirects) {
        if (auto refused = host_refusal(current))
            return fail(std::move(*refused));
        // The deadline is shared by the hops: if 8 s of 20 s are spent, the next transfer gets 12
        // s.
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - settings.now());
        if (remaining <= std::chrono::milliseconds::zero())
            return fail(fetch_error(FetchError::Kind::timed_out, std::string(kTimedOutText)));
        auto pins = pin_hop(settings, current);
        if (!pins)
            return fail(std::move(pins).error());

        // On the heap, because libcurl is given its address and the response later takes ownership
        // without moving the object. A redirect's transfer is dropped at the end of the round with
        // its body unread.
        auto transfer = std::make_unique<Transfer>();
        if (!transfer->setup(settings, current, referer, range, remaining, std::move(*pins)))
            return fail(fetch_error(FetchError::Kind::network, "network error: cannot set up the transfer"));
        if (auto head = transfer->read_head(); !head)
            return fail(transport_error(head.error(), settings.now() >= deadline));

        const int status = transfer->status();
        // Any 3xx is handled as a redirect, so one without a Location header is an error and not a
        // result.
        if (status >= 300 && status <= 399) {
            if (redirects == kMaxRedirects)
                return fail(fetch_error(FetchError::Kind::refused, "too many redirects"));
            std::optional<std::string> location;
            for (const auto& [k, v] : transfer->headers())
                if (k == "location") {
                    location = v;
                    break;
                }
            if (!location)
                return fail(fetch_error(FetchError::Kind::refused, "redirect without Location"));
            // Location may be relative, so it is resolved against the current hop, which is
            // replaced only after parsing has succeeded.
            auto next = url::parse(*location, &current);
            if (!next)
                return fail(fetch_error(FetchError::Kind::refused, "bad redirect: " + next.error().reason));
            current = std::move(*next);
            continue;
        }
        // The status is kept in the error because download_retryable tries 5xx answers again, but
        // not 4xx.
        if (status >= 400)
            return fail(FetchError{FetchError::Kind::http, fmt::format("HTTP {}", status), status});
        auto headers = transfer->take_headers();
        // The URL given is that of the last hop, so a file name taken from its path reflects the
        // redirects.
        return FetchResponse(status, std::move(headers), std::move(current), std::move(transfer));
    }
}

Result<std::size_t, BodyError> GuardedBody::read(std::span<char> buffer) {
    const auto now = clock_ ? clock_() : Clock::now();
    // Checked before each read; a read already under way is bounded by the time-outs set on the
    // transfer.
    if (now >= deadline_)
        return fail(BodyError{BodyError::Kind::TimedOut, std::string(kTimedOutText)});
    auto n = response_.read(buffer);
    if (!n)
        return n;
    const std::uint64_t reserved = permit_.reserved();
    // Grows the permit by just the part not yet covered. With 100 reserved, 80 read and 50 new
    // bytes, 130 - max(80, 100) asks for 30 more. With nothing reserved at the start, the first
    // read asks for its full size.
    if (read_ + *n > reserved) {
        if (auto grown = permit_.grow(read_ + *n - std::max(read_, reserved)); !grown)
            return fail(BodyError{BodyError::Kind::Budget, std::string(kBudgetText)});
    }
    read_ += *n;
    return n;
}

} // namespace kesta::collect
