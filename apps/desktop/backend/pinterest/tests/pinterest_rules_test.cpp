// The Pinterest window's rules on a test site: which addresses are the site's pages and pictures,
// bridge query values, titles, the addresses a save tries, the save rate, the page's texts and
// the layout of the two web views.
#include "pinterest/bridge.hpp"
#include "pinterest/open.hpp"
#include "pinterest/rate_limit.hpp"
#include "pinterest/urls.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::pinterest;

namespace {

// Two domains, one of them with two labels before its ending, let the tables check that a
// subdomain of either is accepted.
const Site& pinterest_test_site() {
    static const Site site{"https://www.pinterest.test/",
                           "i.pinimg.test",
                           "zv-bridge.test",
                           {},
                           {"pinterest.test", "pinterest.co.test"}};
    return site;
}

// EXPECT reports a bad address without stopping the test, so an empty Url is returned instead of
// reading a failed result.
url::Url pinterest_parsed(std::string_view text) {
    auto u = url::parse(text);
    EXPECT_TRUE(u) << text;
    return u ? std::move(*u) : url::Url{};
}

} // namespace

TEST(PinterestUrl, PagesOfTheSite) {
    // A host passes when it is one of the domains or ends in a dot and a domain, whatever its
    // letter case; "notpinterest.test" lacks the dot. A written port fails even when it is 443 or
    // empty, and so does a user name. The last row is 27 + 2048 = 2075 bytes, over the limit.
    const std::pair<std::string, bool> table[] = {
        {"https://www.pinterest.test/pin/42/", true},
        {"https://pinterest.test/", true},
        {"https://WWW.Pinterest.TEST/search?q=veil", true},
        {"https://uk.pinterest.co.test/x", true},
        {"http://www.pinterest.test/", false},
        {"https://user@www.pinterest.test/", false},
        {"https://u:p@www.pinterest.test/", false},
        {"https://www.pinterest.test:443/", false},
        {"https://www.pinterest.test:/", false},
        {"https://www.pinterest.test:8443/", false},
        {"https://notpinterest.test/", false},
        {"https://pinterest.test.evil.example/", false},
        {"/pin/42/", false},
        {"https://www.pinterest.test/" + std::string(2048, 'a'), false},
    };
    for (const auto& [text, ok] : table)
        EXPECT_EQ(parse_pinterest_url(pinterest_test_site(), text).has_value(), ok) << text;
    // Exactly 2048 bytes is still read.
    std::string edge = "https://www.pinterest.test/";
    // The address so far has 27 bytes, so 2021 more letters bring it to exactly 2048.
    edge += std::string(2048 - edge.size(), 'b');
    EXPECT_TRUE(parse_pinterest_url(pinterest_test_site(), edge));
}

TEST(PinterestUrl, PicturesOnTheImageHost) {
    // Here the host must match whole: unlike a page's, a subdomain of the image host is refused.
    const std::pair<const char*, bool> table[] = {
        {"https://i.pinimg.test/236x/ab/cd/ef.jpg", true}, {"https://I.PINIMG.TEST/originals/ab.jpg", true},
        {"http://i.pinimg.test/236x/ab.jpg", false},       {"https://i.pinimg.test:443/236x/ab.jpg", false},
        {"https://me@i.pinimg.test/236x/ab.jpg", false},   {"https://x.i.pinimg.test/236x/ab.jpg", false},
        {"https://www.pinterest.test/ab.jpg", false},      {"data:image/png;base64,AAAA", false},
    };
    for (const auto& [text, ok] : table)
        EXPECT_EQ(parse_image_url(pinterest_test_site(), text).has_value(), ok) << text;
}

TEST(PinterestUrl, QueryValuesAreFormDecodedAndTheFirstKeyWins) {
    const auto u = pinterest_parsed(
        "https://zv-bridge.test/save?&t=abc&t=other&n=%2B7&title=a+b%20c&bad=%FF%FE&flag&=x");
    EXPECT_EQ(query_param(u, "t"), "abc");
    // A plus sign turns into a space before the percent codes are decoded. In the other order
    // "%2B7" would come out as " 7".
    EXPECT_EQ(query_param(u, "n"), "+7");
    EXPECT_EQ(query_param(u, "title"), "a b c");
    // Neither byte can occur in UTF-8, so each gives its own replacement character.
    EXPECT_EQ(query_param(u, "bad"), "\uFFFD\uFFFD");
    // A key without "=" is present with an empty value, while an absent key gives nullopt.
    EXPECT_EQ(query_param(u, "flag"), "");
    // The empty piece before the first "&" is skipped. Were it read as an empty key it would come
    // first and give "" here.
    EXPECT_EQ(query_param(u, ""), "x");
    EXPECT_EQ(query_param(u, "img"), std::nullopt);
    EXPECT_EQ(query_param(pinterest_parsed("https://zv-bridge.test/save"), "t"), std::nullopt);
}

TEST(PinterestUrl, TitlesLoseControlsAreCutAndTrimmed) {
    // Controls are removed first, then the text is cut to 300 characters. So in the fourth row 299
    // letters and the "b" fit and the "c" falls off. A tab is removed, not turned into a space,
    // and the trim also takes no-break and ideographic spaces. A title with nothing left is
    // nullopt.
    const std::pair<std::string, std::optional<std::string>> table[] = {
        {"  Váy\tcưới\u0085 ", "Váycưới"},
        {"\x01\x7f  ", std::nullopt},
        {"", std::nullopt},
        {std::string(299, 'a') + "\x01" + "bc", std::string(299, 'a') + "b"},
        {"\u00A0veil\u3000", "veil"},
    };
    for (const auto& [in, want] : table)
        EXPECT_EQ(clean_title(in), want) << in;
}

// When the first folder is a size, such as 236x or 60x60_RS_RS, it is swapped for originals and
// then 736x, and the address as given comes last. An address equal to one already listed is not
// repeated. The swapped addresses lose the query and the doubled slash. A folder that is no size,
// or a path without a file name, leaves only the address itself.
TEST(PinterestCandidates, LargestStoredVersionFirstThenTheAddress) {
    struct Case {
        const char* img;
        std::vector<std::string> want;
    } cases[] = {
        {"https://i.pinimg.test/236x/ab/cd/ef.jpg",
         {"https://i.pinimg.test/originals/ab/cd/ef.jpg", "https://i.pinimg.test/736x/ab/cd/ef.jpg",
          "https://i.pinimg.test/236x/ab/cd/ef.jpg"}},
        {"https://i.pinimg.test/originals/ab.jpg",
         {"https://i.pinimg.test/originals/ab.jpg", "https://i.pinimg.test/736x/ab.jpg"}},
        {"https://i.pinimg.test/user/ab.jpg", {"https://i.pinimg.test/user/ab.jpg"}},
        {"https://i.pinimg.test/60x60_RS_RS/ab.jpg?v=2",
         {"https://i.pinimg.test/originals/ab.jpg", "https://i.pinimg.test/736x/ab.jpg",
          "https://i.pinimg.test/60x60_RS_RS/ab.jpg?v=2"}},
        {"https://i.pinimg.test//736x/ab.jpg",
         {"https://i.pinimg.test/originals/ab.jpg", "https://i.pinimg.test/736x/ab.jpg",
          "https://i.pinimg.test//736x/ab.jpg"}},
        {"https://i.pinimg.test/236x/", {"https://i.pinimg.test/236x/"}},
        {"https://i.pinimg.test/x236/ab.jpg", {"https://i.pinimg.test/x236/ab.jpg"}},
        {"https://i.pinimg.test/236xRS/ab.jpg", {"https://i.pinimg.test/236xRS/ab.jpg"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(candidates(pinterest_test_site(), pinterest_parsed(c.img)), c.want) << c.img;
}

TEST(PinterestRateLimit, FortyInAMinuteAndAQuarterSecondApart) {
    using namespace std::chrono_literals;
    std::deque<SaveClock::time_point> rate;
    auto admit = [&](SaveClock::time_point at) { return admit_save(rate, at); };
    const auto t0 = SaveClock::time_point{} + 1h;
    // Fills the window with 40 stamps, from t0 to t0 + 39 s.
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(admit(t0 + i * 1s)) << i;
    // The 41st within the minute, and refused saves are not counted.
    EXPECT_FALSE(admit(t0 + 45s));
    // The gap since the last stamp is 11 s, so it is the count of 40 that refuses this one.
    EXPECT_FALSE(admit(t0 + 50s));
    // The first stamp is 60 s old: it goes, and one more fits.
    EXPECT_TRUE(admit(t0 + 60s));
    // The window is full again: the oldest stamp, t0 + 1 s, is only 59.1 s old. The gap of 100 ms
    // would refuse it as well.
    EXPECT_FALSE(admit(t0 + 60s + 100ms));
    EXPECT_FALSE(admit(t0 + 60s + 249ms));
    // The stamp t0 + 1 s is now 60.25 s old and goes, and the last accepted save is 1.25 s back,
    // so both tests pass.
    EXPECT_TRUE(admit(t0 + 61s + 250ms));

    Pinterest state;
    EXPECT_TRUE(admit_save(state, t0));
    EXPECT_FALSE(admit_save(state, t0 + 100ms));
    // Exactly 250 ms is enough. The gap counts from t0, because the refused save at 100 ms left no
    // stamp.
    EXPECT_TRUE(admit_save(state, t0 + 250ms));
    // A clock that went back counts the newest stamp as young.
    EXPECT_FALSE(admit_save(state, t0));
    // Neither refusal added a stamp: only t0 and t0 + 250 ms are there.
    EXPECT_EQ(state.recent.size(), 2u);
}

TEST(PinterestOpen, LabelsTitleAndLayout) {
    // The values are given by position, in the order title, save, saving, savedShort, saved,
    // duplicate, failed, busy, open, activate.
    WebLabels l{"   ", "Lưu\x01", "Đang lưu…", "Đã lưu", std::string(130, 'x') + "\u0090",
                "dup", "failed",  "busy",      "open",   "act\x7f"};
    const WebLabels c = clean(l);
    EXPECT_EQ(c.save, "Lưu");
    EXPECT_EQ(c.saving, "Đang lưu…");
    // 130 letters are cut to 120.
    EXPECT_EQ(c.saved, std::string(120, 'x'));
    EXPECT_EQ(c.activate, "act");
    EXPECT_EQ(window_title(c), "Pinterest");
    l.title = " Cưới ";
    // Only a blank title is replaced; a title with text keeps its outer spaces.
    EXPECT_EQ(window_title(l), " Cưới ");

    // The side panel takes 248, but no more than half the window, and the page gets the rest. At
    // width 300 half is 150, so each gets 150. At width 1 the half rounds down to 0 and the page
    // gets 1. At width 0 the page is still 1 wide, so its width never reaches zero in this table.
    const std::pair<int, Layout> table[] = {
        {1280, {{0, 0, 248, 820}, {248, 0, 1032, 820}}}, {760, {{0, 0, 248, 820}, {248, 0, 512, 820}}},
        {300, {{0, 0, 150, 820}, {150, 0, 150, 820}}},   {1, {{0, 0, 0, 820}, {0, 0, 1, 820}}},
        {0, {{0, 0, 0, 820}, {0, 0, 1, 820}}},
    };
    for (const auto& [w, want] : table)
        EXPECT_EQ(layout_webviews(w, 820), want) << w;
}

TEST(PinterestUrl, TheBuildsSiteIsTheRealOne) {
    const Site& site = built_site();
    EXPECT_EQ(site.home, "https://www.pinterest.com/");
    EXPECT_EQ(site.image_host, "i.pinimg.com");
    EXPECT_EQ(site.bridge_host, "zv-bridge.invalid");
    // The count and the two ends of the list check that the comma list was split whole and kept
    // its order.
    EXPECT_EQ(site.domains.size(), 20u);
    EXPECT_EQ(site.domains.front(), "pinterest.com");
    EXPECT_EQ(site.domains.back(), "pinterest.ph");
    // A malformed identifier setting gives all zero bytes, so this fails when the setting cannot
    // be read.
    EXPECT_NE(site.store_id, (std::array<std::uint8_t, 16>{}));
    EXPECT_TRUE(parse_pinterest_url(site, "https://uk.pinterest.co.uk/pin/1/"));
}

TEST(PinterestBridge, TheTokenIsMadeOnceAs32LowercaseHexDigits) {
    Pinterest state;
    const std::string first = state.token();
    // An empty token, left by a failed random source, ends the test here.
    ASSERT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(state.token(), first);
    // The token belongs to one state object, so a second object makes its own.
    EXPECT_NE(Pinterest().token(), first);
}

TEST(PinterestBridge, NavigationsStayOnWebPagesAndBridgeRequestsAreExamined) {
    // The bridge host is recognised over http too, although other http addresses are refused here.
    // The scheme is judged later: read_bridge_request drops the http form, as the next test shows.
    const std::pair<const char*, Navigation> table[] = {
        {"https://accounts.example.com/", Navigation::Allow},
        {"about:blank", Navigation::Allow},
        {"data:text/html,hi", Navigation::Allow},
        {"blob:https://www.pinterest.test/0d2c", Navigation::Allow},
        {"http://www.pinterest.com/", Navigation::Refuse},
        {"file:///etc/passwd", Navigation::Refuse},
        {"zelvik://app/index.html", Navigation::Refuse},
        {"not an address", Navigation::Refuse},
        {"https://zv-bridge.test/save?t=x", Navigation::Bridge},
        {"http://zv-bridge.test/open", Navigation::Bridge},
    };
    for (const auto& [address, want] : table)
        EXPECT_EQ(navigation_policy(pinterest_test_site(), address), want) << address;
}

TEST(PinterestBridge, RequestsAreReadOrDroppedAtTheFirstFailedTest) {
    const std::string tok = "0123456789abcdef0123456789abcdef";
    // The host is in capitals on purpose: the expected request holds it in lower case, so the
    // address is normalised as it is read.
    const std::string img = "img=https%3A%2F%2FI.PINIMG.TEST%2F236x%2Fab.jpg";
    const std::string page = "page=https%3A%2F%2Fwww.pinterest.test%2Fpin%2F42%2F";
    auto req = [&](std::string rest) { return pinterest_parsed("https://zv-bridge.test/" + rest); };
    // Builds the expected request; the picture is the same in each accepted row, and only number,
    // page and title vary.
    auto save = [](std::uint32_t n, std::optional<std::string> page, std::optional<std::string> title) {
        return BridgeRequest{BridgeRequest::Kind::Save, n, "https://i.pinimg.test/236x/ab.jpg",
                             std::move(page), std::move(title)};
    };
    const std::string pin42 = "https://www.pinterest.test/pin/42/";
    // The number must fit 32 bits: 4294967295 passes and 4294967296 does not. One leading plus is
    // allowed, so "%2B7" is 7, but "++1" and "-1" drop the request. For a save, a foreign page or
    // a title of controls only is left out and the save goes on. An open has nothing else to show,
    // so a missing or foreign page drops it.
    struct Case {
        std::string address;
        std::optional<BridgeRequest> want;
    } cases[] = {
        {"save?t=" + tok + "&n=1&" + img + "&" + page + "&title=+Veil%01+", save(1, pin42, "Veil")},
        {"save?t=" + tok + "&n=%2B7&" + img, save(7, std::nullopt, std::nullopt)},
        // Only the first token counts.
        {"save?t=" + tok + "&t=other&n=1&" + img, save(1, std::nullopt, std::nullopt)},
        {"save?t=other&t=" + tok + "&n=1&" + img, std::nullopt},
        {"save?t=" + tok.substr(1) + "&n=1&" + img, std::nullopt},
        {"save?n=1&" + img, std::nullopt},
        {"save?t=" + tok + "&n=4294967296&" + img, std::nullopt},
        {"save?t=" + tok + "&n=4294967295&" + img, save(4294967295u, std::nullopt, std::nullopt)},
        {"save?t=" + tok + "&n=-1&" + img, std::nullopt},
        {"save?t=" + tok + "&n=%2B%2B1&" + img, std::nullopt},
        {"save?t=" + tok + "&n=1&img=http%3A%2F%2Fi.pinimg.test%2Fa.jpg", std::nullopt},
        {"save?t=" + tok + "&n=1&img=https%3A%2F%2Fi.pinimg.test%3A8443%2Fa.jpg", std::nullopt},
        {"save?t=" + tok + "&n=1&" + img + "&page=https%3A%2F%2Fevil.example%2F&title=%01",
         save(1, std::nullopt, std::nullopt)},
        {"open?t=" + tok + "&" + page, BridgeRequest{BridgeRequest::Kind::Open, 0, "", pin42, std::nullopt}},
        {"open?t=" + tok + "&page=https%3A%2F%2Fevil.example%2F", std::nullopt},
        {"open?t=" + tok, std::nullopt},
        {"other?t=" + tok + "&n=1&" + img, std::nullopt},
        {"save/?t=" + tok + "&n=1&" + img, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_bridge_request(pinterest_test_site(), tok, req(c.address)), c.want) << c.address;
    // The wrong scheme or host, and an empty token on our side, drop everything.
    const std::string good = "save?t=" + tok + "&n=1&" + img;
    EXPECT_FALSE(
        read_bridge_request(pinterest_test_site(), tok, pinterest_parsed("http://zv-bridge.test/" + good)));
    EXPECT_FALSE(
        read_bridge_request(pinterest_test_site(), tok, pinterest_parsed("https://other.test/" + good)));
    // The request's empty token equals ours here, so a plain comparison would accept it. This is
    // the state after the random source has failed.
    EXPECT_FALSE(read_bridge_request(pinterest_test_site(), "",
                                     pinterest_parsed("https://zv-bridge.test/save?t=&n=1&" + img)));
}

TEST(PinterestBridge, SaveOutcomesAndTheAnswerScript) {
    using R = Result<json::Value, std::string>;
    // The value() call throws on bad JSON, so a mistyped sample fails the test.
    auto outcome = [](std::string_view text) { return R(json::from_json<json::Value>(text).value()); };
    EXPECT_EQ(save_answer(R(fail(std::string("network")))), "failed");
    // One saved and one duplicate still answers "duplicate": the duplicate count is looked at
    // before the saved count.
    EXPECT_EQ(save_answer(outcome(R"({"saved":1,"duplicates":1})")), "duplicate");
    EXPECT_EQ(save_answer(outcome(R"({"saved":2,"duplicates":0})")), "saved");
    EXPECT_EQ(save_answer(outcome(R"({"saved":0,"duplicates":0})")), "failed");
    // A count given as text is not a number and does not pass for a save; an answer that is no
    // object fails likewise.
    EXPECT_EQ(save_answer(outcome(R"({"saved":"1"})")), "failed");
    EXPECT_EQ(save_answer(outcome(R"([1])")), "failed");
    // The guard makes the script do nothing in a page that has not defined the function.
    EXPECT_EQ(done_script(3, "saved"), R"(window.__zvPinDone&&window.__zvPinDone(3,"saved"))");
}

namespace {

// The application as a bridge thread meets it: a page host, a saver and a clock of the test's.
struct FakeBridge {
    BridgeHooks::PageAddress shown{false, "https://www.pinterest.test/search?q=veil"};
    // Three outcomes can be set: a value, an error text, or an empty optional for no collection
    // server.
    std::optional<Result<json::Value, std::string>> saved = Result<json::Value, std::string>(
        json::from_json<json::Value>(R"({"saved":1,"duplicates":0})").value());
    std::chrono::steady_clock::time_point clock =
        std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::vector<std::chrono::milliseconds> waits;
    std::vector<std::vector<std::string>> saves;
    std::vector<std::string> opened, warnings;
    std::vector<std::pair<std::uint32_t, std::string>> answers;

    // The hooks hold `this`, so the fake must outlive them. They are listed by position: page
    // address, save, open, answer, clock, warning.
    BridgeHooks hooks() {
        return {[this](std::chrono::milliseconds bound) {
                    waits.push_back(bound);
                    return shown;
                },
                [this](const std::vector<std::string>& c, const std::string& referer,
                       const std::optional<std::string>& page, const std::optional<std::string>& title) {
                    EXPECT_EQ(referer, "https://www.pinterest.test/");
                    // Flattens the call into one list, the addresses to try followed by page and
                    // title, so that a test compares it in one step.
                    std::vector<std::string> call = c;
                    call.push_back(page.value_or("<no page>"));
                    call.push_back(title.value_or("<no title>"));
                    saves.push_back(std::move(call));
                    return saved;
                },
                [this](const std::string& u) { opened.push_back(u); },
                [this](std::uint32_t n, const std::string& a) { answers.emplace_back(n, a); },
                [this] { return clock; },
                [this](const std::string& w) { warnings.push_back(w); }};
    }
};

BridgeRequest save_of(std::uint32_t n) {
    return {BridgeRequest::Kind::Save, n, "https://i.pinimg.test/236x/ab/cd.jpg",
            "https://www.pinterest.test/pin/42/", "Veil"};
}

} // namespace

TEST(PinterestBridge, ASaveTriesTheLargestVersionsAndAnswersThePage) {
    using namespace std::chrono_literals;
    // One state serves all four requests, so the stamps of earlier saves act on later ones.
    Pinterest state;
    FakeBridge fake;
    handle_bridge_request(pinterest_test_site(), state, save_of(1), fake.hooks());
    EXPECT_EQ(fake.waits, std::vector<std::chrono::milliseconds>{5000ms});
    ASSERT_EQ(fake.saves.size(), 1u);
    EXPECT_EQ(fake.saves[0], (std::vector<std::string>{"https://i.pinimg.test/originals/ab/cd.jpg",
                                                       "https://i.pinimg.test/736x/ab/cd.jpg",
                                                       "https://i.pinimg.test/236x/ab/cd.jpg",
                                                       "https://www.pinterest.test/pin/42/", "Veil"}));
    // 100 ms after the last accepted save: busy, and not counted; 250 ms after: accepted.
    fake.clock += 100ms;
    // Set before request 2, yet only one warning follows: the busy request never reaches the
    // saver.
    fake.saved = Result<json::Value, std::string>(fail(std::string("no candidate downloaded")));
    handle_bridge_request(pinterest_test_site(), state, save_of(2), fake.hooks());
    // 100 + 150 = 250 ms since request 1, the smallest gap that passes. Had request 2 been
    // counted, this one would be busy.
    fake.clock += 150ms;
    handle_bridge_request(pinterest_test_site(), state, save_of(3), fake.hooks());
    EXPECT_EQ(fake.answers,
              (std::vector<std::pair<std::uint32_t, std::string>>{{1, "saved"}, {2, "busy"}, {3, "failed"}}));
    EXPECT_EQ(fake.warnings, std::vector<std::string>{"pinterest save: no candidate downloaded"});

    // No collection server: nothing is saved.
    fake.clock += 1s;
    // Empties the optional, which is a different case from the error text used above.
    fake.saved.reset();
    handle_bridge_request(pinterest_test_site(), state, save_of(4), fake.hooks());
    EXPECT_EQ(fake.answers.back(), (std::pair<std::uint32_t, std::string>{4, "failed"}));
}

TEST(PinterestBridge, RequestsAreHonouredOnlyWhileThePageViewShowsTheSite) {
    Pinterest state;
    const BridgeRequest open{BridgeRequest::Kind::Open, 0, "", "https://www.pinterest.test/pin/42/",
                             std::nullopt};
    // A page that is gone gets no answer at all, while a missing or foreign address answers the
    // save with "failed". An open that is turned down is dropped without an answer, so the list
    // holds the save's number 9 only.
    struct Case {
        BridgeHooks::PageAddress shown;
        std::vector<std::pair<std::uint32_t, std::string>> save_answers;
        std::vector<std::string> opened;
    } cases[] = {
        {{false, "https://accounts.example.com/login"}, {{9, "failed"}}, {}},
        // No answer within the bound.
        {{false, std::nullopt}, {{9, "failed"}}, {}},
        {{true, std::nullopt}, {}, {}},
        {{false, "https://www.pinterest.test/"}, {{9, "saved"}}, {"https://www.pinterest.test/pin/42/"}},
    };
    for (const auto& c : cases) {
        FakeBridge fake;
        fake.shown = c.shown;
        handle_bridge_request(pinterest_test_site(), state, save_of(9), fake.hooks());
        // Puts the open a full second after the save, well past the 250 ms gap.
        fake.clock += std::chrono::seconds(1);
        handle_bridge_request(pinterest_test_site(), state, open, fake.hooks());
        EXPECT_EQ(fake.answers, c.save_answers) << c.shown.address.value_or("<none>");
        EXPECT_EQ(fake.opened, c.opened) << c.shown.address.value_or("<none>");
        // Each new fake starts its clock at the same hour. A stamp kept from one case would be 0
        // ms old in the next and could make its save busy.
        state.recent.clear();
    }
}
