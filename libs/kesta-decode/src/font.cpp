/*
 * Reads a font file and reports its names, glyph count, Vietnamese coverage and whether the system
 * has it installed. The path goes through a bounded read into memory, from there to a list of face
 * descriptors, and the first of these is opened for the details. Installed names come from a list
 * shared under a lock and rebuilt once it is too old. Failures to read or parse travel back as
 * errors, while a name the font lacks is just left empty.
 */
#include "kesta/decode/font.hpp"
#include "kesta/decode/media.hpp"

#include "kesta/base/handles.hpp"
#include "kesta/base/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kesta::decode::font {
namespace {

// The size at which a face is asked for its facts; the facts do not depend on it.
constexpr double kInfoSize = 12;

// The division cuts off the fraction, so the message names whole units of 1,048,576 bytes.
DecodeError too_large(std::uint64_t size) {
    return DecodeError::unsupported(fmt::format("font: {} MB is too large", size / 1'048'576));
}

} // namespace

// Upper and lower case letters as single precomposed characters. font_info looks up each one, and
// a single missing glyph clears the vietnamese flag.
const std::string_view kVietnameseLetters =
    "ĂăÂâĐđÊêÔôƠơƯưÀàẢảÃãÁáẠạẰằẲẳẴẵẮắẶặẦầẨẩẪẫẤấẬậÈèẺẻẼẽÉéẸẹỀềỂểỄễẾếỆệÌìỈỉĨĩÍíỊịÒòỎỏÕõÓóỌọỒồỔổỖỗỐốỘộỜờỞởỠỡỚớỢợ"
    "ÙùỦủŨũÚúỤụỪừỬửỮữỨứỰựỲỳỶỷỸỹÝýỴỵ";

// Examines the file before opening it, then reads to its real end, since the size may change in
// between.
Result<std::vector<std::uint8_t>, DecodeError> read_font_file(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return fail(DecodeError::io(last_os_error()));
    // Checked before the open because opening a pipe could block. Folders and other special files
    // get the same error as files that are too short.
    if (!S_ISREG(st.st_mode) || st.st_size < 12)
        return fail(DecodeError::corrupt("font: empty or too small"));
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFontBytes)
        return fail(too_large(static_cast<std::uint64_t>(st.st_size)));

    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return fail(DecodeError::io(last_os_error()));
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t have = 0;
    // The end is known only when read returns 0, so a full buffer must grow before the next read.
    // A steady file of 100,000 bytes fills the buffer, grows it to 165,536, reads 0 and is cut
    // back to 100,000.
    for (;;) {
        if (have == bytes.size()) {
            // The file may have grown since it was examined; it is still bounded.
            if (bytes.size() > kMaxFontBytes)
                return fail(too_large(bytes.size()));
            bytes.resize(bytes.size() + 65536);
        }
        const ssize_t r = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return fail(DecodeError::io(last_os_error()));
        if (r == 0)
            break;
        have += static_cast<std::size_t>(r);
    }
    // Drops the unused tail, also when the file shrank after it was examined.
    bytes.resize(have);
    return bytes;
}

// Takes the bytes by value and moves them into one shared, constant buffer, so the faces of a
// collection need no copies of their own. Success means at least one descriptor, which font_info
// relies on.
Result<std::vector<Descriptor>, DecodeError> descriptors_from_data(std::vector<std::uint8_t> bytes) {
    auto faces = platform::font_faces(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
    if (faces.empty())
        return fail(DecodeError::corrupt("font: CoreText cannot read this file"));
    return faces;
}

// A missing name and one that is empty after cleaning give the same nullopt, so callers need no
// test for blank strings.
std::optional<std::string> font_name(const Face& face, NameKey key) {
    auto raw = face.name(key);
    if (!raw)
        return std::nullopt;
    const std::string_view t = media::clean_text(*raw);
    if (t.empty())
        return std::nullopt;
    // t is only a view, so the text is copied before raw goes out of scope.
    return std::string(t);
}

// Gives one glyph per character, in order. Glyph 0 is the font's missing glyph: it clears
// all_found but stays in the list, so drawing and measuring still cover it.
Glyphs glyphs_for(const Face& face, std::string_view text) {
    Glyphs out;
    std::size_t pos = 0;
    while (auto cp = kesta::utf8::next(text, pos)) {
        const std::uint32_t g = face.glyph_index(*cp);
        out.all_found = out.all_found && g != 0;
        out.glyphs.push_back(g);
    }
    return out;
}

InstalledFonts::InstalledFonts(const platform::FontSystem& system, Clock clock)
    : system_(system), clock_(std::move(clock)) {}

// One instance for the process, created on first use; the language makes that initialization
// thread-safe.
InstalledFonts& InstalledFonts::shared() {
    static InstalledFonts fonts(platform::fontconfig_fonts());
    return fonts;
}

// The lock is held while the system is asked, so threads arriving together wait for one listing.
// Each caller gets a shared pointer, so a set in use outlives its replacement by a later call.
std::shared_ptr<const std::set<std::string>> InstalledFonts::names() {
    std::lock_guard lock(mu_);
    const auto now = clock_();
    // The age runs from built_, and an empty list is kept just as long as a full one.
    if (!names_ || now - built_ >= kMaxAge) {
        names_ = std::make_shared<const std::set<std::string>>(system_.installed_postscript_names());
        built_ = now;
    }
    return names_;
}

// Names that start with a dot are reported as not installed without asking the system.
bool InstalledFonts::is_installed(const std::string& postscript_name) {
    if (postscript_name.starts_with('.'))
        return false;
    if (names()->contains(postscript_name))
        return true;
    // Not listed: the font the system finds by that name tells whether it is there after all.
    return system_.match_postscript_name(postscript_name) == postscript_name;
}

Result<FontInfo, DecodeError> font_info(const std::filesystem::path& path) {
    return font_info(path, InstalledFonts::shared());
}

Result<std::vector<Descriptor>, DecodeError> descriptors_of(const std::filesystem::path& path) {
    auto bytes = read_font_file(path);
    if (!bytes)
        return fail(bytes.error());
    return descriptors_from_data(std::move(*bytes));
}

// Names, glyph count and coverage describe the first face only, while faces counts all in the
// file.
Result<FontInfo, DecodeError> font_info(const std::filesystem::path& path, InstalledFonts& installed) {
    auto descriptors = descriptors_of(path);
    if (!descriptors)
        return fail(descriptors.error());
    auto face = Face::open(descriptors->front(), kInfoSize);
    if (!face)
        return fail(DecodeError::corrupt("font: CoreText cannot read this file"));

    FontInfo info;
    info.glyphs = face->glyph_count();
    info.postscript_name = font_name(*face, NameKey::PostScript);
    // Without a PostScript name there is nothing to look up, and installed keeps its default.
    if (info.postscript_name)
        info.installed = installed.is_installed(*info.postscript_name);
    info.family = font_name(*face, NameKey::Family);
    info.style = font_name(*face, NameKey::Style);
    info.full_name = font_name(*face, NameKey::FullName);
    info.version = font_name(*face, NameKey::Version);
    info.designer = font_name(*face, NameKey::Designer);
    info.manufacturer = font_name(*face, NameKey::Manufacturer);
    info.description = font_name(*face, NameKey::Description);
    info.copyright = font_name(*face, NameKey::Copyright);
    info.trademark = font_name(*face, NameKey::Trademark);
    info.vietnamese = glyphs_for(*face, kVietnameseLetters).all_found;
    info.faces = static_cast<std::uint32_t>(descriptors->size());
    return info;
}

} // namespace kesta::decode::font
