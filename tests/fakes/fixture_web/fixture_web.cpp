/*
 * Runs an HTTP server on its own thread that answers with small generated pictures, and with
 * awkward replies such as wrong types, redirects, oversized bodies and stalled transfers. start()
 * registers the routes, binds and launches the thread; each request then passes a hook that logs
 * and counts it, its route, and a closing hook that counts it out again. mu_ guards the log and
 * the per-target counts. Body providers that wait do so by polling shared state such as stopping_,
 * peak_ and released_, so the destructor must raise stopping_ before it can join the thread.
 */
#include "fixture_web.hpp"

#include <httplib.h>
#include <jpeglib.h>
#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fixture_web {

namespace {

constexpr int kSide = 16;

std::vector<unsigned char> gradient() {
    std::vector<unsigned char> rgb(kSide * kSide * 3);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            // Three bytes per pixel, row by row: x = 2, y = 1 gives (16 + 2) * 3 = 54.
            auto* p = &rgb[static_cast<std::size_t>((y * kSide + x) * 3)];
            // x ends at 15, so the largest value is 240. A kSide above 16 would wrap, since 16 *
            // 16 = 256 no longer fits the byte.
            p[0] = static_cast<unsigned char>(x * 16);
            p[1] = static_cast<unsigned char>(y * 16);
            p[2] = 128;
        }
    return rgb;
}

// Compresses the gradient into memory. The standard libjpeg error handler ends the process on a
// fatal error, so there is no failure result to check for.
std::string make_jpeg() {
    auto rgb = gradient();
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = kSide;
    c.image_height = kSide;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Must follow the input colour space, from which the defaults are derived.
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // The library advances next_scanline with each row written, which is what ends this loop.
        JSAMPROW row = &rgb[static_cast<std::size_t>(c.next_scanline) * kSide * 3];
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    // The buffer and its size are final only after jpeg_finish_compress. Destroying the compressor
    // does not release the buffer, hence the separate free below.
    std::string bytes(reinterpret_cast<const char*>(out), size);
    jpeg_destroy_compress(&c);
    std::free(out);
    return bytes;
}

// libpng's write callback: the io pointer is the string that make_png() registered, and each piece
// is appended to it.
void png_to_string(png_structp p, png_bytep data, png_size_t n) {
    static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), n);
}

std::string make_png() {
    auto rgb = gradient();
    std::string bytes;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    // libpng reports errors by jumping back here, and the result is then an empty string. rgb and
    // bytes are declared before this point, so the jump does not skip their destructors.
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_write_struct(&p, &info);
        return {};
    }
    png_set_write_fn(p, &bytes, &png_to_string, nullptr);
    png_set_IHDR(p, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(p, info);
    for (int y = 0; y < kSide; ++y)
        png_write_row(p, &rgb[static_cast<std::size_t>(y * kSide * 3)]);
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    return bytes;
}

// The smallest headers the sniffer knows these types by, padded to look like a file.
const std::string kGif = std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13) + std::string(32, '\0');
// The explicit lengths here matter: without them the string would end at the first NUL byte of the
// header.
const std::string kWebp = std::string("RIFF\x24\x00\x00\x00WEBPVP8 ", 16) + std::string(32, '\0');
const std::string kBmp = std::string("BM\x46\x00\x00\x00", 6) + std::string(64, '\0');
// The literal is split after the fourth byte because "f" is a hex digit and would otherwise be
// read as part of the escape before it.
const std::string kMp4 = std::string("\x00\x00\x00\x18"
                                     "ftypmp42\x00\x00\x00\x00mp42isom",
                                     24) +
                         std::string(64, '\0');

// Undoes percent-encoding, so "%2F" becomes "/". A "%" with fewer than two characters after it is
// copied unchanged, and "+" stays a plus.
std::string decode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace

// Encoded on the first call and kept for the life of the program, so providers may hold references
// into it. Initialisation of the static is thread-safe; jpeg() works the same way.
const std::string& Server::png() {
    static const std::string bytes = make_png();
    return bytes;
}

const std::string& Server::jpeg() {
    static const std::string bytes = make_jpeg();
    return bytes;
}

Server::Server(Options options) : options_(std::move(options)), http_(std::make_unique<httplib::Server>()) {}

// Returns null when the address or port cannot be bound. Both pictures are encoded and all routes
// registered before the socket accepts anything, so no request meets a half-built server.
std::unique_ptr<Server> Server::start(const Options& options) {
    std::unique_ptr<Server> s(new Server(options));
    (void)png();
    (void)jpeg();
    s->routes();
    // Port 0 lets the system choose, and the chosen number comes back from the bind. Otherwise the
    // result is the requested port, or -1 on failure.
    const int port = options.port == 0
                         ? s->http_->bind_to_any_port(options.address)
                         : (s->http_->bind_to_port(options.address, options.port) ? options.port : -1);
    if (port <= 0)
        return nullptr;
    s->port_ = static_cast<std::uint16_t>(port);
    s->thread_ = std::thread([raw = s.get()] { raw->http_->listen_after_bind(); });
    // stop() acts on a running server. Returning sooner would let a quick destruction call it too
    // early and then wait in join() for a loop nobody ends.
    while (!s->http_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return s;
}

Server::~Server() {
    // Comes first because providers that hold a response poll this flag; the listening thread
    // cannot finish while one of them is still waiting.
    stopping_ = true;
    http_->stop();
    if (thread_.joinable())
        thread_.join();
}

std::string Server::base() const {
    return "http://" + options_.address + ":" + std::to_string(port_);
}

// Hands out a copy, so the caller can read it while further requests are being logged.
std::vector<LoggedRequest> Server::log() const {
    std::lock_guard lk(mu_);
    return log_;
}

// Also rearms the held blobs and restarts the /status counts. in_flight_ is left alone, because
// answers still being written will yet count themselves down.
void Server::reset() {
    std::lock_guard lk(mu_);
    log_.clear();
    served_.clear();
    peak_ = 0;
    released_ = false;
}

void Server::note(const std::string& peer, const std::string& method, const std::string& target,
                  std::optional<std::string> referer) {
    // Held over the file append too, so lines from parallel requests do not mix and both logs keep
    // the same order. The file is closed after each line, which makes it readable at once by
    // another process; if it cannot be opened, the memory log still gets the entry.
    std::lock_guard lk(mu_);
    if (!options_.log_file.empty())
        if (FILE* f = std::fopen(options_.log_file.c_str(), "a")) {
            std::fprintf(f, "%s %s %s\n", peer.c_str(), method.c_str(), target.c_str());
            std::fclose(f);
        }
    log_.push_back({peer, method, target, std::move(referer)});
}

// Writes one sample of each kind into an existing folder and stops at the first failure, leaving
// the files already written.
bool Server::dump(const std::string& dir) {
    const std::pair<const char*, const std::string*> files[] = {
        {"a.jpg", &jpeg()}, {"a.png", &png()}, {"a.gif", &kGif}, {"a.webp", &kWebp}, {"clip.mp4", &kMp4}};
    for (const auto& [name, bytes] : files) {
        FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
        if (!f)
            return false;
        const bool ok = std::fwrite(bytes->data(), 1, bytes->size(), f) == bytes->size();
        // Buffered data may reach the disk only at fclose, so its result counts as much as that of
        // fwrite.
        if (std::fclose(f) != 0 || !ok)
            return false;
    }
    return true;
}

void Server::routes() {
    auto& h = *http_;
    // Runs before route matching, so requests for unknown paths are logged as well. Returning
    // Unhandled passes the request on to its route.
    h.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        std::optional<std::string> referer;
        if (req.has_header("Referer"))
            referer = req.get_header_value("Referer");
        note(req.remote_addr, req.method, req.target, std::move(referer));
        const int now = ++in_flight_;
        int seen = peak_.load();
        // Raises peak_ to now unless another thread got higher. With now = 3 and a peak of 2 it
        // stores 3; if a rival stored 4 meanwhile, the failed exchange reloads seen as 4 and the
        // loop ends.
        while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Called once the answer is written.
    h.set_logger([this](const httplib::Request&, const httplib::Response&) { --in_flight_; });
    // The name is free and only the extension picks the body, so a test can ask for many distinct
    // URLs. The JPEG type is sent in capitals with a parameter, which a client has to normalise
    // before comparing.
    h.Get(R"(/p/([^/]+)\.(jpg|png|gif|webp))", [](const httplib::Request& req, httplib::Response& res) {
        const auto ext = req.matches[2].str();
        if (ext == "jpg")
            res.set_content(jpeg(), "IMAGE/JPEG; q=1");
        else if (ext == "png")
            res.set_content(png(), "image/png");
        else if (ext == "gif")
            res.set_content(kGif, "image/gif");
        else
            res.set_content(kWebp, "image/webp");
    });
    // The body here and in the next route is a real PNG; only the declared type fails to say so.
    h.Get("/png-as-text",
          [](const httplib::Request&, httplib::Response& res) { res.set_content(png(), "text/plain"); });
    h.Get("/octet.png", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(png(), "application/octet-stream");
    });
    // The server library names text/plain for a body without a type; an empty value is as close
    // to none as it goes, and reads the same to a download.
    h.Get("/notype.png", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Type", "");
        res.body = png();
    });
    h.Get("/empty.png",
          [](const httplib::Request&, httplib::Response& res) { res.set_content("", "image/png"); });
    h.Get("/html", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><html><body>not a picture</body></html>", "text/html; charset=utf-8");
    });
    h.Get("/cover.bmp",
          [](const httplib::Request&, httplib::Response& res) { res.set_content(kBmp, "image/bmp"); });
    h.Get("/clip.mp4",
          [](const httplib::Request&, httplib::Response& res) { res.set_content(kMp4, "video/mp4"); });
    // Takes n hops to reach the picture: /redirect/2 leads to /redirect/1, then to /redirect/0,
    // which answers with the PNG.
    h.Get(R"(/redirect/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        const int n = std::stoi(req.matches[1].str());
        if (n == 0) {
            res.set_content(png(), "image/png");
            return;
        }
        res.status = 302;
        res.set_header("Location", "/redirect/" + std::to_string(n - 1));
    });
    // Without the parameter u the answer is a 302 that has no Location.
    h.Get("/redirect-to", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 302;
        if (req.has_param("u"))
            res.set_header("Location", decode(req.get_param_value("u")));
    });
    h.Get(R"(/status/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
        const int code = std::stoi(req.matches[1].str());
        const int times = req.has_param("times") ? std::stoi(req.get_param_value("times")) : 1'000'000;
        int served = 0;
        {
            std::lock_guard lk(mu_);
            // Counts per full target, query included, so different values of "times" are counted
            // apart. With times=2 the first two requests see 0 and 1 and get the status; the third
            // sees 2 and gets the picture.
            served = served_[req.target]++;
        }
        if (served < times) {
            res.status = code;
            res.set_content("status", "text/plain");
            return;
        }
        res.set_content(png(), "image/png");
    });
    h.Get("/big", [this](const httplib::Request&, httplib::Response& res) {
        // Announces and sends one byte more than max_bytes. The provider is called again with a
        // growing offset until that length is reached.
        res.set_content_provider(options_.max_bytes + 1, "image/png",
                                 [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     const std::string zeros(std::min<std::size_t>(length, 65'536), '\0');
                                     const auto& head = png();
                                     // Starts with a whole PNG so the type looks right, then zeros
                                     // follow in pieces of up to 64 KiB. The minimum keeps a very
                                     // small limit from being overrun.
                                     if (offset == 0)
                                         return sink.write(head.data(), std::min(head.size(), length));
                                     return !stopping_ && sink.write(zeros.data(), zeros.size());
                                 });
    });
    // Announces 10 bytes while the provider writes 20.
    h.Get("/lying", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(10, "image/png", [](std::size_t, std::size_t, httplib::DataSink& sink) {
            const auto bytes = png().substr(0, 20);
            return sink.write(bytes.data(), bytes.size());
        });
    });
    // Sends no Content-Length and 64 bytes at a time with a pause before each piece: a 200-byte
    // picture would go out as 64, 64, 64 and 8.
    h.Get("/drip", [this](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("image/png", [this](std::size_t offset, httplib::DataSink& sink) {
            const auto& bytes = png();
            if (offset >= bytes.size() || stopping_) {
                sink.done();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return sink.write(bytes.data() + offset, std::min<std::size_t>(64, bytes.size() - offset));
        });
    });
    h.Get("/gate", [this](const httplib::Request& req, httplib::Response& res) {
        const int wanted = req.has_param("n") ? std::stoi(req.get_param_value("n")) : 1;
        res.set_chunked_content_provider(
            "image/png", [this, wanted](std::size_t offset, httplib::DataSink& sink) {
                const auto& bytes = png();
                if (offset >= bytes.size() || stopping_) {
                    sink.done();
                    return true;
                }
                // Overlap that a loaded machine cannot spoil: held until `wanted` were answered at once.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                // Only the first piece waits. peak_ is a high-water mark, so once it is reached
                // later requests pass at once until reset(); after five seconds the body is sent
                // regardless.
                while (offset == 0 && peak_.load() < wanted && !stopping_ &&
                       std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                return sink.write(bytes.data() + offset, bytes.size() - offset);
            });
    });
    h.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("image/png", [this](std::size_t offset, httplib::DataSink& sink) {
            if (offset == 0)
                return sink.write(png().data(), 32);
            // Sends nothing more after the first 32 bytes, but watches for a client that hung up
            // or a server that is stopping. Returning false then breaks off the response without
            // the final chunk.
            while (!stopping_ && sink.is_writable())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return false;
        });
    });
    // Serves exactly the requested number of bytes from two shared buffers, so even a huge blob
    // needs no memory of its own size.
    h.Get(R"(/blob/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
        const auto total = std::stoull(req.matches[1].str());
        const bool hold_last = req.has_param("hold");
        res.set_content_provider(
            total, "image/png",
            [this, total, hold_last](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                static const std::string filler(256 * 1024, '\x5a');
                // PNG's opening bytes replace the first 16 of the filler, so both buffers have the
                // same length.
                static const std::string first = png().substr(0, 16) + filler.substr(16);
                const auto& chunk = offset == 0 ? first : filler;
                std::size_t n = std::min(length, chunk.size());
                if (hold_last && offset + n >= total) {
                    // All but the last byte go at once; that one waits for release_held().
                    if (offset + 1 < total) {
                        // For a total of 300000 the pieces are 262144, then 300000 - 1 - 262144 =
                        // 37855, and the last byte is left for a call of its own at offset 299999.
                        n = total - 1 - offset;
                    } else {
                        // The wait is bounded: after a minute, or when the server stops, the byte
                        // goes out without a release.
                        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                        while (!released_ && !stopping_ && std::chrono::steady_clock::now() < until)
                            std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    }
                }
                return sink.write(chunk.data(), n);
            });
    });
}

} // namespace fixture_web
