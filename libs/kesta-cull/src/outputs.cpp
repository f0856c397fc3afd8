/*
 * Runs a session on one input, asks for every output it names, and lets callers fetch float data
 * by output name. run_all_outputs keeps names and values in matching order, which output_values
 * relies on when it uses a name's position to find the value. The returned span does not own its
 * data, so the RunOutputs must outlive it.
 */
#include "kesta/cull/outputs.hpp"

#include <fmt/format.h>

namespace kesta::cull::ml {

Result<RunOutputs, std::string> run_all_outputs(const runtime::Session& session,
                                                const std::string& input_name, const runtime::Value& input) {
    auto names = runtime::output_names(session);
    if (!names)
        return fail(std::move(names.error()));
    const std::string in_names[] = {input_name};
    auto values = runtime::run(session, in_names, std::span(&input, 1), *names);
    if (!values)
        return fail(std::move(values.error()));
    return RunOutputs{std::move(*names), std::move(*values)};
}

Result<std::span<const float>, MlError> output_values(const RunOutputs& outputs, std::string_view name,
                                                      std::size_t minimum) {
    std::size_t at = 0;
    while (at < outputs.names.size() && outputs.names[at] != name)
        ++at;
    // Covers an unknown name, fewer values than names, and an empty value at that position.
    if (at == outputs.names.size() || at >= outputs.values.size() || !outputs.values[at])
        return fail(MlError::runtime(fmt::format("missing model output {}", name)));
    const auto& value = outputs.values[at];
    auto data = runtime::float_data(value);
    if (!data)
        return fail(MlError::runtime(fmt::format("model output {}: {}", name, data.error())));
    auto shape = runtime::tensor_shape(value);
    if (!shape)
        return fail(MlError::runtime(fmt::format("model output {}: {}", name, shape.error())));
    // Starting at 1 makes a scalar count as one value; a shape of 1, 4, 16 gives 64. A negative
    // dimension sets the count to 0.
    std::size_t count = 1;
    for (const std::int64_t d : *shape) {
        if (d < 0) {
            count = 0;
            break;
        }
        count *= static_cast<std::size_t>(d);
    }
    if (count < minimum)
        return fail(
            MlError::runtime(fmt::format("model output {}: {} values, expected {}", name, count, minimum)));
    return data->first(std::min(count, data->size()));
}

} // namespace kesta::cull::ml
