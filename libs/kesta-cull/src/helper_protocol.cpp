/*
 * Converts requests and replies to JSON text ended by a newline, and parses such lines back,
 * handing parse failures to the caller as json::Error.
 */
#include "kesta/cull/helper_protocol.hpp"

namespace kesta::cull::helper {

std::string_view strip_line(std::string_view line) {
    if (line.ends_with('\n'))
        line.remove_suffix(1);
    // Checked after the newline, so "a\r\n" becomes "a"; at most one of each is removed.
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

Result<Request, json::Error> read_request(std::string_view line) {
    return json::from_json<Request>(line);
}

Result<Reply, json::Error> read_reply(std::string_view line) {
    return json::from_json<Reply>(line);
}

std::string request_line(const Request& request) {
    // Holds no path, so the write cannot fail.
    return json::to_json(request).value() + '\n';
}

std::string reply_line(const Reply& reply) {
    if (const auto* finished = std::get_if<Finished>(&reply); finished && finished->result.ok) {
        // JSON has no NaN or infinity, and make_finite changes its argument in place, so it works
        // on a copy.
        Finished finite = *finished;
        measure::make_finite(*finite.result.ok);
        return json::to_json(Reply{std::move(finite)}).value() + '\n';
    }
    return json::to_json(reply).value() + '\n';
}

} // namespace kesta::cull::helper
