// plugin_call end to end over the command road, called as the plug-in web views call it: which
// plug-in a label names, the count of calls in flight, the inspector's methods, the window
// methods, files.read and the one "library-changed" of a write.
#include "plugin_call_rig.hpp"

#include "plugins/call.hpp"
#include "plugins/feature.hpp"
#include "plugins/host.hpp"

#include "kesta/app/windows.hpp"
#include "kesta/base/testing/log_capture.hpp"
#include "kesta/base/utf8.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

namespace plugin_call_test {

// An underscore in a label stands for a dot in the id, so "plugin:demo_frames" names demo.frames.
// The refusal shows how far a label got: "not a plugin window" when it names no plug-in at all,
// "plugin is not enabled" when it names one that is not installed or not granted.
TEST(PluginHost, LabelsNameThePluginAndItsFormsShareOneCountOfFifty) {
    Rig rig;
    log::testing::LogCapture log;
    const std::string not_window = error_object("invalid", "not a plugin window");
    const std::string not_enabled = error_object("permissionDenied", "plugin is not enabled");
    const std::vector<std::pair<std::string, std::string>> labels{
        {"plugin:demo_frames", R"(null)"},
        {"plugin-svc:demo_frames", R"(null)"},
        {"plugin:com_example_tool", not_enabled}, // names com.example.tool, which is not installed
        {"plugin:com.example.tool", not_window},
        {"plugin:localhost", not_window},
        {"plugin:ab", not_window},
        {"plugin:demo_off", not_enabled},
    };
    for (const auto& [label, want] : labels)
        EXPECT_EQ(rig.text(label, "storage.get", R"(["k"])"), want) << label;
    // The main window is refused by the permission table before any of this.
    Reply main = rig.call("main", "storage.get", R"(["k"])");
    // A bare text and not an error object: the router refused the call, and plugin_call never ran.
    EXPECT_EQ(json::write_value(main.body), R"("Command plugin_call not allowed by ACL")");

    // Each held slot counts as a call in flight until it is destroyed, which fills the limit
    // without running fifty calls at once.
    std::vector<plugins::PendingSlot> held;
    for (int i = 0; i < 50; ++i)
        held.push_back(std::move(*rig.host->begin_call("demo.frames")));
    const std::string limit = error_object("limit", "more than 50 calls pending");
    // With 50 held, the next call would be the fifty-first. Window, service and inspector labels
    // all meet the same full count.
    for (std::string_view label : {"plugin:demo_frames", "plugin-svc:demo_frames", "plugin-insp:demo_frames"})
        EXPECT_EQ(rig.text(label, "storage.get", R"(["k"])"), limit) << label;
    EXPECT_EQ(rig.text("plugin:demo_nofiles", "storage.get", R"(["k"])"), "null") << "its own count";
    EXPECT_EQ(rig.host->pending("demo.frames"), std::optional<std::size_t>(50)) << "refusals change nothing";
    // One slot given back leaves 49, so a service call fits again as the fiftieth and frees its
    // place once answered.
    held.pop_back();
    EXPECT_EQ(rig.text("plugin-svc:demo_frames", "storage.get", R"(["k"])"), "null");
    held.clear();
    // An idle plug-in has no count at all, not a count of 0.
    EXPECT_EQ(rig.host->pending("demo.frames"), std::nullopt);
    EXPECT_EQ(rig.host->pending("demo.nofiles"), std::nullopt);
    EXPECT_EQ(rig.count("library-changed"), 0u);
    EXPECT_TRUE(log.lines().empty()) << "a refused call logs nothing";
}

// The refused methods are turned away by name; storage.get gets through and answers null because
// nothing was stored under "k".
TEST(PluginHost, InspectorViewsReachTheReadingAndStorageMethodsOnly) {
    Rig rig;
    const std::vector<std::pair<std::string, std::string>> cases{
        {"window.close", error_object("permissionDenied", "window.close is not available in the Inspector")},
        {"window.show", error_object("permissionDenied", "window.show is not available in the Inspector")},
        {"network.fetch",
         error_object("permissionDenied", "network.fetch is not available in the Inspector")},
        {"storage.get", "null"},
    };
    for (const auto& [method, want] : cases)
        EXPECT_EQ(rig.text("plugin-insp:demo_frames", method, R"(["k"])"), want) << method;
    // files.read has to pass two gates here: the inspector's list of open prefixes and the
    // permission demo.frames was granted.
    const std::int64_t id = rig.road.library.add_item();
    EXPECT_EQ(rig.text("plugin-insp:demo_frames", "files.read", fmt::format("[{},0,2]", id)), "<2 bytes>");
    // The refused window.close and window.show never reached the shell.
    EXPECT_TRUE(rig.services->calls("window_op").empty());
}

// A shell that cannot show or hide a window.
class RefusingShowHide final : public app::testing::ForwardingServices {
public:
    // Operations other than Show and Hide still reach the recording services.
    Result<void, std::string> window_op(std::string_view label, WindowOp op) override {
        if (op == WindowOp::Show || op == WindowOp::Hide)
            return fail(std::string("the display is gone"));
        return inner.window_op(label, op);
    }
};

// Covers titles first, then malformed calls, then the order of window operations and page events,
// and at the end a shell that refuses. The order matters: window.close removes the window, so
// whatever needs it has to come before.
TEST(PluginHost, WindowMethodsActOnTheCallersOwnWindowWithTheirPageEvents) {
    Rig rig;
    const auto title = [&](std::string_view args) {
        Reply r = rig.call("plugin:demo_frames", "window.setTitle", args);
        EXPECT_TRUE(r.ok) << json::write_value(r.body);
        auto set = rig.services->calls("window_set_title");
        return set.empty() ? std::string("<none>") : *set.back().find("title")->as_string();
    };
    // Every tenth step adds a tab and a two-byte "ä", the others an "a": 275 characters, of which
    // 250 can be kept. A limit counted in bytes, or one that counted the tabs, would cut at
    // another place.
    std::string long_title;
    for (int i = 0; i < 250; ++i)
        long_title += (i % 10 == 0) ? "\tä" : "a";
    {
        // The first 200 characters that are kept, tabs left out rather than replaced.
        std::string want;
        // `n` counts kept characters while `pos` moves through the bytes. The 200th kept character
        // comes after 220 have been read, 20 of them tabs.
        std::size_t n = 0, pos = 0;
        while (n < 200) {
            auto cp = utf8::next(long_title, pos);
            if (*cp == U'\t')
                continue;
            utf8::append(want, *cp);
            ++n;
        }
        std::string args = json::write_value(json::Value(json::Array{json::Value(long_title)}));
        EXPECT_EQ(title(args), want);
        EXPECT_EQ(utf8::scalar_count(want), 200u);
    }
    // Control characters below 0x20, 0x7f and those from 0x80 to 0x9f are all dropped. What
    // remains is empty, and the empty title is still set.
    EXPECT_EQ(title(R"(["\u0001\t\n\u007f\u0085\u009f"])"), "");
    EXPECT_EQ(title(R"(["Frames – ảnh"])"), "Frames – ảnh");

    // Each first string holds the method and its arguments as one JSON array, which the loop takes
    // apart. The argument cases are an empty list, a number in place of the text, and an object in
    // place of the list.
    const std::vector<std::pair<std::string, std::string>> refused{
        {R"(["window.setTitle", []])", error_object("invalid", "setTitle(title)")},
        {R"(["window.setTitle", [5]])", error_object("invalid", "setTitle(title)")},
        {R"(["window.setTitle", {"title":"x"}])", error_object("invalid", "setTitle(title)")},
        {R"(["window.maximize", []])", error_object("invalid", "unknown window method")},
    };
    for (const auto& [call, want] : refused) {
        auto v = json::from_json<json::Value>(call).value();
        const json::Array& a = *v.as_array();
        EXPECT_EQ(rig.text("plugin:demo_frames", *a[0].as_string(), json::write_value(a[1])), want) << call;
    }
    // A service whose window is not there.
    EXPECT_EQ(rig.text("plugin-svc:demo_frames", "window.show"), error_object("invalid", "window not found"));

    // Flattens page scripts and window operations into one list in the order they were recorded,
    // so that their order against each other can be compared.
    const auto ops = [&] {
        std::vector<std::string> out;
        for (const auto& c : rig.services->calls()) {
            if (c.op == "evaluate")
                out.push_back("evaluate " + *c.args.find("label")->as_string() + " " +
                              *c.args.find("script")->as_string());
            else if (c.op == "window_op")
                out.push_back("window_op " + *c.args.find("op")->as_string());
        }
        return out;
    };
    // The doubled braces are fmt's escape for single ones. The "&&" in the script makes it do
    // nothing in a page that has not defined __kestaEvent.
    const auto script = [](std::string_view name) {
        return fmt::format(
            R"(evaluate plugin:demo_frames window.__kestaEvent&&window.__kestaEvent({{"name":"{}","payload":null}}))",
            name);
    };
    for (std::string_view m : {"window.hide", "window.show", "window.close"})
        EXPECT_EQ(rig.text("plugin:demo_frames", m), "null") << m;
    // Hide and show act first and tell the page afterwards, so the event reports something that
    // happened. Close goes the other way round: beforeExit must be pushed while there is still a
    // page to hear it.
    const std::vector<std::string> want{"window_op hide",     script("pluginHide"), "window_op show",
                                        script("pluginShow"), script("beforeExit"), "window_op close"};
    auto seen = ops();
    // Everything before: the set-title calls above.
    ASSERT_GE(seen.size(), want.size());
    // Compares only the last six entries; the size check before it keeps the start of that range
    // inside the vector.
    EXPECT_EQ(std::vector<std::string>(seen.end() - static_cast<std::ptrdiff_t>(want.size()), seen.end()),
              want);
    // The window is gone: nothing is shown and no event pushed for it.
    EXPECT_EQ(rig.text("plugin:demo_frames", "window.show"), error_object("invalid", "window not found"));
    EXPECT_EQ(ops().size(), seen.size());
    EXPECT_EQ(rig.host->pending("demo.frames"), std::nullopt) << "window methods are not counted";
    EXPECT_EQ(rig.count("library-changed"), 0u);

    // A show or hide that the shell refuses answers the shell's text and tells the page nothing.
    Rig refusing(std::make_shared<RefusingShowHide>());
    log::testing::LogCapture log;
    for (std::string_view m : {"window.show", "window.hide"})
        EXPECT_EQ(refusing.text("plugin:demo_frames", m), error_object("invalid", "the display is gone"))
            << m;
    // The page event follows a successful operation only, so not even pluginHide or pluginShow was
    // pushed.
    EXPECT_TRUE(refusing.services->calls("evaluate").empty());
    EXPECT_TRUE(log.lines().empty()) << "a failed call logs nothing";
}

// The four items stand for the cases a read can meet: a small file with known bytes, a file just
// over the limit, an item locked in a folder, and one marked missing.
TEST(PluginHost, FilesReadTakesThreeIntegersAndAnswersRawBytes) {
    Rig rig;
    auto& lib = rig.road.library;
    const std::int64_t id = lib.add_item();
    const std::int64_t big = lib.add_item();
    const std::int64_t locked = lib.add_item();
    const std::int64_t missing = lib.add_item({.missing = true});
    lib.lock_in_vfolder({locked});
    const std::filesystem::path file = rig.file_of(id);
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    {
        // The file becomes 300 bytes long, each byte being its offset modulo 256: offset 100 holds
        // 100, offset 256 holds 0.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < 300; ++i)
            out.put(static_cast<char>(i & 0xff));
    }
    // 16,777,217 is 16 × 1024 × 1024 + 1, one byte more than a call may read. The full 16,777,216
    // can therefore be served, and asking for one more is refused for the length asked, not
    // because the file ends.
    std::filesystem::resize_file(rig.file_of(big), 16'777'217); // sparse

    const std::string shape = error_object("invalid", "files.read(id, offset, length)");
    log::testing::LogCapture log;
    // Reads past the end are shortened, not refused: 4096 bytes from offset 290 of 300 give 10,
    // and offsets 300 and 9000 give none. An extra fourth argument is ignored, but a number
    // written as "1.0" is no integer, and 9223372036854775808 is one more than a signed 64-bit
    // integer holds. Locked, missing and unknown items answer alike, so a page cannot tell them
    // apart.
    const std::vector<std::pair<std::string, std::string>> cases{
        {fmt::format("[{},0,16777216]", big), "<16777216 bytes>"},
        {fmt::format("[{},0,16777217]", big),
         error_object("limit", "files.read reads at most 16 MB per call")},
        {fmt::format("[{},100,50]", id), "<50 bytes>"},
        {fmt::format("[{},290,4096]", id), "<10 bytes>"},
        {fmt::format("[{},300,10]", id), "<0 bytes>"},
        {fmt::format("[{},9000,10]", id), "<0 bytes>"},
        {fmt::format("[{},0,1,\"extra\"]", id), "<1 bytes>"},
        {fmt::format("[{}.0,0,1]", id), shape},
        {fmt::format("[{}.5,0,1]", id), shape},
        {fmt::format("[\"{}\",0,1]", id), shape},
        {fmt::format("[{},\"0\",1]", id), shape},
        {fmt::format("[{},-1,1]", id), shape},
        {fmt::format("[{},0,-1]", id), shape},
        {fmt::format("[{},0]", id), shape},
        {R"({"id":1})", shape},
        {"[9223372036854775808,0,1]", shape},
        {fmt::format("[{},0,1]", locked), R"({"code":"notFound"})"},
        {fmt::format("[{},0,1]", missing), R"({"code":"notFound"})"},
        {"[999999,0,1]", R"({"code":"notFound"})"},
    };
    for (const auto& [args, want] : cases)
        EXPECT_EQ(rig.text("plugin:demo_frames", "files.read", args), want) << args;

    // The cases above compare sizes only; this read shows that the bytes really start at the
    // offset asked for.
    Reply r = rig.call("plugin:demo_frames", "files.read", fmt::format("[{},100,4]", id));
    ASSERT_TRUE(r.ok && r.bytes);
    EXPECT_EQ(*r.bytes, (std::vector<std::uint8_t>{100, 101, 102, 103}));
    // A plug-in that does not ask for files.read gets the permission refusal of the dispatcher.
    Reply denied = rig.call("plugin:demo_nofiles", "files.read", fmt::format("[{},0,1]", id));
    ASSERT_FALSE(denied.ok);
    EXPECT_EQ(*denied.body.find("code")->as_string(), "permissionDenied");
    // Refused and failed reads have given back their slots as well.
    EXPECT_EQ(rig.host->pending("demo.frames"), std::nullopt);
    EXPECT_TRUE(log.lines().empty()) << "a failed read logs nothing";
}

// A single item goes through all cases in turn, so later rows meet what earlier ones wrote.
TEST(PluginHost, OnlyASuccessfulWriteTellsTheWindowsOnceBeforeItAnswers) {
    Rig rig;
    const std::int64_t id = rig.road.library.add_item();
    // `changed` is how many "library-changed" events the one call may add.
    struct Case {
        std::string method;
        std::string args;
        bool ok;
        std::size_t changed;
    };
    // Rating 3 is accepted and 9 refused, though both are well-formed. storage.set succeeds
    // without an event, so a successful write to a plug-in's storage does not count as a change of
    // the library.
    const std::vector<Case> cases{
        {"items.setRating", fmt::format("[[{}],3]", id), true, 1},
        {"items.setRating", fmt::format("[[{}],9]", id), false, 0},
        {"items.setRating", "[\"x\",3]", false, 0},
        {"items.get", fmt::format("[[{}]]", id), true, 0},
        {"storage.set", R"(["k",{"v":1}])", true, 0},
        {"storage.get", R"(["k"])", true, 0},
    };
    log::testing::LogCapture log;
    for (const auto& c : cases) {
        // Events add up over the whole test, so each case is judged by the difference.
        const std::size_t before = rig.count("library-changed");
        Reply r = rig.call("plugin:demo_frames", c.method, c.args);
        // Taken straight after the call, so that lines are charged to the case that logged them;
        // only failed calls are held to an empty log.
        const auto logged = log.take();
        EXPECT_EQ(r.ok, c.ok) << c.method << c.args << ": " << json::write_value(r.body);
        if (!r.ok) {
            EXPECT_TRUE(r.body.is_object()) << "the error object, never a text";
            EXPECT_TRUE(logged.empty()) << "a failed call logs nothing: " << c.method << c.args;
        }
        // Counted as soon as the reply is in, without waiting: an event sent after the answer
        // could be missed here.
        EXPECT_EQ(rig.count("library-changed") - before, c.changed) << c.method << c.args;
    }
    // Still the 3 of the first case: the refused 9 left it alone.
    EXPECT_EQ(rig.road.library.rating(id), 3);
    // The newest row of the events table names the plug-in by its dotted id, not by the label of
    // the calling window.
    EXPECT_EQ(rig.road.library.core_lib.query_texts("SELECT actor FROM events ORDER BY rowid DESC LIMIT 1"),
              std::vector<std::string>{"plugin:demo.frames"});
    // What storage.set kept in one call is there for a later one.
    EXPECT_EQ(rig.text("plugin:demo_frames", "storage.get", R"(["k"])"), R"({"v":1})");
}

TEST(PluginHost, WithoutAHostOrALibraryEveryCallFailsAsTheBridgeSays) {
    {
        Road road;
        PluginsOnRoad plugins(road);
        plugins.use_windows(std::static_pointer_cast<WindowHost>(
            std::make_shared<EvalHost>(static_cast<RecordingServices&>(road.app.services()))));
        // Called directly, past the router and its permission table. No plug-in folder was opened
        // on this feature, so there is no host, and that is answered before the empty argument
        // list is looked at.
        auto r = plugins::plugin_call(plugins.feature(),
                                      CallContext{"plugin:demo_frames", "plugin:demo_frames", true},
                                      "storage.get", json::Value(json::Array{}));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), kesta::plugin::PluginError::invalid("plugins unavailable"));
    }
    Rig rig;
    // The host stays and only the library goes, so a known, granted plug-in now fails for the
    // library alone. Item 1 does not matter: the read never gets as far as looking for it.
    rig.road.state->replace_ctx(nullptr);
    EXPECT_EQ(rig.text("plugin:demo_frames", "storage.get", R"(["k"])"),
              error_object("invalid", "library not open"));
    EXPECT_EQ(rig.text("plugin:demo_frames", "files.read", "[1,0,1]"),
              error_object("invalid", "library not open"));
    EXPECT_EQ(rig.host->pending("demo.frames"), std::nullopt);
}

TEST(PluginHost, TheFrameCommandIsAlwaysRefusedAndOnlyTheMainWindowMayAsk) {
    Rig rig;
    // The main window passes the permission table, and the handler itself gives this refusal;
    // app.info would otherwise be a plain reading call.
    Reply main =
        rig.road.call("plugin_call_frame", R"({"pluginId":"demo.frames","method":"app.info","args":[]})");
    ASSERT_FALSE(main.ok);
    EXPECT_EQ(
        json::write_value(main.body),
        R"({"code":"inspectorDisabled","message":"plugin inspector blocks are disabled in this version"})");
    // "method" is left out, so the reply is the argument reader's text and the handler's refusal
    // object is never made.
    Reply missing = rig.road.call("plugin_call_frame", R"({"pluginId":"demo.frames","args":[]})");
    ASSERT_FALSE(missing.ok);
    EXPECT_TRUE(missing.body.is_string()) << "the arguments are read first";

    std::promise<Reply> answered;
    auto fut = answered.get_future();
    // Goes to the router with a plug-in window's own context, because road.call above speaks for
    // the main window.
    rig.road.router.call(
        CallContext{"plugin:demo_frames", "plugin:demo_frames", true}, "plugin_call_frame",
        json::from_json<json::Value>(R"({"pluginId":"demo.frames","method":"a","args":[]})").value(),
        Responder([&answered](Reply r) { answered.set_value(std::move(r)); }));
    // The router's text and not the "inspectorDisabled" object: the handler was not reached.
    EXPECT_EQ(json::write_value(fut.get().body), R"("Command plugin_call_frame not allowed by ACL")");
    EXPECT_EQ(rig.host->pending("demo.frames"), std::nullopt);
}

} // namespace plugin_call_test
