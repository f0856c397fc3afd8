/*
 * Checks in layers that connections to local or private addresses are refused: first the rule on
 * single addresses, then the resolver that filters lookup answers, then the socket hook inside
 * real curl transfers. Small helpers turn text into socket addresses and back, so expectations can
 * be written as plain strings. A table-driven lookup supplies chosen answers and records each
 * question, which lets a test show that no lookup took place. For the transfers, a loopback server
 * counts arriving requests; its count has to rise without the guard before an unchanged count
 * under the guard proves anything.
 */
#include "kesta/collect/net.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

namespace {

using kesta::collect::GuardedResolver;
using kesta::collect::ResolveError;
using kesta::platform::LookupError;
using kesta::platform::SocketAddress;

SocketAddress address(const std::string& ip, std::uint16_t port) {
    SocketAddress s;
    if (ip.find(':') == std::string::npos) {
        auto* in = reinterpret_cast<sockaddr_in*>(&s.storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        EXPECT_EQ(inet_pton(AF_INET, ip.c_str(), &in->sin_addr), 1) << ip;
        s.length = sizeof(sockaddr_in);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&s.storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        EXPECT_EQ(inet_pton(AF_INET6, ip.c_str(), &in6->sin6_addr), 1) << ip;
        s.length = sizeof(sockaddr_in6);
    }
    return s;
}

// Reverses address(), converting the port back to host order. IPv6 gets brackets so that the port
// stays distinct, as in "[::1]:80". Any family other than AF_INET is read as IPv6, so callers must
// pass one of the two.
std::string text_of(const SocketAddress& s) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (s.family() == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&s.storage);
        inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
        return fmt::format("{}:{}", buf, ntohs(in->sin_port));
    }
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&s.storage);
    inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    return fmt::format("[{}]:{}", buf, ntohs(in6->sin6_port));
}

std::vector<std::string> texts(const std::vector<SocketAddress>& list) {
    std::vector<std::string> out;
    for (const auto& a : list)
        out.push_back(text_of(a));
    return out;
}

// Unparsable text records a failure and returns false; the check before the dereference keeps an
// empty result from being read. EXPECT is used because gtest's ASSERT macros need a function
// returning void.
bool blocked(const char* text) {
    const auto ip = kesta::collect::parse_ip(text);
    EXPECT_TRUE(ip) << text;
    return ip && kesta::collect::is_blocked_ip(*ip);
}

TEST(BlockedIp, AddressRule) {
    struct Case {
        const char* ip;
        bool blocked;
    } cases[] = {
        {"192.0.2.1", false},
        {"198.51.100.7", false},
        {"203.0.113.9", false},
        {"100.128.0.1", false},
        {"100.63.255.255", false},
        {"8.8.8.8", false},
        {"172.32.0.1", false},
        {"198.20.0.1", false},
        {"223.255.255.255", false},
        {"192.0.1.1", false},
        {"0.0.0.0", true},
        {"0.1.2.3", true},
        {"10.1.2.3", true},
        {"100.64.0.1", true},
        {"100.127.255.255", true},
        {"127.0.0.1", true},
        {"127.255.0.9", true},
        {"169.254.169.254", true},
        {"172.16.0.1", true},
        {"172.31.255.255", true},
        {"192.0.0.8", true},
        {"192.168.1.1", true},
        {"198.18.0.1", true},
        {"198.19.255.255", true},
        {"224.0.0.1", true},
        {"240.0.0.1", true},
        {"255.255.255.255", true},
        {"::", true},
        {"::1", true},
        {"::ffff:192.168.1.1", true},
        {"::ffff:8.8.8.8", false},
        {"::ffff:192.0.2.1", false},
        {"64:ff9b::a00:1", true},
        {"64:ff9b::808:808", false},
        {"::a00:1", true},
        {"::808:808", false},
        {"fe80::1", true},
        {"febf::1", true},
        {"fec0::1", true},
        {"fd00::1", true},
        {"fc00::1", true},
        {"ff02::1", true},
        {"ff00::", true},
        {"2002::1", true},
        {"2001::1", true},
        {"2001:db8::1", true},
        {"2001:1::1", false},
        {"2606:4700::1111", false},
        {"2a00:1450::1", false},
        {"fe00::1", false},
        {"64:ff9b:2::a00:1", false},
        // Translator forms beyond the well-known prefix, judged by the embedded IPv4 address too.
        {"64:ff9b:1::a00:1", true},
        {"64:ff9b:1::7f00:1", true},
        {"::ffff:0:a00:1", true},
        {"::ffff:0:7f00:1", true},
        {"64:ff9b:1::c000:201", false},
        {"::ffff:0:808:808", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(blocked(c.ip), c.blocked) << c.ip;
}

// The socket-address form refuses what it can't judge: a null pointer or a family that is neither
// IPv4 nor IPv6 counts as blocked.
TEST(BlockedIp, SocketAddressesAndLiterals) {
    EXPECT_TRUE(kesta::collect::is_blocked_ip(address("127.0.0.1", 80).get()));
    EXPECT_FALSE(kesta::collect::is_blocked_ip(address("2606:4700::1111", 443).get()));
    {
        sockaddr other{};
        other.sa_family = AF_UNIX;
        EXPECT_TRUE(kesta::collect::is_blocked_ip(&other));
    }
    EXPECT_TRUE(kesta::collect::is_blocked_ip(nullptr));
    // Only a complete, bare literal parses. Three parts, brackets, a zone suffix or a leading zero
    // give an empty result, which means "not a literal" and says nothing about being allowed.
    for (const char* text : {"", "localhost", "1.2.3", "[::1]", "fe80::1%eth0", "01.2.3.4"})
        EXPECT_FALSE(kesta::collect::parse_ip(text)) << text;
}

// Answers from a table, as the system would give them; records what it was asked.
struct FakeLookup {
    // mixed.test alternates blocked and allowed answers, so both filtering and order show.
    // empty.test is a lookup that succeeds with no addresses, unlike a missing name, which fails.
    // The "::1" key has no brackets because the resolver removes them before asking.
    std::map<std::string, std::vector<std::string>> answers{
        {"mixed.test", {"127.0.0.1", "93.184.216.34", "::1", "2606:4700::1111"}},
        {"private.test", {"10.0.0.1", "192.168.1.1", "fd00::1", "169.254.169.254"}},
        {"empty.test", {}},
        {"::1", {"::1"}},
    };
    std::vector<std::pair<std::string, std::uint16_t>> asked;

    // The lookup captures this object by pointer, so the FakeLookup must outlive the resolver.
    // Answers are read at each call, not copied when the resolver is made.
    GuardedResolver resolver() {
        return GuardedResolver(
            [this](std::string_view host,
                   std::uint16_t port) -> kesta::Result<std::vector<SocketAddress>, LookupError> {
                // Recorded before the search, so failed lookups count as well.
                asked.emplace_back(std::string(host), port);
                const auto it = answers.find(std::string(host));
                if (it == answers.end())
                    return kesta::fail(LookupError{EAI_NONAME, "Name or service not known"});
                std::vector<SocketAddress> out;
                for (const auto& ip : it->second)
                    out.push_back(address(ip, port));
                return out;
            });
    }
};

TEST(GuardedResolver, KeepsOnlyAllowedAnswersInOrder) {
    FakeLookup fake;
    const auto r = fake.resolver();
    auto mixed = r.resolve("mixed.test:8443");
    ASSERT_TRUE(mixed) << mixed.error().message;
    EXPECT_EQ(texts(*mixed), (std::vector<std::string>{"93.184.216.34:8443", "[2606:4700::1111]:8443"}));

    // Three ways to end with no usable address: every answer dropped, no answers at all, and a
    // blocked literal. They share one error, so a caller can't tell them apart.
    for (const char* host_port : {"private.test:443", "empty.test:80", "[::1]:80"}) {
        auto e = r.resolve(host_port);
        ASSERT_FALSE(e) << host_port;
        EXPECT_EQ(e.error().kind, ResolveError::Kind::Blocked) << host_port;
        EXPECT_EQ(e.error().code, EACCES);
        EXPECT_EQ(e.error().message, "blocked: local/private network address");
    }
    // Must run before the next resolve, which appends another entry. It shows the literal reaching
    // the lookup without brackets and the port as a number.
    EXPECT_EQ(fake.asked.back(), (std::pair<std::string, std::uint16_t>{"::1", 80}));

    auto unknown = r.resolve("unknown.test:80");
    ASSERT_FALSE(unknown);
    // A failed lookup keeps its own code and message instead of being reported as blocked.
    EXPECT_EQ(unknown.error().kind, ResolveError::Kind::Lookup);
    EXPECT_EQ(unknown.error().code, EAI_NONAME);
    EXPECT_EQ(unknown.error().message, "Name or service not known");

    // A location the lookup never sees fails as a lookup would, never with the blocked text.
    const auto asked = fake.asked.size();
    // In order: no port, an empty port, a port that isn't a number, one above the 65535 limit, no
    // colon after the bracket, and an unclosed bracket.
    for (const char* bad :
         {"mixed.test", "mixed.test:", "mixed.test:http", "mixed.test:65536", "[::1]80", "[::1"}) {
        auto e = r.resolve(bad);
        ASSERT_FALSE(e) << bad;
        EXPECT_EQ(e.error().kind, ResolveError::Kind::Lookup) << bad;
    }
    EXPECT_EQ(fake.asked.size(), asked);
}

// A default-constructed resolver uses the real system lookup. The literals need no name server,
// and .invalid is a reserved top-level domain that shouldn't resolve. Error text differs between
// systems, so only its presence and its difference from the blocked text are checked.
TEST(GuardedResolver, SystemLookup) {
    const GuardedResolver r;
    auto doc = r.resolve("192.0.2.1:8080");
    ASSERT_TRUE(doc) << doc.error().message;
    EXPECT_EQ(texts(*doc), std::vector<std::string>{"192.0.2.1:8080"});
    auto v6 = r.resolve("[2606:4700::1111]:443");
    ASSERT_TRUE(v6) << v6.error().message;
    EXPECT_EQ(texts(*v6), std::vector<std::string>{"[2606:4700::1111]:443"});
    for (const char* local : {"127.0.0.1:80", "[::1]:80", "10.0.0.1:443", "[::ffff:127.0.0.1]:80"}) {
        auto e = r.resolve(local);
        ASSERT_FALSE(e) << local;
        EXPECT_EQ(e.error().message, "blocked: local/private network address") << local;
    }
    auto unknown = r.resolve("no-such-host.invalid:80");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, ResolveError::Kind::Lookup);
    EXPECT_FALSE(unknown.error().message.empty());
    EXPECT_NE(unknown.error().message, "blocked: local/private network address");
}

TEST(GuardedResolver, PinGivesTheCurlResolveEntry) {
    FakeLookup fake;
    const auto r = fake.resolver();
    auto pin = r.pin("mixed.test", 443);
    ASSERT_TRUE(pin) << pin.error().message;
    // The form is host:port:address,address. The port appears once, the two blocked answers are
    // gone, and IPv6 addresses carry brackets.
    EXPECT_EQ(*pin, "mixed.test:443:93.184.216.34,[2606:4700::1111]");
    auto none = r.pin("private.test", 443);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "blocked: local/private network address");
    EXPECT_EQ(r.pin("unknown.test", 443).error().message, "Name or service not known");
}

// A loopback server that counts every request it receives.
class RecordingServer {
public:
    // Binding comes first so the port is known before the thread starts. Waiting until the server
    // runs keeps an early request from failing and an early stop() from coming before the listen
    // loop.
    RecordingServer() {
        server_.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
            ++requests_;
            res.set_content("hello", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // stop() makes the listen call return; joining without it would wait forever, and destroying a
    // thread that is still joinable ends the program.
    ~RecordingServer() {
        server_.stop();
        thread_.join();
    }
    RecordingServer(const RecordingServer&) = delete;
    RecordingServer& operator=(const RecordingServer&) = delete;

    int port() const { return port_; }
    int requests() const { return requests_.load(); }

private:
    httplib::Server server_;
    int port_ = 0;
    // Atomic because the handler increments it on a server thread while the test reads it.
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// The blocked flag separates a refusal by the guard from any other curl failure, which the code
// alone can't do. A status of 0 means no HTTP response arrived.
struct Transfer {
    CURLcode code = CURLE_OK;
    long status = 0;
    bool blocked = false;
};

// Each call uses a new handle, so no open connection or cached name carries over. A reused
// connection would skip the open-socket hook and leave the guard untested.
Transfer fetch(const std::string& url, bool guarded, const std::string& resolve_entry = {}) {
    CURL* curl = curl_easy_init();
    EXPECT_NE(curl, nullptr);
    kesta::collect::SocketGuard guard;
    // curl keeps a pointer to this list instead of copying it, so it is freed only after the
    // handle is cleaned up.
    curl_slist* resolve = resolve_entry.empty() ? nullptr : curl_slist_append(nullptr, resolve_entry.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
    // Turns off proxies, including those set in the environment. With one in use, the hook would
    // be given the proxy's address instead of the target's.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // The plus turns the lambda into a plain function pointer, which a variadic call needs.
    // Returning the full byte count discards the body; a smaller count would make curl abort.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
    if (resolve)
        curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
    if (guarded) {
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &GuardedResolver::open_socket);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &guard);
    }
    Transfer t;
    t.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.status);
    t.blocked = guard.blocked;
    curl_easy_cleanup(curl);
    curl_slist_free_all(resolve);
    return t;
}

TEST(GuardedResolver, CurlHooksNeverConnectToBlockedAddresses) {
    RecordingServer server;
    const std::string port = std::to_string(server.port());
    // Unguarded, the server is reachable: its silence below means something.
    const auto open = fetch("http://127.0.0.1:" + port + "/x", false);
    ASSERT_EQ(open.code, CURLE_OK) << curl_easy_strerror(open.code);
    EXPECT_EQ(open.status, 200);
    ASSERT_EQ(server.requests(), 1);
    // A pinned name is taken from the entry alone: no lookup of the name happens.
    const std::string entry = "pinned.test:" + port + ":127.0.0.1";
    const auto pinned = fetch("http://pinned.test:" + port + "/x", false, entry);
    ASSERT_EQ(pinned.code, CURLE_OK) << curl_easy_strerror(pinned.code);
    ASSERT_EQ(server.requests(), 2);

    // The same loopback target reached as a literal, through a pin, and as an IPv4-mapped IPv6
    // literal. The entry inside the list is the outer variable, since the loop's own binding isn't
    // in scope yet.
    for (const auto& [url, entry] : std::vector<std::pair<std::string, std::string>>{
             {"http://127.0.0.1:" + port + "/x", ""},
             {"http://pinned.test:" + port + "/x", entry},
             {"http://[::ffff:127.0.0.1]:" + port + "/x", ""},
         }) {
        const auto t = fetch(url, true, entry);
        EXPECT_NE(t.code, CURLE_OK) << url;
        EXPECT_TRUE(t.blocked) << url;
    }
    // Still the two unguarded requests, so none of the guarded transfers reached the server.
    EXPECT_EQ(server.requests(), 2);

    // A name whose answers are all local gets no pin, so there is nothing to connect to.
    FakeLookup fake;
    fake.answers["pinned.test"] = {"127.0.0.1"};
    EXPECT_EQ(fake.resolver().pin("pinned.test", 80).error().message,
              "blocked: local/private network address");
}

TEST(GuardedResolver, OpenSocketOpensAllowedAddresses) {
    // curl_sockaddr ends in a plain sockaddr, commonly 16 bytes, while a sockaddr_in6 takes 28.
    // The extra bytes run on into room, which must therefore stay directly after head.
    struct {
        curl_sockaddr head;
        sockaddr_storage room; // curl's own address holds room for IPv6
    } addr{};
    const auto fill = [&](const std::string& ip) {
        const auto s = address(ip, 80);
        addr.head.family = s.family();
        addr.head.socktype = SOCK_STREAM;
        addr.head.protocol = 0;
        addr.head.addrlen = s.length;
        std::memcpy(&addr.head.addr, &s.storage, s.length);
    };
    // Creating a socket sends nothing, so these addresses needn't be reachable. No curl handle
    // owns the descriptor here, so the test closes it.
    for (const char* ip : {"192.0.2.1", "2606:4700::1111"}) {
        fill(ip);
        kesta::collect::SocketGuard guard;
        const curl_socket_t fd = GuardedResolver::open_socket(&guard, CURLSOCKTYPE_IPCXN, &addr.head);
        EXPECT_NE(fd, CURL_SOCKET_BAD) << ip;
        EXPECT_FALSE(guard.blocked);
        if (fd != CURL_SOCKET_BAD)
            ::close(fd);
    }
    // A refusal shows twice: the bad-socket value makes curl give up, and the flag in the guard
    // tells the caller why.
    fill("fd00::1");
    kesta::collect::SocketGuard guard;
    EXPECT_EQ(GuardedResolver::open_socket(&guard, CURLSOCKTYPE_IPCXN, &addr.head), CURL_SOCKET_BAD);
    EXPECT_TRUE(guard.blocked);
}

} // namespace
