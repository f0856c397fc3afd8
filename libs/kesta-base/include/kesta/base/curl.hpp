#pragma once
// The owner of one libcurl easy handle. libcurl's global set-up is not thread-safe and must run
// once before the first handle, so every handle is made here and goes through global_init().
#include <curl/curl.h>

#include <utility>

namespace kesta::curl {

// curl_global_init, once per process whatever the thread; later calls wait for the first.
// Answers whether it succeeded.
bool global_init();

class Easy {
public:
    // A fresh handle; empty when libcurl could not be set up or the handle not made.
    Easy();
    Easy(Easy&& o) noexcept : handle_(std::exchange(o.handle_, nullptr)) {}
    Easy& operator=(Easy&& o) noexcept {
        if (this != &o) {
            reset();
            handle_ = std::exchange(o.handle_, nullptr);
        }
        return *this;
    }
    Easy(const Easy&) = delete;
    Easy& operator=(const Easy&) = delete;
    ~Easy() { reset(); }

    CURL* get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

    template <class T>
    CURLcode set(CURLoption option, T value) {
        return curl_easy_setopt(handle_, option, value);
    }

private:
    void reset();
    CURL* handle_ = nullptr;
};

} // namespace kesta::curl
