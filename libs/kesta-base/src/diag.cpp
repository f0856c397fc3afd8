#include "kesta/base/diag.hpp"

#include <cstdio>
#include <string>

namespace kesta {

void diag_line(std::string_view tag, std::string_view message) {
    // One fwrite per line so lines from different threads do not interleave.
    std::string line;
    line.reserve(tag.size() + message.size() + 4);
    line += '[';
    line += tag;
    line += "] ";
    line += message;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace kesta
