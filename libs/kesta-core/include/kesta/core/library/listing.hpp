#pragma once
// Listing, counting, search, item detail and facets. Reads run on one pooled reader each; list,
// count and ids of one query agree on the items and their order while the library does not change.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/item_query.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/listing.hpp"
#include "kesta/core/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::core {
struct SmartNode; // smart_rules.hpp

struct CountedPage {
    std::int64_t total = 0;
    std::vector<Item> items;
};

class ListingOps final : public LibraryArea {
public:
    // Live items whose searchable texts hold every word as a prefix, by name.
    Result<std::vector<Item>, CoreError> search(std::string_view text, std::int64_t limit);
    // Live items the rules select, leaving out closed folder locks as the item queries do; an invalid
    // tree fails before any read.
    Result<std::int64_t, CoreError> count_smart_rules(const SmartNode& rules);
    // One page in the query's order; a limit below 1 gives an empty page, an offset below 0 reads
    // from the start.
    Result<std::vector<Item>, CoreError> query_items(const ItemQuery& query, std::int64_t offset,
                                                     std::int64_t limit);
    Result<std::int64_t, CoreError> count_query(const ItemQuery& query);
    // The count and one page, read together: knowing how many match, a filtered page that keeps
    // many walks the sort index instead of sorting every match.
    Result<CountedPage, CoreError> counted_page(const ItemQuery& query, std::int64_t offset,
                                                std::int64_t limit);
    // Every matching id in the query's order; InvalidArgument when more than kMaxQueryIds match.
    Result<std::vector<std::int64_t>, CoreError> query_ids(const ItemQuery& query);
    // Any item, locked or not: callers that must hide locked items ask item_locked first.
    Result<std::optional<ItemDetail>, CoreError> item_detail(std::int64_t id);
    // The values of one facet under the query's other conditions, by count then key bytes.
    Result<std::vector<FacetCount>, CoreError> filter_counts(const ItemQuery& query, Facet facet);
    Result<SidebarCounts, CoreError> sidebar_counts();

private:
    friend class Library; // builds one per library
    explicit ListingOps(LibraryCore& core) : LibraryArea(core) {}
};

} // namespace kesta::core
