#include "kesta/base/curl.hpp"

namespace kesta::curl {

bool global_init() {
    static const bool ok = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    return ok;
}

Easy::Easy() {
    if (global_init())
        handle_ = curl_easy_init();
}

void Easy::reset() {
    if (handle_)
        curl_easy_cleanup(std::exchange(handle_, nullptr));
}

} // namespace kesta::curl
