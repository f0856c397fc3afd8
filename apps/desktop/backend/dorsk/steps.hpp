#pragma once
// Selection steps of the album jobs and the news lists: each a lazy range over its input (one item
// worked out per step of its input iterator), so a caller takes only what it needs.
#include "kesta/base/json.hpp"
#include "kesta/cloud/dorsk_review_records.hpp"
#include "kesta/dorsk/dorsk.hpp"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace kesta::core {
class Library;
}

namespace kesta::app::dorsk {

// A range over a source whose next() answers the next value or none at the end. The iterator is a
// single-pass input iterator; the range is walked once.
template <class Source>
class Lazy {
public:
    using value_type = typename decltype(std::declval<Source&>().next())::value_type;

    explicit Lazy(Source source) : source_(std::move(source)) {}

    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Lazy::value_type;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        explicit iterator(Lazy* owner) : owner_(owner) { ++*this; }
        const value_type& operator*() const { return *current_; }
        const value_type* operator->() const { return &*current_; }
        iterator& operator++() {
            current_ = owner_->source_.next();
            if (!current_)
                owner_ = nullptr;
            return *this;
        }
        void operator++(int) { ++*this; }
        friend bool operator==(const iterator& a, const iterator& b) { return a.owner_ == b.owner_; }

    private:
        Lazy* owner_ = nullptr;
        std::optional<value_type> current_;
    };

    iterator begin() { return iterator(this); }
    iterator end() { return iterator(); }

private:
    Source source_;
};

// ---- Capture times ----------------------------------------------------------------------------

inline constexpr std::size_t kTakenAtLimit = 400;

class TakenAtSource {
public:
    TakenAtSource(std::span<const core::dorsk::DorskPhoto> photos, core::Library& lib)
        : photos_(photos), lib_(&lib) {}
    std::optional<std::string> next();

private:
    std::span<const core::dorsk::DorskPhoto> photos_;
    core::Library* lib_;
    std::size_t at_ = 0;
    std::size_t considered_ = 0;
};

// The EXIF capture texts of the first 400 photos that have an item (those skipped count too).
inline Lazy<TakenAtSource> taken_at_texts(std::span<const core::dorsk::DorskPhoto> photos,
                                          core::Library& lib) {
    return Lazy<TakenAtSource>(TakenAtSource(photos, lib));
}

// ---- Folder labels ----------------------------------------------------------------------------

class FolderLabelSource {
public:
    explicit FolderLabelSource(std::span<const std::string> components) : components_(components) {}
    std::optional<std::string> next();

private:
    std::span<const std::string> components_;
    std::size_t at_ = 0;
};

// Each raw component as UTF-8 (invalid bytes repaired), controls removed, trimmed; empties skipped.
inline Lazy<FolderLabelSource> folder_labels(std::span<const std::string> components) {
    return Lazy<FolderLabelSource>(FolderLabelSource(components));
}

// ---- News -------------------------------------------------------------------------------------

struct FinalNews {
    std::int64_t album_id = 0;
    std::string remote_id;
    std::string title;
    std::int64_t unread = 0;
    std::int64_t changes = 0;
    std::optional<std::int64_t> approved_at;
    std::optional<std::int64_t> last_message_at;
    std::optional<std::int64_t> last_review_at;
    friend bool operator==(const FinalNews&, const FinalNews&) = default;
};

// The change cache as the news lists read it: the latest change entry by remote album id.
using ChangeView = std::map<std::string, cloud::ChangedAlbum, std::less<>>;

class FinalNewsSource {
public:
    FinalNewsSource(std::span<const core::dorsk::DorskAlbum> albums, const ChangeView& changes)
        : albums_(albums), changes_(&changes) {}
    std::optional<FinalNews> next();

private:
    std::span<const core::dorsk::DorskAlbum> albums_;
    const ChangeView* changes_;
    std::size_t at_ = 0;
};

// Published albums on the service whose change entry has finished-photo information. The caller
// holds the change cache's lock while walking it.
inline Lazy<FinalNewsSource> final_news_items(std::span<const core::dorsk::DorskAlbum> albums,
                                              const ChangeView& changes) {
    return Lazy<FinalNewsSource>(FinalNewsSource(albums, changes));
}

using LatestSeqs = std::map<std::string, std::int64_t, std::less<>>;

class AlbumsWithNewsSource {
public:
    AlbumsWithNewsSource(std::span<const core::dorsk::DorskAlbum> albums, const LatestSeqs& latest)
        : albums_(albums), latest_(&latest) {}
    std::optional<std::pair<const core::dorsk::DorskAlbum*, std::int64_t>> next();

private:
    std::span<const core::dorsk::DorskAlbum> albums_;
    const LatestSeqs* latest_;
    std::size_t at_ = 0;
};

// Published albums on the service with a submission newer than the library's last_seq, with that
// sequence.
inline Lazy<AlbumsWithNewsSource> albums_with_news_items(std::span<const core::dorsk::DorskAlbum> albums,
                                                         const LatestSeqs& latest) {
    return Lazy<AlbumsWithNewsSource>(AlbumsWithNewsSource(albums, latest));
}

} // namespace kesta::app::dorsk

namespace kesta::json {

template <>
struct Record<app::dorsk::FinalNews> {
    using R = app::dorsk::FinalNews;
    static constexpr std::string_view name = "FinalNews";
    static constexpr auto fields = StaticList{
        req("albumId", &R::album_id),
        req("remoteId", &R::remote_id),
        req("title", &R::title),
        req("unread", &R::unread),
        req("changes", &R::changes),
        opt("approvedAt", &R::approved_at),
        opt("lastMessageAt", &R::last_message_at),
        opt("lastReviewAt", &R::last_review_at),
    };
};

} // namespace kesta::json
