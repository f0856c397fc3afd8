// Event streams: a label's server-sent events, with their bounds per label and for slow readers.
#include "serve/server_impl.hpp"

namespace kesta::app {

using namespace serve_http;

void ServeServer::Impl::serve_events(const Session& s, httplib::Response& res) {
    // A plug-in page hears only the page events pushed to its own view, never the interface's.
    if (auto id = id_from_label(s.label)) {
        const auto& events = parts.plugin_events;
        if (!events)
            return text(res, 503, "no event channel");
        auto frame = [](const json::Value& event) {
            // Unnamed, so that the page's EventSource reads every one as a message.
            return fmt::format("data: {}\n\n", json::write_value(event));
        };
        // An inspector page opens its stream once its bridge ran: what the window's page-load
        // handler sends it then, its current item, goes first.
        std::optional<json::Value> first_item;
        if (auto host = plugin_host(); host && s.label.starts_with("plugin-insp:"))
            first_item = json::Value(json::Object{{"name", json::Value("inspectorItem")},
                                                  {"payload", plugins::inspector_item_payload(*host, *id)}});
        return open_stream(
            s, res, [events, frame, first_item, label = s.webview_label](const Stream::Push& push) {
                if (first_item)
                    push(frame(*first_item));
                auto listener =
                    events->listen(label, [push, frame](const json::Value& event) { push(frame(event)); });
                return [events, listener] { events->unlisten(listener); };
            });
    }
    if (!PermissionTable::builtin().allowed(window_op::listen, s.window_label, s.webview_label, true))
        return text(res, 403, not_allowed_text(window_op::listen));
    auto bus = app.state<EventBus>();
    if (!bus)
        return text(res, 503, "no event channel");
    open_stream(s, res, [bus, s](const Stream::Push& push) {
        auto id = bus->add_sink(
            s.window_label, s.webview_label,
            [push](std::string_view name, const json::Value& payload) { push(sse_event(name, payload)); });
        return [bus, id] { bus->remove_sink(id); };
    });
}

void ServeServer::Impl::open_stream(const Session& s, httplib::Response& res, const Stream::Attach& attach) {
    auto stream = std::make_shared<Stream>();
    stream->token = s.token;
    {
        std::lock_guard lk(streams_mu);
        if (stopping)
            return text(res, 503, "stopping");
        // A label keeps a bounded set of streams: the oldest still open makes way for the new one.
        std::size_t open = 0;
        std::shared_ptr<Stream> oldest;
        for (const auto& other : streams) {
            if (other->token != s.token)
                continue;
            std::lock_guard sl(other->mu);
            if (other->ended)
                continue;
            if (!oldest)
                oldest = other;
            ++open;
        }
        if (open >= options.streams_per_token && oldest) {
            std::lock_guard sl(oldest->mu);
            oldest->ended = true;
            oldest->cv.notify_all();
        }
        streams.push_back(stream);
    }
    // From here on the connection is a stream, bounded above, and no longer a request thread.
    RequestPool::release_current();
    std::weak_ptr<Stream> weak = stream;
    const std::size_t backlog = options.stream_backlog;
    stream->detach = attach([weak, backlog](std::string frame) {
        auto st = weak.lock();
        if (!st)
            return;
        std::lock_guard lk(st->mu);
        if (st->ended)
            return;
        if (st->queue.size() >= backlog)
            st->queue.pop_front();
        st->queue.push_back(std::move(frame));
        st->cv.notify_one();
    });

    res.status = 200;
    set_common(res);
    res.set_header("Cache-Control", "no-store");
    const auto ping = options.ping_interval;
    auto first = std::make_shared<bool>(true);
    res.set_chunked_content_provider(
        "text/event-stream",
        [stream, ping, first](std::size_t, httplib::DataSink& sink) {
            std::string out;
            if (*first) {
                // Sent at once, so the page's EventSource opens before the first event.
                *first = false;
                out = ": open\n\n";
            } else {
                std::unique_lock lk(stream->mu);
                stream->cv.wait_for(lk, ping, [&] { return stream->ended || !stream->queue.empty(); });
                // An ended stream also ends its connection (a failed provider closes it): the
                // thread must not go on serving requests outside the request threads' bound.
                if (stream->ended)
                    return false;
                if (stream->queue.empty())
                    out = ": ping\n\n";
                while (!stream->queue.empty()) {
                    out += stream->queue.front();
                    stream->queue.pop_front();
                }
            }
            // A failed write is a page that went away: the stream ends and the releaser runs.
            return sink.write(out.data(), out.size());
        },
        [this, stream](bool) {
            if (stream->detach)
                stream->detach();
            std::lock_guard lk(streams_mu);
            streams.remove(stream);
        });
}

} // namespace kesta::app
