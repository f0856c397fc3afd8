/*
 * Sorts a list of files into photos, each a primary file with the companions that belong to it.
 * Files land in one group when their directory matches exactly and their lower-cased stems agree;
 * within a group they are ordered by kind, and a single pass gives files to the primary before
 * them or starts a new photo. The numeric order of the kinds drives both the sorting and the
 * companion rule, so the two must change together.
 */
#include "kesta/core/cull_pairing.hpp"

#include "kesta/base/utf8.hpp"
#include "kesta/core/text.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <span>
#include <utility>

namespace kesta::core::cull {

namespace {

constexpr std::array<std::string_view, 25> kRaw = {"arw", "cr2", "cr3", "crw", "nef", "nrw", "raf",
                                                   "orf", "rw2", "pef", "srw", "srf", "sr2", "3fr",
                                                   "fff", "iiq", "erf", "mef", "mos", "mrw", "x3f",
                                                   "kdc", "dcr", "rwl", "raw"};
// Lower kinds sort first and so become the primary: with a raw and a jpg of one stem, the raw
// leads.
constexpr int kRawKind = 0, kDngKind = 1, kJpegKind = 2, kHeifKind = 3, kOtherKind = 4;

bool contains(std::span<const std::string_view> list, std::string_view ext) {
    return std::find(list.begin(), list.end(), ext) != list.end();
}

// Kinds 0 to 3 and, of the others, only png, tif and tiff.
bool takes_part(std::string_view ext) {
    return file_kind(ext) != kOtherKind || ext == "png" || ext == "tif" || ext == "tiff";
}

// Whether a photo whose primary is of kind `primary` takes a file of kind `kind` as companion.
bool takes_companion(int primary, int kind) {
    // The list is sorted by kind, so a file offered here is never of a lower kind than the
    // primary. A JPEG takes a HEIF but no png or tif; those become photos of their own.
    switch (primary) {
    case kRawKind:
        return kind != kRawKind;
    case kDngKind:
        return kind == kJpegKind || kind == kHeifKind || kind == kOtherKind;
    case kJpegKind:
        return kind == kHeifKind;
    default:
        return false;
    }
}

// Directory text (own case) and the lower-cased stem of the file name.
std::pair<std::string, std::string> group_key(std::string_view path) {
    const auto slash = path.rfind('/');
    std::string_view dir = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
    // "/a.jpg" has its slash at 0, which would leave the directory empty, the same as for a bare
    // "a.jpg"; "/" keeps the two apart.
    if (slash == 0)
        dir = path.substr(0, 1);
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return {std::string(dir), utf8::to_lower_full(file_stem(name))};
}

} // namespace

// Matches lower-case extensions without a dot; pair_items lowers them first.
int file_kind(std::string_view ext) {
    if (contains(kRaw, ext))
        return kRawKind;
    if (ext == "dng")
        return kDngKind;
    if (ext == "jpg" || ext == "jpe" || ext == "jpeg")
        return kJpegKind;
    if (ext == "hif" || ext == "heic" || ext == "heif")
        return kHeifKind;
    return kOtherKind;
}

std::vector<CullPhoto> pair_items(std::vector<CullFile> files) {
    std::map<std::pair<std::string, std::string>, std::vector<CullFile>> groups;
    for (CullFile& f : files) {
        f.ext = utf8::to_lower_full(f.ext);
        if (!takes_part(f.ext))
            continue;
        groups[group_key(f.path)].push_back(std::move(f));
    }
    std::vector<CullPhoto> out;
    for (auto& [key, group] : groups) {
        // The path breaks ties within a kind, so the result does not depend on the input order
        // there.
        std::stable_sort(group.begin(), group.end(), [](const CullFile& a, const CullFile& b) {
            const int ka = file_kind(a.ext), kb = file_kind(b.ext);
            return ka != kb ? ka < kb : a.path < b.path;
        });
        // A group exists only once a file was pushed into it, so front() is valid.
        CullPhoto current{std::move(group.front()), {}};
        for (std::size_t i = 1; i < group.size(); ++i) {
            if (takes_companion(file_kind(current.primary.ext), file_kind(group[i].ext))) {
                current.companions.push_back(std::move(group[i]));
            } else {
                out.push_back(std::move(current));
                // The refused file is the new primary and later files are tested against it:
                // a.cr2, a.nef and a.jpg give a.cr2 alone, then a.nef with a.jpg.
                current = CullPhoto{std::move(group[i]), {}};
            }
        }
        out.push_back(std::move(current));
    }
    // The map yields photos by directory and lower-cased stem; callers get them by the primary's
    // path.
    std::stable_sort(out.begin(), out.end(),
                     [](const CullPhoto& a, const CullPhoto& b) { return a.primary.path < b.primary.path; });
    return out;
}

} // namespace kesta::core::cull
