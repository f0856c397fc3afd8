#pragma once
// An owned secret (a token, an access code, a client secret): its bytes are wiped before its memory
// is released or reused, so a secret does not linger in freed heap. The bytes need not be UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

namespace kesta {

// Overwrites the whole buffer of `s` (its capacity, not only its size) with zeros and empties it.
void secure_wipe(std::string& s) noexcept;

class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string_view text) { assign(text); }
    SecretString(const SecretString& other) { assign(other.view()); }
    SecretString(SecretString&& other) noexcept;
    SecretString& operator=(const SecretString& other);
    SecretString& operator=(SecretString&& other) noexcept;
    ~SecretString() { secure_wipe(data_); }

    // The old bytes are wiped before the new ones are held.
    void assign(std::string_view text);
    void clear() noexcept { secure_wipe(data_); }

    std::string_view view() const { return data_; }
    std::size_t size() const { return data_.size(); }
    bool empty() const { return data_.empty(); }

    friend bool operator==(const SecretString& a, const SecretString& b) { return a.data_ == b.data_; }

private:
    std::string data_;
};

} // namespace kesta
