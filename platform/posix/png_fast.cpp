// The fast road of PNG decoding: the image data of the common entry (8-bit RGB or RGBA, not
// interlaced) inflated in one call by libdeflate and unfiltered with SSE2. Debian's libpng has
// no SIMD filters and inflates through zlib row by row, which made a 256 x 256 entry cost as
// much as the rest of a conversion twice over. Anything this road does not know to give
// libpng's very pixels for goes back to libpng.

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include <libdeflate.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/posix/png_roads.h"

namespace vardello {

namespace {

std::uint32_t Be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

bool IsLetter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// libpng's gamma test (a transform only when file gamma times screen gamma is more than 5% off
// 1) would leave a wider range untouched; this is sRGB's own value as writers round it.
bool IsSrgbGamma(std::uint32_t gamma) { return gamma >= 45454 && gamma <= 45456; }

// Where the image data's first run of IDAT chunks is, when every chunk before it is one that
// libpng takes without error and without a change to the pixels; an empty run otherwise.
struct IdatRun {
    std::size_t first = 0, end = 0;
    std::uint64_t bytes = 0;
};

IdatRun FindIdatRun(std::span<const PngChunk> chunks) {
    IdatRun run;
    std::size_t i = 1;
    for (; i < chunks.size() && !chunks[i].Is("IDAT"); ++i) {
        const std::uint8_t* type = chunks[i].Whole.data() + 4;
        if (!IsLetter(type[0]) || !IsLetter(type[1]) || !IsLetter(type[2]) || !IsLetter(type[3])) return {};
        if (Be32(chunks[i].Whole.data()) > 0x7FFFFFFFu) return {};
        // A critical chunk here (PLTE, IEND, a second IHDR, an unknown one) and the two ancillary
        // ones that change the pixels: libpng's road.
        if ((type[0] & 0x20) == 0 || chunks[i].Is("tRNS")) return {};
        if (chunks[i].Is("gAMA") && (chunks[i].Data().size() != 4 || !IsSrgbGamma(Be32(chunks[i].Data().data())))) return {};
    }
    run.first = i;
    for (; i < chunks.size() && chunks[i].Is("IDAT"); ++i) run.bytes += chunks[i].Data().size();
    run.end = i;
    return run;
}

struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor() {
        if (d) libdeflate_free_decompressor(d);
    }
};

std::uint8_t PaethOf(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// The filters undone byte by byte: for any pixel size, and the ends of rows.
void UnfilterScalar(int filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t from, std::size_t size, std::size_t bpp) {
    for (std::size_t i = from; i < size; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
        switch (filter) {
            case 1: row[i] = static_cast<std::uint8_t>(row[i] + a); break;
            case 2: row[i] = static_cast<std::uint8_t>(row[i] + b); break;
            case 3: row[i] = static_cast<std::uint8_t>(row[i] + ((a + b) >> 1)); break;
            case 4: row[i] = static_cast<std::uint8_t>(row[i] + PaethOf(a, b, c)); break;
            default: break;
        }
    }
}

#if defined(__SSE2__)

// One pixel of 3 or 4 bytes in the low lanes of a register, and back.
template <std::size_t Bpp>
__m128i LoadPixel(const std::uint8_t* p) {
    std::uint32_t v = 0;
    std::memcpy(&v, p, Bpp);
    return _mm_cvtsi32_si128(static_cast<int>(v));
}
template <std::size_t Bpp>
void StorePixel(std::uint8_t* p, __m128i v) {
    const std::uint32_t bits = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
    std::memcpy(p, &bits, Bpp);
}

// Each of Sub, Average and Paeth depends on the pixel just made, so these go a pixel at a time,
// all of its bytes at once; Up has no such chain and goes sixteen bytes at a time.
template <std::size_t Bpp>
std::size_t UnfilterSimd(int filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t size) {
    const __m128i zero = _mm_setzero_si128();
    if (filter == 2) {
        std::size_t i = 0;
        for (; i + 16 <= size; i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_add_epi8(x, b));
        }
        return i;
    }
    std::size_t i = 0;
    if (filter == 1) {
        __m128i a = zero;
        for (; i + Bpp <= size; i += Bpp) {
            a = _mm_add_epi8(LoadPixel<Bpp>(row + i), a);
            StorePixel<Bpp>(row + i, a);
        }
    } else if (filter == 3) {
        const __m128i one = _mm_set1_epi8(1);
        __m128i a = zero;
        for (; i + Bpp <= size; i += Bpp) {
            const __m128i b = LoadPixel<Bpp>(prior + i);
            // The rounded-up mean less the bit it rounded up by: (a + b) >> 1 without overflow.
            const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
            a = _mm_add_epi8(LoadPixel<Bpp>(row + i), mean);
            StorePixel<Bpp>(row + i, a);
        }
    } else if (filter == 4) {
        // In 16-bit lanes: a left, b above, c above-left; the predictor is whichever of a, b, c
        // is nearest a + b - c, a before b before c on a tie.
        __m128i a = zero, c = zero;
        for (; i + Bpp <= size; i += Bpp) {
            const __m128i b = _mm_unpacklo_epi8(LoadPixel<Bpp>(prior + i), zero);
            const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
            const __m128i abc = _mm_add_epi16(bc, ac);
            const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
            const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));
            const __m128i pc = _mm_max_epi16(abc, _mm_sub_epi16(zero, abc));
            const __m128i least = _mm_min_epi16(_mm_min_epi16(pa, pb), pc);
            const __m128i takeA = _mm_cmpeq_epi16(pa, least);
            const __m128i takeB = _mm_andnot_si128(takeA, _mm_cmpeq_epi16(pb, least));
            const __m128i takeC = _mm_andnot_si128(_mm_or_si128(takeA, takeB), _mm_set1_epi16(-1));
            const __m128i predictor = _mm_or_si128(_mm_or_si128(_mm_and_si128(takeA, a), _mm_and_si128(takeB, b)),
                                                   _mm_and_si128(takeC, c));
            const __m128i x = _mm_add_epi8(LoadPixel<Bpp>(row + i), _mm_packus_epi16(predictor, zero));
            StorePixel<Bpp>(row + i, x);
            a = _mm_unpacklo_epi8(x, zero);
            c = b;
        }
    }
    return i;
}

#endif

// Undoes one row's filter in place; false for a filter type the format does not have.
bool Unfilter(int filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t size, std::size_t bpp) {
    if (filter == 0) return true;
    if (filter > 4) return false;
    std::size_t done = 0;
#if defined(__SSE2__)
    done = bpp == 4 ? UnfilterSimd<4>(filter, row, prior, size) : UnfilterSimd<3>(filter, row, prior, size);
#endif
    UnfilterScalar(filter, row, prior, done, size, bpp);
    return true;
}

// A row of unfiltered samples into the caller's blue, green, red and alpha.
void ToBgra(const std::uint8_t* row, std::uint8_t* out, std::uint32_t width, std::size_t bpp) {
    std::uint32_t x = 0;
    if (bpp == 4) {
#if defined(__SSE2__)
        // Red and blue trade places within each 32-bit pixel.
        const __m128i keep = _mm_set1_epi32(static_cast<int>(0xFF00FF00u)), low = _mm_set1_epi32(0xFF);
        for (; x + 4 <= width; x += 4) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x));
            const __m128i swapped = _mm_or_si128(_mm_and_si128(p, keep),
                                                 _mm_or_si128(_mm_and_si128(_mm_srli_epi32(p, 16), low),
                                                              _mm_slli_epi32(_mm_and_si128(p, low), 16)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), swapped);
        }
#endif
        for (; x < width; ++x) {
            out[4 * x] = row[4 * x + 2];
            out[4 * x + 1] = row[4 * x + 1];
            out[4 * x + 2] = row[4 * x];
            out[4 * x + 3] = row[4 * x + 3];
        }
        return;
    }
    for (; x < width; ++x) {
        out[4 * x] = row[3 * x + 2];
        out[4 * x + 1] = row[3 * x + 1];
        out[4 * x + 2] = row[3 * x];
        out[4 * x + 3] = 0xFF;
    }
}

}  // namespace

bool DecodePngFast(const PngHeader& header, std::span<const PngChunk> chunks, std::uint8_t* bgra) {
    if (header.BitDepth != 8 || (header.ColourType != 2 && header.ColourType != 6) || header.Interlace != 0) return false;
    if (chunks.empty() || chunks[0].Data().size() != 13) return false;
    // Compression and filter method: the format knows only 0 of each.
    if (chunks[0].Data()[10] != 0 || chunks[0].Data()[11] != 0) return false;
    const IdatRun run = FindIdatRun(chunks);
    if (run.first == run.end) return false;

    const std::size_t bpp = header.ColourType == 6 ? 4 : 3;
    const std::size_t stride = bpp * header.Width;
    const std::size_t rawSize = (stride + 1) * header.Height;
    // A stream many times longer than its rows is left to libpng, which stops at the last row:
    // it is not copied here to be inflated in one go.
    if (run.bytes > 2 * std::uint64_t(rawSize) + 1024) return false;

    std::span<const std::uint8_t> stream = chunks[run.first].Data();
    std::unique_ptr<std::uint8_t[]> joined;
    if (run.end - run.first > 1) {
        joined.reset(new (std::nothrow) std::uint8_t[run.bytes]);
        if (!joined) return false;
        std::size_t at = 0;
        for (std::size_t i = run.first; i < run.end; ++i) {
            const auto data = chunks[i].Data();
            if (!data.empty()) std::memcpy(joined.get() + at, data.data(), data.size());
            at += data.size();
        }
        stream = {joined.get(), at};
    }
    // The zlib header as libpng's zlib would take it: deflate, no dictionary, its check, and a
    // window that holds all the rows, since zlib refuses a distance past the window that the
    // header names and libdeflate does not (writers name small windows for small images).
    if (stream.size() < 2 || (stream[0] & 0x0F) != 8 || (stream[0] >> 4) > 7 || (stream[1] & 0x20) != 0 ||
        ((stream[0] << 8) | stream[1]) % 31 != 0)
        return false;
    if ((stream[0] >> 4) < 7 && rawSize > (std::size_t(1) << ((stream[0] >> 4) + 8))) return false;

    // Inflated to exactly the image's rows, not one byte more; the Adler-32 is not looked at,
    // as libpng is told not to either (the chunks' CRCs cover the bytes).
    std::unique_ptr<std::uint8_t[]> raw(new (std::nothrow) std::uint8_t[rawSize]);
    Decompressor inflater;
    if (!raw || !inflater.d) return false;
    if (libdeflate_deflate_decompress(inflater.d, stream.data() + 2, stream.size() - 2, raw.get(), rawSize, nullptr) !=
        LIBDEFLATE_SUCCESS)
        return false;

    std::unique_ptr<std::uint8_t[]> zeros(new (std::nothrow) std::uint8_t[stride]());
    if (!zeros) return false;
    const std::uint8_t* prior = zeros.get();
    for (std::uint32_t y = 0; y < header.Height; ++y) {
        std::uint8_t* row = raw.get() + y * (stride + 1);
        if (!Unfilter(row[0], row + 1, prior, stride, bpp)) return false;
        ToBgra(row + 1, bgra + std::size_t(y) * 4 * header.Width, header.Width, bpp);
        prior = row + 1;
    }
    return true;
}

}  // namespace vardello
