#pragma once
// An in-memory file behind ReadAt that counts calls, can fail on the Nth call, answer an
// interrupted read once, or hold fewer bytes than the file length a test claims for it.
#include "kesta/decode/source.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace kesta::decode::testing {

struct MemFile {
    std::vector<std::uint8_t> data;
    int calls = 0;
    int fail_on_call = 0;         // 1-based; 0 never
    int interrupt_on_call = 0;    // 1-based; 0 never
    std::size_t max_per_read = 0; // 0 unlimited: short reads when set
};

class MemReader final : public ReadAt {
public:
    explicit MemReader(std::shared_ptr<MemFile> file) : file_(std::move(file)) {}

    Result<std::size_t, std::error_code> read_at(std::span<std::uint8_t> buf, std::uint64_t offset) override {
        int call = ++file_->calls;
        if (call == file_->fail_on_call)
            return fail(std::make_error_code(std::errc::io_error));
        if (call == file_->interrupt_on_call)
            return fail(std::make_error_code(std::errc::interrupted));
        if (offset >= file_->data.size())
            return 0;
        std::size_t n = std::min<std::size_t>(buf.size(), file_->data.size() - offset);
        if (file_->max_per_read)
            n = std::min(n, file_->max_per_read);
        std::memcpy(buf.data(), file_->data.data() + offset, n);
        return n;
    }

private:
    std::shared_ptr<MemFile> file_;
};

// Bytes whose value depends on their offset, so misplaced copies show.
inline std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>((i * 7 + (i >> 8) * 13 + (i >> 16)) & 0xff);
    return v;
}

} // namespace kesta::decode::testing
