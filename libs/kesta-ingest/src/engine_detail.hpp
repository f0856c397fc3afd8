#pragma once
// The engine's calls with their file layer given, for tests that inject faults.
#include <kesta/ingest/engine.hpp>

#include "file_ops.hpp"

namespace kesta::ingest::engine::detail {

void verifier_with(Receiver<VerifyJob>& jobs, RunState& state, ingest::detail::FileOps& ops);

} // namespace kesta::ingest::engine::detail
