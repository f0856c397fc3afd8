#pragma once
// Writes TIFF structures for tests: either byte order, a header at any offset (an Exif block at
// 12), IFDs laid out one after another with their out-of-line values right behind them.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::decode::testing {

struct TiffEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::vector<std::uint8_t> data;  // the value in the writer's byte order
    std::optional<std::uint32_t> at; // points at bytes already written (base-relative) instead
};

class TiffWriter {
public:
    // With `header`, a TIFF header follows the prefix and offsets count from it; without one,
    // offsets count from the start of the prefix (maker notes with their own base).
    explicit TiffWriter(bool little_endian = true, std::string_view prefix = {}, bool header = true,
                        std::uint16_t magic = 42)
        : le_(little_endian), out_(prefix.begin(), prefix.end()) {
        base_ = header ? out_.size() : 0;
        if (header) {
            out_.push_back(le_ ? 'I' : 'M');
            out_.push_back(le_ ? 'I' : 'M');
            put16(magic);
            first_at_ = out_.size();
            put32(0);
        }
    }

    bool little_endian() const { return le_; }
    std::uint32_t rel() const { return static_cast<std::uint32_t>(out_.size() - base_); }

    // Writes an IFD at the end (then its long values) and answers its base-relative offset.
    std::uint32_t add_ifd(const std::vector<TiffEntry>& entries, bool first = false) {
        std::uint32_t at = rel();
        put16(static_cast<std::uint16_t>(entries.size()));
        std::vector<std::pair<std::size_t, const TiffEntry*>> deferred;
        for (const auto& e : entries) {
            put16(e.tag);
            put16(e.type);
            put32(e.count);
            std::size_t value_pos = out_.size();
            if (e.at) {
                put32(*e.at);
            } else if (e.data.size() <= 4) {
                out_.insert(out_.end(), e.data.begin(), e.data.end());
                out_.resize(value_pos + 4, 0);
            } else {
                put32(0);
                deferred.push_back({value_pos, &e});
            }
        }
        next_at_[at] = out_.size();
        put32(0);
        for (auto [pos, e] : deferred) {
            patch32(pos, rel());
            out_.insert(out_.end(), e->data.begin(), e->data.end());
        }
        if (first)
            set_first(at);
        return at;
    }

    void set_first(std::uint32_t ifd) { patch32(first_at_, ifd); }
    void link(std::uint32_t ifd, std::uint32_t next) { patch32(next_at_.at(ifd), next); }

    // Raw bytes at the end; answers their base-relative offset.
    std::uint32_t append(std::string_view bytes) {
        std::uint32_t at = rel();
        out_.insert(out_.end(), bytes.begin(), bytes.end());
        return at;
    }
    std::uint32_t append(const std::vector<std::uint8_t>& bytes) {
        return append(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    void pad_to(std::size_t size) {
        if (out_.size() < size)
            out_.resize(size, 0);
    }

    const std::vector<std::uint8_t>& bytes() const { return out_; }
    std::size_t base() const { return base_; }

    // Entry makers in this writer's byte order.
    TiffEntry shorts(std::uint16_t tag, std::initializer_list<std::uint16_t> v,
                     std::uint16_t type = 3) const {
        TiffEntry e{tag, type, static_cast<std::uint32_t>(v.size()), {}, {}};
        for (auto x : v)
            enc(e.data, x, 2);
        return e;
    }
    TiffEntry longs(std::uint16_t tag, std::initializer_list<std::uint32_t> v, std::uint16_t type = 4) const {
        TiffEntry e{tag, type, static_cast<std::uint32_t>(v.size()), {}, {}};
        for (auto x : v)
            enc(e.data, x, 4);
        return e;
    }
    TiffEntry rationals(std::uint16_t tag, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> v,
                        std::uint16_t type = 5) const {
        TiffEntry e{tag, type, static_cast<std::uint32_t>(v.size()), {}, {}};
        for (auto [n, d] : v) {
            enc(e.data, n, 4);
            enc(e.data, d, 4);
        }
        return e;
    }
    TiffEntry raw(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::string_view bytes) const {
        return TiffEntry{tag, type, count, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), {}};
    }
    TiffEntry text(std::uint16_t tag, std::string_view s, std::uint16_t type = 2) const {
        std::string z(s);
        z.push_back('\0');
        return raw(tag, type, static_cast<std::uint32_t>(z.size()), z);
    }
    TiffEntry pointing(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t at) const {
        return TiffEntry{tag, type, count, {}, at};
    }
    std::vector<std::uint8_t> enc32(std::uint32_t v) const {
        std::vector<std::uint8_t> out;
        enc(out, v, 4);
        return out;
    }

private:
    void enc(std::vector<std::uint8_t>& out, std::uint64_t v, int n) const {
        for (int i = 0; i < n; ++i) {
            int shift = le_ ? 8 * i : 8 * (n - 1 - i);
            out.push_back(static_cast<std::uint8_t>(v >> shift));
        }
    }
    void put16(std::uint16_t v) { enc(out_, v, 2); }
    void put32(std::uint32_t v) { enc(out_, v, 4); }
    void patch32(std::size_t pos, std::uint32_t v) {
        std::vector<std::uint8_t> b;
        enc(b, v, 4);
        std::memcpy(out_.data() + pos, b.data(), 4);
    }

    bool le_;
    std::vector<std::uint8_t> out_;
    std::size_t base_ = 0;
    std::size_t first_at_ = 0;
    std::map<std::uint32_t, std::size_t> next_at_;
};

} // namespace kesta::decode::testing
