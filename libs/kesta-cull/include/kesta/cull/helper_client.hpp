#pragma once
// The application's side of the culling helper zelvik-cull-helper: it starts the program, shakes
// hands, sends requests, waits for replies with a time limit, measures a batch through a window
// of outstanding requests, and kills and reaps the helper when it is destroyed. Every text it makes
// itself begins "cull-helper-failed: "; the helper's own error texts pass through unchanged.
#include "kesta/base/result.hpp"
#include "kesta/cull/helper_protocol.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kesta::cull::helper {

// The longest wait for any one reply; a long batch is fine while no gap exceeds it.
inline constexpr std::chrono::milliseconds kReplyLimit = std::chrono::seconds(180);

// A measured photo, or the text of why it was not.
using Outcome = Result<measure::WireMeasured, std::string>;

// Used by one thread at a time. A moved-from client only destructs.
class Client {
public:
    // Starts the program at `program` (absolute) with no arguments, standard input and output on
    // pipes, standard error, environment and working folder inherited, and no other descriptor;
    // sends init with `pack` and `workers` as given and waits for the ready reply.
    static Result<Client, std::string> spawn(const std::filesystem::path& program,
                                             const std::filesystem::path& pack, std::uint64_t workers,
                                             std::chrono::milliseconds reply_limit = kReplyLimit);

    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;
    // Closes the helper's input, kills it at once, reaps it and joins the reader.
    ~Client();

    // Writes one request line.
    Result<void, std::string> send(const Request& request);
    // The next reply, waiting at most the reply limit.
    Result<Reply, std::string> next_reply();

    // Measures `jobs` with at most max(window, 1) requests outstanding. keep_going is asked before
    // each send (only when a place is free and a job is left); once it says no nothing more is
    // sent, but what was asked for is still collected. on_result gets each outstanding job's
    // outcome on this thread, in the helper's finishing order; a result for an id not outstanding
    // is ignored. An "error" reply or a failed wait or send ends the batch with its text.
    Result<void, std::string> measure_all(std::span<const Job> jobs, std::size_t window,
                                          const std::function<bool()>& keep_going,
                                          const std::function<void(std::int64_t, Outcome)>& on_result);

    // The model set's id from the ready reply.
    const std::string& models() const;

private:
    struct Process;
    explicit Client(std::unique_ptr<Process> process);
    std::unique_ptr<Process> p_;
};

// What a culling run failed of. A run's error text begins with the code's word ("cull-pack-damaged:
// …"), which is how the helper's line protocol carries the code of an error line.
enum class ErrorCode : std::uint8_t {
    Cancelled,
    PackMissing,
    PackDamaged,
    PackOffline,
    PackFailed,
    Unsupported,
    HelperFailed,
    Failed,
};

// The code of a run's error text: the word before the first colon, trimmed; Failed for a text that
// begins with no code.
ErrorCode error_code(std::string_view text);
// "cancelled", "cull-pack-missing" … as the text begins.
std::string_view code_word(ErrorCode code);

} // namespace kesta::cull::helper
