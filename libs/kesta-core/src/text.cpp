/*
 * Derives comparison keys from text, paths and file names, splits names into stem and extension,
 * and computes a quick content hash of a file. The key functions take a short path for plain
 * ASCII, which needs no Unicode normalisation, and go through the utf8 helpers otherwise. The
 * extension helpers rest on ext_dot, so they agree on where an extension starts.
 */
#include "kesta/core/text.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/file_text.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/base/utf8.hpp"

#include <xxhash.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace kesta::core {

namespace {

// Bytes hashed at each end of a file. Another value would change the quick_hash of files longer
// than the smaller of the two.
constexpr std::size_t kBlock = 65536;

// Reads exactly buf.size() bytes at `offset`; an early end is the unexpected-end-of-file error.
Result<void, CoreError> read_exact_at(int fd, std::span<unsigned char> buf, std::uint64_t offset) {
    const auto done = pread_full(fd, buf.data(), buf.size(), offset);
    if (!done)
        return fail(CoreError(IoError{done.error(), {}}));
    if (*done < buf.size())
        return fail(CoreError(IoError::unexpected_eof()));
    return {};
}

// Lets a unique_ptr free the hash state on the early error returns of quick_hash too.
struct Xxh3StateFree {
    void operator()(XXH3_state_t* s) const { XXH3_freeState(s); }
};

} // namespace

// Decomposing splits the tone and vowel marks from their letters so that they can be dropped:
// "Đường" becomes "duong".
std::string fold_vietnamese(std::string_view text) {
    if (utf8::is_ascii(text)) {
        std::string out(text);
        ascii_lower_in_place(out);
        return out;
    }
    const std::string nfd = utf8::to_nfd(text);
    std::string mapped;
    mapped.reserve(nfd.size());
    std::size_t pos = 0;
    while (auto cp = utf8::next(nfd, pos)) {
        if (utf8::is_combining_mark(*cp))
            continue;
        // Đ and đ have no decomposition, so dropping marks would leave them as they are.
        if (*cp == U'\u0110' || *cp == U'\u0111') {
            mapped += 'd';
            continue;
        }
        // One character at a time, so no final-sigma rule: Σ is always σ.
        utf8::append_lower_full(mapped, *cp);
    }
    // Recomposes what the decomposition split without producing marks, such as Hangul syllables.
    return utf8::to_nfc(mapped);
}

// Case is kept, unlike in name_key; only composed and decomposed spellings of a character are made
// equal.
std::string path_key(std::string_view text) {
    if (utf8::is_ascii(text))
        return std::string(text);
    return utf8::to_nfc(text);
}

// The same key as path_key, but ASCII text is moved through instead of copied.
std::string take_path_key(std::string text) {
    if (utf8::is_ascii(text))
        return text;
    return utf8::to_nfc(text);
}

// Hashes the first block, the last block and the length, so the cost stays bounded for large
// files. A file of 200000 bytes contributes bytes 0 to 65535 and 134464 to 199999; a change
// between them that keeps the length leaves the hash the same.
Result<std::string, CoreError> quick_hash(const std::filesystem::path& path) {
    const std::string& native = path.native();
    // c_str() would end at the NUL, and open would be given a different, shorter path.
    if (native.find('\0') != std::string::npos)
        return fail(CoreError(IoError::invalid_input("file name contained an unexpected NUL byte")));

    UniqueFd fd(::open(native.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return fail(CoreError(IoError::last_os()));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail(CoreError(IoError::last_os()));
    const auto length = static_cast<std::uint64_t>(st.st_size);

    std::unique_ptr<XXH3_state_t, Xxh3StateFree> state(XXH3_createState());
    if (!state || XXH3_64bits_reset(state.get()) != XXH_OK)
        return fail(CoreError(IoError::os(ENOMEM)));

    auto buf = std::make_unique_for_overwrite<std::array<unsigned char, kBlock>>();
    // An empty file gives 0 here, so its hash covers the length alone.
    const std::size_t head = static_cast<std::size_t>(std::min<std::uint64_t>(length, kBlock));
    if (auto r = read_exact_at(fd.get(), std::span(buf->data(), head), 0); !r)
        return fail(r.error());
    XXH3_64bits_update(state.get(), buf->data(), head);

    if (length > kBlock) {
        // Limited to what the head left over, so no byte is hashed twice: at 100000 bytes the tail
        // is 34464 bytes from offset 65536.
        const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(length - kBlock, kBlock));
        if (auto r = read_exact_at(fd.get(), std::span(buf->data(), tail), length - tail); !r)
            return fail(r.error());
        XXH3_64bits_update(state.get(), buf->data(), tail);
    }

    // Written out lowest byte first, so the hash doesn't depend on the machine's byte order.
    unsigned char le[8];
    for (int i = 0; i < 8; ++i)
        le[i] = static_cast<unsigned char>(length >> (8 * i));
    XXH3_64bits_update(state.get(), le, sizeof le);

    const XXH64_hash_t digest = XXH3_64bits_digest(state.get());
    std::string out(16, '0');
    // Filled from the last digit backwards, which keeps the leading zeros: the result is 16 digits
    // for any digest.
    for (int i = 0; i < 16; ++i)
        out[15 - i] = kHexDigits[(digest >> (4 * i)) & 0xF];
    return out;
}

// Expects the extension without its dot; "JPG" is looked up as "jpg".
bool is_media_ext(std::string_view ext) {
    std::string lower;
    if (utf8::is_ascii(ext)) {
        lower.assign(ext);
        ascii_lower_in_place(lower);
    } else {
        lower = utf8::to_lower_full(ext);
    }
    return std::find(MEDIA_EXTENSIONS.begin(), MEDIA_EXTENSIONS.end(), lower) != MEDIA_EXTENSIONS.end();
}

namespace {

// The position of the dot that starts the name's extension, or npos.
std::size_t ext_dot(std::string_view name) {
    const auto dot = name.rfind('.');
    // A leading dot marks a hidden name, not an extension, so ".profile" has none; ".." needs its
    // own test because its last dot is at 1.
    if (dot == std::string_view::npos || dot == 0 || name == "..")
        return std::string_view::npos;
    return dot;
}

} // namespace

// The result is a view into `name` and must not outlive it. "a.tar.gz" gives "gz"; an extension
// that isn't valid UTF-8 counts as none.
std::string_view file_ext(std::string_view name) {
    const auto dot = ext_dot(name);
    if (dot == std::string_view::npos)
        return {};
    const std::string_view ext = name.substr(dot + 1);
    return utf8::is_valid(ext) ? ext : std::string_view{};
}

// Cuts at the dot even where file_ext returns nothing, as for "photo." or an extension that isn't
// valid UTF-8.
std::string_view file_stem(std::string_view name) {
    const auto dot = ext_dot(name);
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

std::string lower_ext(std::string_view name) {
    const std::string_view ext = file_ext(name);
    if (utf8::is_ascii(ext)) {
        std::string lower(ext);
        ascii_lower_in_place(lower);
        return lower;
    }
    return utf8::to_lower_full(ext);
}

std::string name_key(std::string_view name) {
    if (utf8::is_ascii(name)) {
        std::string lower(name);
        ascii_lower_in_place(lower);
        return lower;
    }
    // Composed first, so both spellings of an accented letter reach the lower-casing in the same
    // form.
    return utf8::to_lower_full(utf8::to_nfc(name));
}

std::string lossy_utf8(std::string_view bytes) {
    return utf8::lossy(bytes);
}

} // namespace kesta::core
