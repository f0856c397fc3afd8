#pragma once
// The whole final-review log of an album, read page by page with a bound on the requests.
#include "kesta/base/result.hpp"
#include "kesta/cloud/dorsk_review_records.hpp"
#include "kesta/cloud/error.hpp"

#include <string_view>
#include <vector>

namespace kesta::cloud {
class DorskClient;
}

namespace kesta::app::dorsk {

inline constexpr int kFinalLogRequests = 10;

// Pages after id 0, then after the last id received, until a page says there is no more, brings
// nothing, does not move past the id asked after, or 10 pages were asked for. A failed page fails
// the whole read.
Result<std::vector<cloud::FinalLogItem>, cloud::CloudError> final_log_entries(cloud::DorskClient& client,
                                                                              std::string_view remote_id);

} // namespace kesta::app::dorsk
