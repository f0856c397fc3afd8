#pragma once
// The system's picture decoders: HEIF and AVIF (libheif), camera raw (libraw) and PSD composites
// (stb_image), each behind one Decoder interface, and the colour conversion to sRGB (lcms2). The
// decoding library's bridge picks among these and its own decoders; this layer knows nothing of
// that library. FakeImageSystem scripts every answer for tests of the bridge's rules.
#include "kesta/base/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kesta::platform::image_system {

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The colour description of a coded picture (ISO/IEC 23091-2 code points).
struct Nclx {
    std::uint16_t primaries = 2;
    std::uint16_t transfer = 2;
    std::uint16_t matrix = 2;
    bool full_range = true;
    friend bool operator==(const Nclx&, const Nclx&) = default;
};

struct Colour {
    std::optional<std::vector<std::uint8_t>> icc{};
    std::optional<Nclx> nclx{};
    bool present() const { return icc.has_value() || nclx.has_value(); }
};

// What an engine hands back for a thumbnail request. Either `rgba` holds width x height pixels of
// 8-bit RGBA (fourth byte 255), or `jpeg` holds a JPEG stream the caller still decodes (a raw's
// embedded thumbnail). `orientation` (EXIF 1 to 8) is still to be applied by the caller; the
// caller also fits the result to the requested side, since some engines cannot decode smaller.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
    std::vector<std::uint8_t> jpeg;
    int orientation = 1;
    Colour colour;
    bool from_thumbnail = false; // an embedded thumbnail, not the full picture
};

// A whole picture as the engine holds it after decoding: `height` rows of `width` pixels of
// `channels` 8-bit samples (3 RGB, or 1 grey), `stride` bytes apart, upright, valid while `owner`
// lives. Handed out without a copy, so that a caller taking it in bands never holds it twice.
struct HeldPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    unsigned channels = 3;
    std::size_t stride = 0;
    const std::uint8_t* rows = nullptr;
    std::shared_ptr<const void> owner;
    Colour colour;
};

// One picture opened by an engine. Owns what it reads from (bytes or a path) until destroyed.
class Decoder {
public:
    virtual ~Decoder() = default;
    // The stored size, each side below 2^32; nothing when the engine cannot tell.
    virtual std::optional<PixelSize> image_size() = 0;
    // With `always` false an embedded thumbnail may answer; nothing when decoding fails.
    virtual std::optional<Image> thumbnail(std::uint32_t max_side, bool always) = 0;
    // The full picture (a raw developed at half size when `half`: one pixel of each 2x2 block);
    // nothing when decoding fails or the engine does not give one.
    virtual std::optional<HeldPicture> full_picture(bool half) {
        (void)half;
        return std::nullopt;
    }
};

// Where a decoder reads from: bytes in memory or a file by path. `total` larger than the bytes
// marks a partial read (the first bytes of a file of that size): a size probe only.
struct Input {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    std::string path;
    std::uint64_t total = 0;

    static Input of_bytes(std::shared_ptr<const std::vector<std::uint8_t>> bytes);
    static Input of_path(std::string path);
    static Input partial(std::shared_ptr<const std::vector<std::uint8_t>> head, std::uint64_t total);
    bool is_partial() const { return bytes && total > bytes->size(); }
};

enum class Failure {
    CannotOpen,  // the engine does not take the data
    NoImage,     // it takes the container, which holds no picture
    Unsupported, // the engine declines this document (detail: the engine's reason)
    NoSrgb,      // the sRGB profile cannot be made
};

struct Error {
    Failure failure = Failure::CannotOpen;
    std::string detail;
};

// Builds an engine of type D, whose start() answers an optional Error, and starts it. An exception
// from the library underneath is a refusal to open. Engines made outside this layer use it too.
template <class D, class... Args>
Result<std::unique_ptr<Decoder>, Error> start_decoder(Args&&... args) {
    try {
        auto dec = std::make_unique<D>(std::forward<Args>(args)...);
        if (auto err = dec->start())
            return fail(std::move(*err));
        return std::unique_ptr<Decoder>(std::move(dec));
    } catch (...) {
        return fail(Error{Failure::CannotOpen, {}});
    }
}

enum class Engine { Heif, Raw, Psd };

const char* engine_name(Engine engine);

class ImageSystem {
public:
    virtual ~ImageSystem() = default;
    // True when the first bytes are an ISO-BMFF file of a HEIF or AVIF brand the HEIF engine takes.
    virtual bool heif_supported(std::span<const std::uint8_t> head) = 0;
    virtual Result<std::unique_ptr<Decoder>, Error> open(Engine engine, const Input& input) = 0;
    // Turns width x height RGBA pixels (fourth byte ignored) from `colour` to sRGB in place. A
    // description that cannot be used leaves the pixels as they are (taken as sRGB).
    virtual Result<void, Error> to_srgb(std::span<std::uint8_t> rgba, std::uint32_t width,
                                        std::uint32_t height, const Colour& colour) = 0;
};

// Test hooks of the Linux engines; empty functions are not called.
struct LinuxHooks {
    // The source profile of every colour transform that is made (built from nclx when needed).
    std::function<void(std::span<const std::uint8_t> icc)> on_transform{};
    // Every HEIF decode: whether the handle was a thumbnail item, and its size.
    std::function<void(bool thumbnail, PixelSize size)> on_heif_decode{};
};

// The engines on libheif, libraw, stb_image and lcms2. Stateless between calls; any thread.
std::unique_ptr<ImageSystem> make_linux_image_system(LinuxHooks hooks = {});
// One shared instance without hooks.
ImageSystem& linux_image_system();

// Scripted answers and a log of calls, shared by every decoder the fake opens.
struct FakeScript {
    std::optional<Error> open_failure{};
    std::optional<PixelSize> size{};     // what image_size answers
    PixelSize picture{640, 480};         // the full picture's size when `size` is absent
    std::optional<PixelSize> embedded{}; // an embedded thumbnail, answered when always is false
    bool thumbnail_fails = false;
    bool heif = false; // heif_supported answers this
    Colour colour{};
    std::optional<Error> srgb_failure{};
};

class FakeImageSystem final : public ImageSystem {
public:
    explicit FakeImageSystem(FakeScript script = {}) : script_(std::move(script)) {}

    bool heif_supported(std::span<const std::uint8_t> head) override;
    Result<std::unique_ptr<Decoder>, Error> open(Engine engine, const Input& input) override;
    Result<void, Error> to_srgb(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                const Colour& colour) override;

    // "open raw bytes 12", "open heif path", "image_size", "thumbnail 1024 always", "thumbnail 256
    // ifabsent", "to_srgb 160x120", in call order.
    std::vector<std::string> calls() const;
    void record(std::string call);
    const FakeScript& script() const { return script_; }

private:
    FakeScript script_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

} // namespace kesta::platform::image_system
