/*
 * Unpacks an icon image's 32-bit pixels into a temporary buffer of RGBA bytes, row after row
 * without padding, and has the platform's PNG encoder compress it.
 */
#include "imaging/png_encode.h"

#include <memory>

#include "imaging/colour.h"
#include "platform/errors.h"
#include "platform/png_codec.h"

namespace vardello {

Bytes EncodePng(const TIconImage& image) {
    // Every byte is written below: no zero fill first.
    const std::size_t pixels = std::size_t(image.Width) * image.Height;
    // The nothrow form gives null on failure, which is then reported as EOutOfMemory instead of
    // std::bad_alloc.
    std::unique_ptr<std::uint8_t[]> rgba(new (std::nothrow) std::uint8_t[pixels * 4]);
    if (!rgba) throw EOutOfMemory(msg::OutOfMemory);
    const std::uint32_t* colour = image.Colour.data();
    std::uint8_t* p = rgba.get();
    for (std::size_t i = 0; i < pixels; ++i, p += 4) {
        const std::uint32_t c = colour[i];
        p[0] = static_cast<std::uint8_t>(RedOf(c));
        p[1] = static_cast<std::uint8_t>(GreenOf(c));
        p[2] = static_cast<std::uint8_t>(BlueOf(c));
        p[3] = image.HasAlpha ? static_cast<std::uint8_t>(c >> 24) : image.Mask[i] ? 0 : 255;
    }
    // The encoder gets a view of the buffer, which rgba keeps alive until the call returns.
    return EncodePngPixels({rgba.get(), pixels * 4}, static_cast<std::uint32_t>(image.Width), static_cast<std::uint32_t>(image.Height));
}

}  // namespace vardello
