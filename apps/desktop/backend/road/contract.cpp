/*
 * Works out which refusal codes a command may answer by joining its contract with what its table
 * row implies.
 */
#include "road/contract.hpp"

#include <algorithm>
#include <ostream>

namespace kesta::app {

std::ostream& operator<<(std::ostream& out, const Code& c) {
    return out << c.name();
}

std::vector<Code> refusal_codes(const CommandRow& row, const CommandContract& c) {
    std::vector<Code> out;
    // Goes in first, so a contract that also lists lib_switched does not repeat it.
    if (row.takes_lib)
        out.push_back(RefusalCode::lib_switched);
    for (auto code : c.refusals)
        if (std::find(out.begin(), out.end(), code) == out.end())
            out.push_back(code);
    return out;
}

bool may_answer(const CommandRow& row, const CommandContract& c, Code code) {
    // Road refusals stay out of refusal_codes(), so cancelled passes here even with an empty
    // contract.
    if (std::find(road_refusals.begin(), road_refusals.end(), code) != road_refusals.end())
        return true;
    const auto codes = refusal_codes(row, c);
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

} // namespace kesta::app
