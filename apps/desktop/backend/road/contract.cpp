#include "road/contract.hpp"

#include <algorithm>

namespace kesta::app {

std::vector<RefusalCode> refusal_codes(const CommandRow& row, const CommandContract& c) {
    std::vector<RefusalCode> out;
    if (row.takes_lib)
        out.push_back(RefusalCode::lib_switched);
    for (auto code : c.refusals)
        if (std::find(out.begin(), out.end(), code) == out.end())
            out.push_back(code);
    return out;
}

} // namespace kesta::app
