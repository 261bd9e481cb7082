#include "imaging/shrink.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

namespace vardello {

namespace {

// For each target index along one axis, the range of source indices that make it: the one under
// its centre when growing, those whose centres fall in it when shrinking.
struct Span1D {
    int begin, end;
};

std::vector<Span1D> MapAxis(int source, int target) {
    std::vector<Span1D> spans(target);
    if (source == target) {
        for (int t = 0; t < target; ++t) spans[t] = {t, t + 1};
    } else if (source < target) {
        for (int t = 0; t < target; ++t) {
            int s = static_cast<int>((std::int64_t(2 * t + 1) * source) / (2 * std::int64_t(target)));
            spans[t] = {s, s + 1};
        }
    } else {
        for (int t = 0; t < target; ++t) spans[t] = {source, 0};
        for (int s = 0; s < source; ++s) {
            int t = static_cast<int>((std::int64_t(2 * s + 1) * target) / (2 * std::int64_t(source)));
            spans[t].begin = std::min(spans[t].begin, s);
            spans[t].end = std::max(spans[t].end, s + 1);
        }
    }
    return spans;
}

// Growing, copying, or shrinking by AND: each target pixel the AND of its sources, which for one
// source is that pixel.
TIconImage NearestOrAnd(const TIconImage& image, int width, int height) {
    const auto xs = MapAxis(image.Width, width);
    const auto ys = MapAxis(image.Height, height);
    TIconImage out(width, height);
    out.HasAlpha = image.HasAlpha;
    for (int ty = 0; ty < height; ++ty)
        for (int tx = 0; tx < width; ++tx) {
            const Span1D sx = xs[tx], sy = ys[ty];
            std::uint32_t c = 0xFFFFFFFFu;
            std::uint8_t mask = 1;
            for (int y = sy.begin; y < sy.end; ++y)
                for (int x = sx.begin; x < sx.end; ++x) {
                    c &= image.At(x, y);
                    mask &= image.MaskAt(x, y);
                }
            out.At(tx, ty) = c;
            out.MaskAt(tx, ty) = mask;
        }
    return out;
}

// One axis of an area average: for each target pixel the run of source pixels it covers, from
// `first`, with their weights. A source pixel is counted as target / g units wide and a target
// pixel as source / g (g their greatest common divisor), so each target's weights add up to
// `total`. Where a whole number of source pixels makes a target pixel, all weigh 1 (`factor`).
struct TAxisTaps {
    std::vector<int> first, count, at;
    std::vector<std::uint32_t> weights;
    std::uint32_t total = 1;
    int factor = 0;
};

TAxisTaps AreaTaps(int source, int target) {
    TAxisTaps taps;
    taps.first.resize(target);
    taps.count.resize(target);
    taps.at.resize(target);
    if (source <= target || source % target == 0) {
        // A growing axis repeats the pixel under each target's centre, as NearestOrAnd does.
        const int factor = source <= target ? 1 : source / target;
        taps.factor = factor;
        taps.total = std::uint32_t(factor);
        for (int t = 0; t < target; ++t) {
            taps.first[t] = source <= target ? int((std::int64_t(2 * t + 1) * source) / (2 * std::int64_t(target))) : t * factor;
            taps.count[t] = factor;
        }
        return taps;
    }
    const std::uint64_t g = std::gcd(source, target), targetUnits = source / g, sourceUnits = target / g;
    taps.total = std::uint32_t(targetUnits);
    for (int t = 0; t < target; ++t) {
        const std::uint64_t begin = t * targetUnits, end = begin + targetUnits;
        taps.first[t] = int(begin / sourceUnits);
        taps.at[t] = int(taps.weights.size());
        for (std::uint64_t s = begin / sourceUnits; s * sourceUnits < end; ++s)
            taps.weights.push_back(std::uint32_t(std::min(end, (s + 1) * sourceUnits) - std::max(begin, s * sourceUnits)));
        taps.count[t] = int(taps.weights.size()) - taps.at[t];
    }
    return taps;
}

// Red and blue of a pixel 32 bits apart, so that one multiplication weighs both and their sums
// stay apart.
inline std::uint64_t RedBlue(std::uint32_t c) { return (std::uint64_t(c & 0xFF0000) << 16) | (c & 0xFF); }

// Most runs of pixels that make one target pixel are all opaque or all transparent: the first
// are weighed alike, the second add nothing, and only the mixed ones need each pixel's alpha.
enum class TRun { Opaque, Transparent, Mixed };

template <bool HasAlpha, int Factor>
TRun RunOf(const std::uint32_t* pixels, const std::uint8_t* mask, int count) {
    if constexpr (!HasAlpha && Factor > 0 && Factor <= 8) {
        // The mask bytes, 0 or 1, as one number.
        std::uint64_t bits = 0;
        std::memcpy(&bits, mask, Factor);
        if (bits == 0) return TRun::Opaque;
        return bits == 0x0101010101010101u >> (8 * (8 - Factor)) ? TRun::Transparent : TRun::Mixed;
    }
    if constexpr (HasAlpha) {
        // Two pixels at a time; their alpha bytes are bits 24 to 31 and 56 to 63.
        std::uint64_t all = ~std::uint64_t{0}, any = 0;
        int k = 0;
        for (; k + 2 <= count; k += 2) {
            std::uint64_t two = 0;
            std::memcpy(&two, pixels + k, 8);
            all &= two;
            any |= two;
        }
        if (k < count) {
            all &= pixels[k] | 0xFFFFFFFF00000000u;
            any |= pixels[k];
        }
        const std::uint64_t allAlpha = (all >> 24) & (all >> 56) & 0xFF, anyAlpha = ((any >> 24) | (any >> 56)) & 0xFF;
        return allAlpha == 0xFF ? TRun::Opaque : anyAlpha == 0 ? TRun::Transparent : TRun::Mixed;
    }
    std::uint32_t all = 1, any = 0;
    for (int k = 0; k < count; ++k) {
        all &= mask[k];
        any |= mask[k];
    }
    return any == 0 ? TRun::Opaque : all ? TRun::Transparent : TRun::Mixed;
}

// The sums of opaque pixels, each of alpha 255: blue and red in 16-bit lanes of one word, two
// pixels at a time, which hold the 257 pixels of a run.
template <int Factor>
void SumOpaque(const std::uint32_t* pixels, int runtimeCount, std::uint32_t& a, std::uint32_t& g, std::uint64_t& rb) {
    const int count = Factor > 0 ? Factor : runtimeCount;
    if constexpr (Factor > 0) {
        // A loop of a known length that the compiler can do a few pixels at a time.
        std::uint32_t blueRed = 0, green = 0;
        for (int k = 0; k < Factor; ++k) {
            blueRed += pixels[k] & 0x00FF00FFu;
            green += (pixels[k] >> 8) & 0xFFu;
        }
        a = 255u * std::uint32_t(Factor);
        g = 255u * green;
        rb = 255u * (std::uint64_t(blueRed >> 16) << 32 | (blueRed & 0xFFFF));
        return;
    }
    std::uint64_t blueRed = 0, green = 0;
    int k = 0;
    for (; k + 2 <= count; k += 2) {
        std::uint64_t two = 0;
        std::memcpy(&two, pixels + k, 8);
        blueRed += two & 0x00FF00FF00FF00FFu;
        green += (two >> 8) & 0x000000FF000000FFu;
    }
    if (k < count) {
        blueRed += pixels[k] & 0x00FF00FFu;
        green += (pixels[k] >> 8) & 0xFFu;
    }
    const std::uint64_t blue = (blueRed & 0xFFFF) + ((blueRed >> 32) & 0xFFFF);
    const std::uint64_t red = ((blueRed >> 16) & 0xFFFF) + (blueRed >> 48);
    a = 255u * std::uint32_t(count);
    g = 255u * std::uint32_t((green & 0xFFFFFFFFu) + (green >> 32));
    rb = 255u * (red << 32 | blue);
}

// The alpha-weighted sums (alpha, alpha x red, alpha x green, alpha x blue) of one source row
// across, per target column, added to `sums` by the row's weight. Across they are at most
// total x 255 x 255 each, within 32 bits for any side an image can have. Alpha comes from the
// pixel, or from the mask as 0 or 255; then the opaque pixels are summed alone and weighed by 255
// at the end. `Factor` is the whole number of source pixels to a target pixel when it is known
// here (so that the loop unrolls), 0 when it is a whole number known at run time, and -1 when
// the pixels have weights.
template <bool HasAlpha, int Factor, class Sum>
void SumAcross(const std::uint32_t* row, const std::uint8_t* mask, const TAxisTaps& xs, Sum weight, Sum* sums) {
    const int width = int(xs.first.size());
    for (int t = 0; t < width; ++t) {
        std::uint32_t a = 0, g = 0;
        std::uint64_t rb = 0;
        const int first = xs.first[t], count = Factor > 0 ? Factor : xs.count[t];
        const std::uint32_t* weights = xs.weights.data() + xs.at[t];
        auto weightOf = [&](int k) -> std::uint32_t {
            if constexpr (Factor < 0) return weights[k];
            return 1;
        };
        const TRun run = count > 1 && count <= 257 ? RunOf<HasAlpha, Factor>(row + first, mask + first, count) : TRun::Mixed;
        if (run == TRun::Opaque && Factor >= 0) {
            SumOpaque<Factor>(row + first, count, a, g, rb);
        } else if (run == TRun::Opaque) {
            for (int k = 0; k < count; ++k) {
                const std::uint32_t c = row[first + k];
                rb += RedBlue(c) * weights[k];
                g += ((c >> 8) & 0xFF) * weights[k];
            }
            a = 255 * xs.total;
            rb *= 255;
            g *= 255;
        } else if (run == TRun::Mixed) {
            if (!HasAlpha && Factor >= 0 && count <= 257) {
                // Eight bits a channel in sixteen-bit lanes: blue and red in one word, green and 255
                // for each opaque pixel in the other, which hold the sums of 257 pixels.
                std::uint32_t blueRed = 0, greenOpaque = 0;
                for (int k = 0; k < count; ++k) {
                    const std::uint32_t keep = 0u - std::uint32_t(mask[first + k] == 0);
                    const std::uint32_t opaque = (row[first + k] | 0xFF000000u) & keep;
                    blueRed += opaque & 0x00FF00FFu;
                    greenOpaque += (opaque >> 8) & 0x00FF00FFu;
                }
                a = greenOpaque >> 16;
                g = (greenOpaque & 0xFFFF) * 255;
                rb = (std::uint64_t(blueRed >> 16) << 32 | (blueRed & 0xFFFF)) * 255;
            } else {
                for (int k = 0; k < count; ++k) {
                    const std::uint32_t c = row[first + k];
                    const std::uint32_t alpha = HasAlpha ? (c >> 24) * weightOf(k) : mask[first + k] == 0 ? weightOf(k) : 0;
                    a += alpha;
                    if (Factor >= 0 && HasAlpha) {
                        // Blue x alpha is below 65536: red's product sits above it in one 32-bit one.
                        const std::uint32_t redBlue = (c & 0x00FF00FFu) * alpha;
                        rb += std::uint64_t(redBlue >> 16) << 32 | (redBlue & 0xFFFF);
                    } else {
                        rb += RedBlue(c) * alpha;
                    }
                    g += ((c >> 8) & 0xFF) * alpha;
                }
                if (!HasAlpha) {
                    a *= 255;
                    rb *= 255;
                    g *= 255;
                }
            }
        }
        sums[4 * t] += weight * a;
        sums[4 * t + 1] += weight * std::uint32_t(rb >> 32);
        sums[4 * t + 2] += weight * g;
        sums[4 * t + 3] += weight * std::uint32_t(rb);
    }
}

// Rounded quotients by one divisor, (n + d / 2) / d, through its reciprocal with the last step
// corrected: exact, and much cheaper than a division for each of a pixel's four channels. The
// product is within one of the quotient for any sum here, which has far fewer than 53 bits.
template <class Sum> struct TDivisor {
    Sum d;
    double inverse;
    explicit TDivisor(Sum divisor) : d(divisor), inverse(1.0 / double(divisor)) {}
    Sum Rounded(Sum n) const {
        const Sum m = n + d / 2;
        Sum q = Sum(double(m) * inverse);
        if (q * d > m)
            --q;
        else if ((q + 1) * d <= m)
            ++q;
        return q;
    }
};

template <class Sum>
using SumAcrossFunction = void (*)(const std::uint32_t*, const std::uint8_t*, const TAxisTaps&, Sum, Sum*);

// The sums across for the factor, the whole factors common between icon sizes unrolled.
template <bool HasAlpha, class Sum> SumAcrossFunction<Sum> AcrossOf(const TAxisTaps& xs) {
    switch (xs.factor) {
        case 1: return SumAcross<HasAlpha, 1, Sum>;
        case 2: return SumAcross<HasAlpha, 2, Sum>;
        case 4: return SumAcross<HasAlpha, 4, Sum>;
        case 8: return SumAcross<HasAlpha, 8, Sum>;
        case 0: return SumAcross<HasAlpha, -1, Sum>;
        default: return SumAcross<HasAlpha, 0, Sum>;
    }
}

// Each target row the weighted sum of its source rows' sums across. `Sum` is wide enough for
// total x 255 x 256, the largest sum with its rounding. A row that two target rows share is
// summed across for each: cheaper than keeping it, for the few rows that are shared.
template <class Sum>
void SumDown(const TIconImage& image, const TAxisTaps& xs, const TAxisTaps& ys, TIconImage& out) {
    const SumAcrossFunction<Sum> across = image.HasAlpha ? AcrossOf<true, Sum>(xs) : AcrossOf<false, Sum>(xs);
    const int width = out.Width, height = out.Height;
    std::vector<Sum> sums(std::size_t(width) * 4);
    const TDivisor<Sum> total(Sum(xs.total) * ys.total);
    // An opaque area's alpha sum, the common one: its divisor made once.
    const TDivisor<Sum> opaque(total.d * 255);
    for (int ty = 0; ty < height; ++ty) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int k = 0; k < ys.count[ty]; ++k) {
            const std::size_t at = std::size_t(ys.first[ty] + k) * image.Width;
            across(image.Colour.data() + at, image.Mask.data() + at, xs, ys.factor ? 1 : ys.weights[ys.at[ty] + k], sums.data());
        }
        for (int tx = 0; tx < width; ++tx) {
            const Sum* s = &sums[4 * std::size_t(tx)];
            const Sum a = s[0];
            std::uint32_t c = 0;
            if (a > 0) {
                const TDivisor<Sum> byAlpha = a == opaque.d ? opaque : TDivisor<Sum>(a);
                c = (std::uint32_t(total.Rounded(a)) << 24) |
                    MakeRgb(unsigned(byAlpha.Rounded(s[1])), unsigned(byAlpha.Rounded(s[2])), unsigned(byAlpha.Rounded(s[3])));
            }
            out.At(tx, ty) = c;
            out.MaskAt(tx, ty) = (c >> 24) < 128;
        }
    }
}

TIconImage Average(const TIconImage& image, int width, int height) {
    const TAxisTaps xs = AreaTaps(image.Width, width), ys = AreaTaps(image.Height, height);
    TIconImage out(width, height);
    out.HasAlpha = true;
    // 32-bit sums where they cannot overflow, as for every icon size; 64 bits for the largest
    // images brought down to a few pixels.
    if (std::uint64_t(xs.total) * ys.total * 255 * 256 <= 0xFFFFFFFFu)
        SumDown<std::uint32_t>(image, xs, ys, out);
    else
        SumDown<std::uint64_t>(image, xs, ys, out);
    return out;
}

}  // namespace

TIconImage BringToSize(TIconImage image, int width, int height, TShrink shrink) {
    // Moved through, not copied, when the size is already right.
    if (image.Width == width && image.Height == height) return image;
    if (shrink == TShrink::And || (width >= image.Width && height >= image.Height)) return NearestOrAnd(image, width, height);
    return Average(image, width, height);
}

TIconImage ShrinkToFit(TIconImage image, int side) {
    const int longest = std::max(image.Width, image.Height);
    if (longest <= side) return image;
    auto scaled = [&](int length) { return std::max(1, int((std::int64_t(length) * side + longest / 2) / longest)); };
    const int width = scaled(image.Width), height = scaled(image.Height);
    return BringToSize(std::move(image), width, height, TShrink::Average);
}

}  // namespace vardello
