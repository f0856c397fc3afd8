#pragma once
// The samples the contract test (contract_test.cpp) runs: the library's families register theirs
// from their files here (contract_samples_*.cpp); each feature keeps its table in its own tests
// (contract_sample.hpp says what a sample may count on).
#include "contract_sample.hpp"

#include <initializer_list>
#include <vector>

namespace kesta::app::testing {

std::vector<ContractSample>& contract_samples();

// A file's samples, gathered before the tests run.
struct ContractSamples {
    ContractSamples(std::initializer_list<ContractSample> samples) {
        for (const auto& s : samples)
            contract_samples().push_back(s);
    }
};

} // namespace kesta::app::testing
