/*
 * Fills buffers from the kernel's random source and turns such bytes into hex text; after an error
 * the buffer may be partly filled.
 */
#include "kesta/base/random.hpp"
#include "kesta/base/ascii.hpp"

#include <sys/random.h>

#include <cerrno>
#include <vector>

namespace kesta {

Result<void, std::error_code> fill_random(std::span<unsigned char> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        // getrandom() may deliver fewer bytes than asked, so the loop goes on behind the last one
        // received.
        ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(last_os_error());
        }
        got += static_cast<std::size_t>(n);
    }
    return {};
}

Result<std::string, std::error_code> random_hex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (auto r = fill_random(raw); !r)
        return fail(r.error());
    return to_hex(raw);
}

} // namespace kesta
