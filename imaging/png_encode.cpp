#include "imaging/png_encode.h"

#include "imaging/colour.h"
#include "platform/png_codec.h"

namespace vardello {

Bytes EncodePng(const TIconImage& image) {
    std::vector<std::uint8_t> rgba(std::size_t(image.Width) * image.Height * 4);
    for (int y = 0; y < image.Height; ++y)
        for (int x = 0; x < image.Width; ++x) {
            const std::uint32_t c = image.At(x, y);
            std::uint8_t* p = rgba.data() + (std::size_t(y) * image.Width + x) * 4;
            p[0] = static_cast<std::uint8_t>(RedOf(c));
            p[1] = static_cast<std::uint8_t>(GreenOf(c));
            p[2] = static_cast<std::uint8_t>(BlueOf(c));
            p[3] = image.HasAlpha ? static_cast<std::uint8_t>(c >> 24) : image.MaskAt(x, y) ? 0 : 255;
        }
    return EncodePngPixels(rgba, static_cast<std::uint32_t>(image.Width), static_cast<std::uint32_t>(image.Height));
}

}  // namespace vardello
