#pragma once
// The culling helper's whole run over an input and an output stream: the init line, the models,
// the ready line, then measure requests answered by a pool of workers in finishing order. The
// program passes its standard input and output; tests pass string streams and stand-ins.
#include "kesta/base/result.hpp"
#include "kesta/cull/helper_protocol.hpp"
#include "kesta/cull/measure.hpp"
#include "kesta/cull/model_set.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kesta::cull::helper {

// The pack's runtime copy, then its model set without the verification cache (every model is
// hashed at each start). Errors as "<code>: <display text>".
Result<std::unique_ptr<ml::ModelSet>, std::string> load_models(const std::filesystem::path& pack);

} // namespace kesta::cull::helper

namespace kesta::cull_helper {

inline constexpr std::size_t kMaxWorkers = 16;

// threads 0 gives 1, more than 16 gives 16.
std::size_t worker_count(std::uint64_t threads);

using MeasureFn = std::function<Result<cull::measure::WireMeasured, std::string>(
    const std::filesystem::path& primary, const std::vector<std::filesystem::path>& companions,
    std::optional<std::uint64_t> size, const cull::ml::ModelSet* models)>;
using LoadFn =
    std::function<Result<std::unique_ptr<cull::ml::ModelSet>, std::string>(const std::filesystem::path&)>;

struct Services {
    LoadFn load;       // cull::helper::load_models
    MeasureFn measure; // cull::measure::measure_files
};

// Each reply is made into its line first, then written and flushed under the lock. A failed write
// loses that reply only.
class ReplyWriter {
public:
    explicit ReplyWriter(std::ostream& out) : out_(out) {}
    void write_reply(const cull::helper::Reply& reply);

private:
    std::mutex mu_;
    std::ostream& out_;
};

// One job measured and answered; a measurement that throws answers "panic".
void run_job(const cull::helper::Job& job, const cull::ml::ModelSet& models, ReplyWriter& writer,
             const MeasureFn& measure);

// The exit status: 0 after the input ends, 1 when the models or the workers fail, 2 without a
// valid init line.
int main(std::istream& in, std::ostream& out, const Services& services);

} // namespace kesta::cull_helper
