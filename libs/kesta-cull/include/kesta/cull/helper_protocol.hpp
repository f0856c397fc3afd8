#pragma once
// The culling helper's line protocol, both directions: every message is one compact JSON object on
// one line whose only key names the kind ({"init":{…}}, {"error":"…"}). The application writes
// requests and reads replies; the helper does the reverse, with the same records.
#include "kesta/base/json.hpp"
#include "kesta/base/result.hpp"
#include "kesta/cull/measure.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kesta::cull::helper {

inline constexpr std::uint32_t kProtocol = 1;
// The error of a measurement that throws, in the helper and in the application's own measuring.
inline constexpr std::string_view kMeasurePanicked = "panic";
inline constexpr std::string_view kExpectedInit = "cull-helper-failed: expected init";

struct Init {
    std::string pack;
    std::uint64_t threads = 0;
    friend bool operator==(const Init&, const Init&) = default;
};

struct Job {
    std::int64_t id = 0;
    std::string primary;
    std::vector<std::string> companions;
    std::optional<std::uint64_t> size; // the primary file's byte size
    friend bool operator==(const Job&, const Job&) = default;
};

struct Measure {
    Job job;
    friend bool operator==(const Measure&, const Measure&) = default;
};

using Request = std::variant<Init, Measure>;

struct Ready {
    std::string models;
    std::uint32_t protocol = kProtocol;
    friend bool operator==(const Ready&, const Ready&) = default;
};

struct Error {
    std::string text;
    friend bool operator==(const Error&, const Error&) = default;
};

// `ok` or `err`; a writer never sets both.
struct JobResult {
    std::int64_t id = 0;
    std::optional<measure::WireMeasured> ok;
    std::optional<std::string> err;
    friend bool operator==(const JobResult&, const JobResult&) = default;
};

// The "result" reply.
struct Finished {
    JobResult result;
    friend bool operator==(const Finished&, const Finished&) = default;
};

using Reply = std::variant<Ready, Error, Finished>;

// Without the line feed and one carriage return before it.
std::string_view strip_line(std::string_view line);

// One stripped line; only white space may follow the object. The caller checks UTF-8 first, since
// a line that is not UTF-8 ends the input rather than being skipped.
Result<Request, json::Error> read_request(std::string_view line);
Result<Reply, json::Error> read_reply(std::string_view line);

// Compact text and one line feed. A result's record is made finite first (measure::make_finite),
// so an embedding holding a non-finite value is written null and the line always reads back.
std::string request_line(const Request& request);
std::string reply_line(const Reply& reply);

} // namespace kesta::cull::helper

namespace kesta::json {

template <>
struct Record<cull::helper::Init> {
    using T = cull::helper::Init;
    static constexpr std::string_view name = "Request::Init";
    static constexpr auto fields = StaticList{req("pack", &T::pack), req("threads", &T::threads)};
};

template <>
struct Record<cull::helper::Job> {
    using T = cull::helper::Job;
    static constexpr std::string_view name = "Job";
    static constexpr auto fields = StaticList{req("id", &T::id), req("primary", &T::primary),
                                              dflt("companions", &T::companions), opt("size", &T::size)};
};

template <>
struct Enum<cull::helper::Request> {
    static constexpr std::string_view name = "Request";
    static constexpr auto tagging = Tagging::External;
    static constexpr auto variants = StaticList{
        alt<cull::helper::Init>("init"),
        newtype("measure", &cull::helper::Measure::job, "Request::Measure"),
    };
};

template <>
struct Record<cull::helper::Ready> {
    using T = cull::helper::Ready;
    static constexpr std::string_view name = "Reply::Ready";
    // A helper from before the protocol was numbered sends none: read as 0, which the client refuses.
    static constexpr auto fields =
        StaticList{req("models", &T::models), dflt("protocol", &T::protocol, std::uint32_t{0})};
};

template <>
struct Record<cull::helper::JobResult> {
    using T = cull::helper::JobResult;
    static constexpr std::string_view name = "JobResult";
    static constexpr auto fields =
        StaticList{req("id", &T::id), opt("ok", &T::ok).omit_none(), opt("err", &T::err).omit_none()};
};

template <>
struct Enum<cull::helper::Reply> {
    static constexpr std::string_view name = "Reply";
    static constexpr auto tagging = Tagging::External;
    static constexpr auto variants = StaticList{
        alt<cull::helper::Ready>("ready"),
        newtype("error", &cull::helper::Error::text, "Reply::Error"),
        newtype("result", &cull::helper::Finished::result, "Reply::Result"),
    };
};

} // namespace kesta::json
