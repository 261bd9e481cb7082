#include "imaging/shrink.h"

#include <algorithm>
#include <vector>

namespace vardello {

namespace {

struct Tap {
    int source;
    std::uint64_t weight;
};

// For each target pixel along one axis, the source pixels it covers and by how much, in units
// where a source pixel is `target` wide and a target pixel `source` wide.
std::vector<std::vector<Tap>> BoxTaps(int source, int target) {
    std::vector<std::vector<Tap>> taps(target);
    for (int t = 0; t < target; ++t) {
        const std::uint64_t begin = std::uint64_t(t) * source, end = begin + source;
        for (std::uint64_t s = begin / target; s * target < end && s < std::uint64_t(source); ++s) {
            const std::uint64_t from = std::max(begin, s * target), to = std::min(end, (s + 1) * target);
            taps[t].push_back({int(s), to - from});
        }
    }
    return taps;
}

}  // namespace

TIconImage WithAlphaFromMask(const TIconImage& image) {
    if (image.HasAlpha) return image;
    TIconImage out = image;
    out.HasAlpha = true;
    for (std::size_t i = 0; i < out.Colour.size(); ++i)
        out.Colour[i] = (out.Colour[i] & 0xFFFFFF) | (image.Mask[i] ? 0u : 0xFF000000u);
    return out;
}

TIconImage ShrinkToFit(const TIconImage& image, int side) {
    const TIconImage source = WithAlphaFromMask(image);
    const int longest = std::max(source.Width, source.Height);
    if (longest <= side) return source;
    auto scaled = [&](int length) { return std::max(1, int((std::int64_t(length) * side + longest / 2) / longest)); };
    const int width = scaled(source.Width), height = scaled(source.Height);
    const auto xs = BoxTaps(source.Width, width), ys = BoxTaps(source.Height, height);
    const std::uint64_t area = std::uint64_t(source.Width) * source.Height;
    TIconImage out(width, height);
    out.HasAlpha = true;
    for (int ty = 0; ty < height; ++ty)
        for (int tx = 0; tx < width; ++tx) {
            std::uint64_t a = 0, r = 0, g = 0, b = 0;
            for (const Tap& y : ys[ty])
                for (const Tap& x : xs[tx]) {
                    const std::uint32_t c = source.At(x.source, y.source);
                    const std::uint64_t weight = x.weight * y.weight * (c >> 24);
                    a += weight;
                    r += weight * RedOf(c);
                    g += weight * GreenOf(c);
                    b += weight * BlueOf(c);
                }
            std::uint32_t c = 0;
            if (a > 0)
                c = (std::uint32_t((a + area / 2) / area) << 24) |
                    MakeRgb(unsigned((r + a / 2) / a), unsigned((g + a / 2) / a), unsigned((b + a / 2) / a));
            out.At(tx, ty) = c;
            out.MaskAt(tx, ty) = (c >> 24) == 0;
        }
    return out;
}

}  // namespace vardello
