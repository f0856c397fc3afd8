#pragma once
// The one-shot answer channel of a command call. The transport supplies the function that carries
// the reply back to the page; the command answers through it exactly once.
#include "road/refusal.hpp"

#include "kesta/base/json_value.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace kesta::app {

struct Reply {
    bool ok = false;
    // On success the result; on failure the error value (as a rule a string with the error's
    // display text, an object where a command's errors are structured).
    json::Value body;
    // On failure the refusal's code, which the transports send beside the text; none for a
    // failure the page does not tell apart.
    std::optional<Code> code{};
    // A success answered as raw bytes in place of `body` (a picture the page shows as it came);
    // the transports send them outside the JSON envelope. Failures are always JSON.
    std::optional<std::vector<std::uint8_t>> bytes{};
};

class Responder {
public:
    using Fn = std::move_only_function<void(Reply)>;

    Responder() = default;
    explicit Responder(Fn fn) : fn_(std::move(fn)) {}
    Responder(Responder&& o) noexcept : fn_(std::exchange(o.fn_, nullptr)) {}
    Responder& operator=(Responder&& o) noexcept {
        if (this != &o) {
            abandon();
            fn_ = std::exchange(o.fn_, nullptr);
        }
        return *this;
    }
    // A call dropped without an answer (its job was destroyed before it ran, or a wrapper lost
    // it) still answers, so that no page waits forever.
    ~Responder() { abandon(); }

    void ok(json::Value result) { send(Reply{true, std::move(result)}); }
    void bytes(std::vector<std::uint8_t> data) {
        send(Reply{true, json::Value(), std::nullopt, std::move(data)});
    }
    void error(json::Value error) { send(Reply{false, std::move(error)}); }
    // A failure the page does not tell apart: its text, no code.
    void error_text(std::string_view text) { send(Reply{false, json::Value(text)}); }
    // A refusal: its text as the command gives it, and its code beside.
    void refuse(Code code, std::string_view text) { send(Reply{false, json::Value(text), code}); }
    // A refusal of a code whose text is fixed.
    void refuse(Code code) { refuse(code, code.text()); }
    void fail(const Failure& f) { send(Reply{false, json::Value(f.message), f.code}); }

    // True until the answer has been given (or the responder was moved away).
    bool pending() const { return static_cast<bool>(fn_); }

    static constexpr std::string_view dropped_text = cancelled_text;

private:
    void send(Reply r) {
        if (!fn_)
            return; // answered already: later answers are ignored
        Fn fn = std::exchange(fn_, nullptr);
        fn(std::move(r));
    }
    void abandon() noexcept {
        if (!fn_)
            return;
        try {
            refuse(RefusalCode::cancelled);
        } catch (...) {
            // the transport is gone; nothing is left to tell
        }
    }

    Fn fn_;
};

} // namespace kesta::app
