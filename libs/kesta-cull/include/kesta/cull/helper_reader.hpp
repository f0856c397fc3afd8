#pragma once
// The application's reader of the culling helper's standard output: one thread per helper turns
// each line into a reply and hands the replies, in output order, to the client through a channel,
// then the end mark. It never interprets a reply; the client does.
#include "kesta/base/channel.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/cull/helper_protocol.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kesta::cull::helper {

inline constexpr std::string_view kLogTarget = "kesta_cull::helper";
// The outcome of a result line whose record does not read but whose id does: that shot fails
// rather than holding its window place until the wait gives up.
inline constexpr std::string_view kUnreadableResult = "cull-failed: unreadable result";
inline constexpr std::size_t kReadBuffer = 8192;

// The helper's output has ended, could not be read, or was not UTF-8.
struct Ended {
    friend bool operator==(const Ended&, const Ended&) = default;
};
using ReaderMessage = std::variant<Reply, Ended>;

// Cuts a byte stream into lines at line feeds; a line may span any number of pushes.
class LineSplitter {
public:
    // Calls on_line with each line `bytes` completes, without its line feed and a carriage return
    // right before it. Stops at the first on_line that answers false, and answers false then.
    template <class F>
    bool push(std::string_view bytes, F&& on_line) {
        for (;;) {
            const auto nl = bytes.find('\n');
            if (nl == std::string_view::npos) {
                pending_.append(bytes);
                return true;
            }
            bool go;
            if (pending_.empty()) {
                go = on_line(strip_line(bytes.substr(0, nl)));
            } else {
                pending_.append(bytes.substr(0, nl));
                const std::string line = std::exchange(pending_, {});
                go = on_line(strip_line(line));
            }
            if (!go)
                return false;
            bytes.remove_prefix(nl + 1);
        }
    }
    // The bytes of a last line that no line feed ended; empty when there are none.
    std::string take_rest() { return std::exchange(pending_, {}); }

private:
    std::string pending_;
};

// One line of output: its reply; for a bad line, a WARN with the JSON reader's description (never
// the line, which holds paths and whole records) and then the unreadable-result failure when the
// line is a result whose id still reads, otherwise nothing.
std::optional<Reply> line_reply(std::string_view line);

// The reader thread's whole work, until the output ends or the client is gone. Closes `output`;
// sends Ended last unless a send found the receiving end gone.
void read_replies(UniqueFd output, Sender<ReaderMessage> to_client);

} // namespace kesta::cull::helper
