#pragma once
// One sample call for the contract test (web-host/tests/contract_test.cpp): every command with a
// contract has one, in a table its family's tests keep (a feature's <name>_contract_samples.hpp,
// the library's families' contract_samples_*.cpp). The test calls each through the router over a
// freshly seeded library and holds the answer, or the refusal's code, to the command's contract;
// then it leaves out each required key in turn.
//
// The seeded library has items 1, 2 and 3 in folder 1 (source folder "photos"), tag "A" on item 1,
// tag group 1 "G", virtual folders 1 "V" and 2 "W" and smart folder 1 "S". `lib` is added for
// commands that take it. In the arguments, as JSON texts: "$dir" an empty folder outside the
// library's folders, "$source" the source folder, "$photo" item 1's file, "$other" the file of a
// second library, "$registered" the file of a library that create_library made.
#include <string_view>

namespace kesta::app::testing {

struct ContractSample {
    std::string_view command;
    std::string_view args; // a JSON object, with the stand-ins above
};

} // namespace kesta::app::testing
