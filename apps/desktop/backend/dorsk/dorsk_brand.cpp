// The studio's brand and package catalogue. Each command asks the paired service and answers what
// it returned; nothing is kept or written here.
#include "dorsk/dorsk_brand.hpp"

#include "dorsk/dorsk.hpp"
#include "dorsk/errors.hpp"
#include "dorsk/feature.hpp"
#include "dorsk/refusals.hpp"
#include "dorsk/state.hpp"
#include "road/contract.hpp"

#include "kesta/base/handles.hpp"
#include "kesta/base/os_error.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/cloud/dorsk_client.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

namespace kesta::app {

namespace dorsk_brand_args {
// Filled by cmd::take_record before the handler's body runs, with keys() tying the frame's "patch"
// key to the member. Nothing in this file looks inside the patch: it goes to the client as it was
// read.
struct SetBrand {
    cloud::BrandPatch patch;
    static constexpr auto keys() { return StaticList{cmd::key("patch", &SetBrand::patch)}; }
};
// Only the path crosses the command; brand_logo reads the file itself, so the picture's bytes
// never pass through the arguments.
struct Logo {
    std::string path;
    static constexpr auto keys() { return StaticList{cmd::key("path", &Logo::path)}; }
};
struct SetPackages {
    cloud::PackageCatalog catalog;
    static constexpr auto keys() { return StaticList{cmd::key("catalog", &SetPackages::catalog)}; }
};
} // namespace dorsk_brand_args

namespace dorsk_brand {

// Judges the name alone and never touches the disk, so a file that does not exist can still pass.
// brand_logo uses it as the cheap test before the file is opened.
bool logo_ext_ok(std::string_view path) {
    // "a/b.png/" and "a/b.png/." name b.png: trailing separators and "." do not count.
    std::filesystem::path p{std::string(path)};
    // Walks up until a real name is last: "a/b.png/." has the filename "." and becomes "a/b.png",
    // where the loop stops. The has_relative_path test is what ends it for "/", whose parent is
    // "/" again and would otherwise loop for ever.
    while (!p.empty() && (p.filename().empty() || p.filename() == ".") && p.has_relative_path())
        p = p.parent_path();
    const std::string name = p.filename().string();
    if (name.empty() || name == "." || name == "..")
        return false;
    // The last dot counts, so "logo.old.png" gives "png". A dot at position 0 marks a hidden file,
    // not an extension, so ".png" is refused, and "logo." falls to the empty-extension test below.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    std::string ext = name.substr(dot + 1);
    if (ext.empty() || !utf8::is_valid(ext))
        return false;
    // Only the ASCII letters are folded, independent of the locale: 'P' - 'A' + 'a' is 'p', so
    // "PNG" compares equal to "png".
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "webp";
}

bool logo_magic_ok(std::span<const std::uint8_t> bytes) {
    // The one home of the three content tests.
    return cloud::logo_content_type(bytes).has_value();
}

} // namespace dorsk_brand

namespace {

using dorsk::DorskFeature;

// Three refusals for three stages of brand_logo: the name before the file is opened, the size
// while it is read, the content afterwards. A text file renamed to "logo.png" passes the first two
// and gets the last.
constexpr std::string_view kLogoKind = "Logo phải là PNG, JPEG hoặc WebP.";
constexpr std::string_view kLogoSize = "Logo tối đa 256 KB.";
constexpr std::string_view kLogoContent = "File không phải ảnh PNG, JPEG hoặc WebP.";

// Bridges the client's error type to the one commands answer with: a CloudError goes through
// dorsk::shown to become a Failure, and a value is moved out untouched.
template <class T>
Result<T, Failure> shown(Result<T, cloud::CloudError> r) {
    if (!r)
        return fail(dorsk::shown(r.error()));
    return std::move(*r);
}

// At most one byte past the cap, so an oversized special file is never read to its end.
Result<std::vector<std::uint8_t>, Failure> read_logo(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return fail(os_error_text(errno));
    // Refuses an ordinary large file before it is opened. It cannot be the only size test: a pipe
    // has no useful st_size and a file may grow after this point, so the bytes are counted again
    // once read.
    if (st.st_size > static_cast<off_t>(dorsk_brand::kMaxLogoBytes))
        return fail(std::string(kLogoSize));
    // O_NONBLOCK: a named pipe without a writer must not hold the job in open().
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        return fail(os_error_text(errno));
    // O_NONBLOCK was wanted for open() only. Left on, a read from a pipe whose writer has sent
    // nothing yet would fail with EAGAIN instead of waiting for the data.
    if (const int flags = ::fcntl(fd.get(), F_GETFL); flags >= 0)
        (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    // One byte more than the cap, 262,145 in all, lets the loop tell a file of exactly 262,144
    // bytes, which is accepted, from a longer one without reading the rest.
    std::vector<std::uint8_t> bytes(dorsk_brand::kMaxLogoBytes + 1);
    std::size_t got = 0;
    // A read may return less than was asked, so the loop goes on until the end of the file (0) or
    // a full buffer. An interrupted read is tried again and got stays as it was.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(os_error_text(errno));
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    fd.reset();
    if (got > dorsk_brand::kMaxLogoBytes)
        return fail(std::string(kLogoSize));
    // Cuts the buffer to what was read; otherwise the zero bytes after the picture would be
    // uploaded with it.
    bytes.resize(got);
    return bytes;
}

// Runs from the cheapest test to the dearest: pairing, the name, the file, its first bytes, and
// only then the upload. An unpaired studio is therefore told so even when the path is bad too.
Result<cloud::Brand, Failure> brand_logo(const DorskFeature& f, const std::string& path) {
    auto paired = dorsk::paired_client(f);
    if (!paired)
        return fail(std::move(paired.error()));
    if (!dorsk_brand::logo_ext_ok(path))
        return fail(std::string(kLogoKind));
    auto bytes = read_logo(path);
    if (!bytes)
        return fail(std::move(bytes.error()));
    if (!dorsk_brand::logo_magic_ok(*bytes))
        return fail(std::string(kLogoContent));
    return shown(paired->client->set_logo(*bytes));
}

// paired_client first: unpaired, nothing else happens.
template <class T, class Call>
Result<T, Failure> with_client(const DorskFeature& f, Call&& call) {
    // The local result stays in scope until the call has returned, so the client reference handed
    // to the callback is valid for the whole request. Callers name T themselves, since it cannot
    // be deduced from the callback.
    auto paired = dorsk::paired_client(f);
    if (!paired)
        return fail(std::move(paired.error()));
    return shown(call(*paired->client));
}

template <class Args, class Body>
void run(CommandCall& call, Body&& body) {
    // No AppState and no library: the brand and catalogue are the studio's, not a library's.
    Args args;
    // On false the body does not run and nothing more is answered here.
    if (!cmd::take_record(call, args))
        return;
    // The body runs in place, before args goes out of scope, which is why the handlers' lambdas
    // may capture args by reference.
    answer(call.responder, body(args));
}

void cmd_dorsk_brand(const DorskFeature& f, CommandCall& call) {
    run<NoArgs>(call, [&f](NoArgs&) {
        return with_client<cloud::Brand>(
            f, [](cloud::DorskClient& c) { return c.brand_request("GET", "/studio/brand", std::nullopt); });
    });
}

// Removing the logo answers a Brand as well, so the caller gets the brand back in the same form as
// from the other brand commands.
void cmd_dorsk_remove_logo(const DorskFeature& f, CommandCall& call) {
    run<NoArgs>(call, [&f](NoArgs&) {
        return with_client<cloud::Brand>(f, [](cloud::DorskClient& c) {
            return c.brand_request("DELETE", "/studio/brand/logo", std::nullopt);
        });
    });
}

void cmd_dorsk_set_brand(const DorskFeature& f, CommandCall& call) {
    run<dorsk_brand_args::SetBrand>(call, [&f](dorsk_brand_args::SetBrand& args) {
        return with_client<cloud::Brand>(f, [&](cloud::DorskClient& c) { return c.set_brand(args.patch); });
    });
}

void cmd_dorsk_brand_logo(const DorskFeature& f, CommandCall& call) {
    run<dorsk_brand_args::Logo>(call,
                                [&f](dorsk_brand_args::Logo& args) { return brand_logo(f, args.path); });
}

void cmd_dorsk_packages(const DorskFeature& f, CommandCall& call) {
    run<NoArgs>(call, [&f](NoArgs&) {
        return with_client<cloud::PackageCatalog>(
            f, [](cloud::DorskClient& c) { return c.packages_request("GET", std::nullopt); });
    });
}

void cmd_dorsk_set_packages(const DorskFeature& f, CommandCall& call) {
    run<dorsk_brand_args::SetPackages>(call, [&f](dorsk_brand_args::SetPackages& args) {
        return with_client<cloud::PackageCatalog>(
            f, [&](cloud::DorskClient& c) { return c.set_packages(args.catalog); });
    });
}

} // namespace

// The handlers keep a reference to f, not a copy, so the feature must outlive the commands
// registered in the router. Both the Brand and the PackageCatalog commands go into one declare
// call, whose error is returned as it is.
Result<void, std::string> register_dorsk_brand_commands(CommandRouter& router, dorsk::DorskFeature& f) {
    // Every brand command asks the service as the paired studio.
    static constexpr auto& kRefusals = refusals<dorsk_codes::not_paired>;
    return router.declare(
        Owner::Dorsk, {
                          command<NoArgs, cloud::Brand, kRefusals>(
                              "dorsk_brand", [&f](CommandCall& c) { cmd_dorsk_brand(f, c); }),
                          command<dorsk_brand_args::SetBrand, cloud::Brand, kRefusals>(
                              "dorsk_set_brand", [&f](CommandCall& c) { cmd_dorsk_set_brand(f, c); }),
                          command<dorsk_brand_args::Logo, cloud::Brand, kRefusals>(
                              "dorsk_brand_logo", [&f](CommandCall& c) { cmd_dorsk_brand_logo(f, c); }),
                          command<NoArgs, cloud::Brand, kRefusals>(
                              "dorsk_remove_logo", [&f](CommandCall& c) { cmd_dorsk_remove_logo(f, c); }),
                          command<NoArgs, cloud::PackageCatalog, kRefusals>(
                              "dorsk_packages", [&f](CommandCall& c) { cmd_dorsk_packages(f, c); }),
                          command<dorsk_brand_args::SetPackages, cloud::PackageCatalog, kRefusals>(
                              "dorsk_set_packages", [&f](CommandCall& c) { cmd_dorsk_set_packages(f, c); }),
                      });
}

} // namespace kesta::app
