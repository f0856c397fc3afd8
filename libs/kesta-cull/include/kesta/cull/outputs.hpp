#pragma once
// The outputs of one model run, kept with their names, and the reader every model stage uses on
// them: a named output as 32-bit floats, read in place.
#include "kesta/base/result.hpp"
#include "kesta/cull/errors.hpp"
#include "kesta/cull/runtime.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::cull::ml {

struct RunOutputs {
    std::vector<std::string> names;
    std::vector<runtime::Value> values; // values[i] is the output names[i]
};

// Runs `session` on one input and asks for every output the model declares, so that a missing
// one shows as "missing model output <name>" when it is read, not as a failed run. A failure is
// the runtime's own text.
Result<RunOutputs, std::string> run_all_outputs(const runtime::Session& session,
                                                const std::string& input_name, const runtime::Value& input);

// The float values of the output `name`, at least `minimum` of them (more are accepted); they
// live as long as `outputs`. Failures: "missing model output <name>", "model output <name>:
// <runtime text>" for an output that is not a CPU tensor of 32-bit floats, and "model output
// <name>: <count> values, expected <minimum>", the count being the product of the dimensions (0
// when one is negative).
Result<std::span<const float>, MlError> output_values(const RunOutputs& outputs, std::string_view name,
                                                      std::size_t minimum);

} // namespace kesta::cull::ml
