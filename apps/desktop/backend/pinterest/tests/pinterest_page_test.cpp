// What the Pinterest page web view is built from: the page script filled for one window, the
// bounded wait for the page's address and the folder of the view's own store.
#include "pinterest/bridge.hpp"
#include "pinterest/page.hpp"

#include "kesta/base/json.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <stop_token>
#include <string>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::pinterest;
namespace fs = std::filesystem;

namespace {

Site page_test_site() {
    Site site{"https://www.pinterest.test/", "i.pinimg.test", "zv-bridge.test", {}, {"pinterest.test"}};
    for (std::uint8_t i = 0; i < 16; ++i)
        site.store_id[i] = static_cast<std::uint8_t>(0xa0 + i);
    return site;
}

WebLabels page_test_labels() {
    return {"Pinterest", "Save \"it\"",  "Saving", "Saved", "Saved!",
            "Dup",       "__ZV_TOKEN__", "Busy",   "Open",  std::string("On")};
}

} // namespace

TEST(PinterestBridge, ThePageScriptIsFilledInOnePass) {
    const Site site = page_test_site();
    const std::string source = "L=__ZV_LABELS__;T=__ZV_TOKEN__;B=__ZV_BRIDGE_HOST__;I=__ZV_IMAGE_HOST__;"
                               "K=__ZV_TOKEN__;X=__ZV_OTHER";
    const std::string filled = page_script(source, site, page_test_labels(), "0123abcd");
    // The nine texts in the page's order (no "activate"); a label that spells a placeholder stays
    // text, so the token never lands anywhere but in the token's places.
    EXPECT_EQ(filled,
              R"(L={"title":"Pinterest","save":"Save \"it\"","saving":"Saving","savedShort":"Saved",)"
              R"("saved":"Saved!","duplicate":"Dup","failed":"__ZV_TOKEN__","busy":"Busy","open":"Open"};)"
              R"(T="0123abcd";B="zv-bridge.test";I="i.pinimg.test";K="0123abcd";X=__ZV_OTHER)");
    // Without a token (the random source failed) the page sends an empty one, which is refused.
    EXPECT_NE(page_script(source, site, page_test_labels(), "").find(R"(T="";)"), std::string::npos);

    // The built-in script has every placeholder and, filled, none is left.
    const std::string_view builtin = page_script_resource();
    for (std::string_view mark : {"__ZV_LABELS__", "__ZV_TOKEN__", "__ZV_BRIDGE_HOST__", "__ZV_IMAGE_HOST__"})
        EXPECT_NE(builtin.find(mark), std::string_view::npos) << mark;
    WebLabels plain = page_test_labels();
    plain.failed = "Failed";
    EXPECT_EQ(page_script(builtin, site, plain, "t").find("__ZV_"), std::string::npos);
}

TEST(PinterestBridge, TheWaitForThePageAddressIsBounded) {
    using PageAddress = BridgeHooks::PageAddress;
    // Each look at the clock moves it a second on: a question never answered ends after the bound
    // as "no address", which a save answers "failed".
    auto t = std::chrono::steady_clock::time_point{};
    auto clock = [&t] { return t += std::chrono::seconds(1); };
    std::promise<PageAddress> never;
    auto silent = never.get_future();
    const PageAddress none = await_page_address(silent, kPageAddressWait, {}, clock);
    EXPECT_FALSE(none.gone);
    EXPECT_FALSE(none.address);
    EXPECT_LE(t - std::chrono::steady_clock::time_point{}, std::chrono::seconds(7));

    std::promise<PageAddress> answered;
    answered.set_value({false, std::string("https://www.pinterest.test/pin/1/")});
    auto ready = answered.get_future();
    EXPECT_EQ(await_page_address(ready, kPageAddressWait, {}, clock).address,
              "https://www.pinterest.test/pin/1/");

    // The exit's stop ends the wait like a page that is gone: nothing is answered.
    std::stop_source stop;
    stop.request_stop();
    std::promise<PageAddress> pending;
    auto waiting = pending.get_future();
    EXPECT_TRUE(await_page_address(waiting, kPageAddressWait, stop.get_token(), clock).gone);
    // The loop dropped the question unrun.
    std::future<PageAddress> dropped;
    {
        std::promise<PageAddress> lost;
        dropped = lost.get_future();
    }
    EXPECT_TRUE(await_page_address(dropped, kPageAddressWait, {}, clock).gone);
}

TEST(PinterestBridge, TheOwnStoreFolderIsPrivate) {
    const fs::path data = fs::temp_directory_path() / ("pinterest-store-" + std::to_string(::getpid()));
    fs::remove_all(data);
    fs::create_directories(data);
    const Site site = page_test_site();
    EXPECT_EQ(store_folder(data, site), data / "pinterest-web" / "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
    // A folder left wider by an earlier run is narrowed.
    fs::create_directories(data / "pinterest-web");
    ::chmod((data / "pinterest-web").c_str(), 0755);
    auto made = make_store_folder(data, site);
    ASSERT_TRUE(made) << made.error();
    for (const fs::path& d : {data / "pinterest-web", *made}) {
        struct stat st{};
        ASSERT_EQ(::stat(d.c_str(), &st), 0) << d;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
    }
    EXPECT_TRUE(make_store_folder(data, site)) << "a second window finds it";
    // A file in the folder's place is no store.
    fs::remove_all(data / "pinterest-web");
    {
        std::ofstream(data / "pinterest-web") << "x";
    }
    EXPECT_FALSE(make_store_folder(data, site));
    fs::remove_all(data);
}
