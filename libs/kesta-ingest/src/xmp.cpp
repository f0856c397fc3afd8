/*
 * Turns a shot's fields into the text of an XMP sidecar and writes it to a path where nothing
 * exists yet. write_new claims the path first and only then calls render, so an existing file
 * costs no rendering and is left untouched. render passes each text field through value_of, which
 * trims and escapes it, and leaves out a property whose value ends up empty. Attributes and child
 * elements grow in two separate strings, because the attributes belong inside the opening
 * rdf:Description tag and the elements after it.
 */
#include <kesta/ingest/xmp.hpp>

#include <kesta/base/utf8.hpp>
#include <kesta/ingest/local_time.hpp>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace kesta::ingest::xmp {
namespace {

// The trimmed, escaped value, or empty when nothing is left of it.
std::string value_of(const std::string& text) {
    // A text made only of control characters also comes out empty, because xml_escape drops them,
    // so callers test the result and not the input.
    return xml_escape(utf8::trim(text));
}

// Local wall time with its UTC offset. The sign is taken apart from the magnitude, so an offset of
// -12600 s prints as -03:30 and one of -1800 s keeps its minus as -00:30.
std::string date_value(std::int64_t ms) {
    const LocalTime t = local_time(ms);
    const std::int64_t off = utc_offset_s(ms);
    const std::int64_t mag = off < 0 ? -off : off;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", t.year, t.month, t.day, t.hour,
                       t.minute, t.second, off < 0 ? '-' : '+', mag / 3600, mag % 3600 / 60);
}

// The value goes in verbatim between double quotes, so the caller must have escaped it already.
// The leading newline separates it from whatever precedes it in the tag.
void attribute(std::string& out, std::string_view name, std::string_view value) {
    fmt::format_to(std::back_inserter(out), "\n    {}=\"{}\"", name, value);
}

void lang_alt(std::string& out, std::string_view property, std::string_view value) {
    fmt::format_to(std::back_inserter(out),
                   "   <{0}>\n    <rdf:Alt>\n     <rdf:li xml:lang=\"x-default\">{1}</rdf:li>\n"
                   "    </rdf:Alt>\n   </{0}>\n",
                   property, value);
}

} // namespace

// Works by code point and looks at each input character once, so the ampersand of an entity it has
// just written is not escaped again: A&B becomes A&amp;B. Quotes are escaped too, since the same
// result serves attributes and element text.
std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (const auto cp = utf8::next(text, pos)) {
        const char32_t c = *cp;
        // Tab and newline fall in this range as well, so two lines of text are joined without a
        // space.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            continue;
        switch (c) {
        case U'"':
            out += "&quot;";
            break;
        case U'&':
            out += "&amp;";
            break;
        case U'<':
            out += "&lt;";
            break;
        case U'>':
            out += "&gt;";
            break;
        default:
            utf8::append(out, c);
        }
    }
    return out;
}

std::string render(const XmpFields& fields, const XmpShot& shot) {
    const std::string copyright = value_of(fields.copyright);
    const std::string client = value_of(fields.client);
    const std::string studio = value_of(fields.studio);
    const std::string show = value_of(fields.show);

    // A rating of 0 writes no attribute, and anything above 5 is capped at 5.
    std::string attrs;
    if (shot.stars != 0)
        attribute(attrs, "xmp:Rating", fmt::format("{}", std::min<unsigned>(shot.stars, 5)));
    if (shot.time_ms) {
        const std::string date = date_value(*shot.time_ms);
        attribute(attrs, "photoshop:DateCreated", date);
        attribute(attrs, "exif:DateTimeOriginal", date);
    }
    if (!copyright.empty())
        attribute(attrs, "xmpRights:Marked", "True");
    if (!show.empty())
        attribute(attrs, "photoshop:Headline", show);

    std::string elements;
    if (!studio.empty())
        fmt::format_to(std::back_inserter(elements),
                       "   <dc:creator>\n    <rdf:Seq>\n     <rdf:li>{}</rdf:li>\n    </rdf:Seq>\n"
                       "   </dc:creator>\n",
                       studio);
    if (!copyright.empty())
        lang_alt(elements, "dc:rights", copyright);
    if (!client.empty())
        lang_alt(elements, "dc:description", client);

    std::string out;
    out += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
    out += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Zelvik\">\n";
    out += "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
    out += "<rdf:Description rdf:about=\"\"\n";
    out += "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n";
    out += "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n";
    out += "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n";
    out += "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n";
    // The tag stays open here: attrs follows, and the ">" after it closes the tag even when attrs
    // is empty.
    out += "xmlns:xmpRights=\"http://ns.adobe.com/xap/1.0/rights/\"";
    out += attrs;
    out += ">\n";
    out += elements;
    out += "  </rdf:Description>\n";
    out += "</rdf:RDF>\n";
    out += "</x:xmpmeta>\n";
    out += "<?xpacket end=\"w\"?>\n";
    return out;
}

// Returns true once everything is written, false when the path is already taken, and an error for
// any other failure.
Result<bool, std::error_code> write_new(const std::string& path, const XmpFields& fields,
                                        const XmpShot& shot) {
    int fd;
    do
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == EEXIST)
            return false;
        return std::unexpected(std::error_code(errno, std::system_category()));
    }
    const std::string text = render(fields, shot);
    std::size_t done = 0;
    std::error_code failed;
    // One write may accept only part of the text, so the loop resumes at done until all bytes are
    // out.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failed = std::error_code(errno, std::system_category());
            break;
        }
        // No progress counts as an I/O error; otherwise the loop could spin forever.
        if (n == 0) {
            failed = std::make_error_code(std::errc::io_error);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // A partly written sidecar stays: it was ours, and the run reports it.
    if (::close(fd) != 0 && !failed && errno != EINTR)
        failed = std::error_code(errno, std::system_category());
    if (failed)
        return std::unexpected(failed);
    return true;
}

} // namespace kesta::ingest::xmp
