// Downloads against the real address guard. CollectGuard runs only inside scripts/with-netns
// (ctest's CollectGuard entry): the fixture server listens on 192.0.2.10:8080, a second one on
// 127.0.0.1:8080 must never be reached, and the hosts file names pics.test, evil.test and
// mixed.test.
#include "kesta/base/json.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/collect/download.hpp"
#include "kesta/collect/http.hpp"

#include "fixture_web.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <netdb.h>
#include <thread>

namespace guard_test {

using namespace kesta::collect;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// 300 * 1024 * 1024. The servers and the download settings share it, and the "/big" case expects
// the number in its error text, so the two change together.
constexpr std::uint64_t kMaxBytes = 314'572'800;
const std::string kPics = "http://pics.test:8080";

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Counts hidden entries as well, so a partial file left by a failed download makes the count
// wrong. A default-constructed iterator is the end of the directory.
std::size_t entries(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// The two servers live for the whole suite, while settings, recorded waits and folder are new for
// each test. A test may therefore change any setting without putting it back, but the servers'
// logs have to be reset.
class CollectGuard : public ::testing::Test {
protected:
    // A server that cannot bind its address leaves a null pointer, which SetUp turns into a skip.
    // Ownership passes to the raw static pointers and ends in TearDownTestSuite, where deleting
    // null is harmless.
    static void SetUpTestSuite() {
        web_ = fixture_web::Server::start({"192.0.2.10", 8080, kMaxBytes}).release();
        local_ = fixture_web::Server::start({"127.0.0.1", 8080, kMaxBytes}).release();
    }
    static void TearDownTestSuite() {
        delete web_;
        delete local_;
        web_ = local_ = nullptr;
    }

    void SetUp() override {
        if (!web_ || !local_)
            GTEST_SKIP() << "skipped: no network namespace (run through scripts/with-netns)";
        web_->reset();
        local_->reset();
        settings_.agent.resolver = std::make_shared<GuardedResolver>();
        settings_.limiter = std::make_shared<DownloadLimiter>();
        settings_.max_bytes = kMaxBytes;
        // Waits between attempts are recorded instead of slept, so the tests can check the exact
        // back-off and lose no time on it.
        settings_.sleep = [this](std::chrono::milliseconds d) { waits_.push_back(d); };
    }

    // Every transfer gives its bytes back, whatever the outcome.
    void TearDown() override {
        // TearDown also runs after a skipped SetUp, which has not yet set a limiter at that point.
        if (settings_.limiter) {
            EXPECT_EQ(settings_.limiter->held.load(), 0U);
        }
    }

public:
    // Public because eight_at_once is a free function and cannot reach the protected server
    // pointer.
    void reset_web() { web_->reset(); }
    void release_web() { web_->release_held(); }

protected:
    // Passes nothing but the URL and the referer, so the file names the tests expect come out of
    // the download itself.
    kesta::Result<fs::path, std::string> download(const std::string& url,
                                                  std::optional<std::string_view> referer = std::nullopt) {
        return download_to_folder(settings_, url, referer, dir_.path(), std::nullopt, std::nullopt);
    }

    static inline fixture_web::Server* web_ = nullptr;
    static inline fixture_web::Server* local_ = nullptr;
    DownloadSettings settings_;
    std::vector<std::chrono::milliseconds> waits_;
    kesta::TempDir dir_{"guard"};
};

TEST_F(CollectGuard, RefusesLocalAddressesBeforeAnyConnection) {
    // One target in many spellings: IPv4 inside IPv6, plain or behind the 64:ff9b:: prefix, a name
    // in capitals with a trailing dot, a subdomain of localhost, a hosts-file name. The check has
    // to look at the address finally meant, not at the text of the URL.
    const char* urls[] = {
        "http://127.0.0.1:8080/p/a.png",
        "http://[::1]:8080/p/a.png",
        "http://10.1.2.3:8080/p/a.png",
        "http://[::ffff:192.168.1.1]:8080/p/a.png",
        "http://[64:ff9b::10.0.0.1]:8080/p/a.png",
        "http://169.254.169.254/latest/meta-data",
        "http://100.64.0.1:8080/p/a.png",
        "http://198.19.255.255:8080/p/a.png",
        "http://LOCALHOST.:8080/p/a.png",
        "http://a.localhost:8080/p/a.png",
        "http://evil.test:8080/p/a.png",
        "http://2130706433:8080/p/a.png", // 127.0.0.1 as one number
    };
    for (const char* url : urls) {
        SCOPED_TRACE(url);
        auto got = download(url);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), kBlockedText);
    }
    // This server really listens on the loopback port used above, so an empty log shows that the
    // refusal came before any request and not from a failed connection.
    EXPECT_TRUE(local_->log().empty());
    EXPECT_TRUE(web_->log().empty());
    EXPECT_TRUE(waits_.empty()) << "a blocked address is never tried again";
    EXPECT_EQ(entries(dir_.path()), 0U);
}

TEST_F(CollectGuard, AddressRuleAtTheEdgesOfTheRanges) {
    const std::pair<const char*, bool> cases[] = {
        {"192.0.2.1", false},         {"100.128.0.1", false},
        {"198.51.100.7", false},      {"203.0.113.9", false},
        {"100.64.0.1", true},         {"198.19.255.255", true},
        {"192.0.0.8", true},          {"255.255.255.255", true},
        {"::ffff:192.168.1.1", true}, {"64:ff9b::a00:1", true},
        {"64:ff9b::c000:201", false}, {"2001:db8::1", true},
        {"2606:4700::1111", false},   {"fec0::1", true},
    };
    for (const auto& [text, blocked] : cases) {
        SCOPED_TRACE(text);
        const auto ip = parse_ip(text);
        ASSERT_TRUE(ip);
        EXPECT_EQ(is_blocked_ip(*ip), blocked);
    }
}

TEST_F(CollectGuard, NameWithOnePublicAddressConnectsThereOnly) {
    // Blocked addresses of a name are dropped and the rest is used; the name as a whole is refused
    // when nothing remains, as evil.test shows above.
    auto got = download("http://mixed.test:8080/p/a.png");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(read_file(*got), fixture_web::Server::png());
    EXPECT_EQ(web_->log().size(), 1U);
    EXPECT_TRUE(local_->log().empty());
}

TEST_F(CollectGuard, TheCheckedAnswerIsTheOneConnectedTo) {
    // The first answer is public, any later one loopback: only a second lookup would reach it.
    int lookups = 0;
    // The injected lookup sits below the guard, so its answers are still checked. The addresses
    // that passed must be handed to the connection as they are; resolving the name again would
    // bring the loopback answer.
    settings_.agent.resolver = std::make_shared<GuardedResolver>(
        [&](std::string_view host, std::uint16_t port)
            -> kesta::Result<std::vector<kesta::platform::SocketAddress>, kesta::platform::LookupError> {
            if (host != "rebind.test")
                return kesta::fail(kesta::platform::LookupError{EAI_NONAME, "Name or service not known"});
            return kesta::platform::lookup_host(lookups++ == 0 ? "192.0.2.10" : "127.0.0.1", port);
        });
    auto got = download("http://rebind.test:8080/p/a.png");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(lookups, 1);
    EXPECT_EQ(web_->log().size(), 1U);
    EXPECT_TRUE(local_->log().empty());

    // A failed lookup counts as a passing network error and is tried three times, unlike a blocked
    // address. It returns before the counter, so lookups is not affected.
    auto unknown = download("http://nowhere.test:8080/p/a.png");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "network error: Name or service not known");
    EXPECT_EQ(waits_, (std::vector{600ms, 1200ms}));
}

TEST_F(CollectGuard, EachHopIsCheckedBeforeItIsRequested) {
    struct Case {
        std::string url;
        std::string error;
    };
    // The redirect targets are percent-encoded into the query. "http%3A%2F%2F%5B%3A%3A1" decodes
    // to an IPv6 host without its closing bracket, hence the parse error. The first, the last and
    // the scheme-less case fail on the given URL itself, before any request.
    const Case cases[] = {
        {"ftp://pics.test/a.png", "unsupported URL scheme 'ftp'"},
        {kPics + "/redirect-to?u=ftp%3A%2F%2Fpics.test%2Fa.png", "unsupported URL scheme 'ftp'"},
        {kPics + "/redirect-to?u=http%3A%2F%2F127.0.0.1%3A8080%2Fp%2Fa.png", std::string(kBlockedText)},
        {kPics + "/redirect-to?u=http%3A%2F%2Flocalhost%3A8080%2Fp%2Fa.png", std::string(kBlockedText)},
        {kPics + "/redirect-to?u=http%3A%2F%2Fevil.test%3A8080%2Fp%2Fa.png", std::string(kBlockedText)},
        {kPics + "/redirect-to", "redirect without Location"},
        {kPics + "/redirect-to?u=http%3A%2F%2F%5B%3A%3A1", "bad redirect: invalid IPv6 address"},
        {kPics + "/redirect/6", "too many redirects"},
        {"  no scheme here ", "bad URL: relative URL without a base"},
        {"data:image/png;base64,AAAA", "unsupported URL scheme 'data'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        web_->reset();
        auto got = download(c.url);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error);
    }
    EXPECT_TRUE(local_->log().empty());
    // Refusals by rule and malformed redirects are final; another attempt would meet the same
    // answer.
    EXPECT_TRUE(waits_.empty());
    EXPECT_EQ(entries(dir_.path()), 0U);

    web_->reset();
    // Five redirects are the most that are followed: with the final page that makes six requests,
    // and /redirect/6 above is one too many. The blanks and the tab around the URL are trimmed
    // first.
    auto five = download("  " + kPics + "/redirect/5\t");
    ASSERT_TRUE(five) << five.error();
    EXPECT_EQ(web_->log().size(), 6U);
    // The name comes from the address the bytes came from.
    EXPECT_EQ(five->filename(), "0.png");
}

TEST_F(CollectGuard, RefererOnlyWithAWebSchemeAndOnEveryHop) {
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt},
        {"ftp://x", std::nullopt},
        {"/path", std::nullopt},
        {"HTTPS://upper.example/", std::nullopt},
        {"https://shop.example/look?id=1", "https://shop.example/look?id=1"},
        {"http://blog.example/", "http://blog.example/"},
    };
    for (const auto& [given, sent] : cases) {
        SCOPED_TRACE(given.value_or("(none)"));
        web_->reset();
        auto got = download(kPics + "/redirect/2", given);
        ASSERT_TRUE(got) << got.error();
        const auto log = web_->log();
        // Two redirects and the final picture. Each request carries the referer as given; the URL
        // of the previous hop does not replace it.
        ASSERT_EQ(log.size(), 3U);
        for (const auto& r : log)
            EXPECT_EQ(r.referer, sent) << r.target;
    }
}

TEST_F(CollectGuard, ServerErrorsAreTriedAgainClientErrorsAreNot) {
    struct Case {
        std::string target;
        std::optional<std::string> error;
        std::size_t requests;
        std::vector<std::chrono::milliseconds> waits;
    };
    // Three attempts at most, with waits of 600 and then 1200 ms. With times=2 the third attempt
    // gets the picture; with times=3 it is spent too, and its HTTP 503 becomes the result. A 4xx
    // answer ends the download after one request and no wait.
    const Case cases[] = {
        {"/status/503?times=2", std::nullopt, 3, {600ms, 1200ms}},
        {"/status/503?times=3", "HTTP 503", 3, {600ms, 1200ms}},
        {"/status/500?times=1", std::nullopt, 2, {600ms}},
        {"/status/404", "HTTP 404", 1, {}},
        {"/status/403", "HTTP 403", 1, {}},
        // An empty picture is tried again like a broken transfer; a page is not a picture at all.
        {"/empty.png", "empty file", 3, {600ms, 1200ms}},
        {"/html", "not an image or video (Content-Type text/html)", 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        web_->reset();
        waits_.clear();
        auto got = download(kPics + c.target);
        if (c.error) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), *c.error);
        } else {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(read_file(*got), fixture_web::Server::png());
            // Removed so that the next case finds the name free and the count at the end shows
            // leftovers of failed cases alone.
            fs::remove(*got);
        }
        EXPECT_EQ(web_->log().size(), c.requests);
        EXPECT_EQ(waits_, c.waits);
    }
    EXPECT_EQ(entries(dir_.path()), 0U);
}

TEST_F(CollectGuard, TheDeclaredAndTheSniffedTypeDecide) {
    struct Case {
        std::string target;
        std::optional<std::string> error;
        std::string name;
    };
    // A declared text type is refused whatever the bytes are: /png-as-text is reported as
    // image/png by the probe test below, yet not saved here. /drip has no extension in its path,
    // so the name gets one from the type.
    const Case cases[] = {
        {"/big", "file too large (limit 314572800 bytes)", ""},
        {"/html", "not an image or video (Content-Type text/html)", ""},
        {"/p/a.jpg", std::nullopt, "a.jpg"}, // "IMAGE/JPEG; q=1"
        {"/png-as-text", "not an image or video (Content-Type text/plain)", ""},
        {"/octet.png", std::nullopt, "octet.png"},
        {"/notype.png", std::nullopt, "notype.png"},
        {"/p/b.webp", std::nullopt, "b.webp"},
        {"/cover.bmp", std::nullopt, "cover.bmp"},
        {"/clip.mp4", std::nullopt, "clip.mp4"},
        {"/drip", std::nullopt, "drip.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        web_->reset();
        auto got = download(kPics + c.target);
        EXPECT_EQ(web_->log().size(), 1U) << "none of these is tried again";
        if (c.error) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->filename(), c.name);
        // The fixture's known picture is compared where the name says PNG; for the other types the
        // name alone is checked.
        if (c.name.ends_with(".png")) {
            EXPECT_EQ(read_file(*got), fixture_web::Server::png());
        }
        fs::remove(*got);
    }
    EXPECT_EQ(entries(dir_.path()), 0U);
}

TEST_F(CollectGuard, BodiesNeverExceedTheLimitOrWhatWasDeclared) {
    // /lying declares 10 bytes and sends 20: only the declared ones are read.
    auto lying = download(kPics + "/lying");
    ASSERT_TRUE(lying) << lying.error();
    EXPECT_EQ(read_file(*lying), fixture_web::Server::png().substr(0, 10));

    // No declared length, but more bytes than the limit arrive.
    ASSERT_GT(fixture_web::Server::png().size(), 50U);
    settings_.max_bytes = 50;
    auto drip = download(kPics + "/drip");
    ASSERT_FALSE(drip);
    EXPECT_EQ(drip.error(), "file too large (limit 50 bytes)");
    // The file from /lying is not removed, so one entry is expected, and the refused transfer has
    // added none.
    EXPECT_EQ(entries(dir_.path()), 1U) << "only the first file";
}

TEST_F(CollectGuard, AStalledBodyEndsAtTheDeadlineWithoutRetry) {
    struct Case {
        std::chrono::milliseconds timeout;
        std::chrono::milliseconds read_timeout;
    };
    // The attempt's deadline, then the agent's time without a byte.
    const Case cases[] = {{700ms, 60'000ms}, {30'000ms, 400ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeout.count());
        web_->reset();
        waits_.clear();
        settings_.timeout = c.timeout;
        settings_.agent.read_timeout = c.read_timeout;
        const auto start = Clock::now();
        auto got = download(kPics + "/stall");
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), kTimedOutText);
        // Loose enough for a slow machine, but below the longer limit of either case (60 and 30
        // seconds), so the short one must have acted.
        EXPECT_LT(Clock::now() - start, 10s);
        EXPECT_EQ(web_->log().size(), 1U);
        EXPECT_TRUE(waits_.empty());
    }
    EXPECT_EQ(entries(dir_.path()), 0U);
}

TEST_F(CollectGuard, TheSharedBudgetRefusesReadsAndSaves) {
    // Held by other transfers up to the budget, a body of unknown length: the first read is
    // refused, three times.
    settings_.limiter->held = settings_.budget;
    auto full = download(kPics + "/drip");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), "download failed: too many downloads in progress, try again shortly");
    EXPECT_EQ(web_->log().size(), 3U);
    EXPECT_EQ(waits_, (std::vector{600ms, 1200ms}));
    // The refused reads must leave the count exactly as it was, neither keeping a share nor giving
    // back what belongs to others.
    EXPECT_EQ(settings_.limiter->held.load(), settings_.budget);
    // Undone by hand since no permit stands behind this amount; TearDown expects zero.
    settings_.limiter->held = 0;

    // A declared length that does not fit is refused before its first byte, and for good.
    web_->reset();
    waits_.clear();
    settings_.budget = 100;
    auto declared = download(kPics + "/blob/100000");
    ASSERT_FALSE(declared);
    EXPECT_EQ(declared.error(), kBudgetText);
    EXPECT_EQ(web_->log().size(), 1U);
    EXPECT_TRUE(waits_.empty());
    EXPECT_EQ(entries(dir_.path()), 0U);

    // No length declared: room for the sniffed bytes but not for the file; the save's refusal is final.
    web_->reset();
    // The picture has more than 50 bytes, as the limit test asserts, so 40 cannot hold it. Here
    // the budget runs out during the save, after the type is known, and one request is all there
    // is.
    settings_.budget = 40;
    auto saving = download(kPics + "/drip");
    ASSERT_FALSE(saving);
    EXPECT_EQ(saving.error(), kBudgetText);
    EXPECT_EQ(web_->log().size(), 1U);
    EXPECT_TRUE(waits_.empty());
    EXPECT_EQ(entries(dir_.path()), 0U);
}

// Eight downloads of one size at once, of which seven fit the budget. Each holds its declared
// length from its head on, so while the fixture holds every body's last byte, seven are held and
// the eighth is refused at once; then seven are saved. Round after round.
void eight_at_once(CollectGuard& t, DownloadSettings& settings, const fs::path& folder, std::uint64_t size,
                   int rounds) {
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        t.reset_web();
        // Each thread writes its own slot, so no lock is needed. The optional tells a download
        // that has not finished from one that failed.
        std::vector<std::optional<kesta::Result<fs::path, std::string>>> got(8);
        std::atomic<int> ended{0};
        {
            std::vector<std::jthread> downloads;
            for (std::size_t i = 0; i < got.size(); ++i)
                downloads.emplace_back([&, i] {
                    // All eight ask for the same URL and save into one folder, so they compete for
                    // the file name as well as for the budget.
                    got[i] = download_to_folder(settings, kPics + "/blob/" + std::to_string(size) + "?hold",
                                                std::nullopt, folder, std::nullopt, std::nullopt);
                    ++ended;
                });
            bool held = false;
            // Polls for up to 6000 * 10 ms, one minute. Both conditions are needed: seven lengths
            // held, and exactly one download over, which must be the refused one as the others
            // still wait for their last byte.
            for (int i = 0; i < 6000 && !held; ++i) {
                held = settings.limiter->held.load() == 7 * size && ended.load() == 1;
                if (!held)
                    std::this_thread::sleep_for(10ms);
            }
            // EXPECT and not ASSERT: leaving the block early would skip release_web below, and the
            // jthread destructors would then wait for downloads whose bodies are still held back.
            EXPECT_TRUE(held) << "seven held their length from the head on, the eighth was refused; held "
                              << settings.limiter->held.load() << ", ended " << ended.load();
            t.release_web();
        }
        int saved = 0;
        std::vector<std::string> refusals;
        for (auto& g : got) {
            ASSERT_TRUE(g);
            if (*g) {
                ++saved;
                EXPECT_EQ(fs::file_size(**g), size);
                fs::remove(**g);
            } else {
                refusals.push_back(g->error());
            }
        }
        EXPECT_EQ(saved, 7);
        // Comparing the list checks both that one download was refused and that the reason was the
        // budget.
        EXPECT_EQ(refusals, std::vector<std::string>{std::string(kBudgetText)});
        EXPECT_EQ(settings.limiter->held.load(), 0U);
    }
}

// Through the whole download path, with only the budget shrunk (the settings' own field, the one
// every transfer reserves from): 290 kB files, seven and a half of them.
TEST_F(CollectGuard, EightDownloadsAtOnceSaveTheSevenThatFitTheBudget) {
    // Seven and a half files are 2,175,000 bytes. Seven take 2,030,000 and leave 145,000, half of
    // what the eighth needs, so the outcome does not depend on which download comes last.
    settings_.budget = 290'000 * 15 / 2;
    eight_at_once(*this, settings_, dir_.path(), 290'000, 5);
}

// The budget at its real size: a server's settings hold 2 GiB, and eight declared lengths of 290 MB
// reserved at once, as eight heads arrive, leave the eighth refused with the budget's text; a
// refused reservation holds nothing and the seven give everything back. Writing the 2 GB as well
// would add nothing the shrunk run above does not prove.
TEST(CollectBudget, AtItsRealSizeSevenOf290MBFitTwoGiBAndTheEighthIsRefused) {
    // Default settings on purpose: a change to the real budget shows up here, while the other
    // tests set their own.
    const DownloadSettings defaults;
    EXPECT_EQ(defaults.budget, 2'147'483'648ULL);
    auto limiter = std::make_shared<DownloadLimiter>();
    // The permits are kept because destroying one gives its bytes back; dropped at once, they
    // would leave room for the eighth.
    std::vector<kesta::Result<LimiterPermit, std::string>> permits;
    {
        std::vector<std::jthread> heads;
        std::mutex mu;
        for (int i = 0; i < 8; ++i)
            heads.emplace_back([&] {
                auto permit = DownloadLimiter::reserve(limiter, defaults.budget, 290'000'000);
                std::lock_guard lk(mu);
                permits.push_back(std::move(permit));
            });
    }
    const auto refused = std::ranges::count_if(permits, [](const auto& p) { return !p.has_value(); });
    EXPECT_EQ(refused, 1);
    for (const auto& p : permits) {
        if (!p) {
            EXPECT_EQ(p.error(), kBudgetText);
        }
    }
    EXPECT_EQ(limiter->held.load(), 7ULL * 290'000'000);
    // Room for what is left of the budget, and not a byte more.
    const std::uint64_t left = defaults.budget - 7ULL * 290'000'000;
    EXPECT_FALSE(DownloadLimiter::reserve(limiter, defaults.budget, left + 1));
    EXPECT_TRUE(DownloadLimiter::reserve(limiter, defaults.budget, left));
    permits.clear();
    EXPECT_EQ(limiter->held.load(), 0U);
}

TEST_F(CollectGuard, EnvironmentProxiesAreNotUsed) {
    // A proxy that really listens: a client that obeyed the variables would reach it and leave a
    // log entry. Its address is one the guard allows, so a block could not hide the attempt.
    auto proxy = fixture_web::Server::start({"198.51.100.7", 3128, kMaxBytes});
    ASSERT_TRUE(proxy);
    const char* names[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                           "HTTPS_PROXY", "ALL_PROXY",  "all_proxy"};
    for (const char* n : names)
        ::setenv(n, "http://198.51.100.7:3128", 1);
    ::setenv("NO_PROXY", "", 1);
    auto got = download(kPics + "/p/a.png");
    // Cleared before the first assertion, which could otherwise return early and leave the
    // variables set for later tests.
    for (const char* n : names)
        ::unsetenv(n);
    ::unsetenv("NO_PROXY");
    ASSERT_TRUE(got) << got.error();
    const auto log = web_->log();
    ASSERT_EQ(log.size(), 1U);
    // A request sent through a proxy would name the full URL here; the bare path shows a direct
    // connection.
    EXPECT_EQ(log[0].target, "/p/a.png");
    EXPECT_TRUE(proxy->log().empty());
}

TEST_F(CollectGuard, ProbeAnswersTheTypeOrTheFailure) {
    Ctx ctx;
    // The copy shares the limiter through its shared pointer, so TearDown also checks what the
    // probes reserved.
    ctx.downloads = settings_;
    struct Case {
        std::string body;
        int status;
        std::string reply;
    };
    // A URL that cannot be fetched or is no picture is still a successful probe: status 200 with
    // ok false. Status 400 is for a request body that cannot be used. An unknown key such as
    // "extra" and a null referer are accepted.
    const Case cases[] = {
        {R"({"url":")" + kPics + R"(/png-as-text"})", 200, R"({"mime":"image/png","ok":true})"},
        {R"({"url":")" + kPics + R"(/p/a.jpg","referer":null,"extra":1})", 200,
         R"({"mime":"image/jpeg","ok":true})"},
        {R"({"url":")" + kPics + R"(/notype.png"})", 200, R"({"mime":"image/png","ok":true})"},
        {R"({"url":")" + kPics + R"(/html"})", 200, R"({"error":"not an image or video","ok":false})"},
        {R"({"url":")" + kPics + R"(/status/404"})", 200, R"({"error":"HTTP 404","ok":false})"},
        {R"({"url":"http://127.0.0.1:8080/p/a.jpg"})", 200,
         R"({"error":"blocked: local/private network address","ok":false})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        Request r;
        r.method = "POST";
        r.path = "/api/v1/probe";
        r.headers = {{"content-length", std::to_string(c.body.size())}};
        // The whole body is already in the start part and matches the declared length, so nothing
        // is left to read.
        r.body_start = c.body;
        const auto reply = probe(ctx, r);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(kesta::json::write_value(reply.body), c.reply);
    }
    // A missing url, the same key twice and text that is not JSON. The repeated key is refused
    // instead of letting one of the two URLs win silently.
    const char* bad[] = {R"({"referer":"https://a.example/"})",
                         R"({"url":"http://a.test/","url":"http://b.test/"})", "not json"};
    for (const char* body : bad) {
        SCOPED_TRACE(body);
        Request r;
        r.headers = {{"content-length", std::to_string(std::strlen(body))}};
        r.body_start = body;
        const auto reply = probe(ctx, r);
        EXPECT_EQ(reply.status, 400);
        EXPECT_TRUE(kesta::json::write_value(reply.body).starts_with(R"({"error":"bad JSON: )"))
            << kesta::json::write_value(reply.body);
    }
    EXPECT_TRUE(local_->log().empty());
}

// The limiter needs no network.
TEST(DownloadLimiter, ReservesAndGivesBackAtomically) {
    auto limiter = std::make_shared<DownloadLimiter>();
    {
        // 60 of 100: asking for 41 more would make 101 and is refused, 40 more fills the budget
        // exactly. After that even one byte is too much for a, which keeps its 60.
        auto a = DownloadLimiter::reserve(limiter, 100, 60);
        ASSERT_TRUE(a);
        EXPECT_FALSE(DownloadLimiter::reserve(limiter, 100, 41));
        EXPECT_EQ(limiter->held.load(), 60U) << "a refusal takes nothing";
        auto b = DownloadLimiter::reserve(limiter, 100, 40);
        ASSERT_TRUE(b);
        EXPECT_FALSE(a->grow(1));
        EXPECT_EQ(a->reserved(), 60U);
        // The moved-from permit must let go of its 40 bytes. If both objects gave them back at the
        // end of the block, the unsigned count would drop below zero and wrap.
        LimiterPermit moved = std::move(*b);
        EXPECT_EQ(limiter->held.load(), 100U);
    }
    EXPECT_EQ(limiter->held.load(), 0U);

    // The sum saturates instead of wrapping past the budget.
    limiter->held = UINT64_MAX - 5;
    EXPECT_FALSE(DownloadLimiter::reserve(limiter, UINT64_MAX - 1, 10));
    EXPECT_EQ(limiter->held.load(), UINT64_MAX - 5);
    limiter->held = 0;
    auto zero = DownloadLimiter::reserve(limiter, 0, 0);
    ASSERT_TRUE(zero) << "at the budget, nothing more is still room for nothing";
    EXPECT_FALSE(zero->grow(1));
}

TEST(DownloadLimiter, RacingPermitsNeverHoldMoreThanTheBudget) {
    auto limiter = std::make_shared<DownloadLimiter>();
    constexpr std::uint64_t budget = 1000;
    constexpr int threads = 16;
    std::atomic<std::uint64_t> peak{0};
    // Lets the sixteen threads start together, so that they really compete and do not run one
    // after another.
    std::barrier go(threads);
    std::vector<std::jthread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            go.arrive_and_wait();
            for (int i = 0; i < 2000; ++i) {
                // With the growth below a thread wants 70 bytes, and sixteen of them 1120, more
                // than the budget, so refusals do happen. A refused growth leaves the permit at
                // 30, and the permit ends with each pass.
                auto p = DownloadLimiter::reserve(limiter, budget, 30);
                if (!p)
                    continue;
                (void)p->grow(40);
                const auto now = limiter->held.load();
                auto seen = peak.load();
                // Raises the peak without a lock. A failed exchange loads the current peak into
                // seen, so the loop ends once this value is stored or another thread has stored
                // one at least as high.
                while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                }
            }
        });
    // Destroying the jthreads joins them, so the count and the peak are final when they are read.
    pool.clear();
    EXPECT_EQ(limiter->held.load(), 0U);
    // Refused additions are visible for a moment before they are taken back.
    EXPECT_LE(peak.load(), budget + threads * 40);
}

} // namespace guard_test
