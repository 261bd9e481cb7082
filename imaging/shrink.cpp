#include "imaging/shrink.h"

#include <algorithm>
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

// The alpha-weighted sums (alpha, alpha x red, alpha x green, alpha x blue) of one source row
// across, per target column. At most total x 255 x 255 each, within 32 bits for any side an
// image can have. Alpha comes from the pixel, or from the mask.
template <bool HasAlpha, bool Whole>
void SumAcross(const std::uint32_t* row, const std::uint8_t* mask, const TAxisTaps& xs, std::uint32_t* sums) {
    const int width = int(xs.first.size());
    for (int t = 0; t < width; ++t) {
        std::uint32_t a = 0, r = 0, g = 0, b = 0;
        const int first = xs.first[t], count = xs.count[t];
        for (int k = 0; k < count; ++k) {
            const std::uint32_t c = row[first + k];
            std::uint32_t alpha = HasAlpha ? c >> 24 : mask[first + k] ? 0 : 255;
            if constexpr (!Whole) alpha *= xs.weights[xs.at[t] + k];
            a += alpha;
            r += alpha * RedOf(c);
            g += alpha * GreenOf(c);
            b += alpha * BlueOf(c);
        }
        sums[4 * t] = a;
        sums[4 * t + 1] = r;
        sums[4 * t + 2] = g;
        sums[4 * t + 3] = b;
    }
}

TIconImage Average(const TIconImage& image, int width, int height) {
    const TAxisTaps xs = AreaTaps(image.Width, width), ys = AreaTaps(image.Height, height);
    auto across = image.HasAlpha ? (xs.factor ? SumAcross<true, true> : SumAcross<true, false>)
                                 : (xs.factor ? SumAcross<false, true> : SumAcross<false, false>);
    TIconImage out(width, height);
    out.HasAlpha = true;
    // One source row's sums at a time, kept while the next target row starts on the same row.
    std::vector<std::uint32_t> rowSums(std::size_t(width) * 4);
    std::vector<std::uint64_t> sums(std::size_t(width) * 4);
    int summedRow = -1;
    const std::uint64_t total = std::uint64_t(xs.total) * ys.total;
    for (int ty = 0; ty < height; ++ty) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int k = 0; k < ys.count[ty]; ++k) {
            const int y = ys.first[ty] + k;
            if (y != summedRow) {
                const std::size_t at = std::size_t(y) * image.Width;
                across(image.Colour.data() + at, image.Mask.data() + at, xs, rowSums.data());
                summedRow = y;
            }
            const std::uint64_t weight = ys.factor ? 1 : ys.weights[ys.at[ty] + k];
            for (std::size_t i = 0; i < sums.size(); ++i) sums[i] += weight * rowSums[i];
        }
        for (int tx = 0; tx < width; ++tx) {
            const std::uint64_t* s = &sums[4 * std::size_t(tx)];
            const std::uint64_t a = s[0];
            std::uint32_t c = 0;
            if (a > 0)
                c = (std::uint32_t((a + total / 2) / total) << 24) |
                    MakeRgb(unsigned((s[1] + a / 2) / a), unsigned((s[2] + a / 2) / a), unsigned((s[3] + a / 2) / a));
            out.At(tx, ty) = c;
            out.MaskAt(tx, ty) = (c >> 24) < 128;
        }
    }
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
