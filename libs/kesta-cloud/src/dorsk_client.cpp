/*
 * Builds the client from its configuration: the HTTP agent takes its timeouts, pool size and test
 * routing from it, and the upload slots their number.
 */
#include "kesta/cloud/dorsk_client.hpp"

#include <algorithm>

namespace kesta::cloud {
namespace {

http::AgentOptions agent_options(const DorskConfig& config) {
    http::AgentOptions options;
    options.connect_timeout = config.connect_timeout;
    options.io_timeout = config.io_timeout;
    options.pool = http::idle_pool(config.upload_concurrency);
    options.test_routing = config.test_routing;
    return options;
}

} // namespace

// agent_ is built from config_, so config_ must stay declared before it in the class. At least one
// upload slot exists even when the configured concurrency is 0.
DorskClient::DorskClient(std::unique_ptr<SecretStore> store, DorskConfig config)
    : config_(std::move(config)), store_(std::move(store)), agent_(agent_options(config_)),
      upload_slots_(std::max<std::size_t>(config_.upload_concurrency, 1)) {}

DorskClient::~DorskClient() = default;

http::Clock& DorskClient::clock() {
    return config_.clock ? *config_.clock : http::system_clock();
}

} // namespace kesta::cloud
