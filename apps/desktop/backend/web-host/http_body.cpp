/*
 * Both setters send their bytes through a content provider of known length and differ only in who
 * keeps those bytes alive. Separately, an Accept-Encoding value is searched item by item for
 * Brotli, whose weight then decides.
 */
#include "web-host/http_body.hpp"

#include "kesta/base/ascii.hpp"

#include <memory>

namespace kesta::app {

namespace {

// The library re-encodes only bodies held in memory; a body given with its length is written
// as the provider hands it over.
void provide(httplib::Response& res, std::string_view body, const std::string& content_type,
             std::shared_ptr<const std::string> owner) {
    if (body.empty()) {
        res.set_content(std::string(), content_type);
        return;
    }
    // The provider can run after this function has returned, so the closure holds the owner and
    // with it the bytes behind the view; a null owner goes with static bytes.
    res.set_content_provider(
        body.size(), content_type,
        [body, owner = std::move(owner)](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return sink.write(body.data() + offset, length);
        });
}

// "q=0", "q=0.0", "q=0.000" refuse a coding; any other weight takes it.
bool refuses(std::string_view params) {
    while (!params.empty()) {
        std::size_t semi = params.find(';');
        std::string_view p = ascii_trim(params.substr(0, semi));
        params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
        if (p.size() < 2 || (p[0] != 'q' && p[0] != 'Q'))
            continue;
        std::string_view v = ascii_trim(p.substr(1));
        if (v.empty() || v.front() != '=')
            continue;
        v = ascii_trim(v.substr(1));
        if (v.empty() || v.front() != '0')
            return false;
        // Only dots and zeros keep the weight at zero: "0.000" refuses, while "0.5" stops at the 5
        // and takes the coding.
        for (char c : v.substr(1))
            if (c != '.' && c != '0')
                return false;
        return true;
    }
    return false;
}

} // namespace

void set_body_as_is(httplib::Response& res, std::string body, const std::string& content_type) {
    auto owner = std::make_shared<const std::string>(std::move(body));
    // The view is taken once the string has its final place; moving the shared pointer afterwards
    // leaves the characters where they are.
    std::string_view view = *owner;
    provide(res, view, content_type, std::move(owner));
}

void set_static_body_as_is(httplib::Response& res, std::string_view body, const std::string& content_type) {
    provide(res, body, content_type, nullptr);
}

bool accepts_brotli(std::string_view accept_encoding) {
    while (!accept_encoding.empty()) {
        std::size_t comma = accept_encoding.find(',');
        std::string_view item = accept_encoding.substr(0, comma);
        accept_encoding =
            comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
        std::size_t semi = item.find(';');
        std::string_view coding = ascii_trim(item.substr(0, semi));
        // The first "br" item decides: "gzip, br;q=0" gives false, "br;q=0.5" true. A "*" is not
        // counted as Brotli.
        if (ascii_iequals(coding, "br"))
            return semi == std::string_view::npos || !refuses(item.substr(semi + 1));
    }
    return false;
}

} // namespace kesta::app
