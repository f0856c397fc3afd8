/*
 * Lets a test talk to the collect server in exact bytes: exchange connects over loopback, writes a
 * prepared request and gathers everything up to the end of the stream into a RawReply. Its
 * accessors cut status, headers and body out of that one string on demand. RecordingSink stands at
 * the server's other side, gives back empty values or refusals, and keeps the names of the calls
 * in order under a mutex so that a test can read them from another thread.
 */
#pragma once
// A raw-socket client that sends exact bytes and reads until the server closes, and a sink that
// records what the server asked of it.
#include "kesta/base/handles.hpp"
#include "kesta/collect/server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace collect_test {

// An empty raw means the connection ended without an answer, and status() is 0 then.
struct RawReply {
    std::string raw;
    // The server reset the connection instead of closing it.
    bool reset = false;

    // The code sits at offsets 9 to 11, behind the nine characters of "HTTP/1.1 ", so fewer than
    // 12 bytes cannot hold one and give 0. "HTTP/1.1 408 Request Timeout" gives 408.
    int status() const {
        if (raw.size() < 12 || !raw.starts_with("HTTP/1.1 "))
            return 0;
        return std::stoi(raw.substr(9, 3));
    }
    std::string status_line() const { return raw.substr(0, raw.find("\r\n")); }
    std::string head() const { return raw.substr(0, raw.find("\r\n\r\n")); }
    // Takes all that follows the first blank line without looking at Content-Length, so surplus
    // bytes would show up in a comparison.
    std::string body() const {
        const auto cut = raw.find("\r\n\r\n");
        return cut == std::string::npos ? std::string() : raw.substr(cut + 4);
    }
    // The header lines after the status line, in order, as sent.
    std::vector<std::string> header_lines() const {
        std::vector<std::string> out;
        const auto h = head();
        std::size_t pos = h.find("\r\n");
        // pos stays on the CR LF in front of a line. In "S\r\nA: 1\r\nB: 2" it goes 1, 7, npos and
        // yields "A: 1" and "B: 2"; the last line has no CR LF because head() cut it off.
        while (pos != std::string::npos) {
            const auto next = h.find("\r\n", pos + 2);
            out.push_back(h.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2));
            pos = next;
        }
        return out;
    }
    // The name is matched with its case, and the first match wins.
    std::optional<std::string> header(std::string_view name) const {
        for (const auto& line : header_lines()) {
            const auto colon = line.find(": ");
            if (colon != std::string::npos && line.substr(0, colon) == name)
                return line.substr(colon + 2);
        }
        return std::nullopt;
    }
};

// An empty handle means the connect failed, which some tests use as proof that nobody listens.
inline kesta::UniqueFd connect_to(std::uint16_t port) {
    kesta::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        return {};
    // Each later send or receive gives up after 15 seconds, so a server that never closes fails a
    // test rather than hanging it.
    timeval tv{15, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return fd;
}

// MSG_NOSIGNAL turns a write to a closed peer into false; a SIGPIPE would end the test process.
// False can follow a partial send.
inline bool send_bytes(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

inline RawReply read_all(int fd) {
    RawReply r;
    char buf[16384];
    for (;;) {
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            r.raw.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // errno means something only after a negative result. A receive timeout returns what has
        // come with reset false, as an orderly close does.
        r.reset = n < 0 && errno == ECONNRESET;
        return r;
    }
}

// Sends the bytes and reads the whole answer.
inline RawReply exchange(std::uint16_t port, std::string_view bytes) {
    auto fd = connect_to(port);
    EXPECT_TRUE(fd) << "connect";
    if (!fd)
        return {};
    // The send result is left aside, since a server that refuses early may close before it has
    // taken all bytes and its answer can still be read.
    send_bytes(fd.get(), bytes);
    return read_all(fd.get());
}

// A GET with a valid Host and the given extra header lines (each ending in CR LF).
inline std::string get(std::string_view path, std::uint16_t port, std::string_view extra = {}) {
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
           std::string(extra) + "\r\n";
}

class RecordingSink final : public kesta::collect::CollectSink {
public:
    kesta::collect::CollectStatus status() override {
        return note("status"), kesta::collect::CollectStatus{};
    }
    std::vector<kesta::collect::VFolder> vfolders() override {
        return note("vfolders"), std::vector<kesta::collect::VFolder>{};
    }
    std::vector<std::string> tags() override { return note("tags"), std::vector<std::string>{}; }
    void show_pairing_code(std::string_view client_name, std::string_view code) override {
        // Locks here and not through note(), which would lock the same non-recursive mutex again;
        // name, code and call change together.
        std::lock_guard lk(mu_);
        calls_.emplace_back("show_pairing_code");
        last_name_ = client_name;
        last_code_ = code;
    }
    void pairing_finished() override { note("pairing_finished"); }
    kesta::Result<kesta::collect::DownloadDir, std::string> prepare_download_dir() override {
        note("prepare_download_dir");
        return kesta::fail(std::string("no folder"));
    }
    std::optional<std::int64_t> find_duplicate(const std::filesystem::path&,
                                               const kesta::collect::ImportMeta&) override {
        note("find_duplicate");
        return std::nullopt;
    }
    void saved(std::span<const std::int64_t>, std::span<const std::int64_t>) override { note("saved"); }
    kesta::Result<void, kesta::collect::SinkRefusal> reveal(std::span<const std::int64_t>) override {
        note("reveal");
        return kesta::fail(kesta::collect::SinkRefusal{});
    }
    kesta::Result<kesta::collect::VFolder, kesta::collect::SinkRefusal>
    create_vfolder(std::optional<std::int64_t>, std::string_view) override {
        note("create_vfolder");
        return kesta::fail(kesta::collect::SinkRefusal{{}, "no library"});
    }
    kesta::Result<std::int64_t, std::string> import(const std::filesystem::path&,
                                                    const kesta::collect::ImportMeta&) override {
        note("import");
        return kesta::fail(std::string("no library"));
    }
    kesta::Result<kesta::collect::BookmarkAdded, kesta::collect::SinkRefusal>
    add_bookmark(const kesta::collect::ImportMeta&,
                 const std::optional<kesta::collect::CoverPicture>&) override {
        note("add_bookmark");
        return kesta::fail(kesta::collect::SinkRefusal{{}, "no library"});
    }

    std::vector<std::string> calls() const {
        std::lock_guard lk(mu_);
        return calls_;
    }
    std::size_t count(std::string_view name) const {
        std::lock_guard lk(mu_);
        return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), name));
    }
    // What the last show_pairing_code showed.
    std::string last_code() const {
        std::lock_guard lk(mu_);
        return last_code_;
    }
    std::string last_name() const {
        std::lock_guard lk(mu_);
        return last_name_;
    }

private:
    // Takes mu_ itself, so a caller must not hold it.
    void note(const char* name) {
        std::lock_guard lk(mu_);
        calls_.emplace_back(name);
    }

    mutable std::mutex mu_;
    std::vector<std::string> calls_;
    std::string last_name_;
    std::string last_code_;
};

} // namespace collect_test
