#pragma once
// A read-only mapping of a whole file, for readers that want the bytes without copying them in.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kesta {

class MappedFile {
public:
    // Empty when the file cannot be opened, is empty or cannot be mapped. The descriptor is
    // closed once the mapping exists; the mapping stays valid until destruction.
    explicit MappedFile(const std::string& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace kesta
