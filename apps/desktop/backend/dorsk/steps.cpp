/*
 * Four cursors step through borrowed spans, pass over elements that do not qualify and return one
 * result per call, or nullopt once the span is used up. Each cursor moves past an element before
 * testing it, so a skipped element is not looked at again and the next call resumes behind the
 * last one taken.
 */
#include "dorsk/steps.hpp"

#include "kesta/base/utf8.hpp"
#include "kesta/core/library/listing.hpp"
#include "kesta/core/library_core.hpp"

namespace kesta::app::dorsk {

std::optional<std::string> TakenAtSource::next() {
    while (at_ < photos_.size() && considered_ < kTakenAtLimit) {
        const auto& photo = photos_[at_++];
        if (!photo.item_id)
            continue;
        // Counted before the lookup, so the limit bounds library lookups rather than texts
        // returned; photos without an item cost nothing.
        ++considered_;
        auto detail = lib_->listing().item_detail(*photo.item_id);
        if (!detail || !*detail)
            continue;
        if (const auto& taken = (*detail)->exif.taken_at)
            return *taken;
    }
    return std::nullopt;
}

std::optional<std::string> FolderLabelSource::next() {
    while (at_ < components_.size()) {
        const std::string text = utf8::lossy(components_[at_++]);
        std::string kept;
        kept.reserve(text.size());
        std::size_t pos = 0;
        // Controls go before the trim, so a blank behind one still ends up at the edge: 0x01,
        // space, "Lan" becomes "Lan".
        while (auto c = utf8::next(text, pos))
            if (*c >= 0x20 && !(*c >= 0x7F && *c <= 0x9F))
                utf8::append(kept, *c);
        std::string_view trimmed = utf8::trim(kept);
        if (!trimmed.empty())
            return std::string(trimmed);
    }
    return std::nullopt;
}

namespace {
// A true answer also guarantees a remote_id, which both callers dereference without a further
// test.
bool on_service(const core::dorsk::DorskAlbum& album) {
    return album.status == "published" && album.remote_id;
}
} // namespace

std::optional<FinalNews> FinalNewsSource::next() {
    while (at_ < albums_.size()) {
        const auto& album = albums_[at_++];
        if (!on_service(album))
            continue;
        auto it = changes_->find(*album.remote_id);
        if (it == changes_->end() || !it->second.final)
            continue;
        const auto& entry = it->second;
        return FinalNews{album.id,
                         *album.remote_id,
                         album.title,
                         entry.unread,
                         entry.final->changes,
                         entry.final->approved_at,
                         entry.last_message_at,
                         entry.last_review_at};
    }
    return std::nullopt;
}

std::optional<std::pair<const core::dorsk::DorskAlbum*, std::int64_t>> AlbumsWithNewsSource::next() {
    while (at_ < albums_.size()) {
        const auto& album = albums_[at_++];
        if (!on_service(album))
            continue;
        auto it = latest_->find(*album.remote_id);
        // Equal sequences are no news: with last_seq 5, a latest of 5 is skipped and 6 is
        // returned.
        if (it == latest_->end() || it->second <= album.last_seq)
            continue;
        // The pointer refers into the caller's span, so the albums must outlive the pair.
        return std::pair{&album, it->second};
    }
    return std::nullopt;
}

} // namespace kesta::app::dorsk
