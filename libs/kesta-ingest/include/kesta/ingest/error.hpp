#pragma once
// The problems of an ingest: one IngestErr per problem, with its kind's code word (the wire) and
// Vietnamese base text (the copy report and the interface).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <kesta/base/json.hpp>

namespace kesta::ingest::error {

// The values are the wire's and the report's order; never renumber.
enum class IngestErrKind : std::uint8_t {
    readCard = 0,
    readFirstCopy = 1,
    readDest = 2,
    write = 3,
    writeThread = 4,
    sizeChanged = 5,
    nameConflict = 6,
    cardChanged = 7,
    backupMismatch = 8,
    verifyMismatch = 9,
    verifyRead = 10,
    xmp = 11,
    noFreeName = 12,
    saveRecord = 13,
    destCount = 14,
    destMissing = 15,
    destOnCard = 16,
    destSame = 17,
    noSpace = 18,
};
inline constexpr std::size_t kIngestErrKinds = 19;

std::string_view code_word(IngestErrKind kind);
std::string_view base_text(IngestErrKind kind);

// The short code of an OS error: the raw numbers first (EIO "io"; ENXIO and ENODEV "gone", what a
// pulled card answers), then the error's category. Nothing for anything else.
std::optional<std::string_view> os_kind(const std::error_code& code);

struct IngestErr {
    std::string rel; // card-relative path; empty for errors of the whole run
    IngestErrKind kind = IngestErrKind::readCard;
    std::string detail;
    std::optional<std::string> os;
    std::optional<std::string> os_text;

    // detail = the path (invalid UTF-8 replaced) or empty, os = os_kind, os_text = the error's
    // text. The caller sets rel.
    static IngestErr io(IngestErrKind kind, const std::optional<std::filesystem::path>& path,
                        const std::error_code& code);
    // Base text, then ": " and the detail when there is one, then ": " and the OS text.
    std::string vi_text() const;

    friend bool operator==(const IngestErr&, const IngestErr&) = default;
};

// A failed file operation of the ingest's own files (the card store, the settings): the system's
// error, or a text of ours that replaces the code's own.
struct IoError {
    std::error_code code;
    std::string detail;

    // "No such file or directory (os error 2)", or the detail.
    std::string text() const;
    friend bool operator==(const IoError&, const IoError&) = default;
};

} // namespace kesta::ingest::error

template <>
struct kesta::json::Enum<kesta::ingest::error::IngestErrKind> {
    using K = kesta::ingest::error::IngestErrKind;
    static constexpr std::string_view name = "IngestErrKind";
    static constexpr auto variants = names<K>({
        {K::readCard, "readCard"},
        {K::readFirstCopy, "readFirstCopy"},
        {K::readDest, "readDest"},
        {K::write, "write"},
        {K::writeThread, "writeThread"},
        {K::sizeChanged, "sizeChanged"},
        {K::nameConflict, "nameConflict"},
        {K::cardChanged, "cardChanged"},
        {K::backupMismatch, "backupMismatch"},
        {K::verifyMismatch, "verifyMismatch"},
        {K::verifyRead, "verifyRead"},
        {K::xmp, "xmp"},
        {K::noFreeName, "noFreeName"},
        {K::saveRecord, "saveRecord"},
        {K::destCount, "destCount"},
        {K::destMissing, "destMissing"},
        {K::destOnCard, "destOnCard"},
        {K::destSame, "destSame"},
        {K::noSpace, "noSpace"},
    });
};

// The wire form: {"rel", "code", "detail", "os", "osText"}, absent OS fields written null.
template <>
struct kesta::json::Record<kesta::ingest::error::IngestErr> {
    using E = kesta::ingest::error::IngestErr;
    static constexpr std::string_view name = "IngestErr";
    static constexpr auto fields = StaticList{
        req("rel", &E::rel), req("code", &E::kind),      req("detail", &E::detail),
        opt("os", &E::os),   opt("osText", &E::os_text),
    };
};
