// A kept pack of tiles read back from arbitrary bytes: as they are, and wrapped in a header, index
// and trailer made right here (the index read from the input), so that the checks of the offsets
// behind them are reached. Whatever it holds, a pack that opens answers every tile of its grid or
// a failure, and never reads outside the file.
#include "../../libs/kesta-decode/src/kept_tiles.hpp"

#include <unistd.h>

#include <xxhash.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

const std::filesystem::path& dir() {
    static const std::filesystem::path d = [] {
        auto p = std::filesystem::temp_directory_path() / ("kesta-fuzz-packs-" + std::to_string(::getpid()));
        std::filesystem::create_directories(p);
        return p;
    }();
    return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kesta::decode::kept;
    const std::string key = "fuzz\n1\n2.3";
    // A picture of up to 3 x 3 tiles of 512, its size from the first bytes.
    const std::uint32_t w = size > 0 ? 1 + data[0] % 3 * 700 : 1, h = size > 1 ? 1 + data[1] % 3 * 600 : 1;
    const Grid g = Grid::of(w, h, 512);
    std::vector<std::uint8_t> wrapped = {'K', 'E', 'S', 'T', 'A', 'T', 'L', '1'};
    put_le(wrapped, key.size(), 4);
    wrapped.insert(wrapped.end(), key.begin(), key.end());
    for (std::uint32_t v : {g.width, g.height, g.side, g.cols, g.rows, w, h})
        put_le(wrapped, v, 4);
    const std::size_t head = wrapped.size();
    const std::size_t index_bytes = std::size_t{g.cols} * g.rows * 8;
    const std::size_t body = size > index_bytes ? size - index_bytes : 0;
    wrapped.insert(wrapped.end(), data, data + body);
    std::vector<std::uint8_t> index(data + body, data + size);
    index.resize(index_bytes, 0);
    // Offsets taken as given, or spread over the body when the input says so.
    if (size > 2 && data[2] & 1)
        for (std::size_t i = 0; i < index_bytes / 8; ++i) {
            const std::uint64_t at = head + (body ? (i * 4099) % body : 0);
            for (int b = 0; b < 8; ++b)
                index[i * 8 + b] = static_cast<std::uint8_t>(at >> (8 * b));
        }
    const std::size_t index_at = wrapped.size();
    wrapped.insert(wrapped.end(), index.begin(), index.end());
    XXH3_state_t* state = XXH3_createState();
    XXH3_64bits_reset(state);
    XXH3_64bits_update(state, wrapped.data(), head);
    XXH3_64bits_update(state, index.data(), index.size());
    const std::uint64_t sum = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    put_le(wrapped, index_at, 8);
    put_le(wrapped, sum, 8);
    for (char c : std::string("KESTATLE"))
        wrapped.push_back(static_cast<std::uint8_t>(c));

    for (const auto& bytes : {wrapped, std::vector<std::uint8_t>(data, data + size)}) {
        std::ofstream(pack_file(dir(), key), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        auto pack = Pack::open(dir(), key);
        if (!pack)
            continue;
        auto grid = pack->grid();
        if (!grid || grid->cols == 0 || grid->rows == 0 ||
            std::uint64_t{grid->width} * grid->height > 200'000'000)
            std::abort();
        for (std::uint32_t row = 0; row < grid->rows; ++row)
            for (std::uint32_t col = 0; col < grid->cols; ++col)
                if (auto rgb = pack->rgb(col, row); rgb && rgb->size() != grid->tile_bytes(col, row))
                    std::abort();
    }
    std::error_code ec;
    std::filesystem::remove(pack_file(dir(), key), ec);
    return 0;
}
