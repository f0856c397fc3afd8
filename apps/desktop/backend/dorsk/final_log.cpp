/*
 * Collects an album's final-review log by asking the client for one page after another, each
 * request starting from the last id of the page before, and joins the entries in the order
 * received.
 */
#include "dorsk/final_log.hpp"

#include "kesta/cloud/dorsk_client.hpp"

namespace kesta::app::dorsk {

Result<std::vector<cloud::FinalLogItem>, cloud::CloudError> final_log_entries(cloud::DorskClient& client,
                                                                              std::string_view remote_id) {
    std::vector<cloud::FinalLogItem> out;
    std::int64_t after = 0;
    for (int asked = 0; asked < kFinalLogRequests; ++asked) {
        auto page = client.final_log(remote_id, after);
        if (!page)
            return fail(std::move(page.error()));
        if (page->items.empty())
            break;
        // Read before the loop below moves the entries out of the page.
        const std::int64_t last = page->items.back().id;
        for (auto& item : page->items)
            out.push_back(std::move(item));
        // A service that repeats itself would otherwise be asked the same page again.
        if (!page->more || last <= after)
            break;
        after = last;
    }
    return out;
}

} // namespace kesta::app::dorsk
