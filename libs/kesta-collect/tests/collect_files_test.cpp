/*
 * Checks how a download gets its media type, its file name and its place on disk. The naming cases
 * follow one path: a base name is chosen from a given name, the URL path or a fallback, then made
 * into a single short path component, then given an extension if it has no known one. The save
 * cases read a byte source into a folder and compare the folder's complete listing, so a leftover
 * partial file fails them as surely as a wrong name. System calls for writing and for claiming a
 * name are replaced through SaveOps to reach failures a healthy disk would not give. The last test
 * covers the removal of old partial files.
 */
#include "kesta/base/temp_dir.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/collect/files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace collect = kesta::collect;
using namespace std::string_literals;

// The stream-buffer iterators copy raw bytes, where formatted input would skip whitespace. A file
// that cannot be opened reads as an empty string, so a comparison with real content still fails.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The temporary stream is flushed and closed at the end of the statement, so the bytes can be read
// back, and the file's time changed, as soon as this returns. An existing file is truncated.
void write_file(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// Directory order is unspecified, hence the sort. Hidden names are listed too, which lets a test
// that compares the whole listing catch a partial file. The order is by bytes: "photo (2).jpg"
// comes before "photo.jpg" because a space sorts before a dot.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().native());
    std::ranges::sort(out);
    return out;
}

bool holds_part_file(const fs::path& dir) {
    return std::ranges::any_of(names_in(dir), [](const std::string& n) { return n.ends_with(".part"); });
}

// The part before the first semicolon counts, trimmed and in lower case. "image/png ; q=1;a=b" is
// cut at the first of its two semicolons and loses the space before it; " ;x" has nothing but a
// space there and gives an empty essence.
TEST(CollectFiles, MediaEssence) {
    struct Case {
        std::string_view in, want;
    } cases[] = {
        {"text/html;charset=UTF-8", "text/html"},
        {"  Video/MP4  ", "video/mp4"},
        {"Image/JPEG; charset=x", "image/jpeg"},
        {"", ""},
        {" ;x", ""},
        {"image/png ; q=1;a=b", "image/png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(collect::media_essence(c.in), c.want) << c.in;
}

TEST(CollectFiles, SniffMediaTypeFollowsTheOrderedTable) {
    // Four size bytes, then "ftyp", so the brand is read from offset 8. The s suffix keeps the
    // leading NULs, which would end a plain C string at once. The literal is split because
    // "\x18ftyp" would take the f as another hex digit.
    const std::string ftyp = "\x00\x00\x00\x18"s + "ftyp";
    // The bytes are held as std::string because several signatures contain NULs. Most formats have
    // a near miss beside them, cut one byte short or with one byte changed, so a loosened
    // comparison shows up here.
    struct Case {
        std::string bytes;
        std::optional<std::string_view> want;
    } cases[] = {
        {"\xFF\xD8\xFF"s, "image/jpeg"},
        {"\xFF\xD8"s, std::nullopt},
        {"\x89PNG\r\n\x1A\n"s, "image/png"},
        {"\x89PNG\r\n\x1A"s, std::nullopt},
        {"GIF87a", "image/gif"},
        {"GIF89a", "image/gif"},
        {"GIF88a", std::nullopt},
        {"RIFF\x10\x00\x00\x00WEBP"s, "image/webp"},
        {"RIFF\x10\x00\x00\x00WAVE"s, std::nullopt},
        {"BM", "image/bmp"},
        {"B", std::nullopt},
        {"II*\0"s, "image/tiff"},
        {"MM\0*"s, "image/tiff"},
        {"II\0*"s, std::nullopt},
        {"\x1A\x45\xDF\xA3"s, "video/webm"},
        {ftyp + "mif1", "image/heic"},
        {ftyp + "heic", "image/heic"},
        {ftyp + "msf1", "image/heic"},
        {ftyp + "avif", "image/avif"},
        {ftyp + "avis", "image/avif"},
        {ftyp + "qt  ", "video/quicktime"},
        {ftyp + "isom", "video/mp4"},
        {ftyp + "mif", std::nullopt}, // 11 bytes
        {"", std::nullopt},
        // The first row that matches wins: JPEG bytes before anything that follows.
        {"\xFF\xD8\xFF\xE0" + ftyp.substr(4) + "avif", "image/jpeg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(collect::sniff_media_type(c.bytes), c.want) << testing::PrintToString(c.bytes);
}

// The extension always has a value: an unknown image type, an empty type and even text/html fall
// to jpg, while video/ogg gives mp4. A caller therefore cannot tell from the extension whether the
// type was recognised.
TEST(CollectFiles, ExtensionForAndKnownExtensions) {
    struct Case {
        std::string_view type, ext;
    } cases[] = {
        {"image/jpeg", "jpg"},      {"image/pjpeg", "jpg"},
        {"image/apng", "png"},      {"image/x-ms-bmp", "bmp"},
        {"image/tiff", "tif"},      {"image/vnd.microsoft.icon", "ico"},
        {"image/svg+xml", "svg"},   {"image/heif", "heif"},
        {"video/quicktime", "mov"}, {"video/x-matroska", "mkv"},
        {"video/webm", "webm"},     {"video/ogg", "mp4"},
        {"image/x-unknown", "jpg"}, {"", "jpg"},
        {"text/html", "jpg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(collect::extension_for(c.type), c.ext) << c.type;
    // Case does not matter, but the whole extension must match: "jp" and "jpgx" are both refused
    // although they resemble "jpg".
    for (std::string_view ext : {"jpg", "JPEG", "Jfif", "m4v", "AVI", "webm", "heif"})
        EXPECT_TRUE(collect::is_known_extension(ext)) << ext;
    for (std::string_view ext : {"txt", "", "jp", "jpgx", "raw"})
        EXPECT_FALSE(collect::is_known_extension(ext)) << ext;
}

// A given name wins once trimmed, unless it is blank; then comes the last non-empty path segment,
// then the fallback, then "image". "/img/photo%20one.jpg@1200w_1l" loses the suffix after its
// extension and becomes "photo one.jpg". A percent sign without two hex digits stays as it is, and
// a decoded byte that is not UTF-8 becomes U+FFFD. The fallback is taken verbatim: " pasted "
// keeps its spaces, and an empty one still beats "image".
TEST(CollectFiles, ChooseBaseName) {
    struct Case {
        std::optional<std::string_view> name;
        std::string_view path;
        std::optional<std::string_view> fallback;
        std::string_view want;
    } cases[] = {
        {"  given.png ", "/a/b.jpg", "fb", "given.png"},
        {"   ", "/img/photo%20one.jpg@1200w_1l", std::nullopt, "photo one.jpg"},
        {std::nullopt, "/a/pic.jpg!large", std::nullopt, "pic.jpg"},
        {std::nullopt, "/a/b//", std::nullopt, "b"},
        {std::nullopt, "/a/%C3%A9t%C3%A9.webp", std::nullopt, "\xC3\xA9t\xC3\xA9.webp"},
        {std::nullopt, "/a/%FFx.jpg", std::nullopt, "\xEF\xBF\xBDx.jpg"},
        {std::nullopt, "/a/100%.jpg", std::nullopt, "100%.jpg"},
        {std::nullopt, "/", std::nullopt, "image"},
        {std::nullopt, "/", " pasted ", " pasted "},
        {std::nullopt, "/x/@2x", "", ""},
        {std::nullopt, "relative/b.jpg", "fb", "fb"},
        {std::nullopt, "", std::nullopt, "image"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(collect::choose_base_name(c.name, c.path, c.fallback), c.want) << c.path;
    // The two steps chained: "image" has no extension and takes the one of the type, while "photo
    // one.jpg" keeps its own although the type says PNG.
    EXPECT_EQ(collect::file_name_for(collect::choose_base_name(std::nullopt, "/", std::nullopt), "image/png"),
              "image.png");
    EXPECT_EQ(collect::file_name_for(
                  collect::choose_base_name(std::nullopt, "/img/photo%20one.jpg@1200w_1l", std::nullopt),
                  "image/png"),
              "photo one.jpg");
}

// Forbidden and control characters become underscores, runs of dots shrink to one, and dots and
// spaces at either end go. "../../etc/passwd" turns into ".._.._etc_passwd", then
// "._._etc_passwd", then "_._etc_passwd". A result with nothing but underscores counts as no name
// and becomes "image". Device names are matched without regard to case on the part before the
// first dot, so "Com7.tar.gz" gets an underscore in front and "com10" does not.
TEST(CollectFiles, SanitizeFileName) {
    // The limit is 200 bytes, not characters. With ".jpg" the stem gets 196 of them. In the case
    // of 197 x's, a space and a dot, byte 200 would be the first half of an é, so the cut moves
    // back to 199 and the trailing " ." then goes, leaving 197.
    const std::string x300(300, 'x');
    struct Case {
        std::string in, want;
    } cases[] = {
        {"a/b:c?.webp", "a_b_c_.webp"},
        {"q\"*<>|\\.jpg", "q______.jpg"},
        {"a\0b\x1F\x7F.jpg"s, "a_b__.jpg"},
        {"a\xC2\x85z", "a_z"}, // U+0085, a C1 control
        {"...hidden", "hidden"},
        {"a....b", "a.b"},
        {"../../etc/passwd", "_._etc_passwd"},
        {"  . name . ", "name"},
        {"", "image"},
        {"___", "image"},
        {". .", "image"},
        {"con.txt", "_con.txt"},
        {"NUL", "_NUL"},
        {"Com7.tar.gz", "_Com7.tar.gz"},
        {"lpt0", "_lpt0"},
        {"com10", "com10"},
        {"console", "console"},
        {x300, std::string(200, 'x')},
        {x300 + ".jpg", std::string(196, 'x') + ".jpg"},
        // An extension over 10 bytes is cut with the rest.
        {x300 + ".abcdefghijk", std::string(200, 'x')},
        // The cut backs off to a character boundary and drops the dots and spaces it leaves at the end.
        {std::string(197, 'x') + " .\xC3\xA9\xC3\xA9" + std::string(10, 'y'), std::string(197, 'x')},
        {std::string(194, 'x') + "\xC3\xA9\xC3\xA9" + std::string(10, 'y') + ".png",
         std::string(194, 'x') + "\xC3\xA9.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(collect::sanitize_file_name(c.in), c.want) << testing::PrintToString(c.in);
}

TEST(CollectFiles, SanitizedNamesAreOneShortComponent) {
    // Inputs that break several rules at once: lead bytes with no proper continuation, a device
    // name padded with spaces, and slashes and dots near the cut. The loop checks properties
    // instead of exact names, so these hold whatever order the steps run in.
    const std::string nasty[] = {
        std::string(300, '.'),
        "/" + std::string(250, '/'),
        std::string(150, '\xE2') + std::string(150, '\x82'),
        "con" + std::string(300, ' '),
        std::string(400, '\xE9'),
        "aux." + std::string(300, 'z'),
        std::string(120, 'a') + "/.." + std::string(120, 'b'),
    };
    for (const auto& n : nasty) {
        const std::string s = collect::sanitize_file_name(n);
        EXPECT_FALSE(s.empty());
        // One byte more than the 200 of the cut, which leaves room for the underscore put before a
        // device name such as the "aux." case.
        EXPECT_LE(s.size(), 201u);
        EXPECT_EQ(s.find('/'), std::string::npos);
        EXPECT_EQ(s.find('\0'), std::string::npos);
        EXPECT_EQ(s.find(".."), std::string::npos);
        EXPECT_NE(s, ".");
        EXPECT_TRUE(kesta::utf8::is_valid(s));
        // The raw name goes in here, not the cleaned one: file_name_for has to clean its input
        // itself, since callers may pass a base name straight from a URL.
        const std::string f = collect::file_name_for(n, "image/webp");
        EXPECT_LE(f.size(), 201u);
    }
}

// A known extension stays even when the type disagrees, as with "shot.JPEG" and video/mp4.
// Otherwise the type's extension is added within the 200 bytes: 300 x's keep 195 before ".webp".
// With ".png" the stem has 196 bytes, so 194 x's and a two-byte é just fit, while after 195 x's
// the é is dropped whole and the name ends at 199. ".jpg" is cleaned to "jpg" first and so has no
// extension left.
TEST(CollectFiles, FileNameFor) {
    struct Case {
        std::string base;
        std::string_view type;
        std::string want;
    } cases[] = {
        {"photo one.jpg", "image/png", "photo one.jpg"},
        {"shot.JPEG", "video/mp4", "shot.JPEG"},
        {"clip.MOV", "image/jpeg", "clip.MOV"},
        {"image", "image/png", "image.png"},
        {"...hidden", "image/jpeg", "hidden.jpg"},
        {"con.txt", "image/jpeg", "_con.txt.jpg"},
        {"notes.txt", "", "notes.txt.jpg"},
        {".jpg", "image/gif", "jpg.gif"},
        {"movie", "video/ogg", "movie.mp4"},
        {std::string(300, 'x'), "image/webp", std::string(195, 'x') + ".webp"},
        {std::string(195, 'x') + "\xC3\xA9", "image/png", std::string(195, 'x') + ".png"},
        {std::string(194, 'x') + "\xC3\xA9", "image/png", std::string(194, 'x') + "\xC3\xA9.png"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(collect::file_name_for(c.base, c.type), c.want) << c.base;
        EXPECT_LE(collect::file_name_for(c.base, c.type).size(), 200u);
    }
}

// A source that hands out its bytes a few at a time and then fails.
class FailingSource final : public collect::ByteSource {
public:
    // Gives at most 1000 bytes a call, so a reader with a buffer of that size or more gets three
    // good reads before the error. The failure thus arrives when data has already been accepted
    // and there is something to clean up.
    kesta::Result<std::size_t, std::string> read(std::span<char> buffer) override {
        if (sent_ >= 3 * 1000)
            return kesta::fail(std::string("connection reset"));
        const std::size_t n = std::min<std::size_t>(buffer.size(), 1000);
        std::fill_n(buffer.data(), n, 'z');
        sent_ += n;
        return n;
    }

private:
    // Kept across calls; once it reaches 3000, every further read fails again.
    std::size_t sent_ = 0;
};

// GoogleTest builds a new fixture object for each test, so each starts with its own folder and the
// listings compared below hold nothing from another test.
class CollectFilesSave : public testing::Test {
protected:
    kesta::TempDir dir{"collect-save"};
};

// Numbering starts at 2 and goes before the extension. With the plain name and number 2 taken, the
// save must settle on 3 and leave the contents of both older files as they were.
TEST_F(CollectFilesSave, TakesTheFirstFreeNumberedNameAndLeavesOthersAlone) {
    write_file(dir / "photo.jpg", "first");
    write_file(dir / "photo (2).jpg", "second");
    collect::MemorySource src("third");
    auto saved = collect::save_to_folder(dir.path(), "photo.jpg", src, 100);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, dir / "photo (3).jpg");
    EXPECT_EQ(read_file(*saved), "third");
    EXPECT_EQ(read_file(dir / "photo.jpg"), "first");
    EXPECT_EQ(read_file(dir / "photo (2).jpg"), "second");
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"photo (2).jpg", "photo (3).jpg", "photo.jpg"}));

    struct stat st{};
    ASSERT_EQ(::stat(saved->c_str(), &st), 0);
    // A saved file has the permissions of any newly created one: with a umask of 022 that is 0644.
    // A private temporary file of mode 0600, moved into place without a change of mode, would fail
    // here.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~kesta::process_umask());
}

// The caller's name is not relied on to be clean: the slash becomes an underscore, the two dots
// shrink to one, and that leading dot goes, which leaves "_x.jpg" inside the folder.
TEST_F(CollectFilesSave, NameIsSanitisedAgainAndStaysInTheFolder) {
    collect::MemorySource src("abc");
    auto saved = collect::save_to_folder(dir.path(), "../x.jpg", src, 100);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, dir / "_x.jpg");
}

TEST_F(CollectFilesSave, LimitEmptyAndStreamFailures) {
    const std::string bytes(20000, 'b'); // more than two buffers
    {
        // The limit is inclusive: a source of exactly 20000 bytes passes a limit of 20000, and the
        // first case below fails at 19999.
        collect::MemorySource exact(bytes);
        auto saved = collect::save_to_folder(dir.path(), "exact.jpg", exact, bytes.size());
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(read_file(*saved), bytes);
    }
    struct Case {
        const char* what;
        // A factory, so each case reads a source from its start. The failing source gets a limit
        // of 1 << 20, far above its 3000 bytes, so that its own error and not the size check ends
        // the save.
        std::function<std::unique_ptr<collect::ByteSource>()> source;
        std::uint64_t limit;
        std::string want;
    } cases[] = {
        {"one byte over", [&] { return std::make_unique<collect::MemorySource>(bytes); }, bytes.size() - 1,
         "file too large (limit 19999 bytes)"},
        {"empty", [] { return std::make_unique<collect::MemorySource>(""); }, 10, "empty file"},
        {"limit 0", [] { return std::make_unique<collect::MemorySource>("x"); }, 0,
         "file too large (limit 0 bytes)"},
        {"fails part-way", [] { return std::make_unique<FailingSource>(); }, 1 << 20,
         "download failed: connection reset"},
    };
    for (const auto& c : cases) {
        auto src = c.source();
        auto saved = collect::save_to_folder(dir.path(), "f.jpg", *src, c.limit);
        ASSERT_FALSE(saved) << c.what;
        EXPECT_EQ(saved.error(), c.want) << c.what;
        // The file saved above is still the single entry: no failure leaves a final or a partial
        // file behind.
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"exact.jpg"}) << c.what;
    }
}

TEST_F(CollectFilesSave, FolderFailures) {
    write_file(dir / "file", "x");
    collect::MemorySource src("abc");
    auto missing = collect::save_to_folder(dir / "missing", "a.jpg", src, 10);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("download folder: No such file or directory")) << missing.error();
    auto not_dir = collect::save_to_folder(dir / "file", "a.jpg", src, 10);
    ASSERT_FALSE(not_dir);
    EXPECT_EQ(not_dir.error(), "download folder is not a directory");
    // Root passes permission checks, so the read-only folder would not refuse it and the case
    // would prove nothing.
    if (::geteuid() != 0) {
        fs::create_directory(dir / "ro");
        fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
        auto ro = collect::save_to_folder(dir / "ro", "a.jpg", src, 10);
        ASSERT_FALSE(ro);
        EXPECT_TRUE(ro.error().starts_with("cannot write in download folder: Permission denied"))
            << ro.error();
        fs::permissions(dir / "ro", fs::perms::owner_all);
    }
}

TEST_F(CollectFilesSave, WriteThatTakesNothingFails) {
    collect::SaveOps ops;
    // A write that returns 0 for a non-empty buffer makes no progress. It has to become an error,
    // as repeating it could go on forever. The second hook below fails with an errno, whose text
    // must reach the caller.
    ops.write = [](int, const void*, std::size_t) -> ssize_t { return 0; };
    collect::MemorySource src("abc");
    auto saved = collect::save_to_folder(dir.path(), "w.jpg", src, 10, ops);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "download failed: failed to write whole buffer");
    ops.write = [](int, const void*, std::size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    collect::MemorySource again("abc");
    saved = collect::save_to_folder(dir.path(), "w.jpg", again, 10, ops);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("download failed: No space left on device")) << saved.error();
    EXPECT_TRUE(names_in(dir.path()).empty());
}

// Each way of claiming a name, with a rival file appearing at the first name between the check
// that it was free and the claim: the rival is never touched and the save takes the next name.
TEST_F(CollectFilesSave, EveryClaimPathSkipsARivalThatAppearsMeanwhile) {
    // Builds a claim call that fails with the given errno and, the first time it is asked for
    // photo.jpg, creates that file beforehand. For "photo (2).jpg" it merely fails, so the next
    // way of claiming gets a free name there.
    auto rival_then = [](int err) {
        return [err](const char*, const char* to) {
            const std::string dest(to);
            if (dest.ends_with("/photo.jpg") && !fs::exists(dest)) {
                std::ofstream(dest) << "rival";
            }
            // Set last, because the file operations above may change errno themselves.
            errno = err;
            return -1;
        };
    };
    auto real_rename = kesta::ClaimOps::system().rename_noreplace;
    struct Case {
        const char* what;
        kesta::ClaimOps ops;
    } cases[] = {
        {"link", {kesta::ClaimOps::system().link, kesta::ClaimOps::system().rename_noreplace}},
        {"no-replace rename", {rival_then(EPERM), real_rename}},
        {"exclusive create",
         {rival_then(EPERM),
          [](const char*, const char*) {
              // Linux's renameat2 answers EINVAL where the filesystem does not support the
              // no-replace flag, and ENOSYS, used in the next case, where the kernel lacks the
              // call. Both must lead on to exclusive creation and not end the save.
              errno = EINVAL;
              return -1;
          }}},
        {"exclusive create (ENOSYS)",
         {rival_then(EPERM),
          [](const char*, const char*) {
              errno = ENOSYS;
              return -1;
          }}},
    };
    for (const auto& c : cases) {
        kesta::TempDir d("collect-claim");
        // This case uses the real calls, which create no rival, so the file is put there in
        // advance.
        if (std::string_view(c.what) == "link")
            write_file(d / "photo.jpg", "rival");
        collect::MemorySource src("mine");
        // The write hook is null here, yet "mine" is read back below: an unset hook means the
        // normal write.
        auto saved =
            collect::save_to_folder(d.path(), "photo.jpg", src, 100, collect::SaveOps{c.ops, nullptr});
        ASSERT_TRUE(saved) << c.what << ": " << saved.error();
        EXPECT_EQ(*saved, d / "photo (2).jpg") << c.what;
        EXPECT_EQ(read_file(*saved), "mine") << c.what;
        EXPECT_EQ(read_file(d / "photo.jpg"), "rival") << c.what;
        EXPECT_EQ(names_in(d.path()), (std::vector<std::string>{"photo (2).jpg", "photo.jpg"})) << c.what;
        struct stat st{};
        ASSERT_EQ(::stat(saved->c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~kesta::process_umask()) << c.what;
    }
}

TEST_F(CollectFilesSave, ClaimFailures) {
    auto refuse = [](int err) {
        return [err](const char*, const char*) {
            errno = err;
            return -1;
        };
    };
    collect::MemorySource src("abc");
    // EPERM from the link leads on to the rename, but EACCES from the rename is a real refusal: it
    // is reported, and no other name or way is tried to success.
    auto saved =
        collect::save_to_folder(dir.path(), "a.jpg", src, 10,
                                collect::SaveOps{kesta::ClaimOps{refuse(EPERM), refuse(EACCES)}, nullptr});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("cannot save file: Permission denied")) << saved.error();
    EXPECT_TRUE(names_in(dir.path()).empty());

    collect::MemorySource again("abc");
    // With EEXIST for every link each candidate name looks taken. The search has an end and
    // reports that no name is free, instead of counting on forever.
    saved =
        collect::save_to_folder(dir.path(), "a.jpg", again, 10,
                                collect::SaveOps{kesta::ClaimOps{refuse(EEXIST), refuse(EINVAL)}, nullptr});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "no free file name");
    EXPECT_FALSE(holds_part_file(dir.path()));
    EXPECT_TRUE(names_in(dir.path()).empty());
}

} // namespace

// What a process killed in the middle of its downloads leaves: hidden partial files. Those older
// than the age go; fresh ones (a save running now) and everything else stay.
TEST(CollectFiles, StalePartialFilesAreRemoved) {
    kesta::TempDir dir("collect-parts");
    // One instant serves both for the file times and for the call, so the ages are exactly 0 and
    // 25 hours against a limit of 24, however slowly the test runs.
    const auto now = fs::file_time_type::clock::now();
    const auto old = now - std::chrono::hours(25);
    // Each entry that is old and still stays misses one part of the pattern: the leading dot, the
    // six-character tag before ".part", or the exact ending.
    struct Entry {
        const char* name;
        bool old;
        bool stays;
    } entries[] = {
        {".IMG_1.jpg.a1B2c3.part", true, false},
        {".clip.mp4.Zz9yX8.part", true, false},
        {".IMG_2.jpg.q1w2e3.part", false, true},
        {"IMG_3.jpg.q1w2e3.part", true, true},
        {".IMG_4.jpg.part", true, true},
        {".IMG_5.jpg.q1w2e3.parts", true, true},
        {"IMG_6.jpg", true, true},
    };
    for (const auto& e : entries) {
        write_file(dir / e.name, "bytes");
        // Has to follow the write, which sets the modification time to the present.
        fs::last_write_time(dir / e.name, e.old ? old : now);
    }
    // The name matches and the age is past the limit, but it is a directory and must stay.
    fs::create_directory(dir / ".folder.jpg.a1B2c3.part");
    fs::last_write_time(dir / ".folder.jpg.a1B2c3.part", old);
    // The target is a regular file 25 hours old, so a check that followed the link would take the
    // link for a stale partial file and remove it.
    fs::create_symlink(dir / "IMG_6.jpg", dir / ".link.jpg.a1B2c3.part");

    EXPECT_EQ(collect::remove_stale_parts(dir.path(), std::chrono::hours(24), now), 2u);
    std::vector<std::string> want{".folder.jpg.a1B2c3.part", ".link.jpg.a1B2c3.part"};
    for (const auto& e : entries)
        if (e.stays)
            want.emplace_back(e.name);
    std::ranges::sort(want);
    EXPECT_EQ(names_in(dir.path()), want);
    // A missing folder counts as nothing to remove, not as an error.
    EXPECT_EQ(collect::remove_stale_parts(dir / "missing", std::chrono::hours(24), now), 0u);
}
