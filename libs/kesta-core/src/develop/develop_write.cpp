// A preset lands under a free name: exclusive creation, so neither an existing file nor a
// concurrent export is ever replaced.
#include "develop_io.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/develop.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kesta::core::develop {

namespace fs = std::filesystem;

namespace {

// The highest number tried. The plain name counts as number 1, so the last candidate ends in "
// (9999)" before its extension.
constexpr int kMaxNameNumber = 9999;

// write may take only part of the data, so the loop drops what was accepted and offers the rest.
// An interrupted call is repeated with the same data.
Result<void, CoreError> write_all(int fd, std::string_view data, WriteCall write_call) {
    while (!data.empty()) {
        const ssize_t n = write_call(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(CoreError(IoError::last_os()));
        }
        // Repeating a call that accepts nothing could loop forever, so zero is reported as an
        // error.
        if (n == 0)
            return fail(CoreError(develop_io_error(DevelopIoErrc::write_zero)));
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

ssize_t posix_write(int fd, const void* data, std::size_t size) {
    return ::write(fd, data, size);
}

class DevelopIoCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "kesta-develop-io"; }
    std::string message(int ev) const override {
        switch (static_cast<DevelopIoErrc>(ev)) {
        case DevelopIoErrc::invalid_data:
            return "invalid data";
        case DevelopIoErrc::write_zero:
            return "failed to write whole buffer";
        }
        return "unknown I/O error";
    }
};

} // namespace

const std::error_category& develop_io_category() {
    // Error categories are compared by address, so all codes must refer to this single object.
    static const DevelopIoCategory category;
    return category;
}

// Turns "a/b?.xmp" into "a_b_.xmp". With slashes replaced and outer dots removed, the result is
// one path component, never "..", and may be empty.
std::string clean_file_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    std::size_t pos = 0;
    while (pos < name.size()) {
        const std::size_t at = pos;
        const char32_t cp = *utf8::next(name, pos);
        if (cp < 0x20 || std::u32string_view(U"\"*/:<>?\\|").find(cp) != std::u32string_view::npos)
            out += '_';
        else
            out.append(name.substr(at, pos - at));
    }
    // Repeated until nothing changes, so that a name of dots and spaces (". .") ends up empty
    // rather than as a file named " ".
    std::string_view trimmed = out;
    // npos never equals a real size, so at least one pass runs, and the loop ends after a pass
    // that removes nothing.
    for (std::size_t before = std::string_view::npos; before != trimmed.size();) {
        before = trimmed.size();
        trimmed = utf8::trim(trimmed);
        while (trimmed.starts_with('.'))
            trimmed.remove_prefix(1);
        while (trimmed.ends_with('.'))
            trimmed.remove_suffix(1);
    }
    return std::string(trimmed);
}

// The name is checked before the folder is created, so a refused name leaves no new directory
// behind. write_call stands in for the system write, and write_new passes the real one.
Result<fs::path, CoreError> write_new_with(const fs::path& folder, std::string_view file_name,
                                           std::string_view contents, WriteCall write_call) {
    const std::string name = clean_file_name(file_name);
    if (name.empty())
        return fail(CoreError::invalid_argument("empty file name"));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return fail(CoreError(IoError{ec, {}}));

    // Only the last extension is split off, so the number goes before it: "a.b.xmp" is followed by
    // "a.b (2).xmp".
    const std::size_t dot = name.rfind('.');
    const bool has_ext = dot != std::string::npos && dot != 0;
    const std::string stem = has_ext ? name.substr(0, dot) : name;
    const std::string ext = has_ext ? name.substr(dot) : std::string();
    for (int number = 1; number <= kMaxNameNumber; ++number) {
        const fs::path path = folder / (number == 1 ? name : fmt::format("{} ({}){}", stem, number, ext));
        // O_EXCL makes the test for a free name and the creation one step. A separate check
        // beforehand would leave a gap in which another process could take the name.
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd) {
            // Only a taken name moves on to the next number; other errors, such as a missing
            // permission, end the call.
            if (errno == EEXIST)
                continue;
            return fail(CoreError(IoError::last_os()));
        }
        if (auto written = write_all(fd.get(), contents, write_call); !written) {
            // A truncated preset under its final name would be loaded by the other editor.
            fd.reset();
            ::unlink(path.c_str());
            return fail(written.error());
        }
        return path;
    }
    return fail(CoreError::invalid_argument("too many files with the same name"));
}

Result<fs::path, CoreError> write_new(const fs::path& folder, std::string_view file_name,
                                      std::string_view contents) {
    return write_new_with(folder, file_name, contents, posix_write);
}

} // namespace kesta::core::develop
