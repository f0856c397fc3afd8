#include "kesta/base/secret_string.hpp"

#include <openssl/crypto.h>

namespace kesta {

void secure_wipe(std::string& s) noexcept {
    // The capacity is what the allocation holds: text that grew and shrank leaves bytes beyond size().
    if (s.capacity() > 0)
        OPENSSL_cleanse(s.data(), s.capacity());
    s.clear();
}

SecretString::SecretString(SecretString&& other) noexcept {
    // A short text lives inside the object, so a move copies it: wipe what the source keeps.
    data_.swap(other.data_);
    other.clear();
}

SecretString& SecretString::operator=(const SecretString& other) {
    if (this != &other)
        assign(other.view());
    return *this;
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
    if (this != &other) {
        clear();
        data_.swap(other.data_);
        other.clear();
    }
    return *this;
}

void SecretString::assign(std::string_view text) {
    // A fresh buffer of the exact size, so growing never frees an unwiped one behind our back.
    std::string fresh;
    fresh.reserve(text.size());
    fresh.append(text);
    secure_wipe(data_);
    data_.swap(fresh);
}

} // namespace kesta
