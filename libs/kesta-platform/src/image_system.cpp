/*
 * Builds engine inputs and routes each open to the HEIF, raw or PSD engine, whose decoder then
 * answers for sizes and pictures. The real system owns a set of hooks that the HEIF engine and the
 * colour conversion receive by reference, so it has to outlive the HEIF decoders it opens. The
 * fake system answers the same calls from a script and logs opens, decoder requests and
 * conversions under a mutex. Its decoders write to that same log through a reference and must not
 * outlive it either.
 */
#include "image_system_internal.hpp"

#include <fmt/core.h>

#include <algorithm>

namespace kesta::platform::image_system {

Input Input::of_bytes(std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
    Input in;
    // The size is read before the pointer is moved away; a null pointer counts as zero bytes.
    in.total = bytes ? bytes->size() : 0;
    in.bytes = std::move(bytes);
    return in;
}

// Leaves bytes null, which is how the engines know to read from the path.
Input Input::of_path(std::string path) {
    Input in;
    in.path = std::move(path);
    return in;
}

Input Input::partial(std::shared_ptr<const std::vector<std::uint8_t>> head, std::uint64_t total) {
    Input in = of_bytes(std::move(head));
    // The total never falls below what is in hand: a 4096-byte head with a stated total of 1000
    // gets 4096.
    in.total = std::max(in.total, total);
    return in;
}

const char* engine_name(Engine engine) {
    switch (engine) {
    case Engine::Heif:
        return "heif";
    case Engine::Raw:
        return "raw";
    case Engine::Psd:
        return "psd";
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return "unknown";
}

namespace detail {

std::vector<std::uint8_t> rgb_to_rgba(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height,
                                      std::size_t stride, unsigned channels) {
    // The size_t operand comes first so that the product is not computed in 32 bits.
    std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
    std::uint8_t* d = out.data();
    for (std::uint32_t y = 0; y < height; ++y) {
        // Each row starts from the stride, so padding at row ends is skipped. Channels is the step
        // between pixels and must be at least 3, as three bytes are read from each.
        const std::uint8_t* s = rgb + y * stride;
        for (std::uint32_t x = 0; x < width; ++x, s += channels, d += 4) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = 255;
        }
    }
    return out;
}

} // namespace detail

namespace {

class LinuxImageSystem final : public ImageSystem {
public:
    explicit LinuxImageSystem(LinuxHooks hooks) : hooks_(std::move(hooks)) {}

    bool heif_supported(std::span<const std::uint8_t> head) override {
        return detail::heif_filetype_supported(head);
    }

    Result<std::unique_ptr<Decoder>, Error> open(Engine engine, const Input& input) override {
        switch (engine) {
        case Engine::Heif:
            return detail::open_heif(input, hooks_);
        case Engine::Raw:
            return detail::open_raw(input);
        case Engine::Psd:
            return detail::open_psd(input);
        }
        return fail(detail::open_error());
    }

    Result<void, Error> to_srgb(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                const Colour& colour) override {
        return detail::colour_to_srgb(rgba, width, height, colour, hooks_);
    }

private:
    LinuxHooks hooks_;
};

// A fake picture: the scripted sizes, the bridge fits and turns what it gets.
class FakeDecoder final : public Decoder {
public:
    explicit FakeDecoder(FakeImageSystem& system) : system_(system) {}

    std::optional<PixelSize> image_size() override {
        system_.record("image_size");
        return system_.script().size;
    }

    std::optional<Image> thumbnail(std::uint32_t max_side, bool always) override {
        system_.record(fmt::format("thumbnail {} {}", max_side, always ? "always" : "ifabsent"));
        // The request is logged before the script is consulted, so a scripted failure still shows
        // up in the calls.
        const FakeScript& s = system_.script();
        if (s.thumbnail_fails)
            return std::nullopt;
        Image img;
        PixelSize size = s.size.value_or(s.picture);
        // An embedded size is answered as scripted, without fitting it to max_side.
        if (!always && s.embedded) {
            size = *s.embedded;
            img.from_thumbnail = true;
        } else {
            // Engines may answer larger than asked; the fake answers the fitted size to stay small.
            const std::uint32_t longer = std::max(size.width, size.height);
            // Fits the longer side and keeps the ratio: 4000x3000 at 256 gives 256x192. The floor
            // of 1 keeps a 5000x1 strip at 100 from ending with height 0. A max_side of 0 means no
            // limit.
            if (longer > max_side && max_side > 0) {
                size.width = std::max<std::uint32_t>(
                    1, static_cast<std::uint32_t>(std::uint64_t{size.width} * max_side / longer));
                size.height = std::max<std::uint32_t>(
                    1, static_cast<std::uint32_t>(std::uint64_t{size.height} * max_side / longer));
            }
        }
        img.width = size.width;
        img.height = size.height;
        img.rgba.assign(std::size_t{size.width} * size.height * 4, 128);
        img.colour = s.colour;
        return img;
    }

private:
    FakeImageSystem& system_;
};

} // namespace

std::unique_ptr<ImageSystem> make_linux_image_system(LinuxHooks hooks) {
    return std::make_unique<LinuxImageSystem>(std::move(hooks));
}

// Built on the first call with empty hooks and shared by the whole process; initialization of a
// local static is thread-safe.
ImageSystem& linux_image_system() {
    static LinuxImageSystem system{LinuxHooks{}};
    return system;
}

bool FakeImageSystem::heif_supported(std::span<const std::uint8_t>) {
    return script_.heif;
}

Result<std::unique_ptr<Decoder>, Error> FakeImageSystem::open(Engine engine, const Input& input) {
    record(fmt::format("open {} {}{}", engine_name(engine), input.bytes ? "bytes " : "path",
                       input.bytes ? std::to_string(input.bytes->size()) : std::string()));
    if (script_.open_failure)
        return fail(*script_.open_failure);
    return std::unique_ptr<Decoder>(std::make_unique<FakeDecoder>(*this));
}

Result<void, Error> FakeImageSystem::to_srgb(std::span<std::uint8_t>, std::uint32_t width,
                                             std::uint32_t height, const Colour&) {
    record(fmt::format("to_srgb {}x{}", width, height));
    if (script_.srgb_failure)
        return fail(*script_.srgb_failure);
    return {};
}

// Returns a copy taken under the lock, so the caller can walk it while other threads go on
// recording.
std::vector<std::string> FakeImageSystem::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeImageSystem::record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

} // namespace kesta::platform::image_system
