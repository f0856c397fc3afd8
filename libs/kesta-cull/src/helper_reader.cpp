#include "kesta/cull/helper_reader.hpp"

#include "kesta/base/json.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/utf8.hpp"

#include <cerrno>
#include <unistd.h>

namespace kesta::cull::helper {
namespace {

// Only the id of a result line: every other key of the result is skipped unread.
struct ResultId {
    std::int64_t id = 0;
};
struct ResultLine {
    ResultId result;
};

// The reader's description quotes a string value it did not expect; a result's strings are the
// photo's paths and texts, so only that a string stood there is kept.
std::string without_strings(std::string_view description) {
    std::string out;
    for (std::size_t i = 0; i < description.size(); ++i) {
        out += description[i];
        if (description[i] != '"')
            continue;
        std::size_t end = i + 1;
        while (end < description.size() && description[end] != '"')
            end += description[end] == '\\' ? 2 : 1;
        out += "…\"";
        i = end;
    }
    return out;
}

} // namespace
} // namespace kesta::cull::helper

namespace kesta::json {

template <>
struct Record<cull::helper::ResultId> {
    using T = cull::helper::ResultId;
    static constexpr std::string_view name = "ResultId";
    static constexpr auto fields = StaticList{req("id", &T::id)};
};

template <>
struct Record<cull::helper::ResultLine> {
    using T = cull::helper::ResultLine;
    static constexpr std::string_view name = "ResultLine";
    static constexpr bool deny_unknown = true;
    static constexpr auto fields = StaticList{req("result", &T::result)};
};

} // namespace kesta::json

namespace kesta::cull::helper {

std::optional<Reply> line_reply(std::string_view line) {
    auto reply = read_reply(line);
    if (reply)
        return std::move(*reply);
    log::warn(kLogTarget, "cull helper: bad line: {}", without_strings(reply.error().text()));
    if (auto result = json::from_json<ResultLine>(line))
        return Finished{{result->result.id, std::nullopt, std::string(kUnreadableResult)}};
    return std::nullopt;
}

void read_replies(UniqueFd output, Sender<ReaderMessage> to_client) {
    bool client_gone = false;
    auto on_line = [&](std::string_view line) {
        // Text that is not UTF-8 means the helper is not speaking the protocol: treated as its end.
        if (!utf8::is_valid(line))
            return false;
        if (auto reply = line_reply(line); reply && !to_client.send(std::move(*reply))) {
            client_gone = true;
            return false;
        }
        return true;
    };
    LineSplitter lines;
    char buffer[kReadBuffer];
    for (;;) {
        const ssize_t n = ::read(output.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break; // a partly collected line is dropped
        }
        if (n == 0) {
            if (const std::string rest = lines.take_rest(); !rest.empty())
                on_line(rest);
            break;
        }
        if (!lines.push(std::string_view(buffer, std::size_t(n)), on_line))
            break;
    }
    output.reset();
    if (!client_gone)
        to_client.send(Ended{});
}

} // namespace kesta::cull::helper
