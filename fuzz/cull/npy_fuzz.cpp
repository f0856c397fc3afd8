// The position table's ".npy" reader on arbitrary bytes, and a small grid of whatever it accepts.
#include "kesta/cull/pos_table.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto table = kesta::cull::ml::load_pos_table({data, size});
    // Large accepted tables are legal but slow to resample; the reader is what is fuzzed.
    if (table && table->dim() * table->side() * table->side() <= 1 << 16)
        (void)table->grid(2, 3);
    return 0;
}
